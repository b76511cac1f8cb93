/*
 * Lets the user pick a file category and whether to ignore bad sectors, then turns that into the
 * engine's settings. The page only remembers the pick; nothing reaches the extension set or the
 * RAW type ids until the controller's Next reads the page and calls ApplyFileTypeChoice. The page
 * registers itself with the controller singleton while it lives, and the mode must be set on the
 * controller before Next.
 */
#include "app/pages/file_type_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include <string>

#include "app/wizard/language.h"
#include "filetree/advance_settings.h"
#include "filetree/extension_set.h"
#include "raw/file_type_table.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"

namespace app {

CTypeOfFileToRecoveryController& CTypeOfFileToRecoveryController::GetInstance() {
  static CTypeOfFileToRecoveryController controller;
  return controller;
}

bool CTypeOfFileToRecoveryController::Next() {
  if (m_pPage != nullptr)
    ApplyFileTypeChoice(m_pPage->Category(), m_pPage->IgnoreBadSectors(), *CFileTypeExtensionSet::GetInstance(),
                        *GetAdvanceSettings());
  // A negative page number means the mode has no first page: the choice is stored, the wizard
  // stays here, and the result is still true.
  if (const int first = DevicePageOfMode(m_mode); first >= 0) GoTo(first);
  return true;
}

void ApplyFileTypeChoice(int category, bool ignoreBadSectors, CFileTypeExtensionSet& extensions,
                         CAdvanceSettings& settings) {
  extensions.SelectCategory(category, category == 0);
  settings.bIgnoreBadSectors = ignoreBadSectors ? TRUE : FALSE;
  // Without the clear, a second Next after going back would append to the ids of the earlier
  // choice.
  settings.vecRawTypeIds.clear();
  // Read after SelectCategory, because it judges the newly selected set.
  const bool everyType = extensions.GetCount() == 0;
  for (int id = kFirstBuiltInRawType; id <= kLastBuiltInRawType; ++id) {
    if (!everyType) {
      // The set is searched with a leading dot: a code "jpg" is looked up as ".jpg".
      const std::string extension = "." + std::string(GetRawFileTypeCode(id));
      if (!extensions.Contains(extension.c_str())) continue;
    }
    settings.vecRawTypeIds.push_back(id);
  }
}

CTypeOfFileToRecoveryPage::CTypeOfFileToRecoveryPage(QWidget* parent)
    : CWizardPage(parent), m_nLanguage(GetLanguageIndex()) {
  // The page is built with the wizard at start-up, so the engine's texts follow the interface
  // language before any engine work.
  GetAdvanceSettings()->dwLanguage = static_cast<DWORD>(m_nLanguage);
  CTypeOfFileToRecoveryController::GetInstance().SetPage(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(45, 16, 24, 8);
  layout->setSpacing(10);
  m_pGroup = new QButtonGroup(this);
  for (int category = 0; category < kOptionCount; ++category) {
    auto* option = new QRadioButton(ui::LoadString(ui::kTemplateText + kFirstOption + category), this);
    option->setObjectName(QStringLiteral("option%1").arg(kFirstOption + category));
    // The button id is the category itself, so control 1503 reports category 2.
    m_pGroup->addButton(option, category);
    layout->addWidget(option);
    m_options[category] = option;
  }
  layout->addSpacing(12);
  m_pBadSectors = new QCheckBox(ui::LoadString(ui::kStrIgnoreBadSectors), this);
  layout->addWidget(m_pBadSectors);
  layout->addStretch();

  // Up and Down (Qt's own arrow keys between the options of a group) choose as a click does.
  connect(m_pGroup, &QButtonGroup::idToggled, this, [this](int category, bool checked) {
    // A change of option toggles two buttons; only the one gaining the check counts.
    if (checked) Choose(category);
  });
  // Comes after the connect and the filling of m_options, since it runs Choose(0) at once.
  m_options[0]->setChecked(true);
}

CTypeOfFileToRecoveryPage::~CTypeOfFileToRecoveryPage() {
  CTypeOfFileToRecoveryController& controller = CTypeOfFileToRecoveryController::GetInstance();
  // The controller outlives the page, and its Next skips storing when the pointer is null.
  controller.SetPage(nullptr);
}

void CTypeOfFileToRecoveryPage::showEvent(QShowEvent* event) {
  // A tick not yet stored by Next is replaced here.
  m_pBadSectors->setChecked(GetAdvanceSettings()->bIgnoreBadSectors != FALSE);
  CWizardPage::showEvent(event);
}

bool CTypeOfFileToRecoveryPage::IgnoreBadSectors() const { return m_pBadSectors->isChecked(); }

void CTypeOfFileToRecoveryPage::Choose(int category) {
  m_nCategory = category;
  // Showing the page puts the keyboard on the chosen option.
  setFocusProxy(m_options[category]);
  if (CWizardSheet* sheet = CWizardSheet::GetInstance())
    if (ui::CButtonPlus* next = sheet->Button(kCmdNext)) next->setEnabled(true);
}

}  // namespace app
