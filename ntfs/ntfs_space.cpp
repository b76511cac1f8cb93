#include "ntfs/ntfs_space.h"

#include <algorithm>

#include "devices/storage_device.h"
#include "filetree/packed_data_runs.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_file_properties.h"
#include "ntfs/ntfs_record_infos.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_tree_builder.h"

namespace {

constexpr uint64_t kBitmapRecord = 6;
constexpr uint64_t kPieceSectors = 128;  // 64 KiB of bitmap: half a million clusters
constexpr int kMaxRecordBytes = 8192;

bool IsDeleted(CNTFSFileProperties& p) { return (p.GetFileState() & kFileStateDeleted) != 0; }

// A reason that says only that parts were left empty: the space of another file written
// in the rest says more.
bool GivesWay(MetadataDamage d) {
  return d == MetadataDamage::kNone || d == MetadataDamage::kOutsideVolume || d == MetadataDamage::kMapDamaged ||
         d == MetadataDamage::kMapGap;
}

void Mark(CNTFSFileProperties& p, MetadataDamage reason) {
  if (GivesWay(p.GetMetadataDamage())) p.SetMetadataDamage(reason);
}

// The clusters the file's runs name, merged, as claims of `owner`; nothing for a folder,
// resident data or holes.
void AppendClaims(CNTFSFileProperties& p, uint32_t owner, std::vector<NTFSClusterClaim>& out) {
  if (p.GetAttributes() & kFileAttributeDirectory) return;
  const CPackedDataRunList* packed = p.GetPackedRuns();
  if (!packed || !packed->HasBytes() || packed->GetResidentDataOffset() != 0) return;
  const std::vector<BYTE> bytes = packed->GetBytes();
  NTFSRunList runs;
  DecodeNTFSDataRuns(bytes.data(), static_cast<int>(bytes.size()), runs);
  const size_t from = out.size();
  for (const NTFSRun& r : runs) {
    if (r.lcn < 0 || r.length == 0) continue;
    const auto first = static_cast<uint64_t>(r.lcn);
    const uint64_t end = r.length > UINT64_MAX - first ? UINT64_MAX : first + r.length;
    out.push_back({first, end, owner});
  }
  // A file's own runs that overlap are damage of its own map, not another's claim.
  std::sort(out.begin() + static_cast<ptrdiff_t>(from), out.end(),
            [](const NTFSClusterClaim& a, const NTFSClusterClaim& b) { return a.first < b.first; });
  size_t kept = from;
  for (size_t i = from; i < out.size(); ++i) {
    if (kept > from && out[i].first <= out[kept - 1].end) {
      out[kept - 1].end = std::max(out[kept - 1].end, out[i].end);
    } else {
      out[kept++] = out[i];
    }
  }
  out.resize(kept);
}

bool ByFirst(const NTFSClusterClaim& a, const NTFSClusterClaim& b) {
  return a.first < b.first || (a.first == b.first && a.end < b.end);
}

}  // namespace

// --- $Bitmap ---

CNTFSVolumeBitmap::CNTFSVolumeBitmap(const NTFSMFTFileInfo& mft, uint64_t volumeStart, uint32_t sectorsPerCluster,
                                     IStorageDevice* device)
    : m_pDevice(device), m_u64VolumeStart(volumeStart), m_dwSectorsPerCluster(sectorsPerCluster) {
  const uint32_t spr = mft.GetSectorsPerFileRecord();
  if (!device || sectorsPerCluster == 0 || spr == 0 || spr * kSectorSize > kMaxRecordBytes) return;
  const uint64_t sector = MFTRecordNumberToSector(kBitmapRecord, sectorsPerCluster, volumeStart, mft.GetRuns(), spr);
  if (sector == kNTFSUnknownSector) return;
  std::vector<BYTE> record(size_t{spr} * kSectorSize, 0);
  if (!ReadSectorsOrZero(device, record.data(), sector, spr)) return;
  CNTFSFileRecord view(record.data(), static_cast<int>(record.size()), false);
  // Only a sound, live $Bitmap is believed: a torn one could say anything of anyone.
  if (!view.IsValid() || view.GetFixupSectors().wFailed != 0 || !view.IsInUse() || !IsBitmapFileRecord(view)) return;
  uint64_t dataSize = 0;
  if (!CollectDataRuns(view, m_Runs, true, &dataSize) || m_Runs.empty()) return;
  SortNTFSRunsByVcn(m_Runs);
  m_u64Bytes = dataSize;
  m_bKnown = dataSize != 0;
}

bool CNTFSVolumeBitmap::LoadPiece(uint64_t offset) {
  const uint64_t pieceBytes = kPieceSectors * kSectorSize;
  const uint64_t start = offset / pieceBytes * pieceBytes;
  if (start == m_u64PieceOffset) return m_bPieceSound;
  m_u64PieceOffset = start;
  m_bPieceSound = false;
  m_piece.assign(pieceBytes, 0);
  const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
  // Sector by sector of the piece through the runs, a run's stretch in one read; a sector
  // in a hole of the runs or one that could not be read leaves the piece unsound.
  for (uint64_t done = 0; done < kPieceSectors;) {
    const uint64_t byte = start + done * kSectorSize;
    if (byte >= m_u64Bytes) break;
    const uint64_t vcn = byte / clusterBytes;
    const uint64_t lcn = NTFSRunVcnToLcn(m_Runs, vcn);
    if (lcn == kNTFSNoCluster) return false;
    // The run's clusters from this one on, to bound the read.
    uint64_t left = 0;
    for (const NTFSRun& r : m_Runs)
      if (r.lcn >= 0 && r.vcn <= vcn && vcn - r.vcn < r.length) left = r.length - (vcn - r.vcn);
    const uint64_t inCluster = (byte % clusterBytes) / kSectorSize;
    const uint64_t sectors = std::min(kPieceSectors - done, left * m_dwSectorsPerCluster - inCluster);
    if (sectors == 0 || lcn > (UINT64_MAX - m_u64VolumeStart) / m_dwSectorsPerCluster) return false;
    const uint64_t at = m_u64VolumeStart + lcn * m_dwSectorsPerCluster + inCluster;
    if (!ReadSectorsOrZero(m_pDevice, m_piece.data() + done * kSectorSize, at, sectors)) return false;
    done += sectors;
  }
  m_bPieceSound = true;
  return true;
}

bool CNTFSVolumeBitmap::AnyUsed(uint64_t first, uint64_t count) {
  if (!m_bKnown || count == 0) return false;
  const uint64_t bits = m_u64Bytes > UINT64_MAX / 8 ? UINT64_MAX : m_u64Bytes * 8;
  if (first >= bits) return false;
  const uint64_t end = std::min(bits, count > UINT64_MAX - first ? UINT64_MAX : first + count);
  const uint64_t pieceBytes = kPieceSectors * kSectorSize;
  for (uint64_t c = first; c < end;) {
    const uint64_t byte = c / 8;
    if (!LoadPiece(byte)) {
      c = (byte / pieceBytes + 1) * pieceBytes * 8;  // cannot tell there: the next piece
      continue;
    }
    const BYTE value = m_piece[byte - m_u64PieceOffset];
    // Whole bytes at once where the range covers them.
    if (c % 8 == 0 && end - c >= 8) {
      if (value != 0) return true;
      c += 8;
      continue;
    }
    if (value & (1u << (c % 8))) return true;
    ++c;
  }
  return false;
}

// --- the claims ---

std::vector<bool> FindSharedClaims(std::vector<NTFSClusterClaim>& live) {
  std::sort(live.begin(), live.end(), ByFirst);
  // The stretches that two claims cover: each claim against the furthest end of those
  // before it. Every cluster there has two owners, since an owner's claims never overlap.
  std::vector<NTFSClusterClaim> doubled;
  uint64_t furthest = 0;
  bool any = false;
  for (const NTFSClusterClaim& c : live) {
    if (any && c.first < furthest) {
      const uint64_t end = std::min(c.end, furthest);
      if (!doubled.empty() && c.first <= doubled.back().end) doubled.back().end = std::max(doubled.back().end, end);
      else doubled.push_back({c.first, end, 0});
    }
    furthest = any ? std::max(furthest, c.end) : c.end;
    any = true;
  }
  std::vector<bool> shared(live.size(), false);
  if (doubled.empty()) return shared;
  for (size_t i = 0; i < live.size(); ++i) {
    // The first doubled stretch that ends after the claim starts.
    auto it = std::upper_bound(doubled.begin(), doubled.end(), live[i].first,
                               [](uint64_t v, const NTFSClusterClaim& d) { return v < d.end; });
    shared[i] = it != doubled.end() && it->first < live[i].end;
  }
  return shared;
}

void MarkSpaceOfOthers(const std::vector<CNTFSFileProperties*>& files, CNTFSVolumeBitmap* bitmap) {
  std::vector<NTFSClusterClaim> live, gone;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i]) AppendClaims(*files[i], static_cast<uint32_t>(i), IsDeleted(*files[i]) ? gone : live);

  const std::vector<bool> shared = FindSharedClaims(live);
  for (size_t i = 0; i < live.size(); ++i)
    if (shared[i]) Mark(*files[live[i].owner], MetadataDamage::kSharedSpace);
  if (gone.empty()) return;

  // What live files hold, as sorted stretches that do not overlap.
  std::vector<NTFSClusterClaim> held;
  for (const NTFSClusterClaim& c : live) {  // sorted by FindSharedClaims
    if (!held.empty() && c.first <= held.back().end) held.back().end = std::max(held.back().end, c.end);
    else held.push_back(c);
  }
  std::sort(gone.begin(), gone.end(), ByFirst);  // rising order reads each bitmap piece once
  std::vector<bool> reused(files.size(), false);
  for (const NTFSClusterClaim& c : gone) {
    if (reused[c.owner]) continue;
    auto it = std::upper_bound(held.begin(), held.end(), c.first,
                               [](uint64_t v, const NTFSClusterClaim& h) { return v < h.end; });
    if ((it != held.end() && it->first < c.end) || (bitmap && bitmap->AnyUsed(c.first, c.end - c.first)))
      reused[c.owner] = true;
  }
  for (size_t i = 0; i < files.size(); ++i)
    if (reused[i]) Mark(*files[i], MetadataDamage::kSpaceReused);
}

void MarkGroupSpaceOfOthers(NTFSMFTRecordGroup& group, uint64_t volumeStart, uint32_t sectorsPerCluster,
                            IStorageDevice* device, bool readBitmap) {
  std::vector<CNTFSFileProperties*> files;
  files.reserve(group.infos.size());
  for (NTFSFileRecordInfo& info : group.infos)
    if (info.GetProperties()) files.push_back(info.GetProperties());
  if (files.empty()) return;
  if (readBitmap && group.pMFT) {
    CNTFSVolumeBitmap bitmap(*group.pMFT, volumeStart, sectorsPerCluster, device);
    MarkSpaceOfOthers(files, bitmap.IsKnown() ? &bitmap : nullptr);
  } else {
    MarkSpaceOfOthers(files, nullptr);
  }
}
