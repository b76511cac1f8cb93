// Page 10 of the wizard, shown after the mode page in every mode: all file types, or one of five
// categories. Next stores the choice where the engine reads it (the extension set and the RAW
// type ids of the settings) and opens the first page of the chosen mode.
#pragma once

#include <array>
#include <vector>

#include "app/wizard/wizard.h"

class CFileTypeExtensionSet;
class QButtonGroup;
class QCheckBox;
class QRadioButton;
struct CAdvanceSettings;

namespace app {

class CTypeOfFileToRecoveryPage;

class CTypeOfFileToRecoveryController : public CWizardPageControllerBase {
 public:
  static CTypeOfFileToRecoveryController& GetInstance();

  // Stores the page's choice, then shows the first page of the mode; any other mode stays here.
  bool Next() override;
  // The chosen mode once it keeps a state; Deleted File Recovery otherwise.
  RecoveryMode GetMode() override {
    return KeepsWizardState(m_mode) ? m_mode : RecoveryMode::kDeletedFiles;
  }
  void SetMode(RecoveryMode mode) { m_mode = mode; }
  RecoveryMode GetModeValue() const { return m_mode; }
  void SetPage(CTypeOfFileToRecoveryPage* page) { m_pPage = page; }

 private:
  CTypeOfFileToRecoveryController() : CWizardPageControllerBase(kPageFileTypes) {}
  CTypeOfFileToRecoveryPage* m_pPage = nullptr;
  RecoveryMode m_mode = RecoveryMode::kDeletedFiles;
};

// Category 0 (every type) or 1 to 5 into `extensions` and `settings`: the extension set of the
// category, the bad-sector flag, and the RAW type ids 1 to 68 whose code is in the set (all of
// them when the set is empty, that is for every type).
void ApplyFileTypeChoice(int category, bool ignoreBadSectors, CFileTypeExtensionSet& extensions,
                         CAdvanceSettings& settings);

class CTypeOfFileToRecoveryPage : public CWizardPage {
 public:
  static constexpr int kFirstOption = 1501;  // control ids 1501 to 1506: categories 0 to 5
  static constexpr int kOptionCount = 6;

  // Stores the interface language in the settings, which selects the engine's progress texts.
  explicit CTypeOfFileToRecoveryPage(QWidget* parent);
  ~CTypeOfFileToRecoveryPage() override;
  IWizardPageController* GetController() override { return &CTypeOfFileToRecoveryController::GetInstance(); }
  int GetHelpId() override { return ui::kHelpFileTypes; }

  int Category() const { return m_nCategory; }
  bool IgnoreBadSectors() const;
  QRadioButton* Option(int category) const { return m_options[category]; }
  QCheckBox* BadSectorBox() const { return m_pBadSectors; }
  int Language() const { return m_nLanguage; }

 protected:
  // The box shows the flag as the settings hold it now (the advanced settings change it too).
  void showEvent(QShowEvent* event) override;

 private:
  void Choose(int category);

  std::array<QRadioButton*, kOptionCount> m_options{};
  QButtonGroup* m_pGroup;
  QCheckBox* m_pBadSectors;
  int m_nCategory = 0;
  int m_nLanguage;
};

}  // namespace app
