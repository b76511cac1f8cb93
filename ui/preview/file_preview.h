// Previewing one file of a rebuilt tree: the file exists only as data runs on the source
// device, so it is first recovered to a temporary file under a small loading dialog (the
// writer runs on a worker while the interface stays live), then opened in the viewer its
// content calls for: RTF in the rich view, Word and Excel in the desktop's viewer, anything
// else in the preview dialog (image, text, hex).
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "output/recovery_writer.h"
#include "ui/base/progress_run.h"

class CFileNode;
class IStorageDevice;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

// The entry point of the file list: checks the node, recovers it, shows it, cleans up.
// `node` null means nothing was selected.
void PreviewFile(QWidget* owner, CFileNode* node, IStorageDevice* device);

// Where each preview dialog is run. Tests replace the modal loop: the hook gets the dialog
// shown and the dialog closes when it returns. Empty restores exec().
using PreviewViewerHook = std::function<void(QDialog& viewer)>;
PreviewViewerHook SetPreviewViewerHook(PreviewViewerHook hook);

// A dialog that shows the progress of a recovery job, as its callback sees it. The callback
// calls it on the worker: the dialog only counts (in atomics) and has its CProgressPoster show
// the figures on the interface thread. Cancel is the dialog's flag, which the callback answers
// with.
class IRecoverProgressDialog {
 public:
  virtual bool IsCancelled() const = 0;
  virtual void OnRecoverBegin(int fileCount, uint64_t totalBytes) = 0;
  virtual void OnFilesDone(int count) = 0;
  virtual void OnBytesAdded(uint64_t bytes) = 0;
  virtual void OnBytesSubtracted(uint32_t bytes) = 0;
  virtual void OnCurrentFile(const char* name) = 0;

 protected:
  ~IRecoverProgressDialog() = default;
};

// The callback every progress dialog of a recovery job gives the writer: each report goes to
// the dialog, and the answer is -1 once the dialog was cancelled, else 0. Only FilesDone of a
// one-file job answers 1: its file is whole by then, and a cancel that late must not throw it
// away.
class CRecoverProgressCallback : public IFileRecoverCallback {
 public:
  enum class Job { kFiles, kOneFile };

  CRecoverProgressCallback(IRecoverProgressDialog* dialog, Job job) : m_pDialog(dialog), m_eJob(job) {}
  int Begin(int fileCount, uint64_t totalBytes) override;
  int FilesDone(int count) override;
  int AddBytes(uint64_t bytes) override;
  int SubtractBytes(uint32_t bytes) override;
  int SetCurrentFile(const char* name) override;
  int Poll() override;

 private:
  int Answer() const { return m_pDialog->IsCancelled() ? -1 : 0; }

  IRecoverProgressDialog* m_pDialog;
  Job m_eJob;
};

// Takes `bytes` off the count of done bytes, never below 0. The callback's worker and the
// interface thread both touch the count.
void SubtractDoneBytes(std::atomic<uint64_t>& done, uint64_t bytes);

class CPreviewLoadingDlg;

// Reports the writer's progress to the loading dialog.
class CFilePreViewLoadingCallback : public CRecoverProgressCallback {
 public:
  explicit CFilePreViewLoadingCallback(CPreviewLoadingDlg* dialog);
};

class CPreviewLoadingDlg : public QDialog, public IRecoverProgressDialog {
  Q_OBJECT
 public:
  CPreviewLoadingDlg(IStorageDevice* device, CFileNode* node, std::string targetPath, QWidget* parent = nullptr);

  // Recovers the file with the dialog shown: kIdOk when it is at the target path, kIdCancel
  // when not (the recovery failed, which has been said, or the user cancelled).
  int Run();
  void Cancel();
  bool IsCancelled() const override { return m_bCancel.load(); }

  // Called from the worker through the callback.
  void Start(uint64_t total);
  void Added(uint64_t bytes);
  void Subtracted(uint32_t bytes);
  void Finished();
  void Touch();

  QString TimeText() const;
  QString PercentText() const;
  QProgressBar* ProgressBar() const { return m_pProgress; }
  QPushButton* CancelButton() const { return m_pCancel; }

 private:
  // The callback's reports: the start step, the end, the bytes; a new file only refreshes.
  void OnRecoverBegin(int, uint64_t totalBytes) override { Start(totalBytes); }
  void OnFilesDone(int) override { Finished(); }
  void OnBytesAdded(uint64_t bytes) override { Added(bytes); }
  void OnBytesSubtracted(uint32_t bytes) override { Subtracted(bytes); }
  void OnCurrentFile(const char*) override { Touch(); }
  void RefreshTexts();  // interface thread

  QLabel* m_pStatus;
  QLabel* m_pPercent;
  QLabel* m_pTime;
  QProgressBar* m_pProgress;
  QPushButton* m_pCancel;
  IStorageDevice* m_pDevice;
  CFileNode* m_pNode;
  std::string m_strTarget;
  std::atomic<bool> m_bCancel{false};
  std::atomic<uint64_t> m_u64Total{0};
  std::atomic<uint64_t> m_u64Done{0};
  std::atomic<int64_t> m_i64StartMs{0};
  std::atomic<int64_t> m_i64LastMs{0};  // the latest report's time
  std::atomic<bool> m_bFinished{false};
  CProgressPoster m_poster{[this] { RefreshTexts(); }};
};

// The refusals before anything is recovered: 0 when the node may be previewed, else the
// id of the text to show.
unsigned CheckPreviewable(CFileNode* node);

}  // namespace ui
