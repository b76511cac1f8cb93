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

// Shows the chooser the request names and returns the chosen path, or an empty string.
QString AskForPath(const FileDialogRequest& request);

}  // namespace ui
