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

class CPreviewLoadingDlg;

// Reports the writer's progress to the loading dialog. Runs on the worker: it only counts
// and posts; the dialog's texts change on the interface thread.
class CFilePreViewLoadingCallback : public IFileRecoverCallback {
 public:
  explicit CFilePreViewLoadingCallback(CPreviewLoadingDlg* dialog) : m_pDialog(dialog) {}
  int Begin(int fileCount, uint64_t totalBytes) override;
  int FilesDone(int count) override;
  int AddBytes(uint64_t bytes) override;
  int SubtractBytes(uint32_t bytes) override;
  int SetCurrentFile(const char* name) override;
  int Poll() override;

 private:
  CPreviewLoadingDlg* m_pDialog;
};

class CPreviewLoadingDlg : public QDialog {
  Q_OBJECT
 public:
  CPreviewLoadingDlg(IStorageDevice* device, CFileNode* node, std::string targetPath, QWidget* parent = nullptr);

  // Recovers the file with the dialog shown: kIdOk when it is at the target path, kIdCancel
  // when not (the recovery failed, which has been said, or the user cancelled).
  int Run();
  void Cancel();
  bool IsCancelled() const { return m_bCancel.load(); }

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
  void RefreshTexts();  // interface thread
  void PostRefresh();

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
  std::atomic<int64_t> m_i64LastMs{0};
  std::atomic<bool> m_bFinished{false};
};

// The refusals before anything is recovered: 0 when the node may be previewed, else the
// id of the text to show.
unsigned CheckPreviewable(CFileNode* node);

}  // namespace ui
