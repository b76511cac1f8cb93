// The "Option" dialog: four pages (FAT, NTFS, Common, RAW) over the process-wide settings record
// that the searches read. The pages show the record when the dialog opens; only OK writes back,
// so Cancel, Escape and closing the window leave every setting as it was.
#pragma once

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <map>
#include <vector>

#include "ui/base/help_request.h"

struct CAdvanceSettings;
class QCheckBox;
class QLineEdit;
class QTabWidget;

namespace ui {
class CButtonPlus;
}  // namespace ui

namespace app {

class CRawFileTypeTreeCtrl;

inline constexpr int kOptionsHelpTopic = ui::kHelpOptions;

// Control ids of the option boxes. Every page has a box 1025 of its own.
enum AdvanceSettingControl {
  kIdPageBox1025 = 1025,
  kIdCheckDateField = 1146,
  kIdFATOption3 = 1147,
  kIdUseFirstFATCopy = 1148,
  kIdUseSecondFATCopy = 1149,
  kIdUseNTFSFilesForVolumeSize = 1150,
  kIdMFTFilesOnly = 1151,
  kIdRecoverRawFiles = 1152,
  kIdMaxRawFileSize = 1153,
  kIdUseBootRecords = 1154,
  kIdExtensiveVolumesSearch = 1155,
  kIdDefault = 1156,
  kIdRawTypeTree = 1223,
};

// The 1025 box of each page.
inline constexpr int kIdUsePartitionTables = kIdPageBox1025;  // Common
inline constexpr int kIdCheckTimeField = kIdPageBox1025;      // FAT
inline constexpr int kIdUseMFTFile = kIdPageBox1025;          // NTFS
inline constexpr int kIdRawFilesOnly = kIdPageBox1025;        // RAW

// The size the RAW page keeps for `text`: its leading number read as a signed 32-bit value
// (larger numbers stop at the largest one), 0 when negative or when there is no number.
int64_t ParseMaximalFileSize(const QString& text);

// The ids carving needs beside the ticked ones: 44 (compound file) once for every id of a
// format stored in compound files, 46 (PDF) for every 5 (Adobe Illustrator), appended in
// the order of `ids`. Duplicates are kept.
void AppendContainerTypeIds(std::vector<int>& ids);

// One page: a white panel whose option boxes are found by control id.
class CAdvanceSettingPage : public QWidget {
 public:
  explicit CAdvanceSettingPage(QWidget* parent = nullptr);
  QCheckBox* Box(int controlId) const;
  // The box a tab click leaves the focus on.
  QCheckBox* FirstBox() const { return m_pFirst; }

  virtual void Load(const CAdvanceSettings& settings) = 0;
  virtual void Store(CAdvanceSettings& settings) const = 0;
  virtual void SetDefaults() = 0;

 protected:
  // A bold option box (or a hidden one: the record keeps a value no control shows).
  QCheckBox* AddBox(int controlId, unsigned textId, bool visible = true);
  // An explanation with the information sign beside it.
  QWidget* MakeNote(unsigned textId);

 private:
  std::map<int, QCheckBox*> m_boxes;
  QCheckBox* m_pFirst = nullptr;
};

class CAdvanceSettingCommonPage : public CAdvanceSettingPage {
 public:
  explicit CAdvanceSettingCommonPage(QWidget* parent = nullptr);
  void Load(const CAdvanceSettings& settings) override;
  void Store(CAdvanceSettings& settings) const override;
  void SetDefaults() override;
};

class CAdvanceSettingFATPage : public CAdvanceSettingPage {
 public:
  explicit CAdvanceSettingFATPage(QWidget* parent = nullptr);
  void Load(const CAdvanceSettings& settings) override;
  void Store(CAdvanceSettings& settings) const override;
  void SetDefaults() override;
};

class CAdvanceSettingNTFSPage : public CAdvanceSettingPage {
 public:
  explicit CAdvanceSettingNTFSPage(QWidget* parent = nullptr);
  void Load(const CAdvanceSettings& settings) override;
  void Store(CAdvanceSettings& settings) const override;
  void SetDefaults() override;
};

class CAdvanceSettingRAWPage : public CAdvanceSettingPage {
 public:
  // rawOnlyAllowed: "Recover RAW files only" may be changed; typeChoiceAllowed: the type tree
  // may be changed. Both are off once a scan has run.
  CAdvanceSettingRAWPage(bool rawOnlyAllowed, bool typeChoiceAllowed, QWidget* parent = nullptr);
  void Load(const CAdvanceSettings& settings) override;
  // Writes the RAW fields and rebuilds the type list from the tree.
  void Store(CAdvanceSettings& settings) const override;
  // Ticks every type in the tree but leaves the record's list alone until OK.
  void SetDefaults() override;

  QLineEdit* SizeEdit() const { return m_pSize; }
  CRawFileTypeTreeCtrl* TypeTree() const { return m_pTree; }
  int64_t MaxFileSize() const { return m_i64MaxFileSize; }
  bool RawOnlyAllowed() const { return m_bRawOnlyAllowed; }
  bool TypeChoiceAllowed() const { return m_bTypeChoiceAllowed; }

 private:
  void OnRecoverRawClicked();
  void OnSizeEdited(const QString& text);
  void UpdateEnabling();

  bool m_bRawOnlyAllowed;
  bool m_bTypeChoiceAllowed;
  int64_t m_i64MaxFileSize = 0;
  QLineEdit* m_pSize = nullptr;
  CRawFileTypeTreeCtrl* m_pTree = nullptr;
};

class CAdvanceSettingMasterDlg : public QDialog {
 public:
  // rawOnlyAllowed and typeChoiceAllowed as for the RAW page.
  explicit CAdvanceSettingMasterDlg(bool rawOnlyAllowed, bool typeChoiceAllowed = true, QWidget* parent = nullptr);

  // OK: every page writes its fields into the settings record.
  void accept() override;

  CAdvanceSettingNTFSPage* NTFSPage() const { return m_pNTFS; }
  CAdvanceSettingFATPage* FATPage() const { return m_pFAT; }
  CAdvanceSettingRAWPage* RAWPage() const { return m_pRAW; }
  CAdvanceSettingCommonPage* CommonPage() const { return m_pCommon; }
  QTabWidget* Tabs() const { return m_pTabs; }
  ui::CButtonPlus* OkButton() const { return m_pOk; }
  ui::CButtonPlus* CancelButton() const { return m_pCancel; }
  ui::CButtonPlus* DefaultButton() const { return m_pDefault; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnDefault();

  CAdvanceSettingNTFSPage* m_pNTFS;
  CAdvanceSettingFATPage* m_pFAT;
  CAdvanceSettingRAWPage* m_pRAW;
  CAdvanceSettingCommonPage* m_pCommon;
  QTabWidget* m_pTabs;
  ui::CButtonPlus* m_pOk;
  ui::CButtonPlus* m_pCancel;
  ui::CButtonPlus* m_pDefault;
};

// Opens the options modally over `parent`. From the device pages everything may be changed;
// from the found-partition pages (fromScanPages) "Recover RAW files only" and the type tree are
// closed, since the scan has already run with them. True when the user pressed OK.
bool ShowAdvanceSettings(QWidget* parent, bool fromScanPages);

}  // namespace app
