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

// Starts `program` with `arguments`; true when it opened the file: it ended with status 0, or
// still runs (showing the file) after a few seconds. A program that cannot start or ends with
// another status did not open it (xdg-open ends with 3 when no program handles the type).
using ViewerLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
// Replaces how viewers are started (tests put a stub here); empty restores the real one.
ViewerLauncher SetViewerLauncher(ViewerLauncher launcher);
// Replaces the search for viewer programs, in the order they are tried (empty list: none
// here); an empty function restores the real one: xdg-open, then LibreOffice.
using ViewerFinder = std::function<QStringList()>;
ViewerFinder SetViewerFinder(ViewerFinder finder);

// Copies `path` into the preview's private folder under the display name (with the
// extension of the kind found) and opens that copy in the first viewer that opens it. False
// when no viewer exists or none opened it; the user has been told which.
bool LaunchOfficeViewer(QWidget* owner, const std::string& path, const QString& displayName, OfficeKind kind);

// The Office step of a preview: true when the file went to the viewer (or the user was told
// that no viewer exists); false when the general preview should show it.
bool PreviewOfficeDocument(QWidget* owner, const std::string& path, const QString& displayName);

}  // namespace ui
