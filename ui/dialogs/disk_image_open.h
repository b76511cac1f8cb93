// The disk-image opening wizard: the user names an image's description file (".kdi"); the
// wizard checks that its part list is there and that every part it lists can be found, and
// lets the user point missing entries at the files where they lie now. The corrected list
// replaces the old one only as a whole.
//
// The part list is read by the image reader's own rules (output/image_file.h): lines of at
// most 270 bytes with their line end, CR and LF stripped, one line per part of the header;
// a part not found at its path is looked for by its file name beside the description. A
// line must be an absolute path (POSIX, or a drive path such as C:\img\disk.part0.kdf).
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialogs/disk_image_banner.h"

class CImageFileDeviceWithDecompress;
class QLineEdit;
class QStackedWidget;
class QTableWidget;

namespace ui {

class CButtonPlus;

// Whether a part-list line names a part by an absolute path: "/..." or "X:\..." / "X:/...".
bool IsAbsolutePartLine(const std::string& line);
// The text after the last '/' or '\'.
QString FileNameOfPath(const QString& path);

enum OpenImageStep { kStepWelcome = 0, kStepPath = 1, kStepErrors = 2, kStepSuccess = 3, kOpenStepCount = 4 };

class COpenDiskImageInfoDlg : public CInterfaceDialog {
 public:
  explicit COpenDiskImageInfoDlg(QWidget* parent);
  int GetNextPage() override { return kStepPath; }
  int GetPreviousPage() override { return -1; }
};

class COpenDiskImagePathDlg : public CInterfaceDialog {
 public:
  explicit COpenDiskImagePathDlg(QWidget* parent);
  QString Text() const;
  void SetText(const QString& text);
  QLineEdit* Edit() const { return m_pEdit; }
  CButtonPlus* BrowseButton() const { return m_pBrowse; }
  int GetNextPage() override { return -1; }
  int GetPreviousPage() override { return kStepWelcome; }

 private:
  void Browse();

  QLineEdit* m_pEdit;
  CButtonPlus* m_pBrowse;
};

// The list of parts, with the means to point a missing one at its file.
class COpenDiskImageErrorManageDlg : public CInterfaceDialog {
 public:
  explicit COpenDiskImageErrorManageDlg(QWidget* parent);

  // One row per part the header has, each found where its line says or beside the
  // description.
  void LoadPartRows(const QString& descriptionPath, const std::vector<std::string>& lines);
  void ClearPartRows();
  // Every part is there, each row names the part of its own position, none is missing.
  bool AllPartsValid() const;
  // Replaces the part list by the rows' paths; false when it could not be written.
  bool WritePartList() const;

  int RowCount() const { return static_cast<int>(m_rows.size()); }
  QString RowPath(int row) const { return m_rows.at(static_cast<size_t>(row)).path; }
  bool RowValid(int row) const { return m_rows.at(static_cast<size_t>(row)).valid; }
  void SelectRow(int row);
  QTableWidget* Table() const { return m_pTable; }
  CButtonPlus* AddButton() const { return m_pAdd; }
  CButtonPlus* RemoveButton() const { return m_pRemove; }
  CButtonPlus* LocateButton() const { return m_pLocate; }
  int GetNextPage() override { return -1; }
  int GetPreviousPage() override { return kStepPath; }

  // Called after every change of the rows.
  std::function<void()> onRowsChanged;

 private:
  struct Row {
    QString path;
    bool valid;
  };
  void AddSlice();
  void RemoveSlice();
  void LocateSlice();
  // A chosen replacement for part `row`: its absolute path when it opens and its name is
  // that part's; `refused` gets the message id for a file of the right name that does not do.
  QString ChooseReplacement(int row, unsigned invalidMessage);
  void Refresh();

  QTableWidget* m_pTable;
  CButtonPlus* m_pAdd;
  CButtonPlus* m_pRemove;
  CButtonPlus* m_pLocate;
  QString m_strListPath;
  QHash<QString, int> m_partOfName;
  std::vector<Row> m_rows;
  int m_iSelected = -1;
  int m_iLinesRead = 0;
};

class COpenDiskImageSuccessDlg : public CInterfaceDialog {
 public:
  explicit COpenDiskImageSuccessDlg(QWidget* parent);
  int GetNextPage() override { return 0; }
  int GetPreviousPage() override { return 0; }
};

class COpenDiskImageMasterDlg : public QDialog {
 public:
  explicit COpenDiskImageMasterDlg(QWidget* parent = nullptr);
  ~COpenDiskImageMasterDlg() override;

  // Set when the wizard ended on its last step; the description's path is then the image.
  bool Succeeded() const { return m_bSuccess; }
  QString ImagePath() const;

  // The check of the path step: whether the description, the part list and every part
  // are there. Shows the message of what is wrong with the files themselves.
  bool CheckPartListFiles();

  int CurrentStep() const { return m_iCurrent; }
  QString Title() const;
  CButtonPlus* NextButton() const { return m_pNext; }
  CButtonPlus* BackButton() const { return m_pBack; }
  CButtonPlus* CancelButton() const { return m_pCancel; }
  COpenDiskImagePathDlg* PathStep() const { return m_pPath; }
  COpenDiskImageErrorManageDlg* ErrorStep() const { return m_pErrors; }

  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnNext();
  void OnBack();
  void OnCancel();
  void CheckPath();
  void ShowStep(int step, unsigned titleId);
  void UpdateNext();

  bool m_bSuccess = false;
  bool m_bFormatError = false;
  int m_iCurrent = kStepWelcome;
  std::vector<std::string> m_lines;

  CDIskImagePublicDlg* m_pBanner;
  QStackedWidget* m_pStack;
  COpenDiskImageInfoDlg* m_pInfo;
  COpenDiskImagePathDlg* m_pPath;
  COpenDiskImageErrorManageDlg* m_pErrors;
  COpenDiskImageSuccessDlg* m_pSuccess;
  std::array<CInterfaceDialog*, kOpenStepCount> m_steps{};
  CButtonPlus* m_pCancel;
  CButtonPlus* m_pBack;
  CButtonPlus* m_pNext;
};

struct OpenedDiskImage {
  QString path;
  std::unique_ptr<CImageFileDeviceWithDecompress> device;
};

// Runs the opening wizard; the image, opened, when the user went through to its end.
std::optional<OpenedDiskImage> OpenDiskImageWithWizard(QWidget* parent);

}  // namespace ui
