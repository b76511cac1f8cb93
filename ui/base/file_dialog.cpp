#include "ui/base/file_dialog.h"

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

QString AskForPath(const FileDialogRequest& request) {
  FileDialogHandler handler;
  {
    std::lock_guard lock(g_handlerLock);
    handler = g_handler;
  }
  if (handler) return handler(request);
  return ShowRealChooser(request);
}

}  // namespace ui
