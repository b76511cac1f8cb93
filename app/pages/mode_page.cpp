#include "app/pages/mode_page.h"

#include <QLabel>

#include <algorithm>

#include "app/pages/file_type_page.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {

CRecoveryModeSelectController& CRecoveryModeSelectController::GetInstance() {
  static CRecoveryModeSelectController controller;
  return controller;
}

bool CRecoveryModeSelectController::Next() {
  CTypeOfFileToRecoveryController& fileTypes = CTypeOfFileToRecoveryController::GetInstance();
  fileTypes.SetMode(m_mode);
  fileTypes.SetPrevious(this);
  fileTypes.Show();
  return true;
}

CRecoveryModeSelectPage::CRecoveryModeSelectPage(QWidget* parent) : CWizardPage(parent) {
  for (int mode = 0; mode < 3; ++mode) {
    auto* button = new ui::CButtonPlus(kFirstModeButton + mode, this);
    const QString prompt = ui::LoadString(ui::kStrFirstMode + mode);
    // The first letter of the mode's name is its access key.
    button->LoadTextBitmaps(QLatin1Char('&') + prompt.trimmed(), QSize(300, 100));
    button->SetPromptNotify(this, prompt);
    connect(button, &QAbstractButton::clicked, this, [mode] {
      CRecoveryModeSelectController& controller = CRecoveryModeSelectController::GetInstance();
      controller.SetMode(static_cast<RecoveryMode>(mode));
      controller.Next();
    });
    m_buttons[mode] = button;
  }
  m_pPrompt = new QLabel(this);
  m_pPrompt->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_pPrompt->setWordWrap(true);
  m_pPrompt->hide();
  // Showing the page puts the keyboard on the first mode.
  setFocusProxy(m_buttons[0]);
}

void CRecoveryModeSelectPage::Layout(int, int) {
  for (int mode = 0; mode < 3; ++mode) m_buttons[mode]->move(300, 20 + 130 * mode);
  PlacePrompt();
}

void CRecoveryModeSelectPage::ShowPrompt(int controlId, const QString& prompt) {
  const int mode = controlId - kFirstModeButton;
  if (mode < 0 || mode >= static_cast<int>(m_buttons.size())) return;
  m_iPromptMode = mode;
  m_pPrompt->setText(prompt.trimmed());
  PlacePrompt();
  m_pPrompt->show();
  update();
}

void CRecoveryModeSelectPage::HidePrompt(int controlId) {
  // A leave that comes after the next button's hover must not take that button's hint away.
  if (controlId - kFirstModeButton != m_iPromptMode) return;
  m_iPromptMode = -1;
  m_pPrompt->hide();
  m_pPrompt->clear();
  update();
}

void CRecoveryModeSelectPage::PlacePrompt() {
  if (m_iPromptMode < 0) return;
  // The hint stands in the free room on the left of the button it explains, level with it, so
  // that it is read as that button's.
  constexpr int kMargin = 10, kGap = 12;
  const QRect button = m_buttons[m_iPromptMode]->geometry();
  const int width = button.left() - kGap - kMargin;
  const int height = std::max(m_pPrompt->heightForWidth(width), m_pPrompt->fontMetrics().height());
  m_pPrompt->setGeometry(kMargin, button.center().y() - height / 2, width, height);
}

QString CRecoveryModeSelectPage::Prompt() const { return m_pPrompt->text(); }

}  // namespace app
