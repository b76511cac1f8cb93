// Page 0 of the wizard: one large button per recovery mode. A click records the mode and moves
// straight on to the file-type page; the page has no navigation buttons of its own.
#pragma once

#include <array>

#include "app/wizard/wizard.h"
#include "ui/controls/button_plus.h"

class QLabel;

namespace app {

class CRecoveryModeSelectController : public CWizardPageControllerBase {
 public:
  static CRecoveryModeSelectController& GetInstance();

  void Home() override { Show(); }
  void Back() override {}
  // Hands the mode to the file-type controller and shows its page.
  bool Next() override;
  // The chosen mode is reported by the controllers that follow.
  RecoveryMode GetMode() override { return RecoveryMode::kNone; }
  void SetMode(RecoveryMode mode) { m_mode = mode; }
  void ResetRun() override {
    CWizardPageControllerBase::ResetRun();
    m_mode = RecoveryMode::kDeletedFiles;
  }
  RecoveryMode GetModeValue() const { return m_mode; }

 private:
  CRecoveryModeSelectController() : CWizardPageControllerBase(kPageMode) {}
  RecoveryMode m_mode = RecoveryMode::kDeletedFiles;
};

class CRecoveryModeSelectPage : public CWizardPage, public ui::IButtonPromptChange {
 public:
  // Control ids of the mode buttons: 1000 + mode.
  static constexpr int kFirstModeButton = 1000;

  explicit CRecoveryModeSelectPage(QWidget* parent);
  IWizardPageController* GetController() override { return &CRecoveryModeSelectController::GetInstance(); }
  int GetHelpId() override { return ui::kHelpChooseMode; }
  void Layout(int cx, int cy) override;
  void ShowPrompt(int controlId, const QString& prompt) override;
  void HidePrompt(int controlId) override;

  ui::CButtonPlus* ModeButton(int mode) const { return m_buttons[mode]; }
  QString Prompt() const;
  // The hint of the hovered mode, shown beside its button; hidden while no mode is hovered.
  const QLabel* PromptLabel() const { return m_pPrompt; }

 private:
  void PlacePrompt();

  std::array<ui::CButtonPlus*, 3> m_buttons{};
  QLabel* m_pPrompt;
  int m_iPromptMode = -1;  // the mode whose hint shows, -1 for none
};

}  // namespace app
