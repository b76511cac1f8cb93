/*
 * Turns a click on a label into a request to the desktop and shows the outcome in the label's
 * colour and underline. Click picks the target. In folder mode it hands the reveal paths to
 * ShowItemsInFileManager, which asks over D-Bus and falls back to opening the folders; otherwise
 * OpenUrlInBrowser answers with a number that either marks the link visited or becomes an error
 * text. Folder fallback and links both go through OpenWithDesktop, so an opener set with
 * SetDesktopOpener receives both. ApplyLook draws the hover and visited flags, and PositionWindow
 * fits the label to its text.
 */
#include "ui/controls/hyperlink.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>

#include <utility>

#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace ui {
namespace {

// A file manager started by the call may take a while to show its window.
constexpr int kFileManagerTimeoutMs = 10000;

// The texts of the failures an open can report.
constexpr unsigned kStrOutOfResources = 225;
constexpr unsigned kStrPathNotFound = 226;
constexpr unsigned kStrFileNotFound = 227;
constexpr unsigned kStrBadExecutable = 228;
constexpr unsigned kStrAccessDenied = 229;
constexpr unsigned kStrAssociationIncomplete = 230;
constexpr unsigned kStrDdeBusy = 231;
constexpr unsigned kStrDdeFailed = 232;
constexpr unsigned kStrDdeTimeout = 233;
constexpr unsigned kStrLibraryNotFound = 234;
constexpr unsigned kStrNoAssociation = 235;
constexpr unsigned kStrOutOfMemory = 236;
constexpr unsigned kStrSharingViolation = 237;

// Built on first use and returned by reference, so that SetDesktopOpener can swap the stored
// function in place.
DesktopOpener& Opener() {
  static DesktopOpener opener;
  return opener;
}

bool OpenWithDesktop(const QUrl& url) {
  if (Opener()) return Opener()(url);
  return QDesktopServices::openUrl(url);
}

// The session bus the desktop runs now. The address is read at each use rather than once for
// the whole run, as QDBusConnection::sessionBus() does.
QDBusConnection DesktopBus() {
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty()) return QDBusConnection::sessionBus();
  // Qt hands back the existing connection when a name is already in use. With the address in the
  // name, the same address reuses its connection and a changed one gets a new connection.
  return QDBusConnection::connectToBus(address, QStringLiteral("vemorant-desktop ") + address);
}

// Opens each containing folder once: /a/x and /a/y give a single request for /a.
void OpenFoldersOf(const QStringList& paths) {
  QStringList folders;
  for (const QString& path : paths) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!folders.contains(folder)) folders << folder;
  }
  for (const QString& folder : folders) OpenWithDesktop(QUrl::fromLocalFile(folder));
}

}  // namespace

// Returns the opener that was set before, so that a caller can put it back afterwards.
DesktopOpener SetDesktopOpener(DesktopOpener opener) { return std::exchange(Opener(), std::move(opener)); }

void ShowItemsInFileManager(const QStringList& paths) {
  if (paths.isEmpty()) return;
  QDBusConnection bus = DesktopBus();
  if (!bus.isConnected()) {
    OpenFoldersOf(paths);
    return;
  }
  QStringList uris;
  // ShowItems takes URIs, not paths, so a space in a name has to travel as %20.
  for (const QString& path : paths) uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                     QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();  // no startup notification id
  // Answered later, so that a file manager that is slow to start never stalls the window.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs));
  // The answer comes after this function has returned, so the lambda holds its own copy of the
  // paths for the fallback.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [paths](QDBusPendingCallWatcher* done) {
    if (done->isError()) OpenFoldersOf(paths);
    // The watcher has no parent to free it. It is still emitting its signal here, hence the
    // deferred delete.
    done->deleteLater();
  });
}

int OpenUrlInBrowser(const QString& target) {
  const QUrl url = QUrl::fromUserInput(target, QDir::currentPath(), QUrl::AssumeLocalFile);
  if (!url.isValid() || target.isEmpty()) return 2;
  if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) return 2;
  // The opener answers only yes or no. 33 is simply a number above the success limit of 32, and 31
  // is the entry HyperlinkErrorText words as a missing association.
  return OpenWithDesktop(url) ? 33 : 31;
}

QString HyperlinkErrorText(int result) {
  static const struct {
    int result;
    unsigned id;
  } kTexts[] = {
      {0, kStrOutOfResources},         {2, kStrFileNotFound},           {3, kStrPathNotFound},
      {5, kStrAccessDenied},           {8, kStrOutOfMemory},            {11, kStrBadExecutable},
      {26, kStrSharingViolation},      {27, kStrAssociationIncomplete}, {28, kStrDdeTimeout},
      {29, kStrDdeFailed},             {30, kStrDdeBusy},               {31, kStrNoAssociation},
      {32, kStrLibraryNotFound}};
  for (const auto& entry : kTexts)
    if (entry.result == result) return LoadString(entry.id);
  // A number missing from the table is put into the text itself: 7 gives "Unknown Error (7)
  // occurred."
  return QStringLiteral("Unknown Error (%1) occurred.").arg(result);
}

CHyperLink::CHyperLink(bool folderMode, QWidget* parent) : QLabel(parent), m_bFolderMode(folderMode) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  ApplyLook();
}

void CHyperLink::SetTargetUrl(const QString& target) {
  m_strUrl = target;
  // Only a label still without text takes the target as its text, so a later target changes the
  // tooltip and leaves the shown words alone.
  if (text().isEmpty()) setText(target);
  setToolTip(target);
  PositionWindow();
}

void CHyperLink::SetUnderline(int mode) {
  // The label need not be measured again, because PositionWindow counts the underline in whatever
  // the mode.
  m_nUnderline = mode;
  ApplyLook();
}

void CHyperLink::SetAutoSize(bool on) {
  m_bAdjustToFit = on;
  PositionWindow();
}

QColor CHyperLink::CurrentColour() const {
  if (m_bOverControl) return HoverColour();
  return m_bVisited ? VisitedColour() : LinkColour();
}

void CHyperLink::ApplyLook() {
  // setFont comes back through changeEvent. The flag keeps a mere change of underline from
  // resizing the label.
  m_bApplying = true;
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, CurrentColour());
  setPalette(palette);
  QFont font = this->font();
  font.setUnderline(m_nUnderline == 1 || m_bOverControl);
  setFont(font);
  m_bApplying = false;
  update();
}

void CHyperLink::PositionWindow() {
  if (!m_bAdjustToFit) return;
  QFont underlined = font();
  underlined.setUnderline(true);
  const QFontMetrics metrics(underlined);
  const QString shown = text().isEmpty() ? m_strUrl : text();
  const int margins = 2 * frameWidth() + contentsMargins().left() + contentsMargins().right();
  // Text 100 pixels wide in a frame of 1 without margins gives 100 + 2 + 2 = 104.
  QSize size(metrics.horizontalAdvance(shown) + margins + 2, metrics.height() + 2 * frameWidth());
  // Keep the edge the alignment anchors: the centre, the right edge, or the left edge.
  QRect area = geometry();
  QRect sized(area.topLeft(), size);
  // A label covering x 10 to 109 that shrinks to 40 pixels starts at 70 when right-aligned, so its
  // right edge stays at 109.
  if (alignment() & Qt::AlignHCenter) sized.moveCenter(QPoint(area.center().x(), sized.center().y()));
  else if (alignment() & Qt::AlignRight) sized.moveRight(area.right());
  if (alignment() & Qt::AlignVCenter) sized.moveCenter(QPoint(sized.center().x(), area.center().y()));
  setGeometry(sized);
}

void CHyperLink::enterEvent(QEnterEvent* event) {
  m_bOverControl = true;
  ApplyLook();
  QLabel::enterEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event) {
  m_bOverControl = false;
  ApplyLook();
  QLabel::leaveEvent(event);
}

void CHyperLink::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange && !m_bApplying) PositionWindow();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event) {
  // Letting the button go outside the label cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Click();
  QLabel::mouseReleaseEvent(event);
}

void CHyperLink::Click() {
  // Hovering ends with the click, so the closing ApplyLook shows the link or visited colour even
  // if the pointer is still there. The next enterEvent brings the hover look back.
  m_bOverControl = false;
  const QString target = m_strUrl.isEmpty() ? text() : m_strUrl;
  if (m_bFolderMode) {
    // The folder is checked, not made the process's working folder: other threads may be
    // resolving relative paths at the same moment.
    const QFileInfo folder(target);
    if (target.isEmpty() || !folder.isDir()) {
      ShowMessageId(this, kStrPathInvalid, MessageButtons::kOk, MessageIcon::kExclamation);
    } else {
      const QDir base(folder.absoluteFilePath());
      QStringList items;
      // Absolute paths pass through unchanged. With no paths at all, ShowItemsInFileManager
      // returns at once and nothing opens.
      for (const QString& path : m_vecRevealPaths) items << base.absoluteFilePath(path);
      ShowItemsInFileManager(items);
    }
    ApplyLook();
    return;
  }
  const int result = OpenUrlInBrowser(target);
  if (result > 32) {
    m_bVisited = true;
  } else {
    QApplication::beep();
    ShowMessage(this, LoadString(kStrHyperlinkFailed) + HyperlinkErrorText(result), MessageButtons::kOk, MessageIcon::kExclamation);
  }
  ApplyLook();
}

}  // namespace ui
