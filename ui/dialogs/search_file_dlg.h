// The search-files dialog: panels stacked one below the other (name and location, then a
// header with a check box and the panel it opens for each of type, date, size and other
// parameters, then OK and Cancel). OK collects every file below the chosen folder that
// meets the ticked criteria and, when asked, ticks those files for recovery.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QIcon>
#include <QWidget>

#include <array>
#include <string>
#include <vector>

#include "ui/base/dialog_base.h"
#include "ui/base/help_request.h"
#include "ui/dialogs/search_criteria.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace ui {

class CButtonPlus;

// Name, "Auto select files" and the search location.
class CSearchFileBasicDlg : public QWidget {
 public:
  CSearchFileBasicDlg(CFileNode* startNode, QWidget* parent);
  // Name, auto select and location.
  void ReadBasicCriteria(FileSearchCriteria& criteria) const;

  QLineEdit* NameEdit() const { return m_pName; }
  QCheckBox* AutoSelectBox() const { return m_pAutoSelect; }
  QComboBox* LocationList() const { return m_pLocation; }
  // The folder of each entry of the location list.
  const std::vector<CFileNode*>& Locations() const { return m_Locations; }

 private:
  QLineEdit* m_pName;
  QCheckBox* m_pAutoSelect;
  QComboBox* m_pLocation;
  std::vector<CFileNode*> m_Locations;
};

// A header: one check box that opens or closes the panel below it and says whether its
// criterion is used.
class CSearchFileCheckDlg : public QWidget {
 public:
  CSearchFileCheckDlg(int controlId, unsigned textId, QWidget* parent);
  QCheckBox* Box() const { return m_pBox; }
  int ControlId() const { return m_iControlId; }

 private:
  int m_iControlId;
  QCheckBox* m_pBox;
};

class CSearchFileCheckTypeDlg : public CSearchFileCheckDlg {
 public:
  explicit CSearchFileCheckTypeDlg(QWidget* parent);
};
class CSearchFileCheckDateDlg : public CSearchFileCheckDlg {
 public:
  explicit CSearchFileCheckDateDlg(QWidget* parent);
};
class CSearchFileCheckSizeDlg : public CSearchFileCheckDlg {
 public:
  explicit CSearchFileCheckSizeDlg(QWidget* parent);
};
class CSearchFileCheckOtherParamDlg : public CSearchFileCheckDlg {
 public:
  explicit CSearchFileCheckOtherParamDlg(QWidget* parent);
};

// The registered file types as list entries, in the map's order. Texts and pictures are
// made when the list asks for a row.
class CFileTypeListModel : public QAbstractListModel {
 public:
  explicit CFileTypeListModel(QObject* parent = nullptr);
  const std::vector<std::string>& Keys() const { return m_Keys; }
  // The text of an entry: the first two read "(All Files)" and "File", the others the
  // type's name.
  QString DisplayText(int entry) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  QIcon IconOf(int entry) const;

  std::vector<std::string> m_Keys;
  mutable QHash<int, QIcon> m_Icons;
};

// The list of registered file types.
class CSearchFileTypeDlg : public QWidget {
 public:
  explicit CSearchFileTypeDlg(QWidget* parent);
  // Type kind, extensions and type text of the chosen entry.
  void ReadTypeCriteria(FileSearchCriteria& criteria) const;
  QComboBox* TypeList() const { return m_pTypes; }
  const CFileTypeListModel* Model() const { return m_pModel; }

 private:
  CFileTypeListModel* m_pModel;
  QComboBox* m_pTypes;
};

// Which time, and the range: the last months, the last days, or from one moment up to
// another.
class CSearchFileDateDlg : public QWidget {
 public:
  explicit CSearchFileDateDlg(QWidget* parent);
  // The field of the chosen option holds a number in its range; otherwise the operator is
  // told the range and false comes back.
  bool ValidateDatePanel();
  // Time kind and range; months and days end at `now`.
  void ReadDateCriteria(FileSearchCriteria& criteria, const FILETIME& now) const;
  void ReadDateCriteria(FileSearchCriteria& criteria) const { ReadDateCriteria(criteria, CurrentFileTime()); }

  QComboBox* TimeList() const { return m_pTimeKind; }
  QRadioButton* MonthsOption() const { return m_pMonthsOption; }
  QRadioButton* DaysOption() const { return m_pDaysOption; }
  QRadioButton* RangeOption() const { return m_pRangeOption; }
  QSpinBox* Months() const { return m_pMonths; }
  QSpinBox* Days() const { return m_pDays; }
  QDateEdit* FromDate() const { return m_pFromDate; }
  QTimeEdit* FromTime() const { return m_pFromTime; }
  QDateEdit* ToDate() const { return m_pToDate; }
  QTimeEdit* ToTime() const { return m_pToTime; }

 private:
  // Only the fields of the chosen option can be edited.
  void EnableOptionFields();

  QComboBox* m_pTimeKind;
  QRadioButton* m_pMonthsOption;
  QRadioButton* m_pDaysOption;
  QRadioButton* m_pRangeOption;
  QSpinBox* m_pMonths;
  QSpinBox* m_pDays;
  QDateEdit* m_pFromDate;
  QTimeEdit* m_pFromTime;
  QDateEdit* m_pToDate;
  QTimeEdit* m_pToTime;
};

// "less than" or "more than" so many kilobytes.
class CSearchFileSizeDlg : public QWidget {
 public:
  explicit CSearchFileSizeDlg(QWidget* parent);
  // The size field holds a number in its range; otherwise the operator is told the range.
  bool Validate();
  void ReadSizeCriteria(FileSearchCriteria& criteria) const;
  QComboBox* BoundList() const { return m_pBound; }
  QSpinBox* Kilobytes() const { return m_pKilobytes; }

 private:
  QComboBox* m_pBound;
  QSpinBox* m_pKilobytes;
};

class CSearchOtherParamDlg : public QWidget {
 public:
  explicit CSearchOtherParamDlg(QWidget* parent);
  QCheckBox* CaseSensitiveBox() const { return m_pCaseSensitive; }
  QCheckBox* IncludeEncryptedBox() const { return m_pIncludeEncrypted; }

 private:
  QCheckBox* m_pCaseSensitive;
  QCheckBox* m_pIncludeEncrypted;
};

class CSearchFileDoSearchDlg : public QWidget {
 public:
  explicit CSearchFileDoSearchDlg(QWidget* parent);
  CButtonPlus* OkButton() const { return m_pOk; }
  CButtonPlus* CancelButton() const { return m_pCancel; }

 private:
  CButtonPlus* m_pOk;
  CButtonPlus* m_pCancel;
};

class CSearchFileDlg : public CSearchSuperDlg {
 public:
  enum Position {
    kBasic = 0,
    kCheckType,
    kType,
    kCheckDate,
    kDate,
    kCheckSize,
    kSize,
    kCheckOther,
    kOther,
    kDoSearch,
    kPanelCount
  };
  static constexpr int kHelpTopic = kHelpChooseFiles;

  // `startNode`: the folder selected in the tree; `root`: the root of the shown tree,
  // through which hits are ticked; `results` is filled by OK (null: the hits are only
  // counted and ticked).
  CSearchFileDlg(CFileNode* startNode, CFileSystemNode* root, SearchResultList* results, QWidget* parent = nullptr);

  // What was searched for: the name, or the type's name when a type was chosen; "*" when
  // empty.
  QString GetNamePattern() const;
  // OK: reads the panels, searches and closes, accepted when a file was found. A field
  // out of its range keeps the dialog open.
  void OnOk();
  // A header's check box opens or closes its panel.
  void ToggleSearchPanel(int position);
  bool IsPanelShown(int position) const { return m_Visibility[position] == 1; }

  CSearchFileBasicDlg* BasicPanel() const { return m_pBasic; }
  CSearchFileCheckDlg* Header(int position) const;
  CSearchFileTypeDlg* TypePanel() const { return m_pType; }
  CSearchFileDateDlg* DatePanel() const { return m_pDate; }
  CSearchFileSizeDlg* SizePanel() const { return m_pSize; }
  CSearchOtherParamDlg* OtherPanel() const { return m_pOther; }
  CSearchFileDoSearchDlg* ButtonPanel() const { return m_pDoSearch; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void LayoutSearchPanels();

  CFileNode* m_pStartNode;
  CFileSystemNode* m_pRoot;
  SearchResultList* m_pResults;
  SearchResultList m_OwnResults;
  QString m_strCriteria;
  // 1 shown, 2 hidden, per position.
  std::array<int, kPanelCount> m_Visibility{1, 1, 2, 1, 2, 1, 2, 1, 2, 1};
  std::array<QWidget*, kPanelCount> m_Panels{};
  CSearchFileBasicDlg* m_pBasic;
  CSearchFileTypeDlg* m_pType;
  CSearchFileDateDlg* m_pDate;
  CSearchFileSizeDlg* m_pSize;
  CSearchOtherParamDlg* m_pOther;
  CSearchFileDoSearchDlg* m_pDoSearch;
};

}  // namespace ui
