#include "ui/preview/office_viewer.h"

// glib names a member "signals", which Qt defines as a keyword: its headers come first.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <mutex>
#include <utility>

#include "output/recovery_writer.h"
#include "ui/base/message_box.h"
#include "ui/base/strings.h"
#include "ui/preview/temp_path.h"

namespace ui {
namespace {

constexpr unsigned kStrNotOffice = 273;
constexpr unsigned kTxtNoViewer = kTemplateText + 3051;

bool HasChild(GsfInfile* ole, const char* name) {
  GsfInput* child = gsf_infile_child_by_name(ole, name);
  if (child == nullptr) return false;
  g_object_unref(child);
  return true;
}

bool StartDetached(const QString& program, const QStringList& arguments) {
  return QProcess::startDetached(program, arguments);
}

QString FindViewer() {
  for (const char* name : {"xdg-open", "libreoffice", "soffice"}) {
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (!found.isEmpty()) return found;
  }
  return {};
}

ViewerLauncher& Launcher() {
  static ViewerLauncher launcher;
  return launcher;
}
ViewerFinder& Finder() {
  static ViewerFinder finder;
  return finder;
}

}  // namespace

OfficeKind GetOfficeDocumentKind(const std::string& path) {
  static std::once_flag init;
  std::call_once(init, [] { gsf_init(); });
  GError* error = nullptr;
  GsfInput* input = gsf_input_stdio_new(path.c_str(), &error);
  if (input == nullptr) {
    if (error != nullptr) g_error_free(error);
    return OfficeKind::kNone;
  }
  GsfInfile* ole = gsf_infile_msole_new(input, &error);
  g_object_unref(input);
  if (ole == nullptr) {
    if (error != nullptr) g_error_free(error);
    return OfficeKind::kNone;
  }
  OfficeKind kind = OfficeKind::kNone;
  if (HasChild(ole, "WordDocument"))
    kind = OfficeKind::kWord;
  else if (HasChild(ole, "Book") || HasChild(ole, "Workbook") || HasChild(ole, "WorkBook"))
    kind = OfficeKind::kExcel;
  g_object_unref(ole);
  return kind;
}

bool IsWordOrExcelDocument(const std::string& path) { return GetOfficeDocumentKind(path) != OfficeKind::kNone; }

ViewerLauncher SetViewerLauncher(ViewerLauncher launcher) { return std::exchange(Launcher(), std::move(launcher)); }
ViewerFinder SetViewerFinder(ViewerFinder finder) { return std::exchange(Finder(), std::move(finder)); }

bool LaunchOfficeViewer(QWidget* owner, const std::string& path, const QString& displayName, OfficeKind kind) {
  const QString viewer = Finder() ? Finder()() : FindViewer();
  if (viewer.isEmpty()) {
    ShowMessage(owner, LoadString(kTxtNoViewer), MessageButtons::kOk, MessageIcon::kExclamation);
    return false;
  }
  // The viewer returns at once and opens the file later: it gets a copy under its real
  // name, which stays in the private folder until the next preview or the end.
  const std::string folder = CTempPathNameSignle::GetInstance().Folder();
  std::string name = SanitizeNameComponent(displayName.toStdString());
  const QString suffix = QFileInfo(displayName).suffix().toLower();
  if (kind == OfficeKind::kWord && suffix != QLatin1String("doc") && suffix != QLatin1String("docx")) name += ".doc";
  if (kind == OfficeKind::kExcel && suffix != QLatin1String("xls") && suffix != QLatin1String("xlsx")) name += ".xls";
  std::string copy;
  if (folder.empty() || !CreateTargetFile(folder, folder, name, &copy) ||
      !QFile::remove(QString::fromStdString(copy)) ||
      !QFile::copy(QString::fromUtf8(path.c_str()), QString::fromStdString(copy))) {
    ShowMessageId(owner, kTemplateText + 3036, MessageButtons::kOk, MessageIcon::kInformation);
    return false;
  }
  const QStringList arguments{QString::fromStdString(copy)};
  const bool started = Launcher() ? Launcher()(viewer, arguments) : StartDetached(viewer, arguments);
  if (!started) ShowMessage(owner, LoadString(kTxtNoViewer), MessageButtons::kOk, MessageIcon::kExclamation);
  return started;
}

bool PreviewOfficeDocument(QWidget* owner, const std::string& path, const QString& displayName) {
  const OfficeKind kind = GetOfficeDocumentKind(path);
  if (kind != OfficeKind::kNone) {
    LaunchOfficeViewer(owner, path, displayName, kind);
    return true;
  }
  const QString suffix = QFileInfo(displayName).suffix().toLower();
  if (suffix == QLatin1String("xls") || suffix == QLatin1String("doc")) {
    ShowMessageId(owner, kStrNotOffice, MessageButtons::kOk, MessageIcon::kExclamation);
    return false;
  }
  if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("docx")) {
    LaunchOfficeViewer(owner, path, displayName, OfficeKind::kNone);
    return true;
  }
  return false;
}

}  // namespace ui
