// The files of one compressed, split disk image:
//
//   <name>.kdi        description: a 512-byte header, then the u32 end offset of every
//                     block (512 + 4 x block); offsets restart at 0 in every part
//   <name>.kdp        part list: the full path of part N on line N, ending in CR LF
//   <name>.partN.kdf  part N: 512 reserved bytes, then its blocks back to back
//
// Header (little-endian): char[260] source description, u32 codec kind at 260, u32
// source heads at 264, u32 part count at 268, u32 total blocks at 272, and from 276
// the u32 block count of each part, room for 59 parts.
//
// Both the image writer and the image reader go through this class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filetree/file_wrapper.h"
#include "platform/wintypes.h"

class CImageFile {
 public:
  static constexpr uint32_t kHeaderSize = 512;
  static constexpr uint32_t kSourceTextSize = 260;
  static constexpr uint32_t kMaxParts = 59;
  static constexpr uint32_t kSectorsPerBlock = 256;
  static constexpr uint32_t kBlockBytes = 256 * 512;
  // The largest stored block any writer of the format produces (a block the codec grew).
  static constexpr uint32_t kMaxStoredBlock = 131334;
  // Paths longer than this are refused rather than cut, so that no other file is opened.
  static constexpr size_t kMaxPath = 259;
  // The longest part-list line read back, line end included.
  static constexpr unsigned kMaxListLine = 270;

  enum Which : int { kDescriptionFile = 0, kCurrentPart = 1 };

  // Keeps the path; opens nothing.
  CImageFile(const char* descriptionPath, int length);
  virtual ~CImageFile();
  CImageFile(const CImageFile&) = delete;
  CImageFile& operator=(const CImageFile&) = delete;

  const std::string& GetDescriptionPath() const { return m_strDescriptionPath; }

  // CFileWrapper::kRead opens an existing description; kCreateAlways makes a new one
  // holding 512 zero bytes.
  BOOL OpenDescription(int mode);
  BOOL WriteHeaderStart(const char* sourceText, uint32_t kind, uint32_t heads);
  // Records the part just finished: part count := partCount, total blocks += blocks, and
  // the finished part's block count in the slot of the previous part count. Fails, and
  // changes nothing, when that slot lies beyond the 59 the header has.
  BOOL UpdateHeader(uint32_t partCount, uint32_t blocksInPart);

  // The part list is `path` with everything after the last dot of its file name
  // replaced by "kdp"; a file name without a dot has none.
  BOOL OpenPartList(const char* path, int length, int mode);
  // kCreateAlways: creates part `part` named after `path` (the writer's current
  // destination) and appends its name to the open part list. kRead: makes part `part`
  // of this image the current part file, finding it through the part list; nothing
  // happens when it already is.
  BOOL OpenPart(const char* path, int length, int part, int mode);
  void ClosePart();
  int GetCurrentPart() const { return m_iCurrentPart; }

  // Positional access to the description (kDescriptionFile) or the current part.
  BOOL WriteAt(const void* buffer, uint64_t offset, int length, int which);
  // Bytes read, fewer at the end of the file, -1 when the file is not open.
  int ReadAt(void* buffer, uint64_t offset, int length, int which);
  // Lets the page cache forget those bytes, so that the next read of them asks the medium.
  void DropCached(uint64_t offset, uint64_t length, int which);

  // Where block `block` lies in its part file: the offset, with its stored length in
  // *length; -1 when the description cannot be read or its offsets contradict each
  // other. `firstOfPart` says whether the block opens its part, which the part table
  // decides (the end offsets alone cannot tell).
  int64_t GetBlockLocation(uint32_t block, bool firstOfPart, uint32_t* length);
  // The same, with the part table and block count taken from the header; -1 as well for
  // a block beyond the total or outside every part.
  int64_t GetBlockLocation(uint32_t block, uint32_t* length);

  // Header fields; 0 (255 for the heads) when the header cannot be read.
  uint32_t GetKind();
  uint32_t GetPartCount();
  uint32_t GetTotalBlocks();
  uint32_t GetSourceHeads();
  // Copies the first `entries` (at most 59) block counts of the part table into `dst`;
  // entries the header cannot give are 0.
  void ReadBlocksPerPart(uint32_t* dst, uint32_t entries);
  // The 260-byte source text; `buffer` must hold 260 bytes.
  void GetSourceDescription(char* buffer);

  // The full path of part `part` as the part list names it, or, when no file has that
  // name, the file of the same name beside the description (lists written elsewhere
  // hold foreign paths). Empty when the list has no such line or neither file exists.
  std::string FindPartFile(uint32_t part);

 private:
  BOOL ReadHeader(uint8_t* header);
  BOOL LoadPartNames();

  CFileWrapper m_fileCurrentPart;
  CFileWrapper m_fileDescription;
  std::string m_strDescriptionPath;
  CFileWrapper m_filePartList;
  int m_iCurrentPart = -1;
  // Part names read from the list once, for reading.
  std::vector<std::string> m_vecPartNames;
  bool m_bPartNamesLoaded = false;
};

// "<path up to the last dot of its file name>partN.kdf", or "<path>.partN.kdf" when the
// file name has no dot.
std::string MakePartFileName(const std::string& path, int part);
// "<path up to the last dot of its file name>kdp"; empty when the file name has no dot.
std::string MakePartListName(const std::string& path);
