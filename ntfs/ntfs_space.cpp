#include "ntfs/ntfs_space.h"

#include <algorithm>
#include <map>
#include <memory>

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
                                     IStorageDevice* device, uint64_t volumeClusters)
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
  // A deleted file's runs are walked up to these bits: what a damaged record claims must
  // not make the walk step through clusters the volume and its device do not have.
  uint64_t bits = dataSize > UINT64_MAX / 8 ? UINT64_MAX : dataSize * 8;
  if (volumeClusters != 0) bits = std::min(bits, volumeClusters);
  const uint64_t deviceSectors = device->GetSectorCount();
  bits = std::min(bits, deviceSectors > volumeStart ? (deviceSectors - volumeStart) / sectorsPerCluster : 0);
  m_u64Bits = bits;
  m_bKnown = bits != 0;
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
    // The run that holds the cluster, and how far it goes from there: a hole, like no
    // run, cannot be read.
    const auto run = std::find_if(m_Runs.begin(), m_Runs.end(),
                                  [vcn](const NTFSRun& r) { return r.vcn <= vcn && vcn - r.vcn < r.length; });
    if (run == m_Runs.end() || run->lcn < 0) return false;
    const uint64_t lcn = static_cast<uint64_t>(run->lcn) + (vcn - run->vcn);
    const uint64_t left = run->length - (vcn - run->vcn);  // at least this cluster
    const uint64_t inCluster = (byte % clusterBytes) / kSectorSize;  // below the cluster's sectors
    const uint64_t runSectors = left > UINT64_MAX / m_dwSectorsPerCluster ? UINT64_MAX : left * m_dwSectorsPerCluster;
    const uint64_t sectors = std::min(kPieceSectors - done, runSectors - inCluster);
    if (lcn > (UINT64_MAX - m_u64VolumeStart) / m_dwSectorsPerCluster) return false;
    const uint64_t at = m_u64VolumeStart + lcn * m_dwSectorsPerCluster + inCluster;
    if (!ReadSectorsOrZero(m_pDevice, m_piece.data() + done * kSectorSize, at, sectors)) return false;
    done += sectors;
  }
  m_bPieceSound = true;
  return true;
}

bool CNTFSVolumeBitmap::AnyUsed(uint64_t first, uint64_t count) {
  if (!m_bKnown || count == 0) return false;
  const uint64_t bits = m_u64Bits;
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

namespace {

// What live files hold, as sorted stretches that do not overlap; `live` sorted by first.
std::vector<NTFSClusterClaim> HeldStretches(const std::vector<NTFSClusterClaim>& live) {
  std::vector<NTFSClusterClaim> held;
  for (const NTFSClusterClaim& c : live) {
    if (!held.empty() && c.first <= held.back().end) held.back().end = std::max(held.back().end, c.end);
    else held.push_back(c);
  }
  return held;
}

// Marks kSpaceReused the owners (indexes into `files`) of claims on what `held` covers or
// `bitmap` (may be null) marks used.
void MarkClaimsOnTakenSpace(std::vector<NTFSClusterClaim>& claims, const std::vector<NTFSClusterClaim>& held,
                            CNTFSVolumeBitmap* bitmap, const std::vector<CNTFSFileProperties*>& files) {
  std::sort(claims.begin(), claims.end(), ByFirst);  // rising order reads each bitmap piece once
  std::vector<bool> reused(files.size(), false);
  for (const NTFSClusterClaim& c : claims) {
    if (reused[c.owner]) continue;
    auto it = std::upper_bound(held.begin(), held.end(), c.first,
                               [](uint64_t v, const NTFSClusterClaim& h) { return v < h.end; });
    if ((it != held.end() && it->first < c.end) || (bitmap && bitmap->AnyUsed(c.first, c.end - c.first)))
      reused[c.owner] = true;
  }
  for (size_t i = 0; i < files.size(); ++i)
    if (reused[i]) Mark(*files[i], MetadataDamage::kSpaceReused);
}

std::vector<CNTFSFileProperties*> FilesOf(NTFSMFTRecordGroup& group) {
  std::vector<CNTFSFileProperties*> files;
  files.reserve(group.infos.size());
  for (NTFSFileRecordInfo& info : group.infos)
    if (info.GetProperties()) files.push_back(info.GetProperties());
  return files;
}

}  // namespace

void MarkSpaceOfOthers(const std::vector<CNTFSFileProperties*>& files, CNTFSVolumeBitmap* bitmap) {
  std::vector<NTFSClusterClaim> live, gone;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i]) AppendClaims(*files[i], static_cast<uint32_t>(i), IsDeleted(*files[i]) ? gone : live);

  const std::vector<bool> shared = FindSharedClaims(live);
  for (size_t i = 0; i < live.size(); ++i)
    if (shared[i]) Mark(*files[live[i].owner], MetadataDamage::kSharedSpace);
  if (gone.empty()) return;
  MarkClaimsOnTakenSpace(gone, HeldStretches(live), bitmap, files);  // `live` sorted by FindSharedClaims
}

void MarkLooseSpaceOfOthers(const std::vector<CNTFSFileProperties*>& loose,
                            const std::vector<CNTFSFileProperties*>& volumeFiles, CNTFSVolumeBitmap* bitmap) {
  std::vector<NTFSClusterClaim> live, claims;
  for (size_t i = 0; i < volumeFiles.size(); ++i)
    if (volumeFiles[i] && !IsDeleted(*volumeFiles[i])) AppendClaims(*volumeFiles[i], static_cast<uint32_t>(i), live);
  for (size_t i = 0; i < loose.size(); ++i)
    if (loose[i]) AppendClaims(*loose[i], static_cast<uint32_t>(i), claims);
  if (claims.empty()) return;
  std::sort(live.begin(), live.end(), ByFirst);
  MarkClaimsOnTakenSpace(claims, HeldStretches(live), bitmap, loose);
}

void MarkGroupSpaceOfOthers(NTFSMFTRecordGroup& group, uint64_t volumeStart, uint32_t sectorsPerCluster,
                            IStorageDevice* device, bool readBitmap, uint64_t volumeClusters) {
  const std::vector<CNTFSFileProperties*> files = FilesOf(group);
  if (files.empty()) return;
  if (readBitmap && group.pMFT) {
    CNTFSVolumeBitmap bitmap(*group.pMFT, volumeStart, sectorsPerCluster, device, volumeClusters);
    MarkSpaceOfOthers(files, bitmap.IsKnown() ? &bitmap : nullptr);
  } else {
    MarkSpaceOfOthers(files, nullptr);
  }
}

void MarkLooseSpaceOfOthers(std::deque<NTFSFileRecordInfo>& loose, NTFSMFTRecordGroup& group, uint64_t volumeStart,
                            uint32_t sectorsPerCluster, IStorageDevice* device, uint64_t volumeClusters) {
  std::vector<CNTFSFileProperties*> files;
  for (NTFSFileRecordInfo& info : loose)
    if (info.GetProperties()) files.push_back(info.GetProperties());
  if (files.empty()) return;
  std::unique_ptr<CNTFSVolumeBitmap> bitmap;
  if (group.pMFT)
    bitmap = std::make_unique<CNTFSVolumeBitmap>(*group.pMFT, volumeStart, sectorsPerCluster, device, volumeClusters);
  MarkLooseSpaceOfOthers(files, FilesOf(group), bitmap && bitmap->IsKnown() ? bitmap.get() : nullptr);
}

void MarkSpaceOfNewerVolume(const std::vector<CNTFSFileProperties*>& files, uint64_t volumeStart,
                            uint32_t sectorsPerCluster, CNTFSVolumeBitmap& newer, uint64_t newerStart,
                            uint32_t newerSectorsPerCluster) {
  if (sectorsPerCluster == 0 || newerSectorsPerCluster == 0) return;
  std::vector<NTFSClusterClaim> claims;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i]) AppendClaims(*files[i], static_cast<uint32_t>(i), claims);
  // In the newer volume's clusters: the sectors each claim covers, rounded out to them.
  auto sector = [&](uint64_t cluster) {
    return cluster > (UINT64_MAX - volumeStart) / sectorsPerCluster ? UINT64_MAX
                                                                     : volumeStart + cluster * sectorsPerCluster;
  };
  for (NTFSClusterClaim& c : claims) {
    const uint64_t from = std::max(sector(c.first), newerStart), to = sector(c.end);
    if (to <= from) {
      c.end = c.first;
      continue;
    }
    c.first = (from - newerStart) / newerSectorsPerCluster;
    c.end = (to - newerStart) / newerSectorsPerCluster + ((to - newerStart) % newerSectorsPerCluster != 0);
  }
  std::erase_if(claims, [](const NTFSClusterClaim& c) { return c.end <= c.first; });
  MarkClaimsOnTakenSpace(claims, {}, &newer, files);
}

uint64_t NTFSFormatSurelyOver(uint64_t formattedAt) {
  constexpr uint64_t kTicksPerSecond = 10'000'000;  // NTFS times count 100 ns
  const uint64_t slack = formattedAt % kTicksPerSecond == 0 ? kTicksPerSecond : 1;
  return formattedAt > UINT64_MAX - slack ? UINT64_MAX : formattedAt + slack;
}

namespace {

// Stretches of clusters that do not overlap, by first cluster.
class ClusterStretches {
 public:
  bool Overlaps(uint64_t first, uint64_t end) const {
    // Of stretches that start before `end`, the last: the earlier ones end before it starts.
    auto it = m_stretches.lower_bound(end);
    if (it == m_stretches.begin()) return false;
    --it;
    return it->second > first;
  }
  void Add(uint64_t first, uint64_t end) {
    auto it = m_stretches.upper_bound(first);
    if (it != m_stretches.begin() && std::prev(it)->second >= first) {
      --it;
      first = it->first;
      end = std::max(end, it->second);
    }
    while (it != m_stretches.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = m_stretches.erase(it);
    }
    m_stretches.emplace(first, end);
  }

 private:
  std::map<uint64_t, uint64_t> m_stretches;
};

}  // namespace

void MarkSpaceWrittenLater(const std::vector<NTFSDatedFile>& files, const std::vector<NTFSDatedClaim>& others) {
  struct Step {
    uint64_t at;
    bool ask;
    NTFSClusterClaim claim;
  };
  std::vector<Step> steps;
  std::vector<NTFSClusterClaim> claims;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i].properties || files[i].writtenAt == 0) continue;
    claims.clear();
    AppendClaims(*files[i].properties, static_cast<uint32_t>(i), claims);
    for (const NTFSClusterClaim& c : claims) {
      if (files[i].judged) steps.push_back({files[i].writtenAt, true, c});
      steps.push_back({files[i].writtenAt, false, c});
    }
  }
  for (const NTFSDatedClaim& c : others)
    if (c.writtenAt != 0 && c.first < c.end) steps.push_back({c.writtenAt, false, {c.first, c.end, 0}});
  // Latest first, each file asked against what the files written after it claim; of one
  // time the questions first, so that no file is taken for later than one of its own time.
  std::sort(steps.begin(), steps.end(),
            [](const Step& a, const Step& b) { return a.at != b.at ? a.at > b.at : a.ask > b.ask; });
  std::vector<bool> reused(files.size(), false);
  ClusterStretches later;
  for (const Step& s : steps) {
    if (!s.ask) later.Add(s.claim.first, s.claim.end);
    else if (!reused[s.claim.owner] && later.Overlaps(s.claim.first, s.claim.end)) reused[s.claim.owner] = true;
  }
  for (size_t i = 0; i < files.size(); ++i)
    if (reused[i]) Mark(*files[i].properties, MetadataDamage::kSpaceReused);
}
