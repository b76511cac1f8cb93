/*
 * Builds the search dialog from stacked panels and runs the search when OK is pressed. The panels
 * do no searching: they hold widgets and, when asked, copy their state into one FileSearchCriteria
 * record that OnOk creates afresh for each attempt. OnOk reads the basic panel first, then each
 * optional panel whose header box is ticked, validating number fields before their values are
 * used. The finished record becomes a CFileSearchCondition, and SearchTree adds hits to the list
 * that the constructor chose. Whether a panel is shown is kept apart from whether its criterion
 * counts: the layout follows m_Visibility, the search follows the check boxes.
 */
#include "ui/dialogs/search_file_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ui/base/file_types.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/dialogs/disk_image_banner.h"

namespace ui {
namespace {

constexpr unsigned kTxtSearchFiles = 163;
constexpr unsigned kTxtBadName = 164;
constexpr unsigned kTxtNothingFound = 165;
constexpr unsigned kTxtModified = 376;
constexpr unsigned kTxtCreated = 377;
constexpr unsigned kTxtAccessed = 378;
constexpr unsigned kTxtMoreThan = 382;
constexpr unsigned kTxtLessThan = 383;
constexpr unsigned kTxtEverywhere = 398;
// Texts of the dialog templates: 100000 + ten times the template + the text's number.
constexpr unsigned kTxtRangeMessage = kTemplateText + 2511;
// By the numbering rule above, 2520 and 2521 are texts 0 and 1 of template 252. A new text must
// keep to the digit range of its template, or it takes a number belonging to the next one.
constexpr unsigned kTxtAllFiles = kTemplateText + 2520;
constexpr unsigned kTxtAnyFile = kTemplateText + 2521;
constexpr unsigned kTxtInLast = kTemplateText + 2530;
constexpr unsigned kTxtMonths = kTemplateText + 2531;
constexpr unsigned kTxtDays = kTemplateText + 2532;
constexpr unsigned kTxtFrom = kTemplateText + 2533;
constexpr unsigned kTxtUpTo = kTemplateText + 2534;
constexpr unsigned kTxtKB = kTemplateText + 2540;
constexpr unsigned kTxtCaseSensitive = kTemplateText + 2560;
constexpr unsigned kTxtIncludeEncrypted = kTemplateText + 2561;
constexpr unsigned kTxtNameLabel = kTemplateText + 2570;
constexpr unsigned kTxtAutoSelect = kTemplateText + 2571;
constexpr unsigned kTxtLocation = kTemplateText + 2572;
constexpr unsigned kTxtAdditional = kTemplateText + 2573;
constexpr unsigned kTxtType = kTemplateText + 2580;
constexpr unsigned kTxtDate = kTemplateText + 2590;
constexpr unsigned kTxtSize = kTemplateText + 2600;
constexpr unsigned kTxtOther = kTemplateText + 2610;

constexpr int kMaxNameCharacters = 256;
// The limits below serve both as spin box ranges and as the numbers quoted in the range message,
// so one change keeps the two in step.
constexpr int kMaxMonths = 120;
constexpr int kMaxDays = 31;
constexpr int kMaxKilobytes = 1'000'000'000;
// Criteria panels stand in from their headers.
constexpr int kPanelIndent = 22;

// How the platform's data exchange told the operator about a number out of its range.
void TellRange(QWidget* owner, QSpinBox* field, int lowest, int highest) {
  // The loaded text serves as a printf format that is given two ints, the lowest value first, so a
  // translation has to keep two matching int placeholders in that order.
  ShowMessage(owner, QString::asprintf(LoadString(kTxtRangeMessage).toUtf8().constData(), lowest, highest),
              MessageButtons::kOk, MessageIcon::kExclamation);
  // Runs after the message is closed, so that the operator lands in the rejected field with its
  // content selected and can type over it at once.
  field->setFocus();
  field->selectAll();
}

// A number field whose text is acceptable; an empty or partly typed field is not.
bool HoldsNumberInRange(QSpinBox* field) { return field->hasAcceptableInput(); }

// Creates the vertical layout shared by most panels and installs it on the panel, which then owns
// it. The indent widens the left margin alone: with kPanelIndent it is 8 + 22 = 30 pixels, which
// sets an optional panel's content in from its header's box at 8.
QVBoxLayout* PanelLayout(QWidget* panel, int indent) {
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8 + indent, 4, 8, 4);
  layout->setSpacing(4);
  return layout;
}

}  // namespace

// ---- basic panel ----

CSearchFileBasicDlg::CSearchFileBasicDlg(CFileNode* startNode, QWidget* parent) : QWidget(parent) {
  auto* layout = PanelLayout(this, 0);
  auto* nameLabel = new QLabel(LoadString(kTxtNameLabel), this);
  m_pName = new QLineEdit(this);
  // The object names are the control ids written as text, so a widget can be found with findChild
  // by its number.
  m_pName->setObjectName(QStringLiteral("1101"));
  m_pName->setMaxLength(kMaxNameCharacters);
  nameLabel->setBuddy(m_pName);
  m_pAutoSelect = new QCheckBox(LoadString(kTxtAutoSelect), this);
  m_pAutoSelect->setObjectName(QStringLiteral("1102"));
  auto* locationLabel = new QLabel(LoadString(kTxtLocation), this);
  m_pLocation = new QComboBox(this);
  m_pLocation->setObjectName(QStringLiteral("1103"));
  // With this policy the width comes from the minimum contents length, so a deep folder path in
  // the list does not stretch the dialog.
  m_pLocation->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_pLocation->setMinimumContentsLength(24);
  locationLabel->setBuddy(m_pLocation);
  auto* additional = new QLabel(LoadString(kTxtAdditional), this);
  QFont bold = additional->font();
  bold.setBold(true);
  additional->setFont(bold);

  layout->addWidget(nameLabel);
  layout->addWidget(m_pName);
  layout->addWidget(m_pAutoSelect);
  layout->addSpacing(4);
  layout->addWidget(locationLabel);
  layout->addWidget(m_pLocation);
  layout->addSpacing(6);
  layout->addWidget(additional);

  // "(Everywhere)" is the top of the tree; then the top folder on the way down to the
  // start folder, then the start folder itself.
  if (startNode != nullptr) {
    // Climbs to the node without a parent and remembers the last node passed before it. For a
    // start folder B inside A inside the top, top ends as the top node and belowTop as A, which
    // gives three entries: everywhere, A and B. Starting at A gives two, and starting at the top
    // leaves belowTop null and gives one.
    CFileNode* top = startNode;
    CFileNode* belowTop = nullptr;
    while (top->GetParent() != nullptr) {
      belowTop = top;
      top = top->GetParent();
    }
    m_pLocation->addItem(LoadString(kTxtEverywhere));
    // Each addItem is paired with a push_back, because ReadBasicCriteria uses the index of the
    // list entry as the index into m_Locations. An entry added to one and not the other would make
    // the search run below the wrong folder.
    m_Locations.push_back(top);
    if (belowTop != nullptr) {
      m_pLocation->addItem(SearchLocationText(belowTop));
      m_Locations.push_back(belowTop);
      // When the start folder lies directly below the top it is the same node as belowTop, and
      // this test keeps it from being listed twice.
      if (belowTop != startNode) {
        m_pLocation->addItem(SearchLocationText(startNode));
        m_Locations.push_back(startNode);
      }
    }
  }
  m_pLocation->setCurrentIndex(0);
}

void CSearchFileBasicDlg::ReadBasicCriteria(FileSearchCriteria& criteria) const {
  // currentIndex() is -1 for a list without entries, which happens when the panel was built
  // without a start node; the location is then passed on as null.
  const int entry = m_pLocation->currentIndex();
  CFileNode* location = entry >= 0 && entry < static_cast<int>(m_Locations.size()) ? m_Locations[entry] : nullptr;
  FillBasicCriteria(criteria, m_pName->text(), m_pAutoSelect->isChecked(), location);
}

// ---- headers ----

CSearchFileCheckDlg::CSearchFileCheckDlg(int controlId, unsigned textId, QWidget* parent)
    : QWidget(parent), m_iControlId(controlId) {
  auto* layout = PanelLayout(this, 0);
  m_pBox = new QCheckBox(LoadString(textId), this);
  m_pBox->setObjectName(QString::number(controlId));
  layout->addWidget(m_pBox);
}

// The four headers differ in control id and text alone; their behaviour comes from the base class,
// and the dialog connects their boxes.
CSearchFileCheckTypeDlg::CSearchFileCheckTypeDlg(QWidget* parent) : CSearchFileCheckDlg(1104, kTxtType, parent) {}
CSearchFileCheckDateDlg::CSearchFileCheckDateDlg(QWidget* parent) : CSearchFileCheckDlg(1106, kTxtDate, parent) {}
CSearchFileCheckSizeDlg::CSearchFileCheckSizeDlg(QWidget* parent) : CSearchFileCheckDlg(1107, kTxtSize, parent) {}
CSearchFileCheckOtherParamDlg::CSearchFileCheckOtherParamDlg(QWidget* parent)
    : CSearchFileCheckDlg(1108, kTxtOther, parent) {}

// ---- type panel ----

CFileTypeListModel::CFileTypeListModel(QObject* parent) : QAbstractListModel(parent) {
  // The keys are copied once, in map order, and a row number is from then on an index into m_Keys.
  // That same number reaches FillTypeCriteria as the entry, so sorting or filtering the keys here
  // would change what a chosen row means.
  CRegisteredFileTypeMap& types = CRegisteredFileTypeMap::GetInstance();
  // The main window loads the map at start-up; a dialog opened without it still offers
  // every type.
  if (!types.IsLoaded()) types.Load();
  m_Keys.reserve(types.Types().size());
  for (const auto& entry : types.Types()) m_Keys.push_back(entry.first);
}

QString CFileTypeListModel::DisplayText(int entry) const {
  if (entry < 0 || entry >= static_cast<int>(m_Keys.size())) return {};
  // Rows 0 and 1 show fixed translated texts in place of their keys, which relies on the map's
  // order putting those two special types first.
  if (entry == 0) return LoadString(kTxtAllFiles);
  if (entry == 1) return LoadString(kTxtAnyFile);
  return QString::fromUtf8(m_Keys[entry].c_str());
}

int CFileTypeListModel::rowCount(const QModelIndex& parent) const {
  // A flat list has no children, so a valid parent reports zero rows, as Qt expects of list
  // models.
  return parent.isValid() ? 0 : static_cast<int>(m_Keys.size());
}

QVariant CFileTypeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(m_Keys.size())) return {};
  if (role == Qt::DisplayRole) return DisplayText(index.row());
  // Row 0 stands for all files and gets no picture.
  if (role == Qt::DecorationRole && index.row() > 0) return IconOf(index.row());
  return {};
}

QIcon CFileTypeListModel::IconOf(int entry) const {
  // Icons are looked up once per row and then served from m_Icons. The cache is mutable because
  // data() is const and the view may ask for the same row again on every repaint.
  if (auto found = m_Icons.constFind(entry); found != m_Icons.constEnd()) return *found;
  static const QMimeDatabase database;
  const auto& types = CRegisteredFileTypeMap::GetInstance().Types();
  const auto it = types.find(m_Keys[entry]);
  // Takes the first extension of the ";"-joined list. For ".jpg;.jpeg" find gives 4 and first
  // becomes ".jpg"; without a semicolon find gives npos and substr returns the whole text.
  std::string first = it != types.end() ? it->second.substr(0, it->second.find(';')) : std::string();
  // The generic binary type is the starting value, and it stays when the key is not in the map,
  // its list is empty or its first extension is "*".
  QMimeType type = database.mimeTypeForName(QStringLiteral("application/octet-stream"));
  if (!first.empty() && first != "*")
    type = database.mimeTypeForFile(QStringLiteral("a") + QString::fromUtf8(first.c_str()), QMimeDatabase::MatchExtension);
  // Tries the theme's icon for the exact type, then the one for its general family, such as a
  // common image picture for an image format.
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  // Without an icon theme every type shows the style's file picture.
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  m_Icons.insert(entry, icon);
  return icon;
}

CSearchFileTypeDlg::CSearchFileTypeDlg(QWidget* parent) : QWidget(parent) {
  auto* layout = PanelLayout(this, kPanelIndent);
  // The model is a child of the panel, since setModel does not take ownership, and it lives as
  // long as the list that shows it.
  m_pModel = new CFileTypeListModel(this);
  m_pTypes = new QComboBox(this);
  m_pTypes->setObjectName(QStringLiteral("1131"));
  // Measuring every type name would read the whole list; the list keeps a fixed width.
  m_pTypes->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_pTypes->setMinimumContentsLength(24);
  m_pTypes->setModel(m_pModel);
  m_pTypes->setCurrentIndex(0);
  layout->addWidget(m_pTypes);
}

void CSearchFileTypeDlg::ReadTypeCriteria(FileSearchCriteria& criteria) const {
  const int entry = m_pTypes->currentIndex();
  const std::vector<std::string>& keys = m_pModel->Keys();
  // Without a usable entry the criterion falls back to entry 0 with "*" as its extensions, the
  // same values as for all files.
  if (entry < 0 || entry >= static_cast<int>(keys.size())) {
    FillTypeCriteria(criteria, 0, std::string(), "*");
    return;
  }
  const auto& types = CRegisteredFileTypeMap::GetInstance().Types();
  const auto it = types.find(keys[entry]);
  // The extensions are looked up by key at the moment of reading, because the model stores keys
  // alone; a key no longer in the map falls back to "*".
  FillTypeCriteria(criteria, entry, keys[entry], it != types.end() ? it->second : std::string("*"));
}

// ---- date panel ----

CSearchFileDateDlg::CSearchFileDateDlg(QWidget* parent) : QWidget(parent) {
  auto* outer = PanelLayout(this, kPanelIndent);
  m_pTimeKind = new QComboBox(this);
  m_pTimeKind->setObjectName(QStringLiteral("1109"));
  // The order is a contract with FillDateCriteria, which receives the bare index: 0 modified, 1
  // created, 2 accessed.
  m_pTimeKind->addItems({LoadString(kTxtModified), LoadString(kTxtCreated), LoadString(kTxtAccessed)});
  m_pTimeKind->setCurrentIndex(0);
  m_pTimeKind->setSizeAdjustPolicy(QComboBox::AdjustToContents);

  m_pMonthsOption = new QRadioButton(LoadString(kTxtInLast), this);
  m_pMonthsOption->setObjectName(QStringLiteral("1110"));
  m_pDaysOption = new QRadioButton(LoadString(kTxtInLast), this);
  m_pDaysOption->setObjectName(QStringLiteral("1111"));
  m_pRangeOption = new QRadioButton(LoadString(kTxtFrom), this);
  m_pRangeOption->setObjectName(QStringLiteral("1112"));
  m_pMonths = new QSpinBox(this);
  m_pMonths->setObjectName(QStringLiteral("1118"));
  m_pMonths->setRange(1, kMaxMonths);
  m_pMonths->setValue(1);
  m_pDays = new QSpinBox(this);
  m_pDays->setObjectName(QStringLiteral("1120"));
  m_pDays->setRange(1, kMaxDays);
  m_pDays->setValue(1);

  // The pickers write dates and times as the operator's locale does.
  const QDateTime now = QDateTime::currentDateTime();
  // Both lambdas take their starting value from the one `now` above, so the from and to pickers
  // open on the same moment. They capture by reference and must not outlive the constructor.
  auto makeDate = [&](const char* id) {
    auto* date = new QDateEdit(now.date(), this);
    date->setObjectName(QLatin1String(id));
    date->setCalendarPopup(true);
    // FILETIME counts from 1 January 1601, so an earlier date could not be represented.
    date->setMinimumDate(QDate(1601, 1, 1));
    // The locale's short form, with the year in four digits: files of last century are
    // searched for as often as this year's.
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    // Turns "dd/MM/yy" into "dd/MM/yyyy". The test for an existing "yyyy" comes first because
    // replace would otherwise double both halves of it and give eight letters.
    if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    date->setDisplayFormat(format);
    return date;
  };
  auto makeTime = [&](const char* id) {
    // The time is rebuilt from hours, minutes and seconds to drop the milliseconds, which the
    // field does not show and which would otherwise take part in the comparison unseen.
    auto* time = new QTimeEdit(QTime(now.time().hour(), now.time().minute(), now.time().second()), this);
    time->setObjectName(QLatin1String(id));
    // Seconds count in the comparison, so they are shown, whatever the locale's short form.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1Char('s'))) {
      // Puts the seconds directly after the minutes and ahead of an AM/PM mark: in "h:mm AP" the
      // minutes are at 2, the insertion goes to 4 and the result is "h:mm:ss AP". A format without
      // "mm" is replaced by a plain 24-hour one.
      const qsizetype minutes = format.lastIndexOf(QStringLiteral("mm"));
      format = minutes >= 0 ? format.insert(minutes + 2, QStringLiteral(":ss")) : QStringLiteral("HH:mm:ss");
    }
    time->setDisplayFormat(format);
    return time;
  };
  m_pFromDate = makeDate("1113");
  m_pFromTime = makeTime("1114");
  m_pToDate = makeDate("1115");
  m_pToTime = makeTime("1116");

  // The grid and the rows made by the helpers below start without a parent; addLayout hands each
  // to the layout around it, which then owns it.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  auto numberWithUnit = [&](QSpinBox* field, unsigned unitId) {
    auto* row = new QHBoxLayout;
    row->addWidget(field);
    row->addWidget(new QLabel(LoadString(unitId), this));
    row->addStretch(1);
    return row;
  };
  auto moment = [&](QDateEdit* date, QTimeEdit* time) {
    auto* row = new QHBoxLayout;
    row->addWidget(date);
    row->addWidget(time);
    row->addStretch(1);
    return row;
  };
  grid->addWidget(m_pMonthsOption, 0, 0);
  grid->addLayout(numberWithUnit(m_pMonths, kTxtMonths), 0, 1);
  grid->addWidget(m_pDaysOption, 1, 0);
  grid->addLayout(numberWithUnit(m_pDays, kTxtDays), 1, 1);
  grid->addWidget(m_pRangeOption, 2, 0);
  grid->addLayout(moment(m_pFromDate, m_pFromTime), 2, 1);
  auto* upTo = new QLabel(LoadString(kTxtUpTo), this);
  grid->addWidget(upTo, 3, 0, Qt::AlignRight);
  grid->addLayout(moment(m_pToDate, m_pToTime), 3, 1);
  grid->setColumnStretch(1, 1);

  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(m_pTimeKind);
  timeRow->addStretch(1);
  outer->addLayout(timeRow);
  outer->addLayout(grid);

  // Checked before the signals are connected, so no slot runs for it; the direct call to
  // EnableOptionFields after the loop sets the first state. The three buttons exclude one another
  // because they share this panel as parent.
  m_pMonthsOption->setChecked(true);
  for (QRadioButton* option : {m_pMonthsOption, m_pDaysOption, m_pRangeOption})
    connect(option, &QRadioButton::toggled, this, [this](bool on) {
      // A change of option toggles two buttons, one off and one on; reacting to the one switched
      // on updates the fields once.
      if (on) EnableOptionFields();
    });
  EnableOptionFields();
}

void CSearchFileDateDlg::EnableOptionFields() {
  m_pMonths->setEnabled(m_pMonthsOption->isChecked());
  m_pDays->setEnabled(m_pDaysOption->isChecked());
  for (QWidget* picker : std::initializer_list<QWidget*>{m_pFromDate, m_pFromTime, m_pToDate, m_pToTime})
    picker->setEnabled(m_pRangeOption->isChecked());
}

// Tests the number of the chosen option alone, so a half-typed value left in a disabled field does
// not hold up the search. OnOk calls this before ReadDateCriteria, because value() still returns a
// number when the text itself is not acceptable.
bool CSearchFileDateDlg::ValidateDatePanel() {
  if (m_pMonthsOption->isChecked() && !HoldsNumberInRange(m_pMonths)) {
    TellRange(this, m_pMonths, 1, kMaxMonths);
    return false;
  }
  if (m_pDaysOption->isChecked() && !HoldsNumberInRange(m_pDays)) {
    TellRange(this, m_pDays, 1, kMaxDays);
    return false;
  }
  return true;
}

void CSearchFileDateDlg::ReadDateCriteria(FileSearchCriteria& criteria, const FILETIME& now) const {
  // The range is the starting assumption, and its count stays 0. The pickers are converted below
  // whichever option is chosen, and FillDateCriteria decides by `option` which arguments matter.
  DateRangeOption option = DateRangeOption::kRange;
  int count = 0;
  if (m_pMonthsOption->isChecked()) {
    option = DateRangeOption::kMonths;
    count = m_pMonths->value();
  } else if (m_pDaysOption->isChecked()) {
    option = DateRangeOption::kDays;
    count = m_pDays->value();
  }
  FillDateCriteria(criteria, m_pTimeKind->currentIndex(), option, count, now,
                   WallClockFileTime(m_pFromDate->date(), m_pFromTime->time()),
                   WallClockFileTime(m_pToDate->date(), m_pToTime->time()));
}

// ---- size panel ----

CSearchFileSizeDlg::CSearchFileSizeDlg(QWidget* parent) : QWidget(parent) {
  auto* layout = PanelLayout(this, kPanelIndent);
  m_pBound = new QComboBox(this);
  m_pBound->setObjectName(QStringLiteral("1117"));
  // "Less than" has to stay first: the index goes straight to FillSizeCriteria, where 0 is the
  // upper bound and 1 the lower.
  m_pBound->addItems({LoadString(kTxtLessThan), LoadString(kTxtMoreThan)});
  m_pBound->setCurrentIndex(0);
  m_pKilobytes = new QSpinBox(this);
  m_pKilobytes->setObjectName(QStringLiteral("1122"));
  // Zero is accepted here, unlike in the month and day fields, which start at 1. The maximum of
  // 1,000,000,000 fits both the spin box's int and the uint32_t that ReadSizeCriteria casts to.
  m_pKilobytes->setRange(0, kMaxKilobytes);
  m_pKilobytes->setValue(0);
  auto* row = new QHBoxLayout;
  row->addWidget(m_pBound);
  row->addWidget(m_pKilobytes);
  row->addWidget(new QLabel(LoadString(kTxtKB), this));
  row->addStretch(1);
  layout->addLayout(row);
}

bool CSearchFileSizeDlg::Validate() {
  // An emptied field fails this test, although value() would still return a number for it.
  if (HoldsNumberInRange(m_pKilobytes)) return true;
  TellRange(this, m_pKilobytes, 0, kMaxKilobytes);
  return false;
}

void CSearchFileSizeDlg::ReadSizeCriteria(FileSearchCriteria& criteria) const {
  FillSizeCriteria(criteria, m_pBound->currentIndex(), static_cast<uint32_t>(m_pKilobytes->value()));
}

// ---- other parameters ----

CSearchOtherParamDlg::CSearchOtherParamDlg(QWidget* parent) : QWidget(parent) {
  auto* layout = PanelLayout(this, kPanelIndent);
  m_pCaseSensitive = new QCheckBox(LoadString(kTxtCaseSensitive), this);
  m_pCaseSensitive->setObjectName(QStringLiteral("1125"));
  m_pIncludeEncrypted = new QCheckBox(LoadString(kTxtIncludeEncrypted), this);
  m_pIncludeEncrypted->setObjectName(QStringLiteral("1126"));
  // Starts ticked to agree with OnOk, which includes encrypted files when this panel is not used;
  // merely opening the panel therefore does not change the result.
  m_pIncludeEncrypted->setChecked(true);
  layout->addWidget(m_pCaseSensitive);
  layout->addWidget(m_pIncludeEncrypted);
}

// ---- OK and Cancel ----

CSearchFileDoSearchDlg::CSearchFileDoSearchDlg(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 10, 8, 8);
  const QString ok = LoadString(kStrOk);
  const QString cancel = LoadString(kStrCancel);
  // Both buttons as wide as the wider text.
  QFont bold = font();
  // The widths are measured in bold, so that either text also has room when it is drawn in bold.
  bold.setBold(true);
  const int width = std::max(QFontMetrics(bold).horizontalAdvance(ok), QFontMetrics(bold).horizontalAdvance(cancel));
  m_pOk = MakeWizardButton(1, ok, this, width);
  m_pCancel = MakeWizardButton(2, cancel, this, width);
  layout->addStretch(1);
  layout->addWidget(m_pOk);
  layout->addWidget(m_pCancel);
}

// ---- the dialog ----

CSearchFileDlg::CSearchFileDlg(CFileNode* startNode, CFileSystemNode* root, SearchResultList* results, QWidget* parent)
    : CSearchSuperDlg(parent),
      m_pStartNode(startNode != nullptr ? startNode : root),
      m_pRoot(root),
      m_pResults(results != nullptr ? results : &m_OwnResults) {
  // A null start node was replaced by the root in the initialisers, and a null result list by
  // m_OwnResults, so the rest of the class can use m_pResults without testing it. Hits put into
  // the dialog's own list go away with the dialog.
  setWindowTitle(LoadString(kTxtSearchFiles));
  m_pBasic = new CSearchFileBasicDlg(m_pStartNode, this);
  m_pType = new CSearchFileTypeDlg(this);
  m_pDate = new CSearchFileDateDlg(this);
  m_pSize = new CSearchFileSizeDlg(this);
  m_pOther = new CSearchOtherParamDlg(this);
  m_pDoSearch = new CSearchFileDoSearchDlg(this);
  // The order must match the Position enum: Header() casts by position, m_Visibility is indexed
  // the same way, and each header has to stand directly before the panel it opens.
  m_Panels = {m_pBasic,
              new CSearchFileCheckTypeDlg(this),
              m_pType,
              new CSearchFileCheckDateDlg(this),
              m_pDate,
              new CSearchFileCheckSizeDlg(this),
              m_pSize,
              new CSearchFileCheckOtherParamDlg(this),
              m_pOther,
              m_pDoSearch};

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(0);
  // The dialog takes the height of the panels shown, as they open and close.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  for (QWidget* panel : m_Panels) layout->addWidget(panel);

  // The panel is the position after its header, so kCheckType (1) toggles kType (2). The signal is
  // clicked, which setChecked does not emit: ticking a box from code selects the criterion but
  // leaves its panel as it was.
  for (int position : {kCheckType, kCheckDate, kCheckSize, kCheckOther})
    connect(Header(position)->Box(), &QCheckBox::clicked, this, [this, position] { ToggleSearchPanel(position + 1); });
  connect(m_pDoSearch->OkButton(), &QAbstractButton::clicked, this, [this] { OnOk(); });
  connect(m_pDoSearch->CancelButton(), &QAbstractButton::clicked, this, [this] { reject(); });
  // Applies the starting m_Visibility, which hides the four criterion panels and leaves the name,
  // the headers and the buttons.
  LayoutSearchPanels();
  m_pBasic->NameEdit()->setFocus();
}

// Lets through just the four positions that hold a CSearchFileCheckDlg, which the static_cast
// depends on; any other position gives null.
CSearchFileCheckDlg* CSearchFileDlg::Header(int position) const {
  switch (position) {
    case kCheckType:
    case kCheckDate:
    case kCheckSize:
    case kCheckOther: return static_cast<CSearchFileCheckDlg*>(m_Panels[position]);
    default: return nullptr;
  }
}

QString CSearchFileDlg::GetNamePattern() const {
  return m_strCriteria.isEmpty() ? QStringLiteral("*") : m_strCriteria;
}

void CSearchFileDlg::ToggleSearchPanel(int position) {
  // Headers, the basic panel and the buttons cannot be hidden; a call with their position, or with
  // one outside the array, does nothing.
  if (position != kType && position != kDate && position != kSize && position != kOther) return;
  // Flips the stored state without looking at the check box. The two agree because both start off
  // and each click changes both once.
  m_Visibility[position] = m_Visibility[position] == 1 ? 2 : 1;
  LayoutSearchPanels();
}

void CSearchFileDlg::LayoutSearchPanels() {
  for (int position = 0; position < kPanelCount; ++position) m_Panels[position]->setVisible(m_Visibility[position] == 1);
  adjustSize();
}

void CSearchFileDlg::OnOk() {
  // The record is local and starts empty on each call, so nothing is carried over from an attempt
  // that ended at a number out of range.
  FileSearchCriteria criteria = EmptySearchCriteria();
  m_pBasic->ReadBasicCriteria(criteria);
  // Taken from the record and not from the edit field, so it holds the name as FillBasicCriteria
  // stored it, with "*" for an empty one. That is also why the check below can refuse empty names.
  m_strCriteria = QString::fromUtf8(criteria.szName);
  if (!IsValidSearchName(criteria.szName, false)) {
    ShowMessageId(this, kTxtBadName, MessageButtons::kOk, MessageIcon::kInformation);
    // A bad name closes the dialog as rejected, whereas a number out of range further down returns
    // with the dialog still open.
    reject();
    return;
  }
  if (Header(kCheckType)->Box()->isChecked()) {
    criteria.dwFlags |= FileSearchCriteria::kTypeCriterion;
    m_pType->ReadTypeCriteria(criteria);
    // From here GetNamePattern reports the type's text instead of the name. The name in
    // criteria.szName is untouched and still takes part in the search.
    m_strCriteria = QString::fromUtf8(criteria.szTypeText);
  }
  if (Header(kCheckDate)->Box()->isChecked()) {
    // Returns before SearchTree has run, so neither the results nor the ticks in the tree have
    // changed when the operator corrects the number.
    if (!m_pDate->ValidateDatePanel()) return;
    criteria.dwFlags |= FileSearchCriteria::kDateCriterion;
    // This overload takes the current time now, so "the last days" end when OK is pressed and not
    // when the dialog was opened.
    m_pDate->ReadDateCriteria(criteria);
  }
  if (Header(kCheckSize)->Box()->isChecked()) {
    if (!m_pSize->Validate()) return;
    criteria.dwFlags |= FileSearchCriteria::kSizeCriterion;
    m_pSize->ReadSizeCriteria(criteria);
  }
  // The values that apply when the other-parameters box is not ticked: case is ignored and
  // encrypted files are included, even if the boxes in the hidden panel say otherwise.
  criteria.bCaseSensitive = FALSE;
  criteria.bIncludeEncrypted = TRUE;
  if (Header(kCheckOther)->Box()->isChecked()) {
    criteria.dwFlags |= FileSearchCriteria::kOtherParameters;
    criteria.bCaseSensitive = m_pOther->CaseSensitiveBox()->isChecked() ? TRUE : FALSE;
    criteria.bIncludeEncrypted = m_pOther->IncludeEncryptedBox()->isChecked() ? TRUE : FALSE;
  }

  // Override cursors stack in Qt, so each set needs its restore. A return added between the two
  // would leave the wait cursor on for the whole application.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  {
    // Built after the last criterion has been written, as the condition is made from the finished
    // record; its scope ends before the cursor is restored and any message appears.
    CFileSearchCondition condition(criteria);
    SearchTree(criteria.pLocation, m_pRoot, condition, *m_pResults, criteria.bAutoSelect != FALSE);
  }
  QApplication::restoreOverrideCursor();

  // With hits the dialog closes as accepted and the caller finds them in its list; without any the
  // operator is told first and the dialog then closes as rejected.
  if (m_pResults->nCount != 0) {
    accept();
    return;
  }
  ShowMessageId(this, kTxtNothingFound, MessageButtons::kOk, MessageIcon::kInformation);
  reject();
}

void CSearchFileDlg::keyPressEvent(QKeyEvent* event) {
  // Enter presses the focused push button, and OK everywhere else (the name box too).
  if (!HandleSearchDialogKey(this, event, [this] { OnOk(); }, kHelpTopic)) CSearchSuperDlg::keyPressEvent(event);
}

}  // namespace ui
