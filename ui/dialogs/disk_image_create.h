// The disk-image creation wizard: copies a disk, partition or volume, whole or a range of
// its sectors, into a compressed, split disk image (see output/image_writer.h).
//
// Simple flow: welcome, destination, summary, imaging, done. Advanced flow: welcome,
// destination with compression and part size, region, summary, imaging, done. The imaging
// runs on the engine's worker while the window keeps answering; Cancel stops the writer
// before its next block of 256 sectors.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "output/image_writer.h"
#include "ui/base/progress_run.h"
#include "ui/dialogs/disk_image_banner.h"

class CImageFileDeviceWithDecompress;
class IStorageDevice;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QTimer;

namespace ui {

class CButtonPlus;
class CSectorSelectCtrl;
class CSectorSpinBox;

// What the summary page shows and what the writer is given.
struct ImageSummaryRecord {
  QString sourceName;
  uint64_t sourceSectors = 0;
  uint64_t firstSector = 0;
  uint64_t lastSector = 0;  // inclusive
  QString destination;      // absolute path of the description file
  int kind = 0;             // 0 stored, 2 zlib
  int level = -1;
};

// Bytes free for the user in `folder`; negative when it cannot be told.
using FreeSpaceQuery = std::function<int64_t(const QString& folder)>;
// The query the wizards use unless a test puts another in place.
int64_t QueryFolderFreeBytes(const QString& folder);

enum ImagePage {
  kPageWelcome = 0,
  kPageSummary = 1,
  kPageSimpleDestination = 2,
  kPageAdvancedDestination = 3,
  kPageRegion = 4,
  kPageImaging = 5,
  kPageSuccess = 6,
  kImagePageCount = 7,
};

class CImageDiskModeChooseDlg : public CInterfaceDialog {
 public:
  explicit CImageDiskModeChooseDlg(QWidget* parent);
  void SetSourceName(const QString& name);
  bool IsAdvanced() const;
  QCheckBox* AdvancedBox() const { return m_pAdvanced; }

 private:
  QLabel* m_pSourceName;
  QCheckBox* m_pAdvanced;
};

class CImageDiskDiskInfo : public CInterfaceDialog {
 public:
  explicit CImageDiskDiskInfo(QWidget* parent);
  void Fill(const ImageSummaryRecord& summary);
  void SetPreviousPage(int page) { m_iPrevious = page; }
  int GetNextPage() override { return kPageImaging; }
  int GetPreviousPage() override { return m_iPrevious; }
  // The value texts, in the order: source, its size, region, region size, destination, level.
  QString ValueText(int row) const;

 private:
  std::array<QLabel*, 6> m_values{};
  int m_iPrevious = kPageSimpleDestination;
};

// The destination text with its PATH>>> button, shared by both destination pages.
class CImageDestinationField : public QWidget {
 public:
  CImageDestinationField(int browseId, QWidget* parent);
  QString Text() const;
  void SetText(const QString& text);
  QLineEdit* Edit() const { return m_pEdit; }
  CButtonPlus* BrowseButton() const { return m_pBrowse; }

 private:
  void Browse();
  void OnEdited(const QString& text);

  QLineEdit* m_pEdit;
  CButtonPlus* m_pBrowse;
};

class CImageDiskPathChooseDlg : public CInterfaceDialog {
 public:
  explicit CImageDiskPathChooseDlg(QWidget* parent);
  CImageDestinationField* Destination() const { return m_pField; }
  int GetNextPage() override { return kPageSummary; }

 private:
  CImageDestinationField* m_pField;
};

class CImageDiskADPathChooseDlg : public CInterfaceDialog {
 public:
  explicit CImageDiskADPathChooseDlg(QWidget* parent);
  CImageDestinationField* Destination() const { return m_pField; }
  // Kind 0 (level -1) when compression is off, else kind 2 with level 1, 5 or 9.
  void ReadCompressionChoice(int* kind, int* level) const;
  // Sectors per part file.
  int ReadPartSizeChoice() const;
  QCheckBox* CompressBox() const { return m_pCompress; }
  QCheckBox* SplitBox() const { return m_pSplit; }
  QComboBox* LevelList() const { return m_pLevel; }
  QComboBox* PartSizeList() const { return m_pPartSize; }
  int GetNextPage() override { return kPageRegion; }

 private:
  CImageDestinationField* m_pField;
  QCheckBox* m_pCompress;
  QComboBox* m_pLevel;
  QCheckBox* m_pSplit;
  QComboBox* m_pPartSize;
};

class CImageDiskSetRegionDlg : public CInterfaceDialog {
 public:
  explicit CImageDiskSetRegionDlg(QWidget* parent);
  // The whole source, sectors 0 to count - 1; false (nothing set) for a source of 0 sectors.
  bool SetSourceSectors(uint64_t count);
  uint64_t FirstSector() const { return m_u64First; }
  uint64_t LastSector() const { return m_u64Last; }
  CSectorSpinBox* FirstBox() const { return m_pFirst; }
  CSectorSpinBox* LastBox() const { return m_pLast; }
  CSectorSelectCtrl* RangeBar() const { return m_pRange; }
  int GetNextPage() override { return kPageSummary; }
  int GetPreviousPage() override { return kPageAdvancedDestination; }

 private:
  void OnRangeChanged();
  void OnFirstEdited(uint64_t first);
  void OnLastEdited(uint64_t last);

  CSectorSpinBox* m_pFirst;
  CSectorSpinBox* m_pLast;
  CSectorSelectCtrl* m_pRange;
  uint64_t m_u64First = 0;
  uint64_t m_u64Last = 0;
};

// The imaging page: the writer's progress sink. The writer runs on the engine's worker
// runner under the page (RunUnderProgress); its calls arrive on the worker, which counts in
// atomics and has the page's poster show the figures. While a question is up (Cancel, a full
// disk) the writer waits before its next block, as it would below a modal prompt.
class CImageDiskRunDlg : public CInterfaceDialog, public ICompressCallBack {
 public:
  explicit CImageDiskRunDlg(QWidget* parent);
  ~CImageDiskRunDlg() override;

  void SetFreeSpaceQuery(FreeSpaceQuery query) { m_query = std::move(query); }
  // Megabytes free in the folder of `path`; 0 when unknown.
  int64_t GetFolderFreeMegabytes(const QString& path) const;
  // Before the run: the destination's folder and what was free there. Below 20 MB the run
  // is called off at once.
  void CheckFreeSpace(const QString& destination, int64_t freeMegabytes);
  void ShowDestinationName(const QString& destination);
  // Writes the image; 1 when it ended (also by cancelling), 0 when the writer failed.
  BOOL RunWriter(IStorageDevice* source, const ImageSummaryRecord& summary, int heads, int partSize);
  // Asks whether to cancel; true when the user confirmed.
  bool AskCancel();

  bool IsAborted() const { return m_bAborted; }
  bool IsCancelRequested() const { return m_bCancel; }
  bool IsRunning() const { return m_bRunning; }
  uint64_t BlocksDone() const { return m_u64BlocksDone; }
  uint64_t TotalBlocks() const { return m_u64TotalBlocks; }
  QString RemainingText() const;
  QString FreeSpaceText() const;
  QString CurrentFileText() const;
  QProgressBar* Progress() const { return m_pProgress; }

  // ICompressCallBack, called on the writer's thread.
  BOOL IsCancelled() override;
  void OnBlockDone(uint64_t block) override;
  void SetRange(uint64_t first, uint64_t count) override;
  void OnBlockWritten(uint32_t bytes) override;
  // Hands the destination chosen meanwhile to the writer, once.
  BOOL IsNewDestinationRequested() override;

 private:
  void OnClockTick();
  void WatchFreeSpace();
  // Asks for another place until one with room is given or the user gives up.
  void ChooseNewDestination();
  void ShowProgress(uint64_t done);
  // The range once it came, the first estimate, the bar: the poster's show.
  void Show();
  // Holds the writer before its next block while a question is up.
  void Pause(bool paused);
  int64_t ElapsedMs() const;

  std::unique_ptr<CCompressController> m_pWriter;
  FreeSpaceQuery m_query;
  QLabel* m_pRemaining;
  QLabel* m_pFree;
  QLabel* m_pCurrentFile;
  QProgressBar* m_pProgress;
  QTimer* m_pClock;
  QTimer* m_pWatch;
  std::chrono::steady_clock::time_point m_started;
  // The destination of the parts to come (interface thread).
  QString m_strDestination;
  bool m_bRunning = false;
  bool m_bWatchActive = false;
  bool m_bPromptActive = false;
  int m_iProgressShift = 0;
  // Shared with the writer's thread.
  std::atomic<bool> m_bCancel{false};
  std::atomic<bool> m_bAborted{false};
  std::atomic<bool> m_bNewDestination{false};
  std::atomic<bool> m_bFirstBlockSeen{false};
  std::atomic<uint64_t> m_u64BlocksDone{0};
  std::atomic<uint64_t> m_u64TotalBlocks{0};
  std::atomic<bool> m_bRangeNew{false};
  CLatestText m_firstEstimate;
  std::mutex m_lock;
  std::condition_variable m_resume;
  bool m_bPaused = false;             // under m_lock
  std::string m_strPendingDestination;  // under m_lock: handed to the writer between blocks
  int64_t m_i64FreeMegabytes = 0;
  CProgressPoster m_poster{[this] { Show(); }};
};

class CImageDiskSuccessDlg : public CInterfaceDialog {
 public:
  explicit CImageDiskSuccessDlg(QWidget* parent);
  void SetImagePath(const QString& path);
  bool OpenAfterwards() const;
  QCheckBox* OpenBox() const { return m_pOpen; }

 private:
  QLabel* m_pPath;
  QCheckBox* m_pOpen;
};

class CImageDiskMasterDlg : public QDialog {
 public:
  // `source` is not owned and must outlive the wizard; `sourceName` is what the pages show
  // and the image's header keeps; `heads` goes into the header.
  CImageDiskMasterDlg(IStorageDevice* source, const QString& sourceName, int heads, QWidget* parent = nullptr);
  ~CImageDiskMasterDlg() override;

  // Tests put a free-space query of their own in place; the default asks the file system.
  void SetFreeSpaceQuery(FreeSpaceQuery query);

  // Set when the wizard ended on its last page with "open this image" ticked.
  bool OpenAfterwards() const { return m_bOpenAfterwards; }
  const ImageSummaryRecord& Summary() const { return m_summary; }

  int CurrentPage() const { return m_iCurrent; }
  QString Title() const;
  CButtonPlus* NextButton() const { return m_pNext; }
  CButtonPlus* BackButton() const { return m_pBack; }
  CButtonPlus* CancelButton() const { return m_pCancel; }
  CImageDiskModeChooseDlg* ModePage() const { return m_pMode; }
  CImageDiskDiskInfo* SummaryPage() const { return m_pSummaryPage; }
  CImageDiskPathChooseDlg* SimpleDestinationPage() const { return m_pSimple; }
  CImageDiskADPathChooseDlg* AdvancedDestinationPage() const { return m_pAdvanced; }
  CImageDiskSetRegionDlg* RegionPage() const { return m_pRegion; }
  CImageDiskRunDlg* ImagingPage() const { return m_pRun; }
  CImageDiskSuccessDlg* SuccessPage() const { return m_pSuccess; }

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnNext();
  void OnBack();
  void OnCancel();
  void ShowPage(int page, unsigned titleId);
  // The destination as the writer will be given it: absolute, ending in ".kdi".
  bool ProbeDestination(const QString& text);
  void ReadChoices();
  void StartImaging();

  IStorageDevice* m_pSource;
  int m_iHeads;
  uint64_t m_u64SourceSectors;
  int m_iPartSize = 0x7FFFF8;
  int64_t m_i64DestinationFreeMegabytes = 0;
  ImageSummaryRecord m_summary;
  bool m_bOpenAfterwards = false;
  int m_iCurrent = kPageWelcome;

  CDIskImagePublicDlg* m_pBanner;
  QStackedWidget* m_pStack;
  CImageDiskModeChooseDlg* m_pMode;
  CImageDiskDiskInfo* m_pSummaryPage;
  CImageDiskPathChooseDlg* m_pSimple;
  CImageDiskADPathChooseDlg* m_pAdvanced;
  CImageDiskSetRegionDlg* m_pRegion;
  CImageDiskRunDlg* m_pRun;
  CImageDiskSuccessDlg* m_pSuccess;
  std::array<CInterfaceDialog*, kImagePageCount> m_pages{};
  CButtonPlus* m_pCancel;
  CButtonPlus* m_pBack;
  CButtonPlus* m_pNext;
};

// What a finished wizard hands back when the user asked to open the new image.
struct CreatedDiskImage {
  QString path;
  uint64_t firstSector = 0;
  uint64_t lastSector = 0;
  std::unique_ptr<CImageFileDeviceWithDecompress> device;
};

// Runs the creation wizard over `source`. A source of 0 sectors (an empty drive) is refused
// with a message before any page shows. Returns the image, opened, when the wizard ended
// with "Open this Disk Image in device list" ticked.
std::optional<CreatedDiskImage> CreateDiskImageWithWizard(QWidget* parent, IStorageDevice* source,
                                                          const QString& sourceName, int heads = 255);

}  // namespace ui
