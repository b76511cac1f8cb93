/*
 * Wraps one POSIX file descriptor and reports failures through return values. Reads, writes and
 * seeks share the descriptor's position, so each transfer starts where the last call left it. A
 * descriptor of -1 means closed, and opening again closes the previous file first.
 */
#include "filetree/file_wrapper.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

BOOL CFileWrapper::Open(const char* path, unsigned mode) {
  Close();
  static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_CREAT | O_TRUNC, O_RDWR | O_CREAT};
  // The mode is an index into the table, so 5 and above are refused. The old file is already
  // closed by then.
  if (path == nullptr || mode >= sizeof kFlags / sizeof kFlags[0]) return FALSE;
  int fd;
  do {
    fd = ::open(path, kFlags[mode] | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  m_fd = fd;
  return IsOpen();
}

void CFileWrapper::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

BOOL CFileWrapper::Seek(uint64_t offset) {
  // off_t is signed; a larger offset would turn negative in the cast.
  if (!IsOpen() || offset > static_cast<uint64_t>(INT64_MAX)) return FALSE;
  return ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) >= 0 ? TRUE : FALSE;
}

void CFileWrapper::SeekToBegin() {
  if (IsOpen()) ::lseek(m_fd, 0, SEEK_SET);
}

uint64_t CFileWrapper::SeekToEnd() {
  if (!IsOpen()) return 0;
  off_t pos = ::lseek(m_fd, 0, SEEK_END);
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

BOOL CFileWrapper::GetPositionRaw(LARGE_INTEGER* out) {
  if (out == nullptr || !IsOpen()) return FALSE;
  // Moving by 0 from the current place reports the position without changing it.
  off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
  if (pos < 0) return FALSE;
  out->QuadPart = pos;
  return TRUE;
}

uint64_t CFileWrapper::GetPosition() {
  LARGE_INTEGER pos{};
  return GetPositionRaw(&pos) ? static_cast<uint64_t>(pos.QuadPart) : ~uint64_t{0};
}

BOOL CFileWrapper::GetSize(LARGE_INTEGER* out) {
  if (out == nullptr || !IsOpen()) return FALSE;
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return FALSE;
  out->QuadPart = st.st_size;
  return TRUE;
}

BOOL CFileWrapper::Write(const void* data, int length) {
  if (!IsOpen() || length < 0 || (data == nullptr && length > 0)) return FALSE;
  const auto* p = static_cast<const char*>(data);
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    ssize_t n = ::write(m_fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FALSE;
    }
    // No progress counts as failure, otherwise the loop might never end.
    if (n == 0) return FALSE;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return TRUE;
}

int CFileWrapper::Read(void* data, int length) {
  if (!IsOpen() || length <= 0 || data == nullptr) return 0;
  auto* p = static_cast<char*>(data);
  int done = 0;
  while (done < length) {
    ssize_t n = ::read(m_fd, p + done, static_cast<size_t>(length - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error ends the read like end of file does: the caller gets the bytes read so far.
      break;
    }
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

void CFileWrapper::DropCached(uint64_t offset, uint64_t length) {
  if (!IsOpen() || offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX)) return;
  ::posix_fadvise(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

BOOL CFileWrapper::WriteLine(const char* text, unsigned length) {
  if (length == 0) return TRUE;
  if (text == nullptr || length > static_cast<unsigned>(INT32_MAX)) return FALSE;
  if (!Write(text, static_cast<int>(length))) return FALSE;
  // The length test comes first so that a one-byte text is not indexed before its start.
  if (length < 2 || text[length - 2] != '\r' || text[length - 1] != '\n') return Write("\r\n", 2);
  return TRUE;
}

unsigned CFileWrapper::ReadLine(char* buffer, unsigned size) {
  if (size == 0 || buffer == nullptr || !IsOpen()) return 0;
  unsigned n = 0;
  while (n < size) {
    char c;
    // Reading single bytes leaves the position right after the newline for the next call. With
    // size 4, "abcdef" and a newline come back as "abcd", then "ef" with the newline.
    ssize_t r = ::read(m_fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r != 1) break;
    buffer[n++] = c;
    if (c == '\n') break;
  }
  if (n == 0) return 0;
  buffer[n] = '\0';
  return n;
}
