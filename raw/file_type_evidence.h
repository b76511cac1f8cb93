// Evidence for a candidate partition from carving: a named file whose first cluster,
// placed by the candidate's geometry, lands exactly where a file of the same type was
// recognised by its signature confirms the candidate's start and cluster size.
#pragma once

#include <cstdint>
#include <cstddef>
#include <deque>

#include "platform/wintypes.h"

class CRawFileInfoList;
class CSearchedPartitionInfo;

// The characters after the last "." of a name: false for a missing name or output, a
// name of 2 characters or fewer, no "." or one in first place, or 5 characters or more
// after it. An empty extension (a name ending in ".") is returned as such.
BOOL ExtractWideExtension(const WCHAR* name, uint8_t nameLength, WCHAR* extension, uint8_t* extensionLength);
BOOL ExtractNarrowExtension(const char* name, uint8_t nameLength, WCHAR* extension, uint8_t* extensionLength);

// Built-in type codes (1 to 68) as extensions, case ignored; only exact codes count.
class CExtensionTypeMap {
 public:
  // 0 when unknown.
  static uint16_t Lookup(const WCHAR* extension, uint8_t length);
  static uint16_t LookupWideName(const WCHAR* name, uint8_t length);
  static uint16_t LookupNarrowName(const char* name, uint8_t length);
};

class CFileTypeEvidence {
 public:
  // Both fail, leaving the record as it was, for an unknown extension or a negative
  // cluster or sector.
  BOOL SetFromWideName(const WCHAR* name, uint8_t nameLength, int64_t firstCluster, int64_t foundSector);
  BOOL SetFromNarrowName(const char* name, uint8_t nameLength, int64_t firstCluster, int64_t foundSector);
  int GetTypeId() const { return nTypeId; }
  int64_t GetFirstCluster() const { return i64FirstCluster; }
  int64_t GetFoundSector() const { return i64FoundSector; }

 private:
  BOOL Set(uint16_t type, int64_t firstCluster, int64_t foundSector);

  int nTypeId = 0;
  int64_t i64FirstCluster = -1;  // in the numbering of the candidate's data area
  int64_t i64FoundSector = -1;   // device sector where the name was read
};

// The named files one search met, in ascending order of the sector they were found at.
//
// The list keeps its first kDefaultLimit entries and drops the rest. It is evidence, not
// a result: it only adds to the scores of candidates, and a few thousand names already
// tell a right layout from a wrong one. A full system disk names about a million files
// of the known types; two million (48 MB) leave room for several such volumes, while a
// disk crafted to name a file in every sector cannot make it grow without end. Keeping
// the first entries keeps what lies early on the device, where the first volumes start.
class CFileTypeEvidenceList {
 public:
  static constexpr size_t kDefaultLimit = 2'000'000;

  explicit CFileTypeEvidenceList(size_t limit = kDefaultLimit) : m_limit(limit) {}
  void Add(const CFileTypeEvidence& evidence);
  void AddNarrowName(const char* name, uint8_t nameLength, int64_t firstCluster, int64_t foundSector);
  // Empties the list; the limit stays.
  void Clear() {
    m_list.clear();
    m_bFullLogged = false;
  }
  size_t GetCount() const { return m_list.size(); }
  void SetLimit(size_t limit) { m_limit = limit; }
  // Adds to the candidate's i64FilesMatch one for every file found inside the candidate
  // whose first cluster lands inside it on a carved file of the same type.
  void CountTypeMatches(CRawFileInfoList* rawFiles, CSearchedPartitionInfo* candidate) const;

 private:
  std::deque<CFileTypeEvidence> m_list;
  size_t m_limit;
  bool m_bFullLogged = false;
};
