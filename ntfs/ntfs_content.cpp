/*
 * Reloads a file's record from the device to read attribute values out of it, and marks the
 * clusters a rebuilt tree occupies. The readers get a set of base and extension records from
 * LoadFileRecordSet, pick an attribute there and copy its value into the caller's buffer, so the
 * loaded record has to live until the copy is done. The marking half takes runs and record sectors
 * from the nodes' properties and sets bits in a vector the caller has sized, one bit per cluster
 * counted from the volume start.
 */
#include "ntfs/ntfs_content.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "devices/storage_device.h"
#include "filetree/cluster_bitmap.h"
#include "filetree/cluster_size_byte.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_file_properties.h"
#include "platform/endian.h"

namespace {

// Bounds both one device read and the intermediate buffer of ReadAttributeValue, however long a
// run is.
constexpr uint64_t kPieceSectors = 128;

// The record's own allocated size when it is a sane multiple of a sector, else the
// common 1024 bytes.
int RecordLength(const BYTE* buffer) {
  // The field comes from disk and may be damaged: 4096 is taken as it is, while 16384, above the
  // 8192 limit, gives the default.
  const uint32_t allocated = GetAllocatedRecordSize(buffer);
  if (allocated >= kSectorSize && allocated <= static_cast<uint32_t>(kNTFSMaxRecordBytes) &&
      allocated % kSectorSize == 0)
    return static_cast<int>(allocated);
  return kNTFSDefaultRecordSize;
}

// The kind test is what makes the static_cast valid. Folders give null here, so no reader that
// starts from this loads a folder's record.
CNTFSFileProperties* NTFSPropertiesOf(CFileNode* node) {
  if (!node || node->IsFileSystemNode()) return nullptr;
  IFileProperties* p = node->GetProperties();
  if (!p || p->GetPropertiesKind() != kPropertiesNTFS || (p->GetAttributes() & kFileAttributeDirectory)) return nullptr;
  return static_cast<CNTFSFileProperties*>(p);
}

}  // namespace

CLoadedNTFSRecord::CLoadedNTFSRecord(std::unique_ptr<BYTE[]> buffer, std::unique_ptr<CNTFSFileRecordSet> set)
    : m_pBuffer(std::move(buffer)), m_pSet(std::move(set)) {}

// The set must go while the buffer still exists. Reverse member order would do the same; the
// explicit reset holds even if the members are rearranged.
CLoadedNTFSRecord::~CLoadedNTFSRecord() { m_pSet.reset(); }

std::unique_ptr<CLoadedNTFSRecord> LoadFileRecordSet(CFileNode* node, IStorageDevice* device) {
  CNTFSFileProperties* props = NTFSPropertiesOf(node);
  if (!props || !device) return nullptr;
  auto buffer = std::make_unique<BYTE[]>(kNTFSMaxRecordBytes);
  std::memset(buffer.get(), 0, kNTFSMaxRecordBytes);
  const uint64_t sector = props->GetFileRecordSector();
  const uint64_t total = device->GetSectorCount();
  if (sector >= total) return nullptr;
  // Near the device end only the sectors that remain are asked for, such as 3 when total - sector
  // is 3. The test above keeps this subtraction from wrapping.
  const uint64_t sectors = std::min<uint64_t>(kNTFSMaxRecordBytes / kSectorSize, total - sector);
  // Only the first two sectors must read: the record's size decides how much it needs.
  if (!device->ReadSectors(buffer.get(), sector, sectors) && !device->ReadSectors(buffer.get(), sector, 2))
    return nullptr;
  const int length = std::min<int>(RecordLength(buffer.get()), static_cast<int>(sectors * kSectorSize));
  // The properties keep the record's place, not its number: the record's own number field
  // tells which extension records are its. A record without the field (a volume too old
  // to store it) takes every extension record its list names.
  const uint64_t number = HasRecordNumberField(buffer.get()) ? GetRecordNumberField(buffer.get()) : kNTFSNoRecord;
  auto set = std::make_unique<CNTFSFileRecordSet>(buffer.get(), length, sector, device, props->GetExtensionRecords(),
                                                  number);
  if (!set->IsValid()) return nullptr;
  // Moving the unique_ptr hands over the buffer without moving its bytes, so the pointer the set
  // was built with stays valid.
  return std::make_unique<CLoadedNTFSRecord>(std::move(buffer), std::move(set));
}

const BYTE* FindUnnamedDataAttribute(CNTFSFileRecordSet& set) {
  // The index runs over named streams too: with two named ones first, the third call returns the
  // unnamed value. A null result ends the loop through the same return.
  for (int i = 0;; ++i) {
    const BYTE* attr = set.FindAttribute(kNTFSAttrData, i, nullptr, nullptr);
    if (!attr || !IsAttributeNamed(attr)) return attr;
  }
}

bool CopyResidentValue(const BYTE* attr, BYTE* buffer, uint32_t bufferSize, uint64_t* outLength) {
  // Offset and length come from disk, so the value must be shown to lie inside the attribute
  // before either is used. On failure outLength stays untouched; an empty value succeeds without a
  // copy.
  if (!attr || !IsAttributeResident(attr) || !IsResidentValueInside(attr)) return false;
  const uint32_t length = GetResidentValueLength(attr);
  if (length > bufferSize) return false;
  if (length) std::memcpy(buffer, attr + GetResidentValueOffset(attr), length);
  if (outLength) *outLength = length;
  return true;
}

bool ReadAttributeValue(const BYTE* attr, uint64_t* outLength, BYTE* buffer, uint32_t bufferSize,
                        uint64_t volumeStart, uint32_t sectorsPerCluster, IStorageDevice* device) {
  if (!attr) return false;
  if (IsAttributeResident(attr)) return CopyResidentValue(attr, buffer, bufferSize, outLength);
  if (!device || sectorsPerCluster == 0) return false;
  // The smaller size wins, so a damaged initialized size cannot reach past the data. With 5000
  // initialized of 8192 bytes, 5000 are read and reported.
  const uint64_t need = std::min(GetInitializedSize(attr), GetDataSize(attr));
  if (need > bufferSize) return false;
  CNoneResidentNTFSDataRunList runs;
  const BYTE* pairs = GetMappingPairs(attr);
  // Without mapping pairs the list stays empty, and only a value with nothing to read succeeds.
  if (pairs) runs.DecodeDataRuns(pairs, GetMappingPairsLength(attr));
  const uint64_t total = device->GetSectorCount();
  std::vector<BYTE> piece(kPieceSectors * kSectorSize);
  uint64_t done = 0;
  for (DataRun* run = runs.GetFirstRun(); run && done < need; run = runs.GetNextRun()) {
    // A run of 40 clusters of 8 sectors is 320 sectors, read as 128, 128 and 64. `take` trims the
    // last piece to the bytes still needed, which keeps every copy within the buffer size tested
    // above.
    for (uint64_t off = 0; off < run->length * sectorsPerCluster && done < need; off += kPieceSectors) {
      const uint64_t count = std::min(kPieceSectors, run->length * sectorsPerCluster - off);
      const size_t take = static_cast<size_t>(std::min<uint64_t>(count * kSectorSize, need - done));
      // A negative start marks a sparse run: it has no place on the device but still fills its
      // share of the value.
      if (run->start < 0) {
        std::memset(buffer + done, 0, take);
      } else {
        const uint64_t first = volumeStart + static_cast<uint64_t>(run->start) * sectorsPerCluster + off;
        // Comparing `count` with what is left after `first` avoids a sum that could overflow.
        if (first >= total || count > total - first) return false;
        if (!device->ReadSectors(piece.data(), first, count)) return false;
        std::memcpy(buffer + done, piece.data(), take);
      }
      done += take;
    }
  }
  // The runs ended early. The buffer then holds only a part, and outLength is left as it was.
  if (done < need) return false;
  if (outLength) *outLength = need;
  return true;
}

BOOL ReadNTFSResidentFileData(CFileNode* node, IStorageDevice* device, uint64_t* outLength, BYTE* buffer,
                              uint32_t bufferSize) {
  auto loaded = LoadFileRecordSet(node, device);
  if (!loaded) return FALSE;
  const BYTE* attr = FindUnnamedDataAttribute(loaded->Set());
  // A non-resident value is refused, not read through its runs; the caller sees the same FALSE as
  // for a record that does not load.
  if (!attr || !IsAttributeResident(attr)) return FALSE;
  return CopyResidentValue(attr, buffer, bufferSize, outLength) ? TRUE : FALSE;
}

BOOL ReadNTFSLoggedUtilityStream(CFileNode* node, IStorageDevice* device, uint64_t* outLength, BYTE* buffer,
                                 uint32_t bufferSize) {
  auto loaded = LoadFileRecordSet(node, device);
  if (!loaded) return FALSE;
  const BYTE* attr = loaded->Set().FindAttribute(kNTFSAttrLoggedUtilityStream, 0, nullptr, nullptr);
  if (!attr) return FALSE;
  uint64_t base = 0;
  int spc = 0;
  // The geometry is needed for a non-resident stream but demanded for a resident one as well, so a
  // node without it fails either way.
  if (!node->GetClusterGeometry(&base, &spc) || spc <= 0 || spc > static_cast<int>(kMaxSectorsPerCluster)) return FALSE;
  uint64_t length = 0;
  if (!ReadAttributeValue(attr, &length, buffer, bufferSize, base, spc, device)) return FALSE;
  // The stored length is compared with the full data size, not with the bytes read: with 700 bytes
  // of data and 600 initialized, the stream must begin with 700 while outLength gets 600. Fewer
  // than 8 bytes cannot hold the length field.
  const uint64_t expected = IsAttributeResident(attr) ? GetResidentValueLength(attr) : GetDataSize(attr);
  if (length < 8 || platform::LoadLE64(buffer) != expected) return FALSE;
  if (outLength) *outLength = length;
  return TRUE;
}

uint64_t GetNTFSFileInitializedSize(CFileNode* node, IStorageDevice* device, uint64_t size) {
  // A size the properties already know saves reading the record again.
  if (const CNTFSFileProperties* props = NTFSPropertiesOf(node))
    if (const std::optional<uint64_t> known = props->GetKnownInitializedSize(size)) return *known;
  auto loaded = LoadFileRecordSet(node, device);
  return loaded ? GetNTFSInitializedSize(loaded->Set(), size) : size;
}

// --- cluster marking ---

void MarkClusterUsed(int64_t cluster, std::vector<bool>& bits) {
  if (cluster >= 0 && static_cast<uint64_t>(cluster) < bits.size()) bits[static_cast<size_t>(cluster)] = true;
}

void MarkFileRecordClustersUsed(uint64_t recordSector, uint64_t volumeStart, uint32_t sectorsPerCluster,
                                std::vector<bool>& bits) {
  // A record before the volume lies in none of its clusters; both sectors may be as
  // large as a damaged saved state makes them.
  if (sectorsPerCluster == 0 || recordSector < volumeStart) return;
  // With the volume at sector 2048 and 8 sectors per cluster, a record at sector 2066 lies in
  // cluster 18 / 8 = 2.
  const uint64_t c = (recordSector - volumeStart) / sectorsPerCluster;
  if (c >= bits.size()) return;
  bits[c] = true;
  if (sectorsPerCluster == 1 && c + 1 < bits.size()) bits[c + 1] = true;
}

void MarkDataRunClustersUsed(IDataRunList* runs, uint64_t fileSize, uint64_t volumeStart, uint32_t sectorsPerCluster,
                             std::vector<bool>& bits) {
  if (!runs || sectorsPerCluster == 0) return;
  // For a resident list the first run's start is the sector of the record, not a cluster number,
  // so it must not reach the loop below.
  if (runs->GetResidentDataOffset() != 0) {
    if (DataRun* first = runs->GetFirstRun())
      MarkFileRecordClustersUsed(static_cast<uint64_t>(first->start), volumeStart, sectorsPerCluster, bits);
    return;
  }
  const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * kSectorSize;
  uint64_t bytes = 0;
  for (DataRun* run = runs->GetFirstRun(); run; run = runs->GetNextRun()) {
    // Never more clusters than the volume has: a damaged length must not spin for ages.
    const uint64_t length = std::min<uint64_t>(run->length, bits.size() + 1);
    for (uint64_t i = 0; i < length; ++i) {
      // Sparse clusters count towards the size although they set no bit. A file of 10000 bytes in
      // 4096-byte clusters stops after three; an empty file marks none.
      if (bytes >= fileSize) return;
      if (run->start >= 0) MarkClusterUsed(run->start + static_cast<int64_t>(i), bits);
      bytes += clusterBytes;
    }
  }
}

void CClusterUseMarker::MarkNode(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  if (!p) return;
  // The created list is owned here and freed after marking. Folders are marked as well, unlike in
  // the readers, since their runs and records occupy clusters too.
  if (std::unique_ptr<IDataRunList> runs{p->CreateDataRunList()})
    MarkDataRunClustersUsed(runs.get(), p->GetSize(), m_u64VolumeStart, m_bySectorsPerCluster, m_Bits);
  if (p->GetPropertiesKind() == kPropertiesNTFS)
    MarkFileRecordClustersUsed(static_cast<CNTFSFileProperties*>(p)->GetFileRecordSector(), m_u64VolumeStart,
                               m_bySectorsPerCluster, m_Bits);
}

void MarkTreeClusters(CFileNode* root, CClusterUseMarker& marker) {
  // A queue instead of recursion keeps a very deep tree from exhausting the stack. Only children
  // are queued, so siblings of the root stay out.
  std::deque<CFileNode*> queue;
  if (root) queue.push_back(root);
  while (!queue.empty()) {
    CFileNode* node = queue.front();
    queue.pop_front();
    marker.MarkNode(node);
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
  }
}

CClusterUseBitMap* NTFSClusterUseBitmapBuilder::BuildNTFSClusterUseBitmap(CFileNode* root, std::vector<bool>& bits,
                                                                         uint64_t clusterCount) {
  if (!root) return nullptr;
  uint64_t base = 0;
  int spc = 0;
  if (!root->GetClusterGeometry(&base, &spc) || spc <= 0 || spc > static_cast<int>(kMaxSectorsPerCluster)) return nullptr;
  ClusterUseBitMapInfo info;
  info.pBits = &bits;
  info.u64FirstSector = base;
  info.dwSectorsPerBit = static_cast<uint32_t>(spc);
  info.u64BitCount = clusterCount;
  auto* bitmap = new CClusterUseBitMap(info);
  CClusterUseMarker marker(bits, base, spc);
  // The marks go straight into the caller's vector. Its size, not `clusterCount`, decides which
  // clusters can be marked.
  MarkTreeClusters(root, marker);
  return bitmap;
}
