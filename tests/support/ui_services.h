// What interface tests put in place of the people in front of the program: scripted answers to
// message boxes and file choosers, double-clicks, waiting with the interface running, and
// screenshots saved for people to look at.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "ui/base/file_dialog.h"
#include "ui/base/message_box.h"
#include "ui/base/strings.h"
#include "ui/controls/small_controls.h"

namespace testsupport {

// Answers every message box: first from `queued` in order, then with `answer`. Keeps what was asked.
class ScriptedMessages {
 public:
  explicit ScriptedMessages(int answer = ui::kIdOk) : answer(answer) {
    previous_ = ui::SetMessageHandler([this](const ui::MessageRequest& r) {
      texts.push_back(r.text);
      captions.push_back(r.caption);
      requests.push_back(r);
      if (!queued.empty()) {
        const int next = queued.front();
        queued.pop_front();
        return next;
      }
      return this->answer;
    });
  }
  ~ScriptedMessages() { ui::SetMessageHandler(previous_); }
  ScriptedMessages(const ScriptedMessages&) = delete;
  ScriptedMessages& operator=(const ScriptedMessages&) = delete;

  int answer;
  std::deque<int> queued;
  std::vector<QString> texts;
  std::vector<QString> captions;
  std::vector<ui::MessageRequest> requests;

 private:
  ui::MessageHandler previous_;
};

// Answers every file or folder chooser: first from `queued` in order, then with `answer` (empty:
// the user cancelled). Keeps the requests.
class ScriptedFileDialogs {
 public:
  explicit ScriptedFileDialogs(QString answer = {}) : answer(std::move(answer)) {
    previous_ = ui::SetFileDialogHandler([this](const ui::FileDialogRequest& r) {
      requests.push_back(r);
      if (!queued.empty()) {
        QString next = queued.front();
        queued.pop_front();
        return next;
      }
      return this->answer;
    });
  }
  ~ScriptedFileDialogs() { ui::SetFileDialogHandler(previous_); }
  ScriptedFileDialogs(const ScriptedFileDialogs&) = delete;
  ScriptedFileDialogs& operator=(const ScriptedFileDialogs&) = delete;

  QString answer;
  std::deque<QString> queued;
  std::vector<ui::FileDialogRequest> requests;

 private:
  ui::FileDialogHandler previous_;
};

// The folder screenshots go to: beside the test program, in the build folder.
inline QString ScreenshotFolder() {
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  return folder;
}

// A double-click as a mouse makes it: a click, then a press, the double-click and a release.
inline void DoubleClick(QWidget* widget, QPoint at) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
  QTest::mousePress(widget, Qt::LeftButton, {}, at);
  QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &twice);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// Runs the interface thread's events until `done` holds; false when `ms` passed first.
template <typename Done>
bool WaitFor(Done done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  QCoreApplication::processEvents();
  return true;
}

// Saves `widget` as screenshots/<name>_<english|deutsch>.png, by the language in use.
inline bool SaveScreenshot(QWidget* widget, const QString& name) {
  const QString suffix = ui::CurrentLanguage() == ui::kGerman ? QStringLiteral("deutsch") : QStringLiteral("english");
  // Texts set since the last turn of the event loop wait for their layout: a person sees the page
  // after it, so the picture is taken after it too.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  return widget->grab().save(QStringLiteral("%1/%2_%3.png").arg(ScreenshotFolder(), name, suffix));
}

// While it lives, the program's message boxes show for real (as they look, for the screenshot)
// and it answers each with OK, keeping its text and, with a name, a screenshot of it.
class MessageBoxCloser {
 public:
  explicit MessageBoxCloser(QString shot = {}) : previous_(ui::SetMessageHandler({})) {
    QObject::connect(&timer_, &QTimer::timeout, [this, shot] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || !box->isVisible() || box->button(QMessageBox::Ok) == nullptr) continue;
        texts.push_back(box->text());
        if (!shot.isEmpty()) {
          EXPECT_TRUE(SaveScreenshot(box, shot));
        }
        box->button(QMessageBox::Ok)->click();
      }
    });
    timer_.start(5);
  }
  ~MessageBoxCloser() { ui::SetMessageHandler(previous_); }
  MessageBoxCloser(const MessageBoxCloser&) = delete;
  MessageBoxCloser& operator=(const MessageBoxCloser&) = delete;
  std::vector<QString> texts;

 private:
  ui::MessageHandler previous_;
  QTimer timer_;
};

// Presses OK of the "Full scan" and "Complete Recovery" hints whenever one shows, as a user
// who reads it and goes on.
class HintCloser {
 public:
  HintCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* hint = dynamic_cast<ui::CHasCheckboxPromptDlg*>(w);
        if (hint == nullptr || !hint->isVisible()) continue;
        auto* ok = hint->findChild<QPushButton*>();
        if (ok == nullptr) continue;
        ++shown;
        QTest::mouseClick(ok, Qt::LeftButton);
      }
    });
    timer_.start(5);
  }
  int shown = 0;

 private:
  QTimer timer_;
};

}  // namespace testsupport
