/*
 * Recognises Word and Excel files by the streams inside their OLE container and opens them in a
 * program installed on the desktop. PreviewOfficeDocument decides from the content first and from
 * the file name's suffix second. LaunchOfficeViewer then makes a copy under the displayed name and
 * tries the viewers in order until one accepts it. Finding and starting viewers can each be
 * replaced through a setter, which returns the previous function.
 */
#include "ui/preview/office_viewer.h"

// glib names a member "signals", which Qt defines as a keyword: its headers come first.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <mutex>
#include <utility>

#include "output/recovery_writer.h"
#include "platform/log.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/preview/temp_path.h"

namespace ui {
namespace {

constexpr unsigned kStrNotOffice = 273;
constexpr unsigned kTxtNoViewer = kTemplateText + 3051, kTxtNoViewerOpened = kTemplateText + 3052;

bool HasChild(GsfInfile* ole, const char* name) {
  GsfInput* child = gsf_infile_child_by_name(ole, name);
  if (child == nullptr) return false;
  // The lookup hands over a reference of its own. Only the child's existence matters, so it is
  // released at once.
  g_object_unref(child);
  return true;
}

// How long a viewer has to say that it failed; one still running then shows the file.
constexpr int kViewerAnswerMs = 5000;

// Starts the program and judges it by its first seconds: still running after the wait, or ended
// normally with code 0, counts as opened. A failed start, a crash or another exit code returns
// false, so the caller can try the next viewer.
bool RunViewer(const QString& program, const QStringList& arguments) {
  auto process = std::make_unique<QProcess>();
  // Nobody reads the viewer's output, which would otherwise collect in the QProcess buffers for as
  // long as it runs.
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->start(program, arguments);
  if (!process->waitForStarted(kViewerAnswerMs)) {
    LogError("The viewer %s could not be started: %s", qPrintable(program),
                       qPrintable(process->errorString()));
    return false;
  }
  // The windows repaint while the viewer answers, but take no input, as while it runs.
  QEventLoop wait;
  // The wait ends with the viewer's exit or after 5000 ms, whichever comes first. The process
  // state then tells which it was.
  QTimer::singleShot(kViewerAnswerMs, &wait, &QEventLoop::quit);
  QObject::connect(process.get(), &QProcess::finished, &wait, &QEventLoop::quit);
  wait.exec(QEventLoop::ExcludeUserInputEvents);
  // Destroying a QProcess kills a program that still runs, so ownership has to leave the
  // unique_ptr here.
  if (process->state() != QProcess::NotRunning) {
    // It shows the file: it runs on, and its object goes when it ends.
    QProcess* running = process.release();
    QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
    return true;
  }
  // The exit code means something only after a normal exit, so a crash is ruled out first.
  const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
  if (!opened)
    LogError("The viewer %s could not open the document (exit status %d)", qPrintable(program),
                       process->exitCode());
  return opened;
}

// xdg-open asks the desktop for the program of the type; LibreOffice opens these files itself
// when the desktop has none.
QStringList FindViewers() {
  // The list's order is the order of the attempts. Programs that are not installed are left out,
  // so the result may be empty.
  QStringList found;
  for (const char* name : {"xdg-open", "libreoffice", "soffice"}) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (!path.isEmpty()) found << path;
  }
  return found;
}

QStringList ViewerArguments(const QString& viewer, const QString& file) {
  // The search gives a full path, so only its last part is compared: /usr/bin/soffice becomes
  // soffice.
  const QString name = QFileInfo(viewer).fileName();
  if (name == QLatin1String("libreoffice") || name == QLatin1String("soffice"))
    return {QStringLiteral("--view"), file};  // read-only: a preview never changes the copy
  return {file};
}

// Empty until a setter fills it, and while empty the real function of this file is used.
ViewerLauncher& Launcher() {
  static ViewerLauncher launcher;
  return launcher;
}
ViewerFinder& Finder() {
  static ViewerFinder finder;
  return finder;
}

}  // namespace

// Looks at the content only, so a renamed document is still recognised. Files that cannot be
// opened or are not OLE containers give kNone, and that includes docx and xlsx, which are zip
// archives.
OfficeKind GetOfficeDocumentKind(const std::string& path) {
  static std::once_flag init;
  // The library must be initialised before its first use, and call_once keeps that to a single
  // time even with several threads.
  std::call_once(init, [] { gsf_init(); });
  GError* error = nullptr;
  GsfInput* input = gsf_input_stdio_new(path.c_str(), &error);
  if (input == nullptr) {
    if (error != nullptr) g_error_free(error);
    return OfficeKind::kNone;
  }
  GsfInfile* ole = gsf_infile_msole_new(input, &error);
  // The container holds its own reference to the input, so this one can go whether or not the
  // container was created.
  g_object_unref(input);
  if (ole == nullptr) {
    if (error != nullptr) g_error_free(error);
    return OfficeKind::kNone;
  }
  OfficeKind kind = OfficeKind::kNone;
  // Word is tested first, so a container with both kinds of stream counts as Word. The workbook
  // stream is looked up under three spellings.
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

// Returns true once a viewer has accepted the copy. Each way of failing shows its own message
// here, so callers need not report anything.
bool LaunchOfficeViewer(QWidget* owner, const std::string& path, const QString& displayName, OfficeKind kind) {
  const QStringList viewers = Finder() ? Finder()() : FindViewers();
  if (viewers.isEmpty()) {
    ShowMessage(owner, LoadString(kTxtNoViewer), MessageButtons::kOk, MessageIcon::kExclamation);
    return false;
  }
  // The viewer may open the file after it returned: it gets a copy under its real name,
  // which stays in the private folder until the next preview or the end.
  const std::string folder = CTempPathNameSignle::GetInstance().Folder();
  std::string name = SanitizeNameComponent(displayName.toStdString());
  const QString suffix = QFileInfo(displayName).suffix().toLower();
  // The desktop picks the program by file name, so a suffix that does not match the content gets
  // the right one appended: a Word file shown as notes.tmp becomes notes.tmp.doc. With kNone the
  // name stays as it is.
  if (kind == OfficeKind::kWord && suffix != QLatin1String("doc") && suffix != QLatin1String("docx")) name += ".doc";
  if (kind == OfficeKind::kExcel && suffix != QLatin1String("xls") && suffix != QLatin1String("xlsx")) name += ".xls";
  std::string copy;
  // The steps depend on their order: CreateTargetFile settles a path in the folder, and the file
  // there is removed because QFile::copy refuses to overwrite. A failure at one step skips the
  // rest.
  if (folder.empty() || !CreateTargetFile(folder, folder, name, &copy) ||
      !QFile::remove(QString::fromStdString(copy)) ||
      !QFile::copy(QString::fromUtf8(path.c_str()), QString::fromStdString(copy))) {
    ShowMessageId(owner, kStrCannotPreview, MessageButtons::kOk, MessageIcon::kInformation);
    return false;
  }
  QStringList tried;
  for (const QString& viewer : viewers) {
    const QStringList arguments = ViewerArguments(viewer, QString::fromStdString(copy));
    if (Launcher() ? Launcher()(viewer, arguments) : RunViewer(viewer, arguments)) return true;
    // Names of the viewers that failed, collected for the message shown when none is left.
    tried << QFileInfo(viewer).fileName();
  }
  ShowMessage(owner, LoadString(kTxtNoViewerOpened).arg(tried.join(QStringLiteral(", "))), MessageButtons::kOk,
              MessageIcon::kExclamation);
  return false;
}

// The result says whether the document has been dealt with, not whether it was opened. After a
// failed launch it is still true, so the user does not get a second preview on top of the message.
bool PreviewOfficeDocument(QWidget* owner, const std::string& path, const QString& displayName) {
  const OfficeKind kind = GetOfficeDocumentKind(path);
  if (kind != OfficeKind::kNone) {
    LaunchOfficeViewer(owner, path, displayName, kind);
    return true;
  }
  const QString suffix = QFileInfo(displayName).suffix().toLower();
  // An old-format suffix without matching content: the user is told, and false lets the general
  // preview show what the file really holds.
  if (suffix == QLatin1String("xls") || suffix == QLatin1String("doc")) {
    ShowMessageId(owner, kStrNotOffice, MessageButtons::kOk, MessageIcon::kExclamation);
    return false;
  }
  // The newer formats are known by suffix alone. kNone is enough for the launch because the name
  // already ends in the right suffix.
  if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("docx")) {
    LaunchOfficeViewer(owner, path, displayName, OfficeKind::kNone);
    return true;
  }
  return false;
}

}  // namespace ui
