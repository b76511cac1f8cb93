// Word and Excel documents are handed to the desktop's viewer for their type. The viewer
// is started with an argument list, never through a shell, so a name from a scanned disk
// cannot become a command.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QWidget;

namespace ui {

enum class OfficeKind { kNone, kWord, kExcel };

// What a compound (OLE) file holds: a "WordDocument" stream, or a "Book" or "Workbook"
// stream. kNone for anything else, also for files that are not compound files.
OfficeKind GetOfficeDocumentKind(const std::string& path);
bool IsWordOrExcelDocument(const std::string& path);

// Starts `program` with `arguments` and does not wait; false when it could not start.
using ViewerLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
// Replaces how viewers are started (tests put a stub here); empty restores the real one.
ViewerLauncher SetViewerLauncher(ViewerLauncher launcher);
// Replaces the search for a viewer program (empty: none here); empty restores the real one.
using ViewerFinder = std::function<QString()>;
ViewerFinder SetViewerFinder(ViewerFinder finder);

// Copies `path` into the preview's private folder under the display name (with the
// extension of the kind found) and opens that copy in the viewer. False when no viewer
// exists or it could not start; the user has been told.
bool LaunchOfficeViewer(QWidget* owner, const std::string& path, const QString& displayName, OfficeKind kind);

// The Office step of a preview: true when the file went to the viewer (or the user was told
// that no viewer exists); false when the general preview should show it.
bool PreviewOfficeDocument(QWidget* owner, const std::string& path, const QString& displayName);

}  // namespace ui
