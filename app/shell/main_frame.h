// The program's only top-level window: a client area of at least 760 x 496 holding the wizard.
// It asks before closing and opens help topics on request.
#pragma once

#include <QMainWindow>

#include <memory>

#include "app/wizard/wizard.h"

namespace app {

// Hosts the wizard sheet and its sheet controller.
class CChildView : public QWidget {
 public:
  explicit CChildView(QWidget* parent = nullptr);
  CWizardSheet* Sheet() const { return m_pSheet; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CWizardSheet* m_pSheet;
  CWizardSheetController m_controller;
};

class CMainFrame : public QMainWindow {
 public:
  static constexpr int kClientWidth = 760;
  static constexpr int kClientHeight = 496;

  CMainFrame();
  ~CMainFrame() override;

  CChildView* View() const { return m_pView; }
  CWizardSheet* Sheet() const { return m_pView->Sheet(); }
  // Closes without the question (the language switch).
  void CloseWithoutAsking();
  // Opens a help topic; requests from dialogs (ui::RequestHelpTopic, taken by the main window
  // while it exists) always open the English pages.
  bool OpenHelp(int topicId);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CChildView* m_pView;
  bool m_bCloseWithoutAsking = false;
};

}  // namespace app
