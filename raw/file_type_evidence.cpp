/*
 * Scores a candidate partition by comparing the extensions of named files with the types of carved
 * files. A name whose extension is a built-in type code becomes a record of type, first cluster
 * and the sector it was found at, and the list keeps such records up to its limit.
 * CountTypeMatches later turns each cluster into a device sector by the candidate's geometry and
 * looks for a carved file starting there. Records must be added in ascending order of found
 * sector, because the count stops at the first one past the candidate's end.
 */
#include "raw/file_type_evidence.h"

#include <type_traits>

#include "filetree/search_controller.h"
#include "platform/log.h"
#include "raw/file_type_table.h"
#include "raw/raw_file_info.h"

namespace {

// Searches backwards, so "a.tar.gz" has its last dot at index 5 and gives 8 - 5 - 1 = 2
// characters, "gz". At most 4 characters are written and no terminator, so the output needs room
// for 4.
template <class Char>
BOOL ExtractExtension(const Char* name, uint8_t nameLength, WCHAR* extension, uint8_t* extensionLength) {
  if (!name || !extension || !extensionLength || nameLength <= 2) return FALSE;
  int dot = nameLength - 1;
  while (dot >= 0 && name[dot] != static_cast<Char>('.')) --dot;
  if (dot <= 0) return FALSE;
  const int length = nameLength - dot - 1;
  if (length >= 5) return FALSE;
  // Going through the unsigned type keeps the byte 0xE9 as 0x00E9; a signed char would widen to
  // 0xFFE9.
  for (int i = 0; i < length; ++i)
    extension[i] = static_cast<WCHAR>(static_cast<std::make_unsigned_t<Char>>(name[dot + 1 + i]));
  *extensionLength = static_cast<uint8_t>(length);
  return TRUE;
}

WCHAR Upper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; }

}  // namespace

BOOL ExtractWideExtension(const WCHAR* name, uint8_t nameLength, WCHAR* extension, uint8_t* extensionLength) {
  return ExtractExtension(name, nameLength, extension, extensionLength);
}

BOOL ExtractNarrowExtension(const char* name, uint8_t nameLength, WCHAR* extension, uint8_t* extensionLength) {
  return ExtractExtension(name, nameLength, extension, extensionLength);
}

uint16_t CExtensionTypeMap::Lookup(const WCHAR* extension, uint8_t length) {
  // The codes are at most four ASCII characters, so a plain walk over the 68 built-in
  // types stands in for an ordered map and needs no filling or lock.
  if (!extension || length == 0 || length > 4) return 0;
  // Id 0 is left out because 0 is the answer for an unknown extension; "raw" therefore counts as
  // unknown.
  for (int id = kFirstBuiltInRawType; id <= kLastBuiltInRawType; ++id) {
    const std::string_view code = GetRawFileTypeCode(id);
    // The whole code must agree, so "jpeg" is not taken for JPG.
    if (code.size() != length) continue;
    bool same = true;
    for (uint8_t i = 0; i < length && same; ++i)
      same = Upper(extension[i]) == Upper(static_cast<WCHAR>(static_cast<unsigned char>(code[i])));
    if (same) return static_cast<uint16_t>(id);
  }
  return 0;
}

uint16_t CExtensionTypeMap::LookupWideName(const WCHAR* name, uint8_t length) {
  // Four characters are enough, since longer extensions are refused. An empty extension leaves n
  // at 0, for which Lookup answers 0.
  WCHAR ext[4];
  uint8_t n = 0;
  return ExtractWideExtension(name, length, ext, &n) ? Lookup(ext, n) : 0;
}

uint16_t CExtensionTypeMap::LookupNarrowName(const char* name, uint8_t length) {
  WCHAR ext[4];
  uint8_t n = 0;
  return ExtractNarrowExtension(name, length, ext, &n) ? Lookup(ext, n) : 0;
}

BOOL CFileTypeEvidence::Set(uint16_t type, int64_t firstCluster, int64_t foundSector) {
  // Type 0 is what the lookups return for a missing or unknown extension, so this one test covers
  // those failures too.
  if (type == 0 || firstCluster < 0 || foundSector < 0) return FALSE;
  nTypeId = type;
  i64FirstCluster = firstCluster;
  i64FoundSector = foundSector;
  return TRUE;
}

BOOL CFileTypeEvidence::SetFromWideName(const WCHAR* name, uint8_t nameLength, int64_t firstCluster,
                                        int64_t foundSector) {
  return Set(CExtensionTypeMap::LookupWideName(name, nameLength), firstCluster, foundSector);
}

BOOL CFileTypeEvidence::SetFromNarrowName(const char* name, uint8_t nameLength, int64_t firstCluster,
                                          int64_t foundSector) {
  return Set(CExtensionTypeMap::LookupNarrowName(name, nameLength), firstCluster, foundSector);
}

void CFileTypeEvidenceList::Add(const CFileTypeEvidence& evidence) {
  if (m_list.size() < m_limit) {
    m_list.push_back(evidence);
    return;
  }
  // Every further name would come through here, so the message is written once until Clear resets
  // the flag.
  if (!m_bFullLogged) {
    ReleaseTrace("File-type evidence full at %zu names; names found later are not kept", m_list.size());
    m_bFullLogged = true;
  }
}

void CFileTypeEvidenceList::AddNarrowName(const char* name, uint8_t nameLength, int64_t firstCluster,
                                          int64_t foundSector) {
  CFileTypeEvidence e;
  // Names of unknown type are dropped here and take no room from the limit.
  if (e.SetFromNarrowName(name, nameLength, firstCluster, foundSector)) Add(e);
}

void CFileTypeEvidenceList::CountTypeMatches(CRawFileInfoList* rawFiles, CSearchedPartitionInfo* candidate) const {
  if (!rawFiles || !candidate) return;
  // All in unsigned 64-bit offsets from the candidate's start, so that no on-disk cluster
  // number or geometry can overflow into a false match.
  const uint64_t base = candidate->i64DataAreaStartSector;
  const uint64_t count = candidate->dwSectorsCount;
  const uint64_t spc = candidate->bySectorsPerCluster;
  for (const CFileTypeEvidence& e : m_list) {
    const auto found = static_cast<uint64_t>(e.GetFoundSector());
    // Tested before the subtraction, which would wrap around for a name found ahead of the
    // candidate.
    if (found < base) continue;
    if (found - base >= count) break;  // the list is in ascending order of sectors
    const auto cluster = static_cast<uint64_t>(e.GetFirstCluster());
    // The number of clusters is rounded up: 1,001 sectors at 8 per cluster make 126, and the last,
    // cluster 125, starts at sector 1,000. The test for zero comes first because the division
    // needs it.
    if (spc == 0 || cluster >= count / spc + (count % spc != 0)) continue;
    const uint64_t offset = cluster * spc;  // below count + spc: cannot overflow
    if (offset >= count) continue;
    // With a start at 2,048 and 8 sectors per cluster, cluster 100 is looked up at 2,048 + 800 =
    // 2,848.
    const CRawFileInfo* raw = rawFiles->FindByStartPosition(base + offset);
    // Adds to the present count without resetting it, so a second call for the same candidate
    // counts the same files again.
    if (raw && raw->GetFileTypeId() == e.GetTypeId()) ++candidate->i64FilesMatch;
  }
}
