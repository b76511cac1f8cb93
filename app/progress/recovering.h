// The dialogs that run the recovery writer: CRecoveringDlg writes every ticked file-system root
// into the destination, CRBClickRecoverFileDlg one file to a path (the context menu's
// "Recover"). The writer's jobs run on the engine's worker runner under the dialog; their
// callbacks are called on the worker, keep the figures in atomics and have the dialog's poster
// show them on the interface thread. Cancel is an atomic flag the callbacks answer with -1.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filetree/tree_build_loss.h"
#include "output/recovery_writer.h"
#include "ui/base/progress_run.h"
#include "ui/preview/file_preview.h"

class CFileNode;
class IStorageDevice;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace app {

// "%.2f GB", "%.2f MB", "%.2f KB" or "%lld Byte"; with `plural` "GBs", "MBs", "KBs", "Bytes".
QString FormatRecoverySize(uint64_t bytes, bool plural = false);
// The user's words for why a file was not recovered whole (the log's English words for a reason
// the string tables do not know yet); `member` is the missing member disk a kOnMissingMember
// file lies on.
QString RecoverFailureReason(RecoverFailure reason, int member = 0);
QString RecoverFailureReason(const FailedFile& file);
// That the source stopped answering at `sector` while the files were saved, and what that
// meant for the files not saved by then.
QString SourceStoppedText(uint64_t sector);
// Why the recovery stopped early, as a sentence; empty for kNone.
QString RecoveryStopText(RecoverFailure stopReason);
// Where every incomplete file of a recovery is named.
struct IncompleteListing {
  // The list written at the destination; empty when it could not be written.
  QString listPath;
  // Why it could not be: the destination's error (errno), 0 when unknown.
  int listError = 0;
  // Without a list: the log, when it took every message of the run and so names them all;
  // empty when it could not, or no log is open.
  QString logPath;
};
// The message after a recovery that left files incomplete or stopped: why it stopped, then at
// most `shown` of the files with their reasons, how many more there are, and where all of them
// are named: the list, else the log, else that neither could be written and why.
QString FailedFilesMessage(const std::vector<FailedFile>& failures, RecoverFailure stopReason,
                           const IncompleteListing& listing, size_t shown = 15,
                           std::optional<uint64_t> sourceStoppedAt = std::nullopt);
// The destination's error in words, for the sentences that say the list was not written.
QString DestinationErrorText(int error);
// The name of the list of incomplete files at the destination root, in the interface's language.
QString IncompleteListName();

// How a recovery ended, beyond its counts: what the result page says.
struct RecoveryOutcome {
  bool cancelled = false;
  // Why it ended early when the destination could take no more files.
  RecoverFailure stopReason = RecoverFailure::kNone;
  // Every file not recovered whole, with its reason, in the order they failed.
  std::vector<FailedFile> incomplete;
  // The list of them written at the destination; empty when there was none or, with files in
  // `incomplete`, when it could not be written (a list is written whenever there are some).
  QString listPath;
  // Without a list: the destination's error, and the log when it names them all (else empty).
  int listError = 0;
  QString logPath;
  // What the build of the tree recovered from could not read: files never in the tree, so
  // never recovered, whatever the counts say.
  TreeBuildLoss treeLoss;
  // The disk sector at which the source stopped answering, when files were left unsaved for it.
  std::optional<uint64_t> sourceStoppedAt;
};
// "%02d:%02d:%02d".
QString FormatRecoveryTime(int64_t seconds);
// The bar's range for a total: 1 for nothing, MiB from 1 GiB on, else bytes.
int RecoveryProgressRange(uint64_t totalBytes);
int RecoveryProgressPosition(uint64_t doneBytes, uint64_t totalBytes);

class CRecoveringDlg;

class CFileRecoverCallback : public ui::CRecoverProgressCallback {
 public:
  explicit CFileRecoverCallback(CRecoveringDlg* dialog);
};

class CRecoveringDlg : public QDialog, public ui::IRecoverProgressDialog {
 public:
  // Recovers the ticked file-system roots among `root`'s children from `device` into
  // `destination`. Nothing is owned. `treeLoss`: what the tree's build could not read, which
  // the closing message says again.
  CRecoveringDlg(CFileNode* root, IStorageDevice* device, const QString& destination, QWidget* parent = nullptr,
                 const TreeBuildLoss& treeLoss = {});
  ~CRecoveringDlg() override;

  // The whole recovery: shows the dialog, runs a folder job per ticked root, hides it.
  // QDialog::Accepted, also when cancelled (IsCancelled tells).
  int Run();

  bool IsCancelled() const override { return m_bCancelled.load(std::memory_order_acquire); }
  const QStringList& CreatedFolders() const { return m_createdFolders; }
  int SelectedFiles() const { return m_nSelectedFiles; }
  int RecoveredFiles() const { return m_nRecoveredFiles.load(); }
  uint64_t RecoveredBytes() const { return m_u64RecoveredBytes.load(); }
  uint64_t TotalBytes() const { return m_u64TotalBytes; }
  int FailedFiles() const { return m_nFailedFiles; }
  // The files not recovered whole, each with its reason, in the order they failed.
  const std::vector<FailedFile>& FailedFileList() const { return m_failures; }
  // Why the recovery ended early when the destination could take no more files, else kNone.
  RecoverFailure StopReason() const { return m_eStopReason; }
  bool StoppedForSpace() const { return m_eStopReason == RecoverFailure::kNoSpace; }
  // Whether the user's cancel ended it before every ticked file was tried.
  bool EndedByCancel() const { return m_bEndedByCancel; }
  // The list of incomplete files written at the destination; empty when none was.
  const QString& IncompleteListPath() const { return m_strListPath; }
  RecoveryOutcome Outcome() const;

  // What the callback does, on the interface thread.
  void FullUpdate();
  void SetCurrentFileText(const QString& name);
  // Shows or hides the rows of figures.
  void SetDetailsShown(bool shown);

  QProgressBar* ProgressBar() const { return m_pBar; }
  QPushButton* CancelButton() const { return m_pCancel; }
  QCheckBox* DetailsBox() const { return m_pDetails; }
  // The value texts: recovered, selected, recovered size, total size, remaining, elapsed, file.
  QLabel* Value(int row) const { return m_values[row]; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The close box asks, as Cancel does.
  void reject() override;

 private:
  // The callback's reports, on the worker: the figures, shown by the poster.
  void OnRecoverBegin(int fileCount, uint64_t totalBytes) override;
  void OnFilesDone(int count) override;
  void OnBytesAdded(uint64_t bytes) override;
  void OnBytesSubtracted(uint32_t bytes) override;
  void OnCurrentFile(const char* name) override;
  // The figures and the file the worker is at, on the interface thread.
  void Show();
  // The folder job of each ticked root, on the worker.
  void RecoverTickedRoots(IFileRecoverCallback* callback);
  void OnCancel();
  int64_t ElapsedMs() const;
  // Lists the incomplete files at the destination, then tells the user which they are, why,
  // why the recovery stopped when it did, and what the tree lacked.
  void ReportFailures();

  CFileNode* m_pRoot;
  IStorageDevice* m_pDevice;
  QString m_strDestination;
  TreeBuildLoss m_treeLoss;
  int m_nSelectedFiles = 0;
  std::atomic<int> m_nRecoveredFiles{0};
  std::atomic<uint64_t> m_u64RecoveredBytes{0};
  uint64_t m_u64TotalBytes = 0;
  int m_nFailedFiles = 0;
  std::vector<FailedFile> m_failures;
  RecoverFailure m_eStopReason = RecoverFailure::kNone;
  bool m_bEndedByCancel = false;
  QString m_strListPath;
  int m_iListError = 0;
  QString m_strLogPath;
  std::optional<uint64_t> m_sourceStoppedAt;
  // The log's failed writes when the recovery began: more at its end, and the log may lack
  // some of the files it was told of.
  uint64_t m_u64LogFailuresAtStart = 0;
  std::atomic<bool> m_bCancelled{false};
  std::atomic<int64_t> m_i64LastUpdateMs{0};
  std::chrono::steady_clock::time_point m_start;
  bool m_bAsking = false;
  bool m_bDetails = true;
  QLabel* m_labels[7] = {};
  QLabel* m_values[7] = {};
  QProgressBar* m_pBar;
  QPushButton* m_pCancel;
  QCheckBox* m_pDetails;
  QTimer* m_pTimer;
  QStringList m_createdFolders;
  ui::CLatestText m_currentFile;
  ui::CProgressPoster m_poster{[this] { Show(); }};
};

class CRBClickRecoverFileDlg;

class CRBClickRecoverFileCallback : public ui::CRecoverProgressCallback {
 public:
  explicit CRBClickRecoverFileCallback(CRBClickRecoverFileDlg* dialog);
};

class CRBClickRecoverFileDlg : public QDialog, public ui::IRecoverProgressDialog {
 public:
  CRBClickRecoverFileDlg(IStorageDevice* device, CFileNode* node, const QString& path, QWidget* parent = nullptr);

  // Recovers the file: QDialog::Accepted when it was written whole, else Rejected (a failure
  // says so with a message; a cancel says nothing).
  int Run();
  int Result() const { return m_nResult; }
  // Why the file was not recovered whole (kNone when it was, or when cancelled).
  RecoverFailure Failure() const { return m_eFailure; }

  bool IsCancelled() const override { return m_bCancelled.load(std::memory_order_acquire); }
  void Update();
  void SetFileNameText(const QString& name);

  QPushButton* AbortButton() const { return m_pAbort; }
  QProgressBar* ProgressBar() const { return m_pBar; }
  QLabel* PercentLabel() const { return m_pPercent; }
  QLabel* FileNameLabel() const { return m_pFileName; }
  QLabel* RemainingLabel() const { return m_pRemaining; }

 protected:
  void reject() override;

 private:
  // The callback's reports, on the worker: the figures, shown by the poster.
  void OnRecoverBegin(int fileCount, uint64_t totalBytes) override;
  void OnFilesDone(int count) override;
  void OnBytesAdded(uint64_t bytes) override;
  void OnBytesSubtracted(uint32_t bytes) override;
  void OnCurrentFile(const char* name) override;
  void Show();  // interface thread
  void OnAbort();

  IStorageDevice* m_pDevice;
  CFileNode* m_pNode;
  QString m_strPath;
  std::atomic<uint64_t> m_u64Total{0};
  std::atomic<uint64_t> m_u64Recovered{0};
  std::atomic<bool> m_bCancelled{false};
  std::atomic<bool> m_bFilesDone{false};
  std::chrono::steady_clock::time_point m_start;
  int m_nResult = kRecoverOK;
  RecoverFailure m_eFailure = RecoverFailure::kNone;
  QLabel* m_pRemaining;
  QLabel* m_pFileName;
  QLabel* m_pPercent;
  QProgressBar* m_pBar;
  QPushButton* m_pAbort;
  ui::CLatestText m_currentFile;
  ui::CProgressPoster m_poster{[this] { Show(); }};
};

}  // namespace app
