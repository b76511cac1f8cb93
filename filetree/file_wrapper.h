// A read/write file handle for what the program stores as files: recovery-state
// streams, disk-image parts, exported encrypted files, state files.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

class CFileWrapper {
 public:
  // Open modes: 0 read an existing file; 1 write an existing file; 2 read and write an
  // existing file; 3 read and write a new or truncated file; 4 read and write, creating
  // the file when missing.
  enum Mode : unsigned { kRead = 0, kWrite = 1, kReadWrite = 2, kCreateAlways = 3, kOpenAlways = 4 };

  CFileWrapper() = default;
  CFileWrapper(const char* path, unsigned mode) { Open(path, mode); }
  ~CFileWrapper() { Close(); }
  CFileWrapper(const CFileWrapper&) = delete;
  CFileWrapper& operator=(const CFileWrapper&) = delete;

  // Closes what was open first; any mode outside the table fails.
  BOOL Open(const char* path, unsigned mode);
  void Close();
  BOOL IsOpen() const { return m_fd >= 0; }

  BOOL Seek(uint64_t offset);
  void SeekToBegin();
  // Moves to the end and returns the new position (the file size); 0 when closed.
  uint64_t SeekToEnd();
  BOOL GetPositionRaw(LARGE_INTEGER* out);
  // All ones when the position cannot be had.
  uint64_t GetPosition();
  BOOL GetSize(LARGE_INTEGER* out);

  // 1 only when all `length` bytes were written.
  BOOL Write(const void* data, int length);
  // The number of bytes read (fewer at end of file).
  int Read(void* data, int length);
  // Lets the page cache forget [offset, offset + length) of the file: the next read of those
  // bytes asks the medium again. Bytes not yet written back stay.
  void DropCached(uint64_t offset, uint64_t length);

  // Writes `text` and makes sure it ends with CR LF.
  BOOL WriteLine(const char* text, unsigned length);
  // Reads at most `size` bytes up to and including a '\n' and terminates them; the
  // buffer must hold size + 1 bytes. 0 at end of file.
  unsigned ReadLine(char* buffer, unsigned size);

 private:
  int m_fd = -1;
};
