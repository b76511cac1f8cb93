/*
 * Keeps the description, part list and part files of one split image in step, with a single part
 * open at a time. A writer calls OpenDescription, WriteHeaderStart and OpenPartList before the
 * first OpenPart, then stores data and end offsets through WriteAt and calls UpdateHeader as each
 * part finishes. A reader goes from the part table to a block's end offsets, and through the list
 * to the part's file. Header fields are read from the file on each call, while list names are
 * cached. Nothing here locks, so threads sharing an object must take turns.
 */
#include "output/image_file.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

#include "devices/storage_device.h"
#include "platform/endian.h"

namespace {

constexpr uint32_t kOffKind = 260;
constexpr uint32_t kOffHeads = 264;
constexpr uint32_t kOffPartCount = 268;
constexpr uint32_t kOffTotalBlocks = 272;
constexpr uint32_t kOffPartTable = 276;
// The table must end exactly at the header's end: 276 + 4 * 59 = 512, where the first block end
// offset lies.
static_assert(kOffPartTable + 4 * CImageFile::kMaxParts == CImageFile::kHeaderSize);

// A negative length means the text runs to its terminator; otherwise it ends at the terminator or
// at `length`, whichever comes first. Null gives an empty path.
std::string PathArg(const char* path, int length) {
  if (path == nullptr) return {};
  size_t limit = length >= 0 ? static_cast<size_t>(length) : SIZE_MAX;
  return std::string(path, strnlen(path, limit));
}

// Where the file name of `path` starts: after its last '/'.
size_t FileNameStart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The position of the last dot of the file name, or npos.
size_t FileNameDot(const std::string& path) {
  size_t dot = path.rfind('.');
  // A dot in a directory name does not count: in "/img.d/disk" the dot is at 4 but the file name
  // starts at 7, so there is none.
  if (dot == std::string::npos || dot < FileNameStart(path)) return std::string::npos;
  return dot;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Both "disk.kdi" and "disk" give "disk.part2.kdf" for part 2; the second form has to bring its
// own dot.
std::string MakePartFileName(const std::string& path, int part) {
  char suffix[32];
  size_t dot = FileNameDot(path);
  if (dot == std::string::npos) {
    std::snprintf(suffix, sizeof suffix, ".part%d.kdf", part);
    return path + suffix;
  }
  std::snprintf(suffix, sizeof suffix, "part%d.kdf", part);
  return path.substr(0, dot + 1) + suffix;
}

std::string MakePartListName(const std::string& path) {
  size_t dot = FileNameDot(path);
  if (dot == std::string::npos) return {};
  return path.substr(0, dot + 1) + "kdp";
}

CImageFile::CImageFile(const char* descriptionPath, int length)
    : m_strDescriptionPath(PathArg(descriptionPath, length)) {}

CImageFile::~CImageFile() = default;

BOOL CImageFile::OpenDescription(int mode) {
  if (m_strDescriptionPath.empty() || m_strDescriptionPath.size() > kMaxPath || mode < 0) return FALSE;
  if (!m_fileDescription.Open(m_strDescriptionPath.c_str(), static_cast<unsigned>(mode))) return FALSE;
  // A full header of zeros must exist from the start, because UpdateHeader first reads all 512
  // bytes and adds to the counts it finds there.
  if (mode == CFileWrapper::kCreateAlways) {
    uint8_t zeros[kHeaderSize] = {};
    if (!m_fileDescription.Write(zeros, sizeof zeros)) {
      m_fileDescription.Close();
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CImageFile::WriteHeaderStart(const char* sourceText, uint32_t kind, uint32_t heads) {
  // Covers bytes 0 to 267 only, so the part count, block total and part table from 268 on are left
  // as they are.
  uint8_t start[kSourceTextSize + 8] = {};
  std::string_view text = sourceText ? std::string_view(sourceText, strnlen(sourceText, kSourceTextSize)) : "";
  text = CutUtf8(text, kSourceTextSize - 1);  // stays terminated
  std::memcpy(start, text.data(), text.size());
  platform::StoreLE<uint32_t>(start + kOffKind, kind);
  platform::StoreLE<uint32_t>(start + kOffHeads, heads);
  return WriteAt(start, 0, sizeof start, kDescriptionFile);
}

BOOL CImageFile::ReadHeader(uint8_t* header) {
  // Cleared first so that getters which ignore the result return 0 instead of stack contents when
  // nothing could be read.
  std::memset(header, 0, kHeaderSize);
  return ReadAt(header, 0, kHeaderSize, kDescriptionFile) == static_cast<int>(kHeaderSize) ? TRUE : FALSE;
}

// The stored part count picks the slot, not `partCount`. With count 1 and total 1000 stored,
// UpdateHeader(2, 500) writes 500 at 276 + 4 * 1 = 280, total 1500 and count 2. Call it once per
// finished part, since every call adds to the total.
BOOL CImageFile::UpdateHeader(uint32_t partCount, uint32_t blocksInPart) {
  uint8_t header[kHeaderSize];
  if (!ReadHeader(header)) return FALSE;
  uint32_t finished = platform::LoadLE32(header + kOffPartCount);
  uint32_t total = platform::LoadLE32(header + kOffTotalBlocks);
  if (finished >= kMaxParts || blocksInPart > UINT32_MAX - total) return FALSE;
  platform::StoreLE<uint32_t>(header + kOffPartCount, partCount);
  platform::StoreLE<uint32_t>(header + kOffTotalBlocks, total + blocksInPart);
  platform::StoreLE<uint32_t>(header + kOffPartTable + 4 * finished, blocksInPart);
  return WriteAt(header, 0, kHeaderSize, kDescriptionFile);
}

BOOL CImageFile::OpenPartList(const char* path, int length, int mode) {
  std::string name = MakePartListName(PathArg(path, length));
  if (name.empty() || mode < 0) return FALSE;
  return m_filePartList.Open(name.c_str(), static_cast<unsigned>(mode));
}

BOOL CImageFile::OpenPart(const char* path, int length, int part, int mode) {
  if (part < 0) return FALSE;
  // Creating needs the part list open already. A name's line number is its part number when read
  // back, so parts have to be created in order from 0.
  if (mode == CFileWrapper::kCreateAlways) {
    std::string name = MakePartFileName(PathArg(path, length), part);
    // Longer lines could not be read back from the part list.
    if (name.size() + 2 > kMaxListLine || !m_filePartList.IsOpen()) return FALSE;
    // Reset before the open, so that a failure on the way does not leave the earlier part's number
    // standing for this file.
    m_iCurrentPart = -1;
    if (!m_fileCurrentPart.Open(name.c_str(), CFileWrapper::kCreateAlways)) return FALSE;
    if (!m_filePartList.WriteLine(name.c_str(), static_cast<unsigned>(name.size()))) {
      m_fileCurrentPart.Close();
      return FALSE;
    }
    m_iCurrentPart = part;
    return TRUE;
  }
  // Consecutive blocks of one part reuse the open file. Past this point `path` plays no role: the
  // name comes from the list beside the description.
  if (part == m_iCurrentPart && m_fileCurrentPart.IsOpen()) return TRUE;
  ClosePart();
  std::string name = FindPartFile(static_cast<uint32_t>(part));
  if (name.empty() || mode < 0 || !m_fileCurrentPart.Open(name.c_str(), static_cast<unsigned>(mode))) return FALSE;
  m_iCurrentPart = part;
  return TRUE;
}

void CImageFile::ClosePart() {
  m_fileCurrentPart.Close();
  m_iCurrentPart = -1;
}

BOOL CImageFile::LoadPartNames() {
  if (m_bPartNamesLoaded) return TRUE;
  // Set before the attempt, so a list that could not be opened is not tried again by this object;
  // the names then stay empty and FindPartFile finds nothing.
  m_bPartNamesLoaded = true;
  std::string listName = MakePartListName(m_strDescriptionPath);
  if (listName.empty()) return FALSE;
  CFileWrapper list;
  if (!list.Open(listName.c_str(), CFileWrapper::kRead)) return FALSE;
  char line[kMaxListLine + 1];
  while (m_vecPartNames.size() < kMaxParts) {
    unsigned n = list.ReadLine(line, kMaxListLine);
    if (n == 0) break;
    // The limit counts the line end: a 268-byte name plus CR LF fills all 270 bytes and still
    // passes. A shorter last line without a line end is accepted too.
    bool ended = line[n - 1] == '\n';
    // A line that did not end within the limit is not a name this format can hold;
    // the lines after it cannot be trusted to line up either.
    if (!ended && n == kMaxListLine) break;
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    // Blank lines are kept as empty names, as dropping one would shift the number of every later
    // part.
    m_vecPartNames.emplace_back(line, n);
  }
  return TRUE;
}

std::string CImageFile::FindPartFile(uint32_t part) {
  LoadPartNames();
  if (part >= m_vecPartNames.size()) return {};
  const std::string& listed = m_vecPartNames[part];
  if (listed.empty()) return {};
  if (IsRegularFile(listed)) return listed;
  // Both separators count, since a listed path may come from another system:
  // "D:\img\disk.part1.kdf" is looked for as "disk.part1.kdf" in the description's directory.
  size_t sep = listed.find_last_of("/\\");
  std::string fileName = sep == std::string::npos ? listed : listed.substr(sep + 1);
  if (fileName.empty()) return {};
  std::string beside = m_strDescriptionPath.substr(0, FileNameStart(m_strDescriptionPath)) + fileName;
  return IsRegularFile(beside) ? beside : std::string{};
}

BOOL CImageFile::WriteAt(const void* buffer, uint64_t offset, int length, int which) {
  CFileWrapper* file = which == kDescriptionFile ? &m_fileDescription
                       : which == kCurrentPart   ? &m_fileCurrentPart
                                                 : nullptr;
  // An unknown `which` ends here as a null file, just like one that is not open.
  if (file == nullptr || !file->IsOpen() || length < 0) return FALSE;
  if (!file->Seek(offset)) return FALSE;
  return file->Write(buffer, length);
}

int CImageFile::ReadAt(void* buffer, uint64_t offset, int length, int which) {
  CFileWrapper* file = which == kDescriptionFile ? &m_fileDescription
                       : which == kCurrentPart   ? &m_fileCurrentPart
                                                 : nullptr;
  if (file == nullptr || !file->IsOpen() || length < 0) return -1;
  if (!file->Seek(offset)) return -1;
  return file->Read(buffer, length);
}

void CImageFile::DropCached(uint64_t offset, uint64_t length, int which) {
  CFileWrapper* file = which == kDescriptionFile ? &m_fileDescription
                       : which == kCurrentPart   ? &m_fileCurrentPart
                                                 : nullptr;
  if (file != nullptr) file->DropCached(offset, length);
}

// Each entry is the end of a block, so a block starts where the one before it ends. For block 5
// the 8 bytes at 528 are read; ends of 1000 and 1800 give length 800 and offset 512 + 1000 = 1512.
int64_t CImageFile::GetBlockLocation(uint32_t block, bool firstOfPart, uint32_t* length) {
  uint8_t ends[8] = {};
  uint64_t at = kHeaderSize + 4 * uint64_t{block};
  uint32_t start = 0;
  uint32_t end = 0;
  // Offsets restart in each part, so its first block starts at 0. For block 0 the preceding 4
  // bytes would be the last part table slot, not an end offset.
  if (firstOfPart || block == 0) {
    if (ReadAt(ends, at, 4, kDescriptionFile) != 4) return -1;
    end = platform::LoadLE32(ends);
  } else {
    if (ReadAt(ends, at - 4, 8, kDescriptionFile) != 8) return -1;
    start = platform::LoadLE32(ends);
    end = platform::LoadLE32(ends + 4);
  }
  if (end < start) return -1;
  if (length) *length = end - start;
  return int64_t{kHeaderSize} + start;
}

int64_t CImageFile::GetBlockLocation(uint32_t block, uint32_t* length) {
  uint8_t header[kHeaderSize];
  if (!ReadHeader(header)) return -1;
  uint32_t parts = platform::LoadLE32(header + kOffPartCount);
  // More than 59 parts would make the loop read past the header buffer.
  if (parts > kMaxParts || block >= platform::LoadLE32(header + kOffTotalBlocks)) return -1;
  uint64_t first = 0;
  for (uint32_t i = 0; i < parts; ++i) {
    uint64_t n = platform::LoadLE32(header + kOffPartTable + 4 * i);
    // With a table of 100 and 50, block 120 falls in the second part and block 100 opens it. Parts
    // with no blocks are passed over, and the 64-bit sum cannot wrap.
    if (block < first + n) return GetBlockLocation(block, block == first, length);
    first += n;
  }
  return -1;
}

uint32_t CImageFile::GetKind() {
  uint8_t header[kHeaderSize];
  ReadHeader(header);
  return platform::LoadLE32(header + kOffKind);
}

uint32_t CImageFile::GetPartCount() {
  uint8_t header[kHeaderSize];
  ReadHeader(header);
  return platform::LoadLE32(header + kOffPartCount);
}

uint32_t CImageFile::GetTotalBlocks() {
  uint8_t header[kHeaderSize];
  ReadHeader(header);
  return platform::LoadLE32(header + kOffTotalBlocks);
}

uint32_t CImageFile::GetSourceHeads() {
  uint8_t header[kHeaderSize];
  // Checked here because the zero fill would otherwise pass for a stored head count.
  if (!ReadHeader(header)) return 255;
  return platform::LoadLE32(header + kOffHeads);
}

void CImageFile::ReadBlocksPerPart(uint32_t* dst, uint32_t entries) {
  uint8_t header[kHeaderSize];
  ReadHeader(header);
  for (uint32_t i = 0; i < entries && i < kMaxParts; ++i)
    dst[i] = platform::LoadLE32(header + kOffPartTable + 4 * i);
}

void CImageFile::GetSourceDescription(char* buffer) {
  uint8_t header[kHeaderSize];
  ReadHeader(header);
  // Copies the raw field without adding a terminator, so a caller has to bound the text itself.
  std::memcpy(buffer, header, kSourceTextSize);
}
