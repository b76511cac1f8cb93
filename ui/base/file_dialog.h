// File and folder choosers of the program. Every chooser goes through one service, as the
// message boxes do, so that tests answer them with a path (or with nothing, for Cancel)
// without a window.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace ui {

enum class FileDialogKind { kOpenFile, kSaveFile, kFolder };

struct FileDialogRequest {
  QWidget* owner;
  FileDialogKind kind;
  QString caption;
  QString directory;  // where the chooser starts; for kSaveFile it may end in a proposed name
  QString filter;     // Qt's filter form, "Disk images (*.kdi);;All files (*)"; unused for folders
};

// Answers a request with the chosen path, or an empty string when the user cancelled.
using FileDialogHandler = std::function<QString(const FileDialogRequest&)>;

// Replaces the real choosers by `handler`; an empty handler restores them. Returns the previous one.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

// Where a chooser asked to start in `directory` starts: the home folder for none, a relative
// path (such as a proposed file name) taken inside the home folder.
QString ChooserStart(const QString& directory);
// Shows the chooser the request names, starting at ChooserStart of its directory, and returns
// the chosen path, or an empty string.
QString AskForPath(const FileDialogRequest& request);

}  // namespace ui
