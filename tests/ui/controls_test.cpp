/*
 * Drives the program's small widgets with made-up mouse, key and focus events and checks what they
 * show, emit and ask of the outside. Whatever would leave the test program is replaced first: the
 * desktop opener records addresses, scripted handlers answer message boxes and choosers, and a
 * private bus carries a fake file manager. Several of these replacements are global to the process
 * and refer to a test's own locals, so they are set before the first click and taken back before
 * the test returns. Pictures are compared by identity where a button only chooses among them, and
 * by pixels where the painting itself matters.
 */
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QCheckBox>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/controls/button_plus.h"
#include "ui/base/dialog_base.h"
#include "ui/base/file_dialog.h"
#include "ui/controls/hyperlink.h"
#include "ui/base/message_box.h"
#include "support/ui_services.h"
#include "ui/controls/small_controls.h"
#include "ui/base/strings.h"

namespace {

// Each call fills a new pixmap with its own cache key, while plain copies share the key. Comparing
// keys therefore tells which of the given pictures a button chose, without looking at pixels.
QPixmap Solid(QColor colour) {
  QPixmap p(20, 10);
  p.fill(colour);
  return p;
}

// Delivers the event straight to the widget before returning, so a hover can be tested without
// moving the real pointer and even on a widget that is not shown.
void Enter(QWidget* w) {
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(w, &enter);
}
void Leave(QWidget* w) {
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(w, &leave);
}

// Keeps the calls in order as 'S' or 'H' with the button's number. Hiding leaves `last` alone, so
// the text can still be checked after the mouse has left.
struct PromptLog : ui::IButtonPromptChange {
  std::vector<std::pair<char, int>> calls;
  void ShowPrompt(int id, const QString& prompt) override {
    calls.emplace_back('S', id);
    last = prompt;
  }
  void HidePrompt(int id) override { calls.emplace_back('H', id); }
  QString last;
};

using testsupport::ScriptedMessages;

TEST(ButtonPlus, ShowsThePictureOfItsState) {
  const QPixmap normal = Solid(Qt::white), hover = Solid(Qt::yellow), pressed = Solid(Qt::blue),
                disabled = Solid(Qt::gray);
  ui::CButtonPlus button(1004);
  // The order is normal, hover, pressed, disabled. The four colours differ only to help a reader;
  // the checks below go by cache key.
  button.LoadBitmaps(normal, hover, pressed, disabled);
  EXPECT_EQ(button.size(), QSize(20, 10));
  EXPECT_EQ(button.CurrentBitmap().cacheKey(), normal.cacheKey());
  button.show();
  Enter(&button);
  EXPECT_EQ(button.CurrentBitmap().cacheKey(), hover.cacheKey());
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(button.CurrentBitmap().cacheKey(), pressed.cacheKey());
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(button.CurrentBitmap().cacheKey(), hover.cacheKey()) << "after release it hovers until the mouse leaves";
  // No leave event is sent before this one, so the return to the normal picture can only come from
  // losing the focus.
  QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(&button, &focusOut);
  EXPECT_EQ(button.CurrentBitmap().cacheKey(), normal.cacheKey()) << "tabbing away ends the hover";
  button.setEnabled(false);
  EXPECT_EQ(button.CurrentBitmap().cacheKey(), disabled.cacheKey());

  ui::CButtonPlus plain(1);
  // With only the normal picture given, the hovering, pressed and disabled states must each fall
  // back to it and not show an empty pixmap.
  plain.LoadBitmaps(normal, QPixmap(), QPixmap(), QPixmap());
  Enter(&plain);
  // Sets the pressed state directly, with no mouse press. It is undone before the button is
  // disabled, so that each state is checked by itself.
  plain.setDown(true);
  EXPECT_EQ(plain.CurrentBitmap().cacheKey(), normal.cacheKey());
  plain.setDown(false);
  plain.setEnabled(false);
  EXPECT_EQ(plain.CurrentBitmap().cacheKey(), normal.cacheKey());
}

// A button fitted to its text is measured in the bold face it paints, without the access-key
// marker; a short text keeps the least size, a long one widens it.
TEST(ButtonPlus, FittedTextFaceIsMeasuredInItsBoldFont) {
  // Starts from the application's font, so the expected widths follow the fonts of the machine and
  // no pixel width has to be written down.
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  struct Case {
    QString text;
    QSize minimum;
    int padding;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("&Go"), QSize(96, 26), 28},
      {QStringLiteral("&Wiederherstellungszustand importieren"), QSize(96, 26), 28},
      {QStringLiteral("Datei&liste anzeigen und weiter"), QSize(88, 24), 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    ui::CButtonPlus button(1);
    button.LoadFittedTextBitmaps(c.text, c.minimum, c.padding);
    const int textWidth = metrics.horizontalAdvance(QString(c.text).remove(QLatin1Char('&')));
    // With a least width of 96 and a padding of 28, a text 50 pixels wide needs 78 and keeps 96,
    // while one of 200 pixels gives 228. The height is always the given one.
    EXPECT_EQ(button.sizeHint(), QSize(std::max(c.minimum.width(), textWidth + c.padding), c.minimum.height()));
    EXPECT_EQ(button.CurrentBitmap().size(), button.sizeHint()) << "the pictures are painted at the fitted size";
  }
  // A second button is fitted first and then given a fixed size, to show that the later call
  // replaces the fitted width and does not merely raise or keep it.
  ui::CButtonPlus button(2);
  button.LoadFittedTextBitmaps(QStringLiteral("&Wiederherstellungszustand importieren"), QSize(96, 26), 28);
  EXPECT_GT(button.sizeHint().width(),
            QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Wiederherstellungszustand importieren")) + 28)
      << "the bold text is wider than the regular one";
  button.LoadTextBitmaps(QStringLiteral("Go"), QSize(40, 20));
  EXPECT_EQ(button.sizeHint(), QSize(40, 20)) << "a face of a given size forgets the fit";
}

TEST(ButtonPlus, TellsItsListenerOncePerHoverAndLeave) {
  // The button is handed the log's address and calls it later, so the log is declared first and
  // outlives the button.
  PromptLog log;
  ui::CButtonPlus button(1001);
  button.LoadTextBitmaps(QStringLiteral("Go"), QSize(40, 20));
  // The blanks around the prompt are deliberate: the listener must receive the text untrimmed.
  button.SetPromptNotify(&log, QStringLiteral("  Complete Recovery  "));
  Enter(&button);
  Leave(&button);
  Enter(&button);
  Leave(&button);
  // Two rounds are needed: one would not show whether leaving makes the button ready to report the
  // next hover.
  const std::vector<std::pair<char, int>> expected = {{'S', 1001}, {'H', 1001}, {'S', 1001}, {'H', 1001}};
  EXPECT_EQ(log.calls, expected);
  EXPECT_EQ(log.last, QStringLiteral("  Complete Recovery  "));
  EXPECT_FALSE(button.IsHovering());

  // Having a listener for hovering must not swallow the ordinary click signal.
  int clicks = 0;
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST(HyperLink, OpensItsTargetAndShowsItsState) {
  std::vector<QUrl> opened;
  bool succeed = true;
  // Takes the place of the desktop's opener, so no browser starts. `succeed` is captured by
  // reference, which lets the second half of the test make the same opener report failure.
  ui::SetDesktopOpener([&](const QUrl& url) {
    opened.push_back(url);
    return succeed;
  });
  // Must be in place before the failing click: the handler set for the whole test program fails a
  // test whose message box nobody scripted.
  ScriptedMessages messages(ui::kIdOk);

  ui::CHyperLink link;
  link.setText(QStringLiteral("https://example.org/a"));
  EXPECT_EQ(link.CurrentColour(), ui::CHyperLink::LinkColour());
  EXPECT_FALSE(link.font().underline());
  Enter(&link);
  EXPECT_EQ(link.CurrentColour(), ui::CHyperLink::HoverColour());
  EXPECT_TRUE(link.font().underline());
  Leave(&link);
  EXPECT_FALSE(link.font().underline());

  link.show();
  QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(2, 2));
  ASSERT_EQ(opened.size(), 1u) << "an empty target opens the link's own text";
  EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/a")));
  EXPECT_TRUE(link.IsVisited());
  EXPECT_EQ(link.CurrentColour(), ui::CHyperLink::VisitedColour());
  // Hovering wins over visited: the link is already visited here and still takes the hover colour.
  Enter(&link);
  EXPECT_EQ(link.CurrentColour(), ui::CHyperLink::HoverColour());
  Leave(&link);
  EXPECT_TRUE(messages.texts.empty());
  // Set after the mouse has left, so the underline seen next cannot come from hovering.
  link.SetUnderline(1);
  EXPECT_TRUE(link.font().underline()) << "always underlined when its owner asks";

  succeed = false;
  ui::CHyperLink failing;
  // Only the target is set. Since this link has no text of its own, the address must appear both
  // as its text and as its tooltip.
  failing.SetTargetUrl(QStringLiteral("https://example.org/b"));
  EXPECT_EQ(failing.text(), QStringLiteral("https://example.org/b"));
  EXPECT_EQ(failing.toolTip(), QStringLiteral("https://example.org/b"));
  failing.Click();
  ASSERT_EQ(messages.texts.size(), 1u);
  // One box carries two strings joined, and a link that failed to open must not count as visited.
  EXPECT_EQ(messages.texts[0], ui::LoadString(238) + ui::LoadString(235));
  EXPECT_FALSE(failing.IsVisited());
  // The opener holds references to `opened` and `succeed`, so it is removed before they go out of
  // scope.
  ui::SetDesktopOpener({});
}

TEST(HyperLink, ErrorTextsByResult) {
  // The language is shared by the whole program, so it is set here and not left to whichever test
  // ran before.
  ui::SetLanguage(ui::kEnglish);
  // The last row, 7, has no text of its own: it gets the general one with the number put in. The
  // other rows each have a fixed text.
  const struct {
    int result;
    const char* text;
  } kCases[] = {{0, "The operating system is out\nof memory or resources."},
                {2, "The specified file is not found."},
                {3, "The specific path is not found."},
                {31, "There is no application associated\nwith the given filename extension."},
                {32, "The specified dynamic-link library is not found."},
                {7, "Unknown Error (7) occurred."}};
  for (const auto& c : kCases) EXPECT_EQ(ui::HyperlinkErrorText(c.result), QString::fromUtf8(c.text)) << c.result;
}

// A session bus of the test's own: dbus-daemon started for it, ended with it.
class PrivateSessionBus {
 public:
  // The daemon goes into the background and prints its address and then its process number, each
  // on a line, so the two reads must stay in this order. Closing the pipe does not end the daemon,
  // which is why the number is kept. If the daemon cannot start, `address` stays empty, and the
  // test checks that before using it.
  PrivateSessionBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) address = QString::fromLocal8Bit(line).trimmed();
    if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateSessionBus() {
    // A process number of 0 would signal the test's own process group, so nothing is sent unless a
    // real number was read.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  // A copy would end the same daemon a second time, when its number may belong to another process.
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  QString address;

 private:
  pid_t pid_ = 0;
};

// The desktop's file manager, as far as ShowItems goes: it notes each call and answers it,
// with an error when told to.
class FakeFileManager : public QDBusVirtualObject {
 public:
  struct Call {
    QString member;
    QStringList uris;
    QString startupId;
  };
  // Notes the call before answering, so calls that get an error are counted too. Arguments that
  // are absent read as empty values. Returning true tells Qt that the message has been dealt with,
  // so it sends no reply of its own.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::lock_guard lock(mutex_);
    const QList<QVariant> args = message.arguments();
    calls_.push_back({message.member(), args.value(0).toStringList(), args.value(1).toString()});
    connection.send(fail ? message.createErrorReply(QDBusError::Failed, QStringLiteral("no window"))
                         : message.createReply());
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
  // Returns a copy made under the lock, so the test can look through the list while another
  // message is being noted.
  std::vector<Call> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::atomic<bool> fail{false};

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST(HyperLink, FolderModeAsksTheFileManagerToSelectItsPathsOrOpensTheirFolders) {
  PrivateSessionBus session;
  ASSERT_FALSE(session.address.isEmpty()) << "dbus-daemon could not start a bus";
  // Set before any link is clicked, so that requests for a file manager go to the private bus and
  // not to the desktop of whoever runs the tests.
  testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session.address.toStdString());
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Root" / "docs");
  std::vector<QUrl> opened;
  ui::SetDesktopOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  ScriptedMessages messages(ui::kIdOk);
  // Kept to check at the end that showing relative paths did not change the working folder of the
  // whole process.
  const auto cwd = std::filesystem::current_path();

  // `true` selects the folder mode. A target that does not exist must give one message and open
  // nothing.
  ui::CHyperLink invalid(true);
  invalid.SetTargetUrl(QString::fromStdString((dir.path() / "missing").string()));
  invalid.Click();
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], QStringLiteral("Path Invalid!"));
  EXPECT_TRUE(opened.empty());

  FakeFileManager manager;
  // The name identifies this connection within Qt and is needed again at the end to close it.
  QDBusConnection service = QDBusConnection::connectToBus(session.address, QStringLiteral("fake file manager"));
  ASSERT_TRUE(service.isConnected());
  // The object is registered before the service name, so that a caller who finds the name also
  // finds something to answer it.
  ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  ui::CHyperLink folder(true);
  folder.SetTargetUrl(QString::fromStdString(dir.path().string()));
  // Both paths are relative to the target folder. Only the folder Root/docs was created, not
  // a.txt, yet its address must still be passed on.
  folder.RevealList().push_back(QStringLiteral("Root/docs/a.txt"));
  folder.RevealList().push_back(QStringLiteral("Root/docs"));
  const QString file = QUrl::fromLocalFile(QString::fromStdString((dir.path() / "Root/docs/a.txt").string())).toString();
  const QString docs = QUrl::fromLocalFile(QString::fromStdString((dir.path() / "Root/docs").string())).toString();
  // These are the parents of the two paths, used when no file manager helps: Root/docs holds
  // a.txt, and Root holds docs.
  const QUrl root = QUrl::fromLocalFile(QString::fromStdString((dir.path() / "Root").string()));
  const QUrl docsFolder = QUrl::fromLocalFile(QString::fromStdString((dir.path() / "Root/docs").string()));

  // The file manager answers: it shows both, selected; nothing else opens.
  folder.Click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.Calls().empty(); }, 5000));
  // The first call has arrived; the extra wait gives a wrong second call or a folder opened as
  // well the time to show up.
  QTest::qWait(100);
  ASSERT_EQ(manager.Calls().size(), 1u);
  EXPECT_EQ(manager.Calls()[0].member, QStringLiteral("ShowItems"));
  EXPECT_EQ(manager.Calls()[0].uris, (QStringList{file, docs}));
  EXPECT_EQ(manager.Calls()[0].startupId, QString());
  EXPECT_TRUE(opened.empty());

  // It answers with an error, or there is none: the folders holding the paths open, once each.
  struct Case {
    const char* what;
    bool registered;
  };
  // The order matters: the service name is given up in the second round and not taken again, so
  // the failing manager has to be tried first.
  for (const Case& c : {Case{"the file manager fails", true}, Case{"no file manager", false}}) {
    SCOPED_TRACE(c.what);
    manager.fail = true;
    if (!c.registered) service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    opened.clear();
    folder.Click();
    // The fallback starts only after the bus has answered, so the test runs events until both
    // folders are open, then waits a little longer to catch a third. The expected order is that of
    // the reveal list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() >= 2; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(opened, (std::vector<QUrl>{docsFolder, root}));
  }
  // One call from the first click and one from the round that failed make two.
  EXPECT_EQ(manager.Calls().size(), 2u) << "the call without a file manager reached none";
  EXPECT_EQ(std::filesystem::current_path(), cwd);
  // Qt keeps the named connection after the local handle is gone, so the object is withdrawn and
  // the connection closed before `manager` is destroyed.
  service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake file manager"));
  ui::SetDesktopOpener({});
}

TEST(FileChooser, StartsInTheHomeFolderNotWhereTheProgramWasStarted) {
  testsupport::TempDir home;
  testsupport::ScopedEnv homeEnv("HOME", home.path().string());
  const QString h = QString::fromStdString(home.path().string());
  // Nothing asked starts in the home folder, a bare file name is placed inside it, and an absolute
  // path is kept as it stands.
  struct Case {
    QString asked, start;
  };
  const Case cases[] = {
      {QString(), h},
      {QStringLiteral("Vemorant3.0.0_DiskImageFile.kdi"), h + QStringLiteral("/Vemorant3.0.0_DiskImageFile.kdi")},
      {QStringLiteral("/media/usb/state.rsf"), QStringLiteral("/media/usb/state.rsf")},
  };
  // Answers with an empty path, as a user who cancels would. Only the request matters here, so the
  // path returned by the chooser call is ignored.
  testsupport::ScriptedFileDialogs dialogs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked.toStdString());
    // The rule is checked alone first and then in the request that reaches the chooser, since the
    // second could go wrong while the first holds.
    EXPECT_EQ(ui::ChooserStart(c.asked), c.start);
    ui::AskForPath({nullptr, ui::FileDialogKind::kOpenFile, QString(), c.asked, QString()});
    EXPECT_EQ(dialogs.requests.back().directory, c.start) << "the chooser is asked to start there";
  }
}

TEST(EditPlus, KeepsItsShortcutsInsideAWindowThatHasTheSame) {
  QWidget window;
  auto* edit = new ui::CEditPlus(&window);
  // Claims Ctrl+A for the whole window. If the edit field did not take the key for itself, this
  // action would fire and the text would stay unselected.
  auto* selectAllOfWindow = new QAction(&window);
  selectAllOfWindow->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
  window.addAction(selectAllOfWindow);
  int windowShortcut = 0;
  QObject::connect(selectAllOfWindow, &QAction::triggered, [&] { ++windowShortcut; });
  window.show();
  edit->setText(QStringLiteral("recovered"));
  edit->setCursorPosition(0);
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(edit->selectedText(), QStringLiteral("recovered"));
  // Each key builds on the one before: cutting removes what Ctrl+A selected, and undo brings back
  // exactly that.
  QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(edit->text().isEmpty());
  QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(edit->text(), QStringLiteral("recovered"));
  EXPECT_EQ(windowShortcut, 0);
}

TEST(TransButton, ReportsEveryClickWithItsState) {
  QWidget parent;
  auto* box = new ui::CTransButton(false, &parent);
  // Wide enough that both clicks below, at 5 and at 60 pixels, fall inside the control.
  box->resize(120, 18);
  parent.show();
  std::vector<int> states;
  QObject::connect(box, &ui::CTransButton::ClickedWithState, [&](int state, ui::CTransButton* b) {
    states.push_back(state);
    // The signal must hand over the very button that was clicked, so that one slot can serve
    // several.
    EXPECT_EQ(b, box);
  });
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 9));
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(60, 9));
  // The first click ticks the box and reports 1, the second unticks it and reports 0.
  EXPECT_EQ(states, (std::vector<int>{1, 0}));
  // Grabbing runs the control's painting; the check asks only that a picture comes out, not how it
  // looks.
  QImage painted = box->grab().toImage();
  EXPECT_FALSE(painted.isNull());
}

TEST(CheckboxPrompt, OnlyOkWithTheBoxTickedSetsTheFlag) {
  ui::CHasCheckboxPromptDlg ticked(QStringLiteral("Use Complete Recovery when files are missing."));
  ticked.CheckBox()->setChecked(true);
  ticked.accept();
  EXPECT_EQ(ticked.Result(), 1);

  // The box is ticked here as well, so the 0 can only come from the way the dialog was closed.
  ui::CHasCheckboxPromptDlg closed(QStringLiteral("x"));
  closed.CheckBox()->setChecked(true);
  closed.reject();
  EXPECT_EQ(closed.Result(), 0);

  ui::CHasCheckboxPromptDlg unticked(QStringLiteral("x"));
  unticked.accept();
  EXPECT_EQ(unticked.Result(), 0);
}

TEST(DialogBase, PaleBehindItsControlsButEditFieldsKeepTheirOwn) {
  ui::CSearchSuperDlg dialog;
  auto* label = new QLabel(QStringLiteral("Name"), &dialog);
  auto* edit = new QLineEdit(&dialog);
  edit->setGeometry(10, 40, 100, 24);
  dialog.resize(200, 100);
  dialog.show();
  EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(243, 245, 254));
  EXPECT_EQ(label->palette().color(label->backgroundRole()), QColor(243, 245, 254));
  EXPECT_NE(edit->palette().color(edit->backgroundRole()), QColor(243, 245, 254));
  // What is painted, not only what is set.
  const QImage painted = dialog.grab().toImage();
  // The edit field covers 10 to 109 across and 40 to 63 down. The point (150, 90) lies outside it
  // and shows the dialog's own colour, while (60, 52) lies inside it.
  EXPECT_EQ(QColor(painted.pixel(150, 90)), QColor(243, 245, 254));
  EXPECT_NE(QColor(painted.pixel(60, 52)), QColor(243, 245, 254)) << "inside the edit field";
}

TEST(WaitingDialog, HoldsTheWaitCursorWhileShownAndPumpsWithoutWaiting) {
  ui::SetLanguage(ui::kEnglish);
  QWidget main;
  main.show();
  // Filled in while the work runs and checked after it, because the box and the wait cursor exist
  // only during the call.
  bool boxHoldsTheInput = false, boxReadable = false, mainDisabled = false;
  bool cursorDuringWork = false;
  ui::RunWithWaitingDialog(&main, QString(), [&] {
    mainDisabled = !main.isEnabled();
    // The box is modal over the main window; it is not disabled with it (greyed text).
    auto* box = dynamic_cast<ui::CWaitingDlg*>(QApplication::activeModalWidget());
    boxHoldsTheInput = box != nullptr && box->isVisible() && box->parentWidget() == &main;
    boxReadable = box != nullptr && box->isEnabled();
    cursorDuringWork = QApplication::overrideCursor() != nullptr &&
                       QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  });
  EXPECT_TRUE(mainDisabled);
  EXPECT_TRUE(boxHoldsTheInput);
  EXPECT_TRUE(boxReadable);
  EXPECT_TRUE(cursorDuringWork);
  EXPECT_TRUE(main.isEnabled());
  // No override cursor may remain, or the whole program would go on showing the wait cursor.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  ui::CWaitingDlg waiting;
  EXPECT_EQ(waiting.Text(), QStringLiteral("Please wait, scanning system..."));

  bool fired = false;
  // A timer of 0 fires only when events are processed, so `fired` turning true proves that the
  // pump ran them and did not just return.
  QTimer::singleShot(0, [&] { fired = true; });
  ui::PumpDialogMessages(nullptr);
  EXPECT_TRUE(fired);
  ui::PumpDialogMessages(nullptr);  // nothing queued: returns at once
}

TEST(XPMenu, CarriesTheCommandsOfItsItems) {
  ui::CXPMenu menu;
  QAction* help = menu.AddItem(QStringLiteral("Help"), 1006);
  QAction* about = menu.AddItem(QStringLiteral("About"), 1007);
  // The command number travels in the action's data, which is how a chosen item can be told from
  // the others whatever its text.
  EXPECT_EQ(help->data().toInt(), 1006);
  EXPECT_EQ(about->data().toInt(), 1007);
  EXPECT_EQ(menu.actions().size(), 2);
}

TEST(XPMenu, AnItemThatCannotBeUsedLooksSo) {
  ui::CXPMenu menu;
  menu.AddItem(QStringLiteral("Create Image"), 1);
  menu.AddItem(QStringLiteral("Delete Image"), 2)->setEnabled(false);
  menu.popup(QPoint(0, 0));
  // The menu must be on screen before it is grabbed, so that its layout, and with it each item's
  // rectangle, is settled.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  const QImage shot = menu.grab().toImage();
  // The darkest ink of each item: black for the usable one, grey for the other.
  const auto darkest = [&](QAction* item) {
    // Two pixels at the left and right ends of the item are left out, so that a line drawn along
    // the edge does not count as ink.
    const QRect r = menu.actionGeometry(item);
    // Starts at white, so an item with nothing painted darker than its background cannot pass for
    // a usable one.
    int least = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left() + 2; x < r.right() - 1; ++x) least = std::min(least, qGray(shot.pixel(x, y)));
    return least;
  };
  // On this scale 0 is black and 255 white. The gap between 60 and 120 leaves room for differences
  // in fonts and smoothing while keeping the two looks clearly apart.
  EXPECT_LT(darkest(menu.actions()[0]), 60);
  EXPECT_GT(darkest(menu.actions()[1]), 120);
  menu.close();
}

}  // namespace
