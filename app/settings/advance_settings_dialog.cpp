/*
 * Shows the option dialog and moves its values between the controls and one process-wide settings
 * record. The dialog builds four pages and has each Load the record into its controls; OK has each
 * Store them back, while Default changes controls alone. A page creates its boxes in its
 * constructor and finds them again by control id, so Load, Store and SetDefaults rely on the
 * constructor having added each id they use. The RAW page does more: it keeps the size limit as a
 * number beside the edit, opens and closes controls that depend on each other, and extends the
 * ticked type ids before storing them.
 */
#include "app/settings/advance_settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "app/settings/raw_type_tree.h"
#include "filetree/advance_settings.h"
#include "filetree/extension_set.h"
#include "ui/base/help_request.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/small_controls.h"

namespace app {
namespace {

// Texts. A box with a control id of its own uses 100000 + that id. Texts whose control id is
// shared (the 1025 box of every page) or that had none use 100000 + the page template's id
// x 100 + a number: NTFS 102, FAT 299, RAW 300, Common 301.
constexpr unsigned kOptionCaption = ui::kTemplateText + 298;
// Each page has room for 100 texts before it runs into the next block: with the base of 100000,
// FAT texts start at 129900 and RAW texts at 130000, so a FAT number must stay below 100. The
// per-control texts lie lower, 1223 giving 101223, and do not meet the NTFS block at 110200.
constexpr unsigned kNTFSText = ui::kTemplateText + 102 * 100;
constexpr unsigned kFATText = ui::kTemplateText + 299 * 100;
constexpr unsigned kRAWText = ui::kTemplateText + 300 * 100;
constexpr unsigned kCommonText = ui::kTemplateText + 301 * 100;
constexpr unsigned kTextMaxFileSize = kRAWText + 2, kTextBytes = kRAWText + 3, kTextWhichTypes = kRAWText + 4;

// Tab labels, by the ids of the tab buttons they stand for.
constexpr int kTabFAT = 1167;
constexpr int kTabNTFS = 1208;
constexpr int kTabCommon = 1209;
constexpr int kTabRAW = 1210;

const QColor kDialogBackground(241, 248, 250);
const QColor kPageBackground(255, 255, 255);
const QColor kClosedTreeBackground(236, 233, 216);

// Fits only ids that one page uses, such as 1154 giving 101154. Id 1025 would give the same text
// on every page, so those boxes are passed a page text instead.
unsigned ControlText(int controlId) { return ui::kTemplateText + static_cast<unsigned>(controlId); }

BOOL Ticked(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

// The button picture fits its text in either language.
ui::CButtonPlus* MakeButton(int controlId, unsigned textId, QWidget* parent) {
  auto* button = new ui::CButtonPlus(controlId, parent);
  button->LoadFittedTextBitmaps(ui::LoadString(textId), QSize(80, 26), 24);
  return button;
}

}  // namespace

// Reads an optional sign and then digits up to the first other character: "12ab" gives 12,
// "3000000000" gives 2147483647, "-5" gives 0, and an empty text or a lone sign gives 0.
int64_t ParseMaximalFileSize(const QString& text) {
  const QString trimmed = text.trimmed();
  int pos = 0;
  bool negative = false;
  if (pos < trimmed.size() && (trimmed[pos] == u'-' || trimmed[pos] == u'+')) negative = trimmed[pos++] == u'-';
  int64_t value = 0;
  // isDigit also accepts the digits of other scripts, whose distance from '0' is not their value,
  // so anything outside ASCII ends the number.
  for (; pos < trimmed.size() && trimmed[pos].isDigit() && trimmed[pos].unicode() < 128; ++pos) {
    value = value * 10 + (trimmed[pos].unicode() - u'0');
    // Checked after each digit, so value is at most 2147483647 before the next multiplication and
    // the 64-bit sum cannot overflow, however long the text is.
    if (value > INT32_MAX) {
      // Larger numbers stop at the largest 32-bit value (the smallest one when negative).
      value = INT32_MAX;
      break;
    }
  }
  if (negative) return 0;
  return value;
}

// Works in place and leaves the given ids at the front. For example {5, 39, 21} becomes {5, 39,
// 21, 46, 44, 44}.
void AppendContainerTypeIds(std::vector<int>& ids) {
  static constexpr int kCompoundFileTypes[] = {39, 21, 67, 48, 35, 62, 64, 57, 65, 49, 53, 43, 3};
  // The count is taken before anything is appended, so the loop does not visit the ids it adds.
  const size_t ticked = ids.size();
  for (size_t i = 0; i < ticked; ++i) {
    // A copy taken by index: push_back may move the vector's storage, which would invalidate a
    // reference or an iterator.
    const int id = ids[i];
    if (std::find(std::begin(kCompoundFileTypes), std::end(kCompoundFileTypes), id) != std::end(kCompoundFileTypes))
      ids.push_back(44);
    else if (id == 5)
      ids.push_back(46);
  }
}

// ---- pages

CAdvanceSettingPage::CAdvanceSettingPage(QWidget* parent) : QWidget(parent) {
  // The this-> is needed because the new variable hides the method of the same name. A child
  // widget does not paint its own background by default, so the colour shows only with the
  // auto-fill set below.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kPageBackground);
  setPalette(palette);
  setAutoFillBackground(true);
}

// Returns null for an id the page never added. Load, Store and SetDefaults use the result
// unchecked, so a new setting needs its AddBox call in the constructor first.
QCheckBox* CAdvanceSettingPage::Box(int controlId) const {
  auto it = m_boxes.find(controlId);
  return it == m_boxes.end() ? nullptr : it->second;
}

// Creates the box as a child of the page and files it under its id. The map belongs to one page,
// which is why four pages can each have a box 1025; within a page a second box with the same id
// would replace the first in the map.
QCheckBox* CAdvanceSettingPage::AddBox(int controlId, unsigned textId, bool visible) {
  auto* box = new QCheckBox(this);
  QFont bold = box->font();
  bold.setBold(true);
  box->setFont(bold);
  // After the font: the box measures its text once.
  if (textId != 0) box->setText(ui::LoadString(textId));
  // An explicitly hidden box stays hidden when its page is shown and takes no room in the layout.
  // It still carries its value from Load to Store, so pressing OK does not lose the setting.
  if (!visible) box->hide();
  m_boxes[controlId] = box;
  // The first visible box added gets the focus, so the order of AddBox calls in a page's
  // constructor matters.
  if (m_pFirst == nullptr && visible) m_pFirst = box;
  return box;
}

// The left margin sets the note in from the box above it, and the top alignment keeps the sign
// beside the first line when the text wraps.
QWidget* CAdvanceSettingPage::MakeNote(unsigned textId) {
  auto* note = new QWidget(this);
  auto* sign = new QLabel(note);
  sign->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
  sign->setAlignment(Qt::AlignTop);
  auto* text = new QLabel(ui::LoadString(textId), note);
  text->setWordWrap(true);
  auto* layout = new QHBoxLayout(note);
  layout->setContentsMargins(20, 0, 0, 0);
  layout->addWidget(sign, 0, Qt::AlignTop);
  layout->addWidget(text, 1);
  return note;
}

CAdvanceSettingCommonPage::CAdvanceSettingCommonPage(QWidget* parent) : CAdvanceSettingPage(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AddBox(kIdUseBootRecords, ControlText(kIdUseBootRecords)));
  layout->addWidget(MakeNote(kCommonText + 2));
  // Kept for the record; nothing reads them, so they are not shown.
  layout->addWidget(AddBox(kIdUsePartitionTables, kCommonText + 1, false));
  layout->addWidget(AddBox(kIdExtensiveVolumesSearch, ControlText(kIdExtensiveVolumesSearch), false));
  layout->addStretch(1);
}

// Any non-zero field ticks its box, and Store writes it back as exactly 1.
void CAdvanceSettingCommonPage::Load(const CAdvanceSettings& settings) {
  Box(kIdUseBootRecords)->setChecked(settings.bUseBootRecords);
  Box(kIdUsePartitionTables)->setChecked(settings.bUsePartitionTables);
  Box(kIdExtensiveVolumesSearch)->setChecked(settings.bExtensiveVolumesSearch);
}

void CAdvanceSettingCommonPage::Store(CAdvanceSettings& settings) const {
  settings.bUseBootRecords = Ticked(Box(kIdUseBootRecords));
  settings.bUsePartitionTables = Ticked(Box(kIdUsePartitionTables));
  settings.bExtensiveVolumesSearch = Ticked(Box(kIdExtensiveVolumesSearch));
}

// Changes the boxes only; the record keeps its values until the dialog is accepted.
void CAdvanceSettingCommonPage::SetDefaults() {
  Box(kIdUseBootRecords)->setChecked(true);
  Box(kIdUsePartitionTables)->setChecked(false);
  Box(kIdExtensiveVolumesSearch)->setChecked(false);
}

CAdvanceSettingFATPage::CAdvanceSettingFATPage(QWidget* parent) : CAdvanceSettingPage(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AddBox(kIdCheckDateField, ControlText(kIdCheckDateField)));
  layout->addWidget(AddBox(kIdCheckTimeField, kFATText + 1));
  // The third FAT flag has no caption and no reader; it is kept but not shown.
  layout->addWidget(AddBox(kIdFATOption3, 0, false));
  layout->addWidget(MakeNote(kFATText + 3));
  layout->addSpacing(8);
  layout->addWidget(AddBox(kIdUseFirstFATCopy, ControlText(kIdUseFirstFATCopy)));
  layout->addWidget(AddBox(kIdUseSecondFATCopy, ControlText(kIdUseSecondFATCopy)));
  layout->addWidget(MakeNote(kFATText + 2));
  layout->addStretch(1);
}

void CAdvanceSettingFATPage::Load(const CAdvanceSettings& settings) {
  Box(kIdCheckDateField)->setChecked(settings.bCheckDateField);
  Box(kIdCheckTimeField)->setChecked(settings.bCheckTimeField);
  Box(kIdFATOption3)->setChecked(settings.bFATOption3);
  Box(kIdUseFirstFATCopy)->setChecked(settings.bUseFirstFATCopy);
  Box(kIdUseSecondFATCopy)->setChecked(settings.bUseSecondFATCopy);
}

void CAdvanceSettingFATPage::Store(CAdvanceSettings& settings) const {
  settings.bCheckDateField = Ticked(Box(kIdCheckDateField));
  settings.bCheckTimeField = Ticked(Box(kIdCheckTimeField));
  settings.bFATOption3 = Ticked(Box(kIdFATOption3));
  settings.bUseFirstFATCopy = Ticked(Box(kIdUseFirstFATCopy));
  settings.bUseSecondFATCopy = Ticked(Box(kIdUseSecondFATCopy));
}

void CAdvanceSettingFATPage::SetDefaults() {
  // The list type is spelled out because the ids mix enumerators with a plain int constant,
  // kIdCheckTimeField, and a bare braced list of mixed types cannot be deduced. The hidden third
  // option is ticked as well.
  for (int id : std::initializer_list<int>{kIdCheckDateField, kIdCheckTimeField, kIdFATOption3, kIdUseFirstFATCopy, kIdUseSecondFATCopy})
    Box(id)->setChecked(true);
}

CAdvanceSettingNTFSPage::CAdvanceSettingNTFSPage(QWidget* parent) : CAdvanceSettingPage(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AddBox(kIdUseNTFSFilesForVolumeSize, ControlText(kIdUseNTFSFilesForVolumeSize)));
  layout->addWidget(MakeNote(kNTFSText + 2));
  layout->addWidget(AddBox(kIdUseMFTFile, kNTFSText + 1));
  layout->addWidget(MakeNote(kNTFSText + 3));
  layout->addWidget(AddBox(kIdMFTFilesOnly, ControlText(kIdMFTFilesOnly)));
  layout->addWidget(MakeNote(kNTFSText + 4));
  layout->addStretch(1);
}

void CAdvanceSettingNTFSPage::Load(const CAdvanceSettings& settings) {
  Box(kIdUseNTFSFilesForVolumeSize)->setChecked(settings.bUseNTFSFilesForVolumeSize);
  Box(kIdUseMFTFile)->setChecked(settings.bUseMFTFile);
  Box(kIdMFTFilesOnly)->setChecked(settings.bMFTFilesOnly);
}

void CAdvanceSettingNTFSPage::Store(CAdvanceSettings& settings) const {
  settings.bUseNTFSFilesForVolumeSize = Ticked(Box(kIdUseNTFSFilesForVolumeSize));
  settings.bUseMFTFile = Ticked(Box(kIdUseMFTFile));
  settings.bMFTFilesOnly = Ticked(Box(kIdMFTFilesOnly));
}

void CAdvanceSettingNTFSPage::SetDefaults() {
  // Default ticks "Show files that belong to $MFT only" too, unlike the record's first value.
  for (int id : std::initializer_list<int>{kIdUseNTFSFilesForVolumeSize, kIdUseMFTFile, kIdMFTFilesOnly}) Box(id)->setChecked(true);
}

// The two flags are fixed for the life of the page. They limit what can be changed, not what is
// shown: Load still displays the record's values in closed controls.
CAdvanceSettingRAWPage::CAdvanceSettingRAWPage(bool rawOnlyAllowed, bool typeChoiceAllowed, QWidget* parent)
    : CAdvanceSettingPage(parent), m_bRawOnlyAllowed(rawOnlyAllowed), m_bTypeChoiceAllowed(typeChoiceAllowed) {
  QCheckBox* recover = AddBox(kIdRecoverRawFiles, ControlText(kIdRecoverRawFiles));
  QCheckBox* rawOnly = AddBox(kIdRawFilesOnly, kRAWText + 1);

  m_pSize = new ui::CEditPlus(this);
  QPalette editPalette = m_pSize->palette();
  // Only the disabled colours change: a closed size box blends into the white page, and a closed
  // tree, set further down, turns beige.
  editPalette.setColor(QPalette::Disabled, QPalette::Base, kPageBackground);
  m_pSize->setPalette(editPalette);
  // Room for thirteen digits, more than the ten of 2147483647, the largest number that typing can
  // produce.
  m_pSize->setMinimumWidth(m_pSize->fontMetrics().horizontalAdvance(QStringLiteral("0000000000000")));

  m_pTree = new CRawFileTypeTreeCtrl(this);
  QPalette treePalette = m_pTree->palette();
  treePalette.setColor(QPalette::Disabled, QPalette::Base, kClosedTreeBackground);
  m_pTree->setPalette(treePalette);
  m_pTree->FillGroups();

  auto* sizeRow = new QHBoxLayout;
  sizeRow->setContentsMargins(20, 0, 0, 0);
  sizeRow->addWidget(new QLabel(ui::LoadString(kTextMaxFileSize), this));
  sizeRow->addWidget(m_pSize);
  sizeRow->addWidget(new QLabel(ui::LoadString(kTextBytes), this));
  sizeRow->addStretch(1);

  auto* question = new QLabel(ui::LoadString(kTextWhichTypes), this);
  question->setWordWrap(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(recover);
  layout->addWidget(rawOnly);
  layout->addLayout(sizeRow);
  layout->addWidget(question);
  // The tree takes the spare height, so this page needs no stretch at its end as the others do.
  layout->addWidget(m_pTree, 1);

  // clicked comes from the user and not from setChecked, so Load and SetDefaults do not run this
  // handler and call UpdateEnabling themselves.
  connect(recover, &QCheckBox::clicked, this, [this] { OnRecoverRawClicked(); });
  // textEdited is not sent for setText, so the handler can rewrite the text without calling itself
  // again.
  connect(m_pSize, &QLineEdit::textEdited, this, [this](const QString& text) { OnSizeEdited(text); });
}

// The size is kept as a 64-bit number beside the text, and Store writes that number. A record
// value of 5000000000 is therefore shown and stored back unchanged as long as the field is not
// edited; an edit brings it within the 32-bit limit.
void CAdvanceSettingRAWPage::Load(const CAdvanceSettings& settings) {
  Box(kIdRecoverRawFiles)->setChecked(settings.bRecoverRawFiles);
  Box(kIdRawFilesOnly)->setChecked(settings.bRawFilesOnly);
  m_i64MaxFileSize = settings.i64MaxRawFileSize;
  m_pSize->setText(QString::number(m_i64MaxFileSize));
  for (int id : settings.vecRawTypeIds) m_pTree->CheckRawType(id);
  UpdateEnabling();
}

// Reads closed controls too, since a disabled box keeps its tick.
void CAdvanceSettingRAWPage::Store(CAdvanceSettings& settings) const {
  std::vector<int> ids = m_pTree->CheckedRawTypeIds();
  // Raw-only decides whether a chosen category counts: with a category set and raw-only off, the
  // ticked ids are stored as they are; with raw-only on, or no category set, the container ids are
  // appended.
  const bool rawOnly = Box(kIdRawFilesOnly)->isChecked();
  // With a file category chosen for a file-system scan, the category alone decides.
  if (!(CFileTypeExtensionSet::GetInstance()->GetCount() > 0 && !rawOnly)) AppendContainerTypeIds(ids);
  // Replaces the record's whole list, so types no longer ticked drop out.
  settings.vecRawTypeIds = std::move(ids);
  settings.bRecoverRawFiles = Ticked(Box(kIdRecoverRawFiles));
  settings.bRawFilesOnly = rawOnly ? 1 : 0;
  settings.i64MaxRawFileSize = m_i64MaxFileSize;
}

// When the type choice is closed the tree keeps its ticks, while the size and both boxes are still
// reset.
void CAdvanceSettingRAWPage::SetDefaults() {
  m_i64MaxFileSize = CAdvanceSettings::kDefaultMaxRawFileSize;
  m_pSize->setText(QString::number(m_i64MaxFileSize));
  Box(kIdRecoverRawFiles)->setChecked(true);
  Box(kIdRawFilesOnly)->setChecked(false);
  if (m_bTypeChoiceAllowed) m_pTree->CheckAllRawTypes();
  UpdateEnabling();
}

void CAdvanceSettingRAWPage::OnRecoverRawClicked() {
  // Without RAW files there is nothing to recover "only".
  if (!Box(kIdRecoverRawFiles)->isChecked() || !m_bRawOnlyAllowed) Box(kIdRawFilesOnly)->setChecked(false);
  UpdateEnabling();
}

// Runs on each user edit and puts the parsed number back in the field: "12x" becomes "12", "007"
// becomes "7" and an emptied field becomes "0".
void CAdvanceSettingRAWPage::OnSizeEdited(const QString& text) {
  m_i64MaxFileSize = ParseMaximalFileSize(text);
  const QString shown = QString::number(m_i64MaxFileSize);
  // Rewritten only when it differs, because setText moves the cursor to the end, which would
  // disturb typing in the middle of a valid number.
  if (shown != text) m_pSize->setText(shown);
}

// Must run after any change to the recover box made in code. It combines that box with the fixed
// flags, so ticking it cannot open a control the flags keep closed.
void CAdvanceSettingRAWPage::UpdateEnabling() {
  const bool recover = Box(kIdRecoverRawFiles)->isChecked();
  Box(kIdRawFilesOnly)->setEnabled(recover && m_bRawOnlyAllowed);
  m_pSize->setEnabled(recover);
  m_pTree->setEnabled(recover && m_bTypeChoiceAllowed);
}

// ---- the dialog

CAdvanceSettingMasterDlg::CAdvanceSettingMasterDlg(bool rawOnlyAllowed, bool typeChoiceAllowed, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(ui::LoadString(kOptionCaption));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kDialogBackground);
  setPalette(palette);
  setAutoFillBackground(true);

  // Created without a parent; addTab below hands each page to the tab widget, which then owns it.
  m_pNTFS = new CAdvanceSettingNTFSPage;
  m_pFAT = new CAdvanceSettingFATPage;
  m_pRAW = new CAdvanceSettingRAWPage(rawOnlyAllowed, typeChoiceAllowed);
  m_pCommon = new CAdvanceSettingCommonPage;

  const CAdvanceSettings& settings = *GetAdvanceSettings();
  // The casts give the braced list one element type, without which the loop would not compile.
  for (CAdvanceSettingPage* page : {static_cast<CAdvanceSettingPage*>(m_pNTFS), static_cast<CAdvanceSettingPage*>(m_pFAT),
                                    static_cast<CAdvanceSettingPage*>(m_pRAW), static_cast<CAdvanceSettingPage*>(m_pCommon)})
    page->Load(settings);

  m_pTabs = new QTabWidget(this);
  m_pTabs->addTab(m_pFAT, ui::LoadString(ControlText(kTabFAT)));
  m_pTabs->addTab(m_pNTFS, ui::LoadString(ControlText(kTabNTFS)));
  m_pTabs->addTab(m_pCommon, ui::LoadString(ControlText(kTabCommon)));
  m_pTabs->addTab(m_pRAW, ui::LoadString(ControlText(kTabRAW)));
  m_pTabs->setCurrentWidget(m_pFAT);
  // Connected after the tabs are added and the first one chosen, so building the dialog does not
  // trigger it.
  connect(m_pTabs, &QTabWidget::currentChanged, this, [this](int index) {
    // The cast holds because each tab is one of the four pages; a tab of another type would break
    // it. widget() returns null for the index -1 that is sent when no tab is left.
    auto* page = static_cast<CAdvanceSettingPage*>(m_pTabs->widget(index));
    if (page != nullptr && page->FirstBox() != nullptr) page->FirstBox()->setFocus(Qt::TabFocusReason);
  });

  m_pDefault = MakeButton(kIdDefault, ControlText(kIdDefault), this);
  m_pOk = MakeButton(1, ui::kStrOk, this);
  m_pCancel = MakeButton(2, ui::kStrCancel, this);
  connect(m_pDefault, &QAbstractButton::clicked, this, [this] { OnDefault(); });
  // accept is virtual, so the click reaches the override below, which stores the pages before
  // closing.
  connect(m_pOk, &QAbstractButton::clicked, this, &QDialog::accept);
  connect(m_pCancel, &QAbstractButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_pDefault);
  buttons->addStretch(1);
  buttons->addWidget(m_pOk);
  buttons->addWidget(m_pCancel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->addWidget(m_pTabs, 1);
  layout->addSpacing(8);
  layout->addLayout(buttons);

  // The layout keeps the dialog at least as large as the widest page needs; the tree gets room.
  resize(sizeHint().expandedTo(QSize(420, 500)));
  // The tab handler was not yet connected when the FAT tab was chosen, so the first focus is set
  // here.
  m_pFAT->FirstBox()->setFocus(Qt::OtherFocusReason);
}

// The pages write separate fields, so their order does not matter. They must be stored before the
// base call, which ends exec: a caller that sees Accepted then finds the new values in the record.
void CAdvanceSettingMasterDlg::accept() {
  CAdvanceSettings& settings = *GetAdvanceSettings();
  m_pNTFS->Store(settings);
  m_pFAT->Store(settings);
  m_pCommon->Store(settings);
  m_pRAW->Store(settings);
  QDialog::accept();
}

void CAdvanceSettingMasterDlg::OnDefault() {
  m_pNTFS->SetDefaults();
  m_pFAT->SetDefaults();
  m_pCommon->SetDefaults();
  m_pRAW->SetDefaults();
}

// F1 is handled here and goes no further; other keys go to QDialog, which closes on Escape and
// presses the default button on Enter.
void CAdvanceSettingMasterDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    ui::RequestHelpTopic(kOptionsHelpTopic);
    return;
  }
  QDialog::keyPressEvent(event);
}

// One flag closes both choices: fromScanPages true passes false for each. exec blocks until the
// dialog ends, so when this returns true the record already holds the new settings.
bool ShowAdvanceSettings(QWidget* parent, bool fromScanPages) {
  CAdvanceSettingMasterDlg dialog(!fromScanPages, !fromScanPages, parent);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace app
