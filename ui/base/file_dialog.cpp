#include "ui/base/file_dialog.h"

#include <QDir>
#include <QFileDialog>

#include <mutex>
#include <utility>

namespace ui {
namespace {

std::mutex g_handlerLock;
FileDialogHandler g_handler;

QString ShowRealChooser(const FileDialogRequest& request) {
  switch (request.kind) {
    case FileDialogKind::kOpenFile:
      return QFileDialog::getOpenFileName(request.owner, request.caption, request.directory, request.filter);
    case FileDialogKind::kSaveFile:
      // The program asks about replacing files itself where it matters, after its own checks.
      return QFileDialog::getSaveFileName(request.owner, request.caption, request.directory, request.filter);
    case FileDialogKind::kFolder:
      return QFileDialog::getExistingDirectory(request.owner, request.caption, request.directory);
  }
  return {};
}

}  // namespace

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
  std::lock_guard lock(g_handlerLock);
  return std::exchange(g_handler, std::move(handler));
}

QString ChooserStart(const QString& directory) {
  // A bare or relative name would start in the process's working folder, which is wherever
  // the program was launched from: the user's own files are in the home folder.
  if (directory.isEmpty()) return QDir::homePath();
  if (QDir::isAbsolutePath(directory)) return directory;
  return QDir::home().filePath(directory);
}

QString AskForPath(const FileDialogRequest& asked) {
  FileDialogRequest request = asked;
  request.directory = ChooserStart(asked.directory);
  FileDialogHandler handler;
  {
    std::lock_guard lock(g_handlerLock);
    handler = g_handler;
  }
  if (handler) return handler(request);
  return ShowRealChooser(request);
}

}  // namespace ui
