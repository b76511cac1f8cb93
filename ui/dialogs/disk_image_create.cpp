#include "ui/dialogs/disk_image_create.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "devices/storage_device.h"
#include "output/image_file.h"
#include "output/image_reader.h"
#include "platform/worker.h"
#include "ui/base/file_dialog.h"
#include "ui/base/help_request.h"
#include "ui/base/message_box.h"
#include "ui/base/progress_run.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/sector_select.h"
#include "ui/controls/sector_spin_box.h"

namespace ui {
namespace {

// String ids.
constexpr unsigned kStrFastest = 379, kStrNormal = 380, kStrMaximum = 381;
constexpr unsigned kStrDefaultImageName = 384;
constexpr unsigned kStrFreeSpaceAsk = 61204, kStrFreeSpaceAtStart = 61205, kStrImageCalculating = 61206;
constexpr unsigned kStrTooLong = 61208;
constexpr unsigned kStrTitleWizard = 61209, kStrTitleImaging = 61210, kStrTitleRegion = 61211,
                   kStrTitleSummary = 61212, kStrTitleDestination = 61213;
constexpr unsigned kStrBadPath = 61214, kStrCancelImage = 61215, kStrFail = 61216;
// The answers to the cancel question (shared with the opening wizard).
// Texts of the pages: 100000 + 10 x the page's template + n.
constexpr unsigned kTxtCaption = kTemplateText + 2150;
constexpr unsigned kTxtNoSectors = kTemplateText + 2151;
constexpr unsigned kTxtWelcome = kTemplateText + 2160, kTxtSelectDrive = kTemplateText + 2161,
                   kTxtAdvancedMode = kTemplateText + 2162, kTxtWelcomeNote = kTemplateText + 2163;
constexpr unsigned kTxtFileName = kTemplateText + 2170, kTxtPathButton = kTemplateText + 2171;
constexpr unsigned kTxtSettings = kTemplateText + 2182, kTxtCompress = kTemplateText + 2183,
                   kTxtSplit = kTemplateText + 2184;
constexpr unsigned kTxtRegion = kTemplateText + 2190, kTxtFrom = kTemplateText + 2191, kTxtTo = kTemplateText + 2192;
constexpr unsigned kTxtSummary = kTemplateText + 2200;  // 2200 to 2205: the summary's labels
constexpr unsigned kTxtGB = kTemplateText + 2206, kTxtMB = kTemplateText + 2207, kTxtSectors = kTemplateText + 2208,
                   kTxtNone = kTemplateText + 2209;
constexpr unsigned kTxtRemaining = kTemplateText + 2210, kTxtFreeSpace = kTemplateText + 2211,
                   kTxtCurrentFile = kTemplateText + 2213;
constexpr unsigned kTxtDone = kTemplateText + 3340, kTxtImageFile = kTemplateText + 3341,
                   kTxtOpenImage = kTemplateText + 3342;

constexpr int kCancelButtonId = 1000;
constexpr int kHelpTopic = kHelpDiskImages;
constexpr int64_t kLowSpaceMegabytes = 20;
constexpr int kMaxTypedPath = 208;
constexpr int kMaxBrowsedPath = 200;
constexpr int kWholePart = 0x7FFFF8;
constexpr int kPartSizes[] = {0x7FFFF8, 0x400000, 0x200000, 0x140000};
constexpr int kLevels[] = {1, 5, 9};
constexpr int64_t kMegabyte = 1024 * 1024;

QLabel* Label(unsigned id, QWidget* parent) {
  auto* label = new QLabel(LoadString(id), parent);
  label->setWordWrap(true);
  return label;
}

QLabel* BoldLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// "n  GB" from a gigabyte up, else "n  MB".
QString SizeText(uint64_t sectors) {
  const uint64_t gigabytes = sectors / 1024 / 1024 / 2;
  if (gigabytes != 0) return QStringLiteral("%1  %2").arg(gigabytes).arg(LoadString(kTxtGB));
  return QStringLiteral("%1  %2").arg(sectors / 1024 / 2).arg(LoadString(kTxtMB));
}

QString ImageFilter() { return LoadString(kStrImageFilter); }

// The description file always ends in ".kdi" as written, whatever else was typed.
QString EnsureImageExtension(const QString& text) {
  return text.endsWith(QStringLiteral(".kdi"), Qt::CaseSensitive) ? text : text + QStringLiteral(".kdi");
}

// Whether a file can be made in `folder`: a new file of our own is written and removed,
// so that nothing already there is touched.
bool WriteProbeBlock(const QString& folder) {
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".vemorant-probe-XXXXXX")));
  if (!probe.open()) return false;
  const QByteArray block(512, '\0');
  return probe.write(block) == block.size() && probe.flush();
}

// Whether the writer can name the description, part list and parts after `path`.
bool FitsImageNames(const QString& path) {
  const std::string local = QFile::encodeName(path).toStdString();
  return !local.empty() && local.size() <= CImageFile::kMaxPath &&
         MakePartFileName(local, static_cast<int>(CImageFile::kMaxParts)).size() + 2 <= CImageFile::kMaxListLine;
}

}  // namespace

int64_t QueryFolderFreeBytes(const QString& folder) {
  QStorageInfo info(folder);
  if (!info.isValid() || !info.isReady()) return -1;
  return info.bytesAvailable();
}

// ---------------------------------------------------------------------------------------------
// Pages

CImageDiskModeChooseDlg::CImageDiskModeChooseDlg(QWidget* parent) : CInterfaceDialog(parent) {
  auto* layout = new QVBoxLayout(this);
  QLabel* welcome = Label(kTxtWelcome, this);
  QFont big = welcome->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 2);
  welcome->setFont(big);
  layout->addWidget(welcome);
  layout->addSpacing(8);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(LoadString(kTxtSelectDrive), this));
  m_pSourceName = BoldLabel(this);
  row->addWidget(m_pSourceName, 1);
  layout->addLayout(row);
  m_pAdvanced = new QCheckBox(LoadString(kTxtAdvancedMode), this);
  layout->addWidget(m_pAdvanced);
  layout->addStretch(1);
  layout->addWidget(Label(kTxtWelcomeNote, this));
}

void CImageDiskModeChooseDlg::SetSourceName(const QString& name) {
  m_pSourceName->setText(ShortenText(name, 25, QStringLiteral("...")));
  m_pSourceName->setToolTip(name);
}

bool CImageDiskModeChooseDlg::IsAdvanced() const { return m_pAdvanced->isChecked(); }

CImageDiskDiskInfo::CImageDiskDiskInfo(QWidget* parent) : CInterfaceDialog(parent) {
  auto* grid = new QGridLayout(this);
  for (int row = 0; row < 6; ++row) {
    grid->addWidget(new QLabel(LoadString(kTxtSummary + static_cast<unsigned>(row)), this), row, 0, Qt::AlignTop);
    m_values[row] = BoldLabel(this);
    grid->addWidget(m_values[row], row, 1);
  }
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(6, 1);
}

void CImageDiskDiskInfo::Fill(const ImageSummaryRecord& s) {
  m_values[0]->setText(s.sourceName);
  m_values[1]->setText(SizeText(s.sourceSectors));
  m_values[2]->setText(QStringLiteral("%1---%2   %3").arg(s.firstSector).arg(s.lastSector).arg(LoadString(kTxtSectors)));
  m_values[3]->setText(SizeText(s.lastSector - s.firstSector + 1));
  m_values[4]->setText(ShortenText(s.destination, 30, QStringLiteral("......")));
  m_values[4]->setToolTip(s.destination);
  QString level;
  switch (s.level) {
    case 1: level = LoadString(kStrFastest); break;
    case 5: level = LoadString(kStrNormal); break;
    case 9: level = LoadString(kStrMaximum); break;
    // zlib's own default level, as the simple path uses it, lies next to "Normal".
    case -1: level = LoadString(s.kind == 0 ? kTxtNone : kStrNormal); break;
    default: break;
  }
  m_values[5]->setText(level);
}

QString CImageDiskDiskInfo::ValueText(int row) const { return m_values.at(static_cast<size_t>(row))->text(); }

CImageDestinationField::CImageDestinationField(int browseId, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_pEdit = new QLineEdit(this);
  m_pBrowse = MakeWizardButton(browseId, LoadString(kTxtPathButton), this);
  layout->addWidget(m_pEdit, 1);
  layout->addWidget(m_pBrowse);
  connect(m_pBrowse, &QAbstractButton::clicked, this, [this] { Browse(); });
  connect(m_pEdit, &QLineEdit::textEdited, this, [this](const QString& text) { OnEdited(text); });
}

QString CImageDestinationField::Text() const { return m_pEdit->text(); }
void CImageDestinationField::SetText(const QString& text) { m_pEdit->setText(text); }

void CImageDestinationField::Browse() {
  // A cancelled chooser leaves the text as it was.
  QString path = AskForPath({window(), FileDialogKind::kSaveFile, LoadString(kTxtCaption),
                             LoadString(kStrDefaultImageName), ImageFilter()});
  if (path.isEmpty()) return;
  path = EnsureImageExtension(path);
  if (path == QStringLiteral("*.kdi")) path.clear();
  if (path.size() > kMaxBrowsedPath) {
    ShowMessageId(window(), kStrTooLong, MessageButtons::kOk, MessageIcon::kExclamation);
    path.clear();
  }
  m_pEdit->setText(path);
}

void CImageDestinationField::OnEdited(const QString& text) {
  if (text.size() < kMaxTypedPath) return;
  ShowMessageId(window(), kStrTooLong, MessageButtons::kOk, MessageIcon::kExclamation);
  m_pEdit->clear();
}

CImageDiskPathChooseDlg::CImageDiskPathChooseDlg(QWidget* parent) : CInterfaceDialog(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label(kTxtFileName, this));
  m_pField = new CImageDestinationField(1009, this);
  layout->addWidget(m_pField);
  layout->addStretch(1);
}

CImageDiskADPathChooseDlg::CImageDiskADPathChooseDlg(QWidget* parent) : CInterfaceDialog(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label(kTxtFileName, this));
  m_pField = new CImageDestinationField(1003, this);
  layout->addWidget(m_pField);
  layout->addSpacing(6);
  layout->addWidget(Label(kTxtSettings, this));
  auto* grid = new QGridLayout;
  m_pCompress = new QCheckBox(LoadString(kTxtCompress), this);
  m_pLevel = new QComboBox(this);
  for (unsigned id : {kStrFastest, kStrNormal, kStrMaximum}) m_pLevel->addItem(LoadString(id));
  m_pSplit = new QCheckBox(LoadString(kTxtSplit), this);
  m_pPartSize = new QComboBox(this);
  for (const char* size : {"4G", "2G", "1G", "640MB"}) m_pPartSize->addItem(QString::fromLatin1(size));
  m_pLevel->setEnabled(false);
  m_pPartSize->setEnabled(false);
  grid->addWidget(m_pCompress, 0, 0);
  grid->addWidget(m_pLevel, 0, 1);
  grid->addWidget(m_pSplit, 1, 0);
  grid->addWidget(m_pPartSize, 1, 1);
  grid->setColumnStretch(2, 1);
  layout->addLayout(grid);
  layout->addStretch(1);
  connect(m_pCompress, &QCheckBox::toggled, m_pLevel, &QWidget::setEnabled);
  connect(m_pSplit, &QCheckBox::toggled, m_pPartSize, &QWidget::setEnabled);
}

void CImageDiskADPathChooseDlg::ReadCompressionChoice(int* kind, int* level) const {
  if (!m_pCompress->isChecked()) {
    *kind = 0;
    *level = -1;
    return;
  }
  *kind = 2;
  *level = kLevels[std::clamp(m_pLevel->currentIndex(), 0, 2)];
}

int CImageDiskADPathChooseDlg::ReadPartSizeChoice() const {
  if (!m_pSplit->isChecked()) return kWholePart;
  return kPartSizes[std::clamp(m_pPartSize->currentIndex(), 0, 3)];
}

CImageDiskSetRegionDlg::CImageDiskSetRegionDlg(QWidget* parent) : CInterfaceDialog(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label(kTxtRegion, this));
  auto* row = new QHBoxLayout;
  m_pFirst = new CSectorSpinBox(this);
  m_pLast = new CSectorSpinBox(this);
  row->addWidget(Label(kTxtFrom, this));
  row->addWidget(m_pFirst, 1);
  row->addSpacing(12);
  row->addWidget(Label(kTxtTo, this));
  row->addWidget(m_pLast, 1);
  layout->addLayout(row);
  m_pRange = new CSectorSelectCtrl(this);
  m_pRange->SetSelectionColour(QColor(202, 230, 247));
  m_pRange->SetBarColour(QColor(127, 197, 234));
  layout->addWidget(m_pRange);
  layout->addStretch(1);
  connect(m_pRange, &CSectorSelectCtrl::SelectionChanged, this, [this] { OnRangeChanged(); });
  connect(m_pFirst, &CSectorSpinBox::ValueEdited, this, [this](qulonglong v) { OnFirstEdited(v); });
  connect(m_pLast, &CSectorSpinBox::ValueEdited, this, [this](qulonglong v) { OnLastEdited(v); });
}

bool CImageDiskSetRegionDlg::SetSourceSectors(uint64_t count) {
  if (count == 0) return false;
  m_u64First = 0;
  m_u64Last = count - 1;
  for (CSectorSpinBox* box : {m_pFirst, m_pLast}) box->SetMaximum(count - 1);
  m_pFirst->SetValue(0);
  m_pLast->SetValue(count - 1);
  return m_pRange->SetSectorCount(count);
}

void CImageDiskSetRegionDlg::OnRangeChanged() {
  m_pRange->ReadSectorSelection();
  m_u64First = m_pRange->FirstSector();
  m_u64Last = m_pRange->LastSector();
  m_pFirst->SetValue(m_u64First);
  m_pLast->SetValue(m_u64Last);
}

void CImageDiskSetRegionDlg::OnFirstEdited(uint64_t first) {
  const uint64_t last = m_pLast->Value();
  // A first sector beyond the last starts the range again at sector 0.
  if (first > last) first = 0;
  m_pFirst->SetValue(first);
  m_pRange->SetSelection(first, last);
  m_u64First = first;
  m_u64Last = last;
}

void CImageDiskSetRegionDlg::OnLastEdited(uint64_t last) {
  if (m_pFirst->Value() > last) {
    m_pFirst->SetValue(0);
    m_u64First = 0;
  }
  m_pRange->SetSelection(m_u64First, last);
  m_u64Last = last;
}

CImageDiskRunDlg::CImageDiskRunDlg(QWidget* parent)
    : CInterfaceDialog(parent), m_pWriter(std::make_unique<CCompressController>()), m_query(QueryFolderFreeBytes) {
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(LoadString(kTxtRemaining), this), 0, 0);
  m_pRemaining = BoldLabel(this);
  m_pRemaining->setText(QStringLiteral("00:00:00"));
  grid->addWidget(m_pRemaining, 0, 1);
  grid->addWidget(new QLabel(LoadString(kTxtFreeSpace), this), 1, 0);
  m_pFree = BoldLabel(this);
  grid->addWidget(m_pFree, 1, 1);
  grid->addWidget(new QLabel(LoadString(kTxtCurrentFile), this), 2, 0);
  m_pCurrentFile = BoldLabel(this);
  grid->addWidget(m_pCurrentFile, 2, 1);
  m_pProgress = new QProgressBar(this);
  m_pProgress->setTextVisible(false);
  m_pProgress->setRange(0, 1);
  m_pProgress->setValue(0);
  QPalette bar = m_pProgress->palette();
  bar.setColor(QPalette::Highlight, QColor(177, 218, 244).darker(130));
  bar.setColor(QPalette::Base, QColor(242, 248, 253));
  m_pProgress->setPalette(bar);
  grid->addWidget(m_pProgress, 3, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(4, 1);
  m_pClock = new QTimer(this);
  m_pClock->setInterval(300);
  connect(m_pClock, &QTimer::timeout, this, [this] { OnClockTick(); });
  m_pWatch = new QTimer(this);
  m_pWatch->setInterval(1000);
  connect(m_pWatch, &QTimer::timeout, this, [this] { WatchFreeSpace(); });
}

CImageDiskRunDlg::~CImageDiskRunDlg() = default;

QString CImageDiskRunDlg::RemainingText() const { return m_pRemaining->text(); }
QString CImageDiskRunDlg::FreeSpaceText() const { return m_pFree->text(); }
QString CImageDiskRunDlg::CurrentFileText() const { return m_pCurrentFile->text(); }

int64_t CImageDiskRunDlg::GetFolderFreeMegabytes(const QString& path) const {
  const QString folder = QFileInfo(path).absolutePath();
  const int64_t bytes = m_query ? m_query(folder) : -1;
  return bytes > 0 ? bytes / kMegabyte : 0;
}

void CImageDiskRunDlg::CheckFreeSpace(const QString& destination, int64_t freeMegabytes) {
  m_strDestination = destination;
  m_i64FreeMegabytes = freeMegabytes;
  if (freeMegabytes < kLowSpaceMegabytes) {
    ShowMessage(window(), LoadString(kStrFreeSpaceAtStart), MessageButtons::kOk, MessageIcon::kExclamation,
                QCoreApplication::applicationName());
    m_bCancel = true;
    m_bAborted = true;
  }
  m_pFree->setText(QStringLiteral("%1  %2").arg(freeMegabytes).arg(LoadString(kTxtMB)));
}

void CImageDiskRunDlg::ShowDestinationName(const QString& destination) {
  m_pCurrentFile->setText(ShortenText(destination, 40, QStringLiteral(".........")));
  m_pCurrentFile->setToolTip(destination);
}

BOOL CImageDiskRunDlg::RunWriter(IStorageDevice* source, const ImageSummaryRecord& summary, int heads, int partSize) {
  const QByteArray name = summary.sourceName.toUtf8();
  const QByteArray destination = QFile::encodeName(summary.destination);
  m_strDestination = summary.destination;
  m_pWriter->SetSource(source, name.constData(), summary.firstSector, summary.lastSector - summary.firstSector + 1,
                       heads);
  m_pWriter->SetCompression(summary.kind, summary.level, partSize);
  m_pWriter->SetDestination(destination.constData(), static_cast<int>(destination.size()));
  // The watch looks after the destination's free space while there is something to write.
  m_bWatchActive = (summary.lastSector - summary.firstSector) / 2 / 1024 != 0;
  m_bRunning = true;
  m_started = std::chrono::steady_clock::now();
  m_pClock->start();
  m_pWatch->start();
  BOOL result = FALSE;
  const platform::WorkerOutcome outcome = RunUnderProgress(this, m_poster, "disk image", [&] { result = m_pWriter->Run(this); }, [this] {
    m_pClock->stop();
    m_pWatch->stop();
    m_bRunning = false;
    m_bWatchActive = false;
  });
  return outcome == platform::WorkerOutcome::kFinished ? result : FALSE;
}

void CImageDiskRunDlg::Pause(bool paused) {
  {
    std::lock_guard lock(m_lock);
    m_bPaused = paused;
  }
  m_resume.notify_all();
}

bool CImageDiskRunDlg::AskCancel() {
  m_bPromptActive = true;
  Pause(true);
  const bool confirmed =
      AskOkCancelId(window(), kStrCancelImage, kStrConfirmCancel, kStrKeepGoing) == kIdOk;
  if (confirmed) m_bCancel = true;
  m_bPromptActive = false;
  Pause(false);
  return confirmed;
}

int64_t CImageDiskRunDlg::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started).count();
}

BOOL CImageDiskRunDlg::IsCancelled() {
  std::unique_lock lock(m_lock);
  m_resume.wait(lock, [this] { return !m_bPaused || m_bCancel; });
  return m_bCancel ? TRUE : FALSE;
}

BOOL CImageDiskRunDlg::IsNewDestinationRequested() {
  // Taken once: a request made while a block is being written waits for the next one.
  if (!m_bNewDestination.exchange(false)) return FALSE;
  std::string path;
  {
    std::lock_guard lock(m_lock);
    path = m_strPendingDestination;
  }
  // Between two blocks, on the writer's own thread: the next part goes there.
  m_pWriter->SetDestination(path.c_str(), static_cast<int>(path.size()));
  return TRUE;
}

void CImageDiskRunDlg::SetRange(uint64_t, uint64_t count) {
  m_u64TotalBlocks = count;
  m_u64BlocksDone = 0;
  m_bRangeNew = true;
  m_poster.Report();
}

void CImageDiskRunDlg::ShowProgress(uint64_t done) { m_pProgress->setValue(static_cast<int>(done >> m_iProgressShift)); }

void CImageDiskRunDlg::Show() {
  if (m_bRangeNew.exchange(false)) {
    // A progress bar counts in int: counts beyond that are shown in coarser steps.
    const uint64_t count = m_u64TotalBlocks;
    m_iProgressShift = 0;
    while ((count >> m_iProgressShift) > static_cast<uint64_t>(INT32_MAX)) ++m_iProgressShift;
    m_pProgress->setRange(0, static_cast<int>(std::max<uint64_t>(count >> m_iProgressShift, 1)));
  }
  if (QString estimate; m_firstEstimate.Take(&estimate)) m_pRemaining->setText(estimate);
  ShowProgress(m_u64BlocksDone);
}

void CImageDiskRunDlg::OnBlockDone(uint64_t) {
  ++m_u64BlocksDone;
  if (!m_bFirstBlockSeen.exchange(true)) {
    const uint64_t estimate = static_cast<uint64_t>(ElapsedMs()) * m_u64TotalBlocks / 1000;
    m_firstEstimate.Set(QStringLiteral("%1:%2:%3").arg(estimate / 3600).arg(estimate % 3600 / 60).arg(estimate % 60));
  }
  m_poster.Report();
}

void CImageDiskRunDlg::OnBlockWritten(uint32_t) {}

void CImageDiskRunDlg::OnClockTick() {
  if (m_bPromptActive) return WatchFreeSpace();
  const int64_t elapsed = ElapsedMs();
  const uint64_t done = m_u64BlocksDone;
  const uint64_t total = m_u64TotalBlocks;
  if (elapsed < 5000 || done == 0) {
    m_pRemaining->setText(LoadString(kStrImageCalculating));
    return;
  }
  const uint64_t seconds = (total - std::min(done, total)) * static_cast<uint64_t>(elapsed) / done / 1000 + 1;
  m_pRemaining->setText(QStringLiteral("%1:%2:%3")
                            .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                            .arg(seconds % 3600 / 60, 2, 10, QLatin1Char('0'))
                            .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void CImageDiskRunDlg::WatchFreeSpace() {
  if (!m_bWatchActive || !m_bRunning) return;
  m_i64FreeMegabytes = GetFolderFreeMegabytes(m_strDestination);
  m_pFree->setText(QStringLiteral("%1  %2").arg(m_i64FreeMegabytes).arg(LoadString(kTxtMB)));
  // Another question is up (the cancel question): this one waits for the next tick.
  if (m_bPromptActive || m_i64FreeMegabytes >= kLowSpaceMegabytes) return;
  m_bWatchActive = false;
  m_bPromptActive = true;
  Pause(true);
  const int answer = ShowMessage(window(), LoadString(kStrFreeSpaceAsk), MessageButtons::kYesNo,
                                 MessageIcon::kExclamation, QCoreApplication::applicationName());
  if (answer == kIdYes) {
    ChooseNewDestination();
  } else {
    m_bCancel = true;
    m_bAborted = true;
  }
  m_bPromptActive = false;
  Pause(false);
}

void CImageDiskRunDlg::ChooseNewDestination() {
  for (;;) {
    const QString chosen = AskForPath({window(), FileDialogKind::kSaveFile, LoadString(kTxtCaption), QString(),
                                       ImageFilter()});
    if (chosen.isEmpty()) {
      m_bCancel = true;
      m_bAborted = true;
      return;
    }
    // The part list names every part by its full path.
    const QString path = QFileInfo(chosen).absoluteFilePath();
    m_i64FreeMegabytes = GetFolderFreeMegabytes(path);
    m_pFree->setText(QStringLiteral("%1  %2").arg(m_i64FreeMegabytes).arg(LoadString(kTxtMB)));
    if (m_i64FreeMegabytes >= kLowSpaceMegabytes && FitsImageNames(path) &&
        WriteProbeBlock(QFileInfo(path).absolutePath())) {
      m_bWatchActive = true;
      m_strDestination = path;
      m_pCurrentFile->setText(path);
      m_pCurrentFile->setToolTip(path);
      {
        std::lock_guard lock(m_lock);
        m_strPendingDestination = QFile::encodeName(path).toStdString();
      }
      m_bNewDestination = true;
      return;
    }
    const int answer = ShowMessage(window(), LoadString(kStrFreeSpaceAsk), MessageButtons::kYesNo,
                                   MessageIcon::kExclamation, QCoreApplication::applicationName());
    if (answer != kIdYes) {
      m_bCancel = true;
      m_bAborted = true;
      return;
    }
  }
}

CImageDiskSuccessDlg::CImageDiskSuccessDlg(QWidget* parent) : CInterfaceDialog(parent) {
  auto* layout = new QVBoxLayout(this);
  QLabel* done = Label(kTxtDone, this);
  QFont big = done->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 2);
  done->setFont(big);
  layout->addWidget(done);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(LoadString(kTxtImageFile), this));
  m_pPath = BoldLabel(this);
  row->addWidget(m_pPath, 1);
  layout->addLayout(row);
  m_pOpen = new QCheckBox(LoadString(kTxtOpenImage), this);
  m_pOpen->setChecked(true);
  layout->addWidget(m_pOpen);
  layout->addStretch(1);
}

void CImageDiskSuccessDlg::SetImagePath(const QString& path) {
  m_pPath->setText(ShortenText(path, 40, QStringLiteral(".........")));
  m_pPath->setToolTip(path);
}

bool CImageDiskSuccessDlg::OpenAfterwards() const { return m_pOpen->isChecked(); }

// ---------------------------------------------------------------------------------------------
// The wizard

CImageDiskMasterDlg::CImageDiskMasterDlg(IStorageDevice* source, const QString& sourceName, int heads,
                                         QWidget* parent)
    : QDialog(parent),
      m_pSource(source),
      m_iHeads(heads),
      m_u64SourceSectors(source != nullptr ? source->GetSectorCount() : 0) {
  setWindowTitle(LoadString(kTxtCaption));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, CInterfaceDialog::PageColour());
  setPalette(palette);

  m_summary.sourceName = sourceName;
  m_summary.sourceSectors = m_u64SourceSectors;

  m_pBanner = new CDIskImagePublicDlg(this);
  m_pStack = new QStackedWidget(this);
  m_pMode = new CImageDiskModeChooseDlg(m_pStack);
  m_pSummaryPage = new CImageDiskDiskInfo(m_pStack);
  m_pSimple = new CImageDiskPathChooseDlg(m_pStack);
  m_pAdvanced = new CImageDiskADPathChooseDlg(m_pStack);
  m_pRegion = new CImageDiskSetRegionDlg(m_pStack);
  m_pRun = new CImageDiskRunDlg(m_pStack);
  m_pSuccess = new CImageDiskSuccessDlg(m_pStack);
  m_pages = {m_pMode, m_pSummaryPage, m_pSimple, m_pAdvanced, m_pRegion, m_pRun, m_pSuccess};
  for (CInterfaceDialog* page : m_pages) m_pStack->addWidget(page);

  // An empty drive gets no range: its wizard stops at the first page.
  m_pRegion->SetSourceSectors(m_u64SourceSectors);
  m_pMode->SetSourceName(sourceName);

  const WizardButtons buttons = LayOutWizard(this, m_pBanner, m_pStack, kCancelButtonId, [this] { OnBack(); },
                                             [this] { OnNext(); }, [this] { OnCancel(); });
  m_pBack = buttons.back;
  m_pNext = buttons.next;
  m_pCancel = buttons.cancel;
  setMinimumSize(600, 320);
  ShowPage(kPageWelcome, kStrTitleWizard);
}

CImageDiskMasterDlg::~CImageDiskMasterDlg() = default;

void CImageDiskMasterDlg::SetFreeSpaceQuery(FreeSpaceQuery query) {
  m_pRun->SetFreeSpaceQuery(std::move(query));
}

QString CImageDiskMasterDlg::Title() const { return m_pBanner->Title(); }

void CImageDiskMasterDlg::ShowPage(int page, unsigned titleId) {
  m_iCurrent = page;
  m_pBanner->SetTitle(LoadString(titleId));
  m_pStack->setCurrentWidget(m_pages[static_cast<size_t>(page)]);
}

bool CImageDiskMasterDlg::ProbeDestination(const QString& text) {
  const QString path = QFileInfo(text).absoluteFilePath();
  m_summary.destination = path;
  const QFileInfo info(path);
  m_i64DestinationFreeMegabytes = m_pRun->GetFolderFreeMegabytes(path);
  // A name of nothing but the extension is no name.
  if (info.fileName() == QStringLiteral(".kdi") || info.isDir() || !FitsImageNames(path)) return false;
  return m_i64DestinationFreeMegabytes > 0 && WriteProbeBlock(info.absolutePath());
}

void CImageDiskMasterDlg::ReadChoices() {
  m_pAdvanced->ReadCompressionChoice(&m_summary.kind, &m_summary.level);
  m_iPartSize = m_pAdvanced->ReadPartSizeChoice();
  m_summary.firstSector = m_pRegion->FirstSector();
  m_summary.lastSector = m_pRegion->LastSector();
  if (m_summary.firstSector > m_summary.lastSector) m_summary.firstSector = 0;
  m_summary.sourceSectors = m_u64SourceSectors;
}

void CImageDiskMasterDlg::OnNext() {
  m_pBack->setEnabled(true);
  switch (m_iCurrent) {
    case kPageWelcome:
      if (m_u64SourceSectors == 0) {
        ShowMessageId(this, kTxtNoSectors, MessageButtons::kOk, MessageIcon::kExclamation);
        m_pBack->setEnabled(false);
        return;
      }
      ShowPage(m_pMode->IsAdvanced() ? kPageAdvancedDestination : kPageSimpleDestination, kStrTitleDestination);
      return;
    case kPageSimpleDestination: {
      // The simple path images the whole source at zlib's own level into parts of the
      // largest size, whatever the advanced pages were left holding.
      m_summary.kind = 2;
      m_summary.level = -1;
      m_iPartSize = kWholePart;
      m_summary.firstSector = 0;
      m_summary.lastSector = m_u64SourceSectors - 1;
      CImageDestinationField* field = m_pSimple->Destination();
      field->SetText(EnsureImageExtension(field->Text()));
      if (!ProbeDestination(field->Text())) {
        ShowMessageId(this, kStrBadPath, MessageButtons::kOk, MessageIcon::kExclamation);
        return;
      }
      m_pSummaryPage->SetPreviousPage(kPageSimpleDestination);
      m_pSummaryPage->Fill(m_summary);
      ShowPage(m_pSimple->GetNextPage(), kStrTitleSummary);
      return;
    }
    case kPageAdvancedDestination: {
      CImageDestinationField* field = m_pAdvanced->Destination();
      field->SetText(EnsureImageExtension(field->Text()));
      if (!ProbeDestination(field->Text())) {
        ShowMessageId(this, kStrBadPath, MessageButtons::kOk, MessageIcon::kExclamation);
        return;
      }
      ShowPage(m_pAdvanced->GetNextPage(), kStrTitleRegion);
      return;
    }
    case kPageRegion:
      ReadChoices();
      m_pSummaryPage->SetPreviousPage(kPageRegion);
      m_pSummaryPage->Fill(m_summary);
      ShowPage(kPageSummary, kStrTitleSummary);
      return;
    case kPageSummary:
      StartImaging();
      return;
    case kPageSuccess:
      m_bOpenAfterwards = m_pSuccess->OpenAfterwards();
      accept();
      return;
    default:
      return;
  }
}

void CImageDiskMasterDlg::StartImaging() {
  m_pNext->setEnabled(false);
  m_pBack->setEnabled(false);
  ShowPage(m_pSummaryPage->GetNextPage(), kStrTitleImaging);
  m_pRun->CheckFreeSpace(m_summary.destination, m_i64DestinationFreeMegabytes);
  m_pRun->ShowDestinationName(m_summary.destination);
  // Called off before the first block: no file is made.
  BOOL result = TRUE;
  if (!m_pRun->IsAborted()) result = m_pRun->RunWriter(m_pSource, m_summary, m_iHeads, m_iPartSize);
  m_pCancel->setEnabled(true);
  if (m_pRun->IsAborted() || m_pRun->IsCancelRequested()) {
    QDialog::reject();
    return;
  }
  if (result != TRUE) {
    ShowMessageId(this, kStrFail, MessageButtons::kOk, MessageIcon::kExclamation);
    return;
  }
  m_pSuccess->SetImagePath(m_summary.destination);
  m_pNext->setEnabled(true);
  ShowPage(kPageSuccess, kStrTitleWizard);
  // Next closes the wizard here; the focus left on Cancel while Next was off goes back to it.
  m_pNext->setFocus(Qt::OtherFocusReason);
}

void CImageDiskMasterDlg::OnBack() {
  const int page = m_pages[static_cast<size_t>(m_iCurrent)]->GetPreviousPage();
  switch (page) {
    case kPageWelcome:
      m_pBack->setEnabled(false);
      ShowPage(page, kStrTitleWizard);
      break;
    case kPageSimpleDestination:
    case kPageAdvancedDestination: ShowPage(page, kStrTitleDestination); break;
    case kPageRegion: ShowPage(page, kStrTitleRegion); break;
    default: ShowPage(page, kStrTitleWizard); break;
  }
}

void CImageDiskMasterDlg::OnCancel() {
  if (m_iCurrent == kPageImaging && m_pRun->IsRunning()) {
    // The writer stops before its next block and the run returns to StartImaging.
    if (m_pRun->AskCancel()) QDialog::reject();
    return;
  }
  if (AskOkCancelId(this, kStrCancelImage, kStrConfirmCancel, kStrKeepGoing) == kIdOk)
    QDialog::reject();
}

void CImageDiskMasterDlg::reject() { OnCancel(); }

void CImageDiskMasterDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (m_iCurrent == kPageImaging || m_iCurrent == kPageSuccess) return;
  OnCancel();
}

void CImageDiskMasterDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter presses the focused button, as Space does.
      if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button != nullptr && button->isEnabled())
        button->click();
      return;
    case Qt::Key_F1:
      RequestHelpTopic(kHelpTopic);
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

std::optional<CreatedDiskImage> CreateDiskImageWithWizard(QWidget* parent, IStorageDevice* source,
                                                          const QString& sourceName, int heads) {
  if (source == nullptr || source->GetSectorCount() == 0) {
    ShowMessageId(parent, kTxtNoSectors, MessageButtons::kOk, MessageIcon::kExclamation);
    return std::nullopt;
  }
  CImageDiskMasterDlg wizard(source, sourceName, heads, parent);
  wizard.exec();
  if (!wizard.OpenAfterwards()) return std::nullopt;
  CreatedDiskImage image;
  image.path = wizard.Summary().destination;
  image.firstSector = wizard.Summary().firstSector;
  image.lastSector = wizard.Summary().lastSector;
  image.device = std::make_unique<CImageFileDeviceWithDecompress>(QFile::encodeName(image.path).constData());
  return image;
}

}  // namespace ui
