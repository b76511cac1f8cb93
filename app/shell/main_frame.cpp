/*
 * Wraps the wizard sheet in the main window, keeps the sheet as large as the view, and decides
 * whether a close needs a question. A close request ends in closeEvent, which asks unless
 * CloseWithoutAsking has set the flag beforehand. While the frame exists it also receives the help
 * requests of dialogs, and its destructor gives that up again once left work has ended.
 */
#include "app/shell/main_frame.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScreen>

#include <cstdio>

#include "app/wizard/help.h"
#include "platform/log.h"
#include "ui/base/file_types.h"
#include "ui/base/help_request.h"
#include "ui/base/message_box.h"
#include "ui/base/progress_run.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {

// The sheet member is declared before the controller, so it is already set when the controller
// receives it.
CChildView::CChildView(QWidget* parent)
    : QWidget(parent), m_pSheet(new CWizardSheet(this)), m_controller(m_pSheet) {
  m_pSheet->SetSheetController(&m_controller);
  setFocusPolicy(Qt::StrongFocus);
}

void CChildView::resizeEvent(QResizeEvent* event) {
  m_pSheet->setGeometry(rect());
  QWidget::resizeEvent(event);
}

void CChildView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    m_pSheet->OnCommand(kCmdOnlineHelp);
    return;
  }
  QWidget::keyPressEvent(event);
}

CMainFrame::CMainFrame() : m_pView(new CChildView(this)) {
  setCentralWidget(m_pView);
  setWindowTitle(ui::LoadString(ui::kStrProgramTitle));
  // Enlarged by its edges only: the pages are laid out for sizes near the first one.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setMinimumSize(kClientWidth, kClientHeight);
  resize(kClientWidth, kClientHeight);
  if (QScreen* screen = this->screen()) {
    QRect area = screen->availableGeometry();
    // With a free area of 1920 x 1080 at the origin, the centre is (959, 539) and the window goes
    // to (579, 291).
    move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
  Sheet()->SetCloseWithoutAsking([this] { CloseWithoutAsking(); });
  // Dialogs ask for help through the main window, which always opens the English pages.
  ui::SetHelpRequestHandler([this](int topicId) { OpenHelp(topicId); });

  QElapsedTimer timer;
  timer.start();
  if (!ui::CRegisteredFileTypeMap::GetInstance().IsLoaded()) ui::CRegisteredFileTypeMap::GetInstance().Load();
  char line[96];
  std::snprintf(line, sizeof line, "Enum register file used time :%f Second",
                static_cast<double>(timer.nsecsElapsed()) / 1e9);
  OutputDebugStringA(line);
}

CMainFrame::~CMainFrame() {
  // The pages go with the frame and free their devices: work that Cancel left reading them
  // ends first.
  ui::AwaitLeftWork();
  // The handler holds this frame's pointer and must not outlive it.
  ui::SetHelpRequestHandler({});
  CloseHelp();
}

void CMainFrame::CloseWithoutAsking() {
  // Set before close(), which runs closeEvent before it returns.
  m_bCloseWithoutAsking = true;
  close();
}

bool CMainFrame::OpenHelp(int topicId) { return OpenHelpTopic(0, topicId); }

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (m_bCloseWithoutAsking) {
    CloseHelp();
    event->accept();
    return;
  }
  // The stronger warning appears only on the file selection page, and only when its controller's
  // mode keeps wizard state.
  unsigned textId = ui::kStrExitNow;
  if (Sheet()->CurrentPage() == kPageFileSelect) {
    IWizardPageController* controller = Sheet()->Page(kPageFileSelect)->GetController();
    if (controller != nullptr && KeepsWizardState(controller->GetMode())) textId = ui::kStrExitLosesResults;
  }
  if (ui::ShowMessageId(this, textId, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion) == ui::kIdYes) {
    CloseHelp();
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace app
