// FAT directory entries: plausibility, short and long names, and whether a 512-byte
// sector looks like a piece of a directory. The same tests judge sectors of unknown
// content during a scan of a whole disk, so they are stricter than a driver's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

inline constexpr uint32_t kFATDirEntrySize = 32;
inline constexpr uint32_t kFATEntriesPerSector = 16;
// The size field is 32 bits: no FAT file is larger.
inline constexpr uint64_t kFATMaxFileSize = 0xFFFFFFFF;
inline constexpr BYTE kFATDeletedMark = 0xE5;
// How a live entry stores a name whose first byte is 0xE5 (a letter in many DOS code
// pages, the lead byte of many Shift-JIS characters), as 0xE5 itself means deleted.
inline constexpr BYTE kFATStoredE5 = 0x05;
inline constexpr BYTE kFATAttrVolumeLabel = 0x08;
inline constexpr BYTE kFATAttrDirectory = 0x10;
inline constexpr BYTE kFATAttrLongName = 0x0F;

// A view of one 32-byte entry; it neither copies nor owns the bytes.
class CFATDirEntry {
 public:
  CFATDirEntry() = default;
  explicit CFATDirEntry(const BYTE* entry) : m_pEntry(entry) {}

  void Attach(const BYTE* entry) { m_pEntry = entry; }
  BOOL AttachAndCheck(const BYTE* entry) {
    Attach(entry);
    return IsValid(FALSE);
  }

  BOOL IsDeleted() const { return m_pEntry[0] == kFATDeletedMark; }
  BOOL IsEndMarker() const { return m_pEntry[0] == 0; }
  BOOL IsDirectory() const { return (GetAttributes() & kFATAttrDirectory) != 0; }
  BOOL IsLongNameEntry() const { return GetAttributes() == kFATAttrLongName; }
  BOOL IsVolumeLabel() const { return GetAttributes() == kFATAttrVolumeLabel; }

  BYTE GetAttributes() const { return m_pEntry[0x0B]; }
  uint32_t GetFirstCluster() const;
  uint32_t GetSize() const;
  WORD GetCreationTime() const;
  WORD GetCreationDate() const;
  WORD GetLastAccessDate() const;
  WORD GetModificationTime() const;
  WORD GetModificationDate() const;

  // The 8 name and 3 extension bytes equal the texts byte for byte (blank-padded).
  BOOL NameEquals(const char* name8, const char* ext3) const;

  // "NAME.EXT", or "NAMEEXT" in label form (volume labels); blanks at the ends of the
  // two parts dropped, a deleted entry's first byte shown as '#', a first byte 0x05 read
  // as the 0xE5 it stands for. The bytes are in the DOS code page and come back as UTF-8.
  std::string GetShortName(BOOL labelForm) const;
  // The 8.3 name as a file's name: GetShortName(FALSE) with the case bits of byte 0x0C
  // applied (0x08 the name, 0x10 the extension in lower case), to ASCII A-Z only. Linux
  // and later Windows store an all-lower-case 8.3 name this way, without a long name,
  // and show it in lower case.
  std::string GetShortNameAsShown() const;

  // The 13 UTF-16 units of a long-name entry up to its first zero unit, which drops
  // the terminator and the 0xFFFF padding of the last part.
  std::u16string GetLongNameUnits() const;
  // The same part as UTF-8. Always succeeds: a unit that names no character (half of
  // a surrogate pair) becomes '_'.
  BOOL GetLongNamePart(std::string* out) const;

  BOOL IsValid(BOOL strict) const;

 private:
  const BYTE* m_pEntry = nullptr;
};

BOOL IsDotEntry(const BYTE* entry);
BOOL IsDotDotEntry(const BYTE* entry);
BOOL IsZeroDirEntry(const BYTE* entry);
// The first byte is not a blank and no name or extension byte is below 0x1A, 0xFF or
// one of " * / : < > ? \ |; a first byte 0x05 (a stored 0xE5) is allowed.
BOOL HasValidShortNameChars(const BYTE* entry);

BOOL IsValidFileNameChar(char c);
// Non-empty and made only of characters IsValidFileNameChar accepts.
BOOL IsValidFileName(const char* name);

// The name a run of entries gives its short entry: the long name gathered from the
// long-name entries in front of it (stored last part first), or the 8.3 name as shown
// (its case bits applied) when there is none or it holds a character no file name may
// hold. Returns the short
// entry, or NULL when the `length` bytes (a multiple of 32) hold none.
const BYTE* GatherFATEntryName(const BYTE* entries, uint32_t length, std::string* name);

// One 512-byte sector read as 16 directory entries.
class CFATDirSectorAnalysis {
 public:
  static constexpr int kNotDirectory = 0;
  static constexpr int kDirectoryPiece = 1;
  static constexpr int kDirectoryStart = 2;  // begins with "." and ".."

  // Fills the record; TRUE when the sector is a piece of a directory.
  BOOL Analyze(const BYTE* sector512);

  int GetKind() const { return m_iKind; }
  uint32_t GetEntryCount() const { return m_dwEntryCount; }
  uint32_t GetDotCluster() const { return m_dwDotCluster; }
  uint32_t GetDotDotCluster() const { return m_dwDotDotCluster; }  // 0: the root
  uint32_t GetMaxCluster() const { return m_dwMaxCluster; }

 private:
  int m_iKind = kNotDirectory;
  uint32_t m_dwEntryCount = 0;
  uint32_t m_dwDotCluster = 0;
  uint32_t m_dwDotDotCluster = 0;
  uint32_t m_dwMaxCluster = 0;
};
