/*
 * Leads the user through opening a split disk image: a .kdi description file is named, its part
 * list is read and checked, and a list with missing parts can be repaired first. The master dialog
 * moves between the steps; CheckPartListFiles settles where a path leads, by its result together
 * with m_bFormatError. Lines that pass the format checks are kept in m_lines and become the rows
 * of the repair step, which reports changes through onRowsChanged so that Next follows them. A
 * repaired list is written to disk and then checked again from there. OpenDiskImageWithWizard
 * builds the device only after the wizard has succeeded.
 */
#include "ui/dialogs/disk_image_open.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "filetree/file_wrapper.h"
#include "output/image_file.h"
#include "output/image_reader.h"
#include "ui/base/file_dialog.h"
#include "ui/base/help_request.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"

namespace ui {
namespace {

constexpr unsigned kStrAddInvalid = 166, kStrLocateInvalid = 167;
// The path step goes by three titles: 171 when Next leads to it, 170 when Back does, 175 after a
// file was refused. The last step has two: 173 when the list was good at once, 177 after a repair.
constexpr unsigned kStrTitleWelcome = 169, kStrTitleBackToPath = 170, kStrTitlePath = 171,
                   kStrTitleErrors = 172, kStrTitleOpened = 173, kStrTitlePathAgain = 175, kStrTitleDone = 177;
constexpr unsigned kStrNoPartList = 174, kStrCancelWizard = 178, kStrListError = 179,
                   kStrLengthEnough = 180;
// The answers to the cancel question, shared with the creation wizard.
// Texts of the steps: 100000 + 10 x the step's template + n.
constexpr unsigned kTxtCaption = kTemplateText + 3090;
constexpr unsigned kTxtWelcome = kTemplateText + 3100, kTxtContinue = kTemplateText + 3101;
constexpr unsigned kTxtFileName = kTemplateText + 3110, kTxtPathButton = kTemplateText + 3111;
constexpr unsigned kTxtAdd = kTemplateText + 3150, kTxtRemove = kTemplateText + 3151, kTxtLocate = kTemplateText + 3152;
constexpr unsigned kTxtColumnNumber = kTemplateText + 3153, kTxtColumnSlice = kTemplateText + 3154,
                   kTxtColumnLocation = kTemplateText + 3155;
constexpr unsigned kTxtValid = kTemplateText + 3156, kTxtInvalid = kTemplateText + 3157;
constexpr unsigned kTxtSliceFilter = kTemplateText + 3158, kTxtListNotWritten = kTemplateText + 3159;
constexpr unsigned kTxtOpened = kTemplateText + 3160;  // 3160 to 3162: the last step

constexpr int kCancelButtonId = 2;
constexpr int kHelpTopic = kHelpDiskImages;
// In characters, not bytes. Typing past it brings up a message but does not cut the text.
constexpr int kMaxPathText = 200;

QLabel* Label(unsigned id, QWidget* parent) {
  auto* label = new QLabel(LoadString(id), parent);
  label->setWordWrap(true);
  return label;
}

QLabel* TitleLabel(unsigned id, QWidget* parent) {
  QLabel* label = Label(id, parent);
  QFont big = label->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 2);
  label->setFont(big);
  return label;
}

// The image classes take names as bytes in the file system's encoding; QFile::decodeName is the
// way back for display.
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The lines of a part list as the image reader takes them: each read up to its line feed,
// at most 270 bytes; CR and LF stripped. False when a line runs past that limit, which no
// part name can, or when more lines would be needed than the list has.
bool ReadPartListLines(const std::string& listPath, uint32_t parts, std::vector<std::string>* lines) {
  // On failure the lines read so far stay in the list, so a caller has to go by the result, not by
  // what it finds there.
  lines->clear();
  CFileWrapper list;
  if (!list.Open(listPath.c_str(), CFileWrapper::kRead)) return false;
  char line[CImageFile::kMaxListLine + 1];
  // Reading stops once every part has its line; anything further down in the file is not looked
  // at.
  while (lines->size() < parts) {
    unsigned n = list.ReadLine(line, CImageFile::kMaxListLine);
    // Nothing read means the list ended before all parts were named. A blank line still has its
    // line end, so it gets past here as an empty string.
    if (n == 0) return false;
    // A last line without a line feed is accepted as long as it is shorter than the limit.
    if (line[n - 1] != '\n' && n == CImageFile::kMaxListLine) return false;
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    lines->emplace_back(line, n);
  }
  return true;
}

// The part count of a description file, 0 when it is not one: a header that cannot be
// read or that counts no part or more than it can describe.
uint32_t ReadPartCount(const QString& descriptionPath) {
  const std::string path = Local(descriptionPath);
  CImageFile image(path.c_str(), static_cast<int>(path.size()));
  if (!image.OpenDescription(CFileWrapper::kRead)) return 0;
  uint8_t header[CImageFile::kHeaderSize];
  // The bytes are not looked at here; a file too short to hold a whole header is refused by the
  // count read.
  if (image.ReadAt(header, 0, sizeof header, CImageFile::kDescriptionFile) != static_cast<int>(sizeof header)) return 0;
  const uint32_t parts = image.GetPartCount();
  // A count of 0 passes through unchanged and so means a refusal as well.
  return parts <= CImageFile::kMaxParts ? parts : 0;
}

}  // namespace

// Takes both path styles on any platform: "/img/a", "C:\a" and "C:/a" pass. "C:a" has no separator
// after the colon and fails, as do an empty line and a path that starts with a backslash.
bool IsAbsolutePartLine(const std::string& line) {
  if (!line.empty() && line[0] == '/') return true;
  // std::isalpha is undefined for negative values, which a plain char may hold for bytes above
  // 127; hence the unsigned type.
  const auto letter = static_cast<unsigned char>(line.empty() ? 0 : line[0]);
  return line.size() >= 3 && std::isalpha(letter) && line[1] == ':' && (line[2] == '\\' || line[2] == '/');
}

// Cuts behind the last separator of either kind, so names from both path styles compare alike:
// "C:\img\a" and "/img/a" both give "a". A text without a separator gives an empty string, not the
// text itself.
QString FileNameOfPath(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return cut < 0 ? QString() : path.mid(cut + 1);
}

// ---------------------------------------------------------------------------------------------
// Steps

COpenDiskImageInfoDlg::COpenDiskImageInfoDlg(QWidget* parent) : CInterfaceDialog(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(TitleLabel(kTxtWelcome, this));
  layout->addStretch(1);
  layout->addWidget(Label(kTxtContinue, this));
}

COpenDiskImagePathDlg::COpenDiskImagePathDlg(QWidget* parent) : CInterfaceDialog(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label(kTxtFileName, this));
  auto* row = new QHBoxLayout;
  m_pEdit = new QLineEdit(this);
  m_pBrowse = MakeWizardButton(1009, LoadString(kTxtPathButton), this);
  row->addWidget(m_pEdit, 1);
  row->addWidget(m_pBrowse);
  layout->addLayout(row);
  layout->addStretch(1);
  connect(m_pBrowse, &QAbstractButton::clicked, this, [this] { Browse(); });
  // textEdited comes only from the user's typing, so a path put in by SetText or Browse brings up
  // no message.
  connect(m_pEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (text.size() > kMaxPathText) ShowMessageId(window(), kStrLengthEnough, MessageButtons::kOk, MessageIcon::kExclamation);
  });
}

QString COpenDiskImagePathDlg::Text() const { return m_pEdit->text(); }
void COpenDiskImagePathDlg::SetText(const QString& text) { m_pEdit->setText(text); }

void COpenDiskImagePathDlg::Browse() {
  // A cancelled chooser leaves the text as it was.
  const QString path =
      AskForPath({window(), FileDialogKind::kOpenFile, LoadString(kTxtCaption), QString(), LoadString(kStrImageFilter)});
  if (path.isEmpty()) return;
  // The bare filter pattern names no file, so it empties the field.
  m_pEdit->setText(path == QStringLiteral("*.kdi") ? QString() : path);
}

COpenDiskImageErrorManageDlg::COpenDiskImageErrorManageDlg(QWidget* parent) : CInterfaceDialog(parent) {
  m_pTable = new QTableWidget(0, 3, this);
  m_pTable->setHorizontalHeaderLabels({LoadString(kTxtColumnNumber), LoadString(kTxtColumnSlice), LoadString(kTxtColumnLocation)});
  m_pTable->verticalHeader()->hide();
  m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
  m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pTable->setShowGrid(true);
  m_pTable->setMouseTracking(true);
  m_pTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  m_pTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  m_pTable->horizontalHeader()->setStretchLastSection(true);
  m_pTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // One width for the three, that of the longest text.
  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  int width = 0;
  for (unsigned id : {kTxtAdd, kTxtRemove, kTxtLocate}) width = std::max(width, metrics.horizontalAdvance(LoadString(id)));
  m_pAdd = MakeWizardButton(1156, LoadString(kTxtAdd), this, width);
  m_pRemove = MakeWizardButton(1167, LoadString(kTxtRemove), this, width);
  m_pLocate = MakeWizardButton(1169, LoadString(kTxtLocate), this, width);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(m_pAdd);
  buttons->addWidget(m_pRemove);
  buttons->addWidget(m_pLocate);
  buttons->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(m_pTable, 1);
  layout->addLayout(buttons);
  // Both work on the selected row and stay off until one is clicked.
  m_pRemove->setEnabled(false);
  m_pLocate->setEnabled(false);
  connect(m_pTable, &QTableWidget::cellClicked, this, [this](int row, int) { SelectRow(row); });
  connect(m_pAdd, &QAbstractButton::clicked, this, [this] { AddSlice(); });
  connect(m_pRemove, &QAbstractButton::clicked, this, [this] { RemoveSlice(); });
  connect(m_pLocate, &QAbstractButton::clicked, this, [this] { LocateSlice(); });
}

// Makes one row for each line and notes which part each file name belongs to. AllPartsValid and
// ChooseReplacement go by that map, which Add, Remove and Locate leave alone, so it keeps
// describing the list as it was read.
void COpenDiskImageErrorManageDlg::LoadPartRows(const QString& descriptionPath, const std::vector<std::string>& lines) {
  ClearPartRows();
  m_strListPath = QFile::decodeName(QByteArray::fromStdString(MakePartListName(Local(descriptionPath))));
  const std::string description = Local(descriptionPath);
  CImageFile image(description.c_str(), static_cast<int>(description.size()));
  for (size_t i = 0; i < lines.size(); ++i) {
    const QString listed = QFile::decodeName(QByteArray::fromStdString(lines[i]));
    m_partOfName.insert(FileNameOfPath(listed), static_cast<int>(i));
    // Found where the reader will find it: at its path, or beside the description.
    const std::string found = image.FindPartFile(static_cast<uint32_t>(i));
    // A missing part keeps its listed path, so the user sees which file to look for. A found one
    // shows the place where it was found, and that is what WritePartList will put into the new
    // list.
    m_rows.push_back(found.empty() ? Row{listed, false} : Row{QFile::decodeName(QByteArray::fromStdString(found)), true});
  }
  // The number of rows needed again before the table counts as complete.
  m_iLinesRead = static_cast<int>(lines.size());
  Refresh();
}

// Also drops the selection, whose index would mean nothing in the next table. With no rows left,
// AllPartsValid is false.
void COpenDiskImageErrorManageDlg::ClearPartRows() {
  m_rows.clear();
  m_partOfName.clear();
  m_iSelected = -1;
  m_iLinesRead = 0;
  m_pRemove->setEnabled(false);
  m_pLocate->setEnabled(false);
  Refresh();
}

bool COpenDiskImageErrorManageDlg::AllPartsValid() const {
  // The test for no rows is needed on its own: in a cleared table both counts are 0 and would
  // match.
  if (m_rows.empty() || static_cast<int>(m_rows.size()) != m_iLinesRead) return false;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (!m_rows[i].valid) return false;
    // After Remove and Add a row may hold another part's file: such a list would be read
    // with the parts in the wrong places.
    if (m_partOfName.value(FileNameOfPath(m_rows[i].path), -1) != static_cast<int>(i)) return false;
  }
  return true;
}

bool COpenDiskImageErrorManageDlg::WritePartList() const {
  // Written beside the old list and renamed over it: the old list stays whole until the
  // new one is.
  QSaveFile list(m_strListPath);
  if (!list.open(QIODevice::WriteOnly)) return false;
  for (const Row& row : m_rows) {
    if (row.path.isEmpty()) continue;
    // Row order is part order in the file. The two bytes of the line end are those
    // ChooseReplacement allows for.
    list.write(QFile::encodeName(row.path) + "\r\n");
  }
  // commit() also fails when an earlier write did, so the single writes need no check of their
  // own.
  return list.commit();
}

void COpenDiskImageErrorManageDlg::SelectRow(int row) {
  m_pRemove->setEnabled(true);
  m_pLocate->setEnabled(true);
  if (row >= 0 && row < RowCount()) {
    m_iSelected = row;
    m_pTable->selectRow(row);
  }
}

// Gives the full path of a file for part `row`, or an empty string when the user cancels, picks
// another part's file or picks one that cannot be used. Only the last case shows `invalidMessage`.
QString COpenDiskImageErrorManageDlg::ChooseReplacement(int row, unsigned invalidMessage) {
  // The chooser starts beside the image, where its parts are made.
  const QString chosen = AskForPath({window(), FileDialogKind::kOpenFile, LoadString(kTxtLocate),
                                     QFileInfo(m_strListPath).absolutePath(), LoadString(kTxtSliceFilter)});
  if (chosen.isEmpty()) return {};
  // Only the file of this part is taken; a file of another name is ignored.
  if (m_partOfName.value(FileNameOfPath(chosen), -1) != row) return {};
  // Made absolute because CheckPartListFiles refuses a list with any other kind of path.
  const QString path = QFileInfo(chosen).absoluteFilePath();
  // Opened below only to see that it can be read, and closed on return. With a limit of 270, an
  // encoded path of 268 bytes still fits beside its line end; one of 269 does not.
  QFile file(path);
  // The reader takes lines of at most 270 bytes, their line end included.
  if (QFile::encodeName(path).size() + 2 > static_cast<qsizetype>(CImageFile::kMaxListLine) ||
      !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
    ShowMessageId(window(), invalidMessage, MessageButtons::kOk, MessageIcon::kExclamation);
    return {};
  }
  return path;
}

// The new row goes to the end, so its index is the present row count and only that part's file is
// taken. With four parts and row 3 removed, the file of part 3 is accepted; with all four rows in
// place no name maps to 4 and nothing is added.
void COpenDiskImageErrorManageDlg::AddSlice() {
  const QString path = ChooseReplacement(RowCount(), kStrAddInvalid);
  if (!path.isEmpty()) m_rows.push_back({path, true});
  Refresh();
}

void COpenDiskImageErrorManageDlg::RemoveSlice() {
  if (m_iSelected < 0 || m_iSelected >= RowCount()) return;
  m_rows.erase(m_rows.begin() + m_iSelected);
  // The rows below have moved up by one, so the old index would now name another part or lie past
  // the end.
  m_iSelected = -1;
  m_pRemove->setEnabled(false);
  m_pLocate->setEnabled(false);
  Refresh();
}

// Replaces the file in place: the row keeps its index, and so its part, and stays selected.
void COpenDiskImageErrorManageDlg::LocateSlice() {
  if (m_iSelected < 0 || m_iSelected >= RowCount()) return;
  const QString path = ChooseReplacement(m_iSelected, kStrLocateInvalid);
  if (!path.isEmpty()) m_rows[static_cast<size_t>(m_iSelected)] = {path, true};
  Refresh();
}

// Rebuilds the whole table from m_rows, which holds the real state; call it after every change
// there. Numbers are shown from 0, as the parts are counted.
void COpenDiskImageErrorManageDlg::Refresh() {
  m_pTable->setRowCount(RowCount());
  for (int i = 0; i < RowCount(); ++i) {
    const Row& row = m_rows[static_cast<size_t>(i)];
    const QString texts[3] = {QString::number(i), LoadString(row.valid ? kTxtValid : kTxtInvalid), row.path};
    for (int column = 0; column < 3; ++column) {
      auto* item = new QTableWidgetItem(texts[column]);
      if (column == 1 && !row.valid) item->setForeground(QColor(190, 0, 0));
      if (column == 2) item->setToolTip(row.path);
      // The table takes ownership of the item and deletes the one it replaces.
      m_pTable->setItem(i, column, item);
    }
  }
  if (m_iSelected >= 0 && m_iSelected < RowCount()) m_pTable->selectRow(m_iSelected);
  // Comes last, so that the listener sees rows and table in agreement.
  if (onRowsChanged) onRowsChanged();
}

COpenDiskImageSuccessDlg::COpenDiskImageSuccessDlg(QWidget* parent) : CInterfaceDialog(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(TitleLabel(kTxtOpened, this));
  layout->addWidget(Label(kTxtOpened + 1, this));
  layout->addStretch(1);
  layout->addWidget(Label(kTxtOpened + 2, this));
}

// ---------------------------------------------------------------------------------------------
// The wizard

COpenDiskImageMasterDlg::COpenDiskImageMasterDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(LoadString(kTxtCaption));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, CInterfaceDialog::PageColour());
  setPalette(palette);

  m_pBanner = new CDIskImagePublicDlg(this);
  m_pStack = new QStackedWidget(this);
  m_pInfo = new COpenDiskImageInfoDlg(m_pStack);
  m_pPath = new COpenDiskImagePathDlg(m_pStack);
  m_pErrors = new COpenDiskImageErrorManageDlg(m_pStack);
  m_pSuccess = new COpenDiskImageSuccessDlg(m_pStack);
  // Indexed by the step constants in ShowStep and OnBack, so the order here has to match their
  // values.
  m_steps = {m_pInfo, m_pPath, m_pErrors, m_pSuccess};
  for (CInterfaceDialog* step : m_steps) m_pStack->addWidget(step);
  // UpdateNext uses m_pNext, which is set further down; the rows must not change before that.
  m_pErrors->onRowsChanged = [this] { UpdateNext(); };

  const WizardButtons buttons = LayOutWizard(this, m_pBanner, m_pStack, kCancelButtonId, [this] { OnBack(); },
                                             [this] { OnNext(); }, [this] { OnCancel(); });
  m_pBack = buttons.back;
  m_pNext = buttons.next;
  m_pCancel = buttons.cancel;
  setMinimumSize(600, 300);
  ShowStep(kStepWelcome, kStrTitleWelcome);
}

COpenDiskImageMasterDlg::~COpenDiskImageMasterDlg() = default;

// A relative path is resolved against the folder that is current at the call. An empty text is
// returned as it is, since QFileInfo defines no absolute path for it.
QString COpenDiskImageMasterDlg::ImagePath() const {
  const QString text = m_pPath->Text();
  return text.isEmpty() ? text : QFileInfo(text).absoluteFilePath();
}
QString COpenDiskImageMasterDlg::Title() const { return m_pBanner->Title(); }

// m_iCurrent is set first because UpdateNext, at the end, decides by it.
void COpenDiskImageMasterDlg::ShowStep(int step, unsigned titleId) {
  m_iCurrent = step;
  m_pBanner->SetTitle(LoadString(titleId));
  m_pStack->setCurrentWidget(m_steps[static_cast<size_t>(step)]);
  UpdateNext();
}

// Next is held back only on the repair step, until every row holds its own part's file.
void COpenDiskImageMasterDlg::UpdateNext() {
  m_pNext->setEnabled(m_iCurrent != kStepErrors || m_pErrors->AllPartsValid());
}

// True when the image's files pass the check. False has two meanings: with m_bFormatError set, the
// file or its list is unusable and the user has been told; with it clear, the list is well formed,
// m_lines holds it, and the parts themselves did not pass.
bool COpenDiskImageMasterDlg::CheckPartListFiles() {
  m_bFormatError = false;
  // Absolute, so that every part found beside the description is listed by a full path.
  const QString path = ImagePath();
  // The ending is compared with case, so "disk.KDI" is refused without being opened.
  const uint32_t parts = m_pPath->Text().endsWith(QStringLiteral(".kdi"), Qt::CaseSensitive) ? ReadPartCount(path) : 0;
  if (parts == 0) {
    m_bFormatError = true;
    ShowMessageId(this, kStrNotAnImage, MessageButtons::kOk, MessageIcon::kExclamation);
    return false;
  }
  const std::string listPath = MakePartListName(Local(path));
  if (listPath.empty() || !QFileInfo(QFile::decodeName(QByteArray::fromStdString(listPath))).isFile()) {
    m_bFormatError = true;
    ShowMessageId(this, kStrNoPartList, MessageButtons::kOk, MessageIcon::kExclamation);
    return false;
  }
  std::vector<std::string> lines;
  bool wellFormed = ReadPartListLines(listPath, parts, &lines);
  // Once a line has failed, or the reading did, the result stays false for the rest.
  for (const std::string& line : lines) wellFormed = wellFormed && IsAbsolutePartLine(line);
  if (!wellFormed) {
    m_bFormatError = true;
    ShowMessageId(this, kStrListError, MessageButtons::kOk, MessageIcon::kExclamation);
    return false;
  }
  // Taken over only after the format checks, so m_lines never holds a list that was refused.
  m_lines = std::move(lines);
  const std::string description = Local(path);
  CImageFileDeviceWithDecompress image(description.c_str());
  return image.CheckImageFiles() == TRUE;
}

void COpenDiskImageMasterDlg::CheckPath() {
  // From here on the image is named by its full path, whatever folder the program is in
  // later.
  m_pPath->SetText(ImagePath());
  if (CheckPartListFiles()) {
    // OnNext has just turned Back on, so it has to be turned off here, after the check.
    m_pBack->setEnabled(false);
    ShowStep(kStepSuccess, kStrTitleOpened);
    return;
  }
  if (m_bFormatError) {
    ShowStep(kStepPath, kStrTitlePathAgain);
    return;
  }
  // Loaded before the step shows, because ShowStep ends by asking AllPartsValid about these rows.
  m_pErrors->LoadPartRows(ImagePath(), m_lines);
  ShowStep(kStepErrors, kStrTitleErrors);
}

void COpenDiskImageMasterDlg::OnNext() {
  // Done before the switch, so that the branches leading to the last step can turn it off again.
  m_pBack->setEnabled(true);
  switch (m_iCurrent) {
    case kStepWelcome: ShowStep(kStepPath, kStrTitlePath); return;
    case kStepPath: CheckPath(); return;
    case kStepErrors:
      if (!m_pErrors->AllPartsValid()) return;
      if (!m_pErrors->WritePartList()) {
        ShowMessageId(this, kTxtListNotWritten, MessageButtons::kOk, MessageIcon::kExclamation);
        // The step stays up with its rows intact, so the user can press Next again.
        return;
      }
      if (!CheckPartListFiles()) return;
      m_pBack->setEnabled(false);
      ShowStep(kStepSuccess, kStrTitleDone);
      return;
    case kStepSuccess:
      m_bSuccess = true;
      accept();
      return;
    default: return;
  }
}

void COpenDiskImageMasterDlg::OnBack() {
  const int step = m_steps[static_cast<size_t>(m_iCurrent)]->GetPreviousPage();
  if (step == kStepWelcome) {
    m_pBack->setEnabled(false);
    ShowStep(kStepWelcome, kStrTitleWelcome);
  } else if (step == kStepPath) {
    // Must come before ShowStep: clearing runs UpdateNext while the repair step is still current,
    // which disables Next, and ShowStep enables it again for the path step. The list on disk is
    // not touched.
    m_pErrors->ClearPartRows();
    ShowStep(kStepPath, kStrTitleBackToPath);
  }
}

void COpenDiskImageMasterDlg::OnCancel() {
  // The base class is named on purpose: a plain reject() would come back here through the override
  // and ask again.
  if (AskOkCancelId(this, kStrCancelWizard, kStrConfirmCancel, kStrKeepGoing) == kIdOk)
    QDialog::reject();
}

// Escape and the window's close button reach a QDialog through reject(), so they ask the same
// question as Cancel.
void COpenDiskImageMasterDlg::reject() { OnCancel(); }

void COpenDiskImageMasterDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    // F1 ends here and is not passed on to QDialog.
    RequestHelpTopic(kHelpTopic);
    return;
  }
  QDialog::keyPressEvent(event);
}

// Blocks until the wizard closes; a cancelled one gives nullopt. The dialog object outlives
// exec(), so the path can still be read from its field, where CheckPath has left it in absolute
// form.
std::optional<OpenedDiskImage> OpenDiskImageWithWizard(QWidget* parent) {
  COpenDiskImageMasterDlg wizard(parent);
  wizard.exec();
  if (!wizard.Succeeded()) return std::nullopt;
  OpenedDiskImage image;
  image.path = wizard.ImagePath();
  image.device = std::make_unique<CImageFileDeviceWithDecompress>(QFile::encodeName(image.path).constData());
  return image;
}

}  // namespace ui
