#include "app/pages/mode_page.h"

#include <QLabel>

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
  m_pPrompt->setAlignment(Qt::AlignCenter);
  m_pPrompt->setWordWrap(true);
  // Showing the page puts the keyboard on the first mode.
  setFocusProxy(m_buttons[0]);
}

void CRecoveryModeSelectPage::Layout(int, int) {
  for (int mode = 0; mode < 3; ++mode) m_buttons[mode]->move(300, 20 + 130 * mode);
  m_pPrompt->setGeometry(10, 150, 270, 60);
}

void CRecoveryModeSelectPage::ShowPrompt(int, const QString& prompt) {
  m_pPrompt->setText(prompt.trimmed());
  update();
}

void CRecoveryModeSelectPage::HidePrompt(int) {
  m_pPrompt->clear();
  update();
}

QString CRecoveryModeSelectPage::Prompt() const { return m_pPrompt->text(); }

}  // namespace app
