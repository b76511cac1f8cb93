// The Text and Hex panes of the preview dialog. Neither holds the whole file: each keeps a
// window of at most 1 MiB of it, reads again from the file when a page outside that window
// is shown, and renders only the lines of the visible page.
#pragma once

#include <QPlainTextEdit>

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

inline constexpr uint64_t kPreviewMaxFileSize = 104857600;  // 100 MiB
inline constexpr uint32_t kPreviewWindowSize = 1048576;

class CFilePreViewEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CFilePreViewEdit(QWidget* parent = nullptr);
  ~CFilePreViewEdit() override = default;

  // Loads the file; on failure the pane is empty with no lines.
  bool Open(const std::string& path);
  // Shows the page whose first line is `line` (moved back so that a full page shows).
  void ShowPage(int line);

  virtual int OffsetToLine(uint32_t offset) const = 0;
  virtual uint32_t LineToOffset(uint32_t line) const = 0;
  virtual QString FormatPage(int firstLine) = 0;
  virtual void UpdateLinesPerPage();

  int LineCount() const { return m_iLineCount; }
  int LinesPerPage() const { return m_iLinesPerPage; }
  uint32_t FileLength() const { return m_u32FileLength; }
  // The file offsets the in-memory window covers.
  uint32_t WindowStart() const { return m_u32WindowStart; }
  uint32_t WindowEnd() const { return m_u32WindowEnd; }

  // The index in the window of `count` bytes at `offset`, re-reading the file from
  // `offset` when they are not all buffered; -1 when they cannot be had.
  int64_t EnsureBuffered(uint32_t offset, uint32_t count);
  const uint8_t* Buffer() const { return m_buffer.data(); }

 signals:
  // A key or wheel turn the owner turns into scrolling (QAbstractSlider::SliderAction).
  void ScrollRequest(int action);
  void LinesPerPageChanged();

 protected:
  virtual bool LoadFile() = 0;
  bool HeadLoad();
  // The rows that fit when the pane is `height` pixels high.
  int RowsFor(int height) const;

  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

  std::string m_strPath;
  std::vector<uint8_t> m_buffer;
  int m_iLineCount = 0;
  int m_iLinesPerPage = 1;
  uint32_t m_u32FileLength = 0;
  uint32_t m_u32WindowStart = 0;
  uint32_t m_u32WindowEnd = 0;
};

// Lines of text. A line that reaches the length limit is broken before a UTF-8 character it
// would cut, never inside it; each line shows as UTF-8 when its bytes are UTF-8, else as
// Windows-1252 (common on FAT and NTFS volumes).
class CTextFilePreViewEdit : public CFilePreViewEdit {
  Q_OBJECT
 public:
  using CFilePreViewEdit::CFilePreViewEdit;
  int OffsetToLine(uint32_t offset) const override;
  uint32_t LineToOffset(uint32_t line) const override;
  QString FormatPage(int firstLine) override;
  const std::vector<uint32_t>& LineStarts() const { return m_lines; }

 protected:
  bool LoadFile() override;

 private:
  // `last`, or the byte before the UTF-8 character a break after `last` would cut.
  uint32_t CharacterBoundaryAtOrBefore(uint32_t last, uint32_t mark);

  std::vector<uint32_t> m_lines;
};

// Sixteen bytes a line under a header line.
class CHexFilePreViewEdit : public CFilePreViewEdit {
  Q_OBJECT
 public:
  using CFilePreViewEdit::CFilePreViewEdit;
  int OffsetToLine(uint32_t offset) const override;
  uint32_t LineToOffset(uint32_t line) const override;
  QString FormatPage(int firstLine) override;
  void UpdateLinesPerPage() override;
  static QString HeaderLine();

 protected:
  bool LoadFile() override;
};

}  // namespace ui
