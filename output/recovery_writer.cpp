#include "output/recovery_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "devices/storage_device.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ext2/ext2_file_properties.h"
#include "ext2/ext2_inode.h"
#include "ext2/ext2_journal.h"
#include "fat/fat_dir_entry.h"
#include "ntfs/ntfs_content.h"
#include "output/efs_stream.h"
#include "output/ntfs_compressed.h"
#include "partitions/dynamic_volume_devices.h"
#include "platform/log.h"
#include "platform/worker.h"

namespace {

constexpr uint64_t kPieceSectors = 128;
constexpr size_t kPieceBytes = kPieceSectors * kSectorSize;
constexpr uint32_t kEfsBufferSize = 65536;
constexpr int kMaxCompressedSpc = 8;
constexpr size_t kMaxNameBytes = 240;  // room left for a "_NNN" suffix below NAME_MAX
constexpr size_t kMaxKeptExtension = 16;
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

int OpenNew(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Wall-clock seconds of the running system's zone as a Unix time; false when the C library
// cannot tell.
bool LocalToUnix(int64_t seconds, int64_t* utcOut) {
  const time_t wall = static_cast<time_t>(seconds);
  tm parts{};
  if (!gmtime_r(&wall, &parts)) return false;
  parts.tm_isdst = -1;
  const time_t utc = mktime(&parts);
  if (utc == static_cast<time_t>(-1)) return false;
  *utcOut = utc;
  return true;
}

// Every new writer empties the threads' caches below: a zone changed since is seen.
std::atomic<uint64_t> g_zoneGeneration{0};

// The same, with the C library asked once per quarter hour of times met rather than twice
// per file, each time reading the zone's file anew: a volume's files fall into few quarter
// hours. A quarter hour whose two ends differ in offset (a change of clocks) is converted
// second by second as above.
bool CachedLocalToUnix(int64_t seconds, int64_t* utcOut) {
  constexpr int64_t kSpan = 15 * 60;
  struct Bucket {
    int64_t index = std::numeric_limits<int64_t>::min();
    int64_t offset = 0;
    bool uniform = false;
  };
  thread_local std::array<Bucket, 64> buckets;
  thread_local uint64_t filledFor = std::numeric_limits<uint64_t>::max();
  if (const uint64_t now = g_zoneGeneration.load(std::memory_order_relaxed); now != filledFor) {
    buckets.fill(Bucket{});
    filledFor = now;
  }
  const int64_t index = seconds / kSpan - (seconds % kSpan < 0 ? 1 : 0);
  Bucket& bucket = buckets[static_cast<uint64_t>(index) % buckets.size()];
  if (bucket.index != index) {
    int64_t first = 0, last = 0;
    bucket.index = index;
    bucket.uniform = LocalToUnix(index * kSpan, &first) && LocalToUnix(index * kSpan + kSpan - 1, &last) &&
                     last - first == kSpan - 1;
    bucket.offset = first - index * kSpan;
  }
  if (!bucket.uniform || seconds + bucket.offset == -1) return LocalToUnix(seconds, utcOut);
  *utcOut = seconds + bucket.offset;
  return true;
}

// A FILETIME as a Unix time. FAT and Ext2 keep the wall-clock time of the writing
// machine: that time is read as local time here.
bool FileTimeToTimespec(const FILETIME& ft, bool local, timespec* out) {
  const uint64_t v = platform::FileTimeToU64(ft);
  if (v == 0) return false;  // unknown
  int64_t seconds = static_cast<int64_t>(v / 10000000) - static_cast<int64_t>(kFileTimeUnixEpoch / 10000000);
  if (local && !CachedLocalToUnix(seconds, &seconds)) return false;
  out->tv_sec = static_cast<time_t>(seconds);
  out->tv_nsec = static_cast<long>((v % 10000000) * 100);
  return true;
}

// Serialises file jobs on one node across threads (a preview, a thumbnail and a
// recover may ask for the same node at once). A node's mutex lives only while a job
// holds or waits for it, so the table stays as small as the number of running jobs.
class NodeJobLock {
 public:
  explicit NodeJobLock(const CFileNode* node) : m_pNode(node) {
    {
      std::lock_guard<std::mutex> lock(Guard());
      Entry& e = Table()[node];
      ++e.users;
      m_pEntry = &e;
    }
    m_pEntry->mutex.lock();
  }
  ~NodeJobLock() {
    m_pEntry->mutex.unlock();
    std::lock_guard<std::mutex> lock(Guard());
    if (--m_pEntry->users == 0) Table().erase(m_pNode);
  }
  NodeJobLock(const NodeJobLock&) = delete;
  NodeJobLock& operator=(const NodeJobLock&) = delete;

  // How many nodes have a mutex now.
  static size_t Count() {
    std::lock_guard<std::mutex> lock(Guard());
    return Table().size();
  }

 private:
  struct Entry {
    std::mutex mutex;
    unsigned users = 0;
  };
  static std::mutex& Guard() {
    static std::mutex guard;
    return guard;
  }
  // Map nodes never move, so an entry's address holds while it has users.
  static std::map<const CFileNode*, Entry>& Table() {
    static std::map<const CFileNode*, Entry> table;
    return table;
  }

  const CFileNode* m_pNode;
  Entry* m_pEntry = nullptr;
};

}  // namespace

// The file being written: never reached through a link. Bytes at or past `zeroFrom`
// (the end of what the file system ever wrote) go out as zeros. Zeros the source never
// stored (holes of sparse files, sparse compression units, what lies past `zeroFrom` or
// past the data the source can hold) are passed over, not written: the file's size is
// set once at the end, and the destination's file system decides whether a hole takes
// space. Read back, the bytes are the same either way.
class CFileRecoverWriter::Output {
 public:
  ~Output() { Close(); }
  // Writes through an open descriptor, which it then owns.
  void Adopt(int fd) {
    Close();
    m_fd = fd;
  }
  bool Open(const std::string& path) {
    do {
      m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool Write(BYTE* data, size_t n) {
    if (m_u64Position + n > m_u64ZeroFrom) {
      const uint64_t keep = m_u64ZeroFrom > m_u64Position ? m_u64ZeroFrom - m_u64Position : 0;
      if (!WriteRaw(data, static_cast<size_t>(keep))) return false;
      return Skip(n - keep);
    }
    return WriteRaw(data, n);
  }
  bool WriteRaw(const BYTE* data, size_t n) {
    if (n == 0) return !m_bFailed;
    if (m_u64Position != m_u64FilePosition) {
      // After a hole: carry on where the data belongs.
      if (::lseek(m_fd, static_cast<off_t>(m_u64Position), SEEK_SET) < 0) return Fail(errno);
      m_u64FilePosition = m_u64Position;
    }
    while (n > 0) {
      const ssize_t w = ::write(m_fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Fail(w < 0 ? errno : ENOSPC);
      data += w;
      n -= static_cast<size_t>(w);
      m_u64Position += static_cast<uint64_t>(w);
    }
    m_u64FilePosition = m_u64Position;
    m_u64End = std::max(m_u64End, m_u64Position);
    return true;
  }
  // `n` zero bytes, left as a hole.
  bool Skip(uint64_t n) {
    if (n > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - m_u64Position) return Fail(EFBIG);
    m_u64Position += n;
    return !m_bFailed;
  }
  // Gives the file its whole size when it ends in a hole. A size the destination cannot
  // take leaves the file cut after its data.
  bool Finish() {
    if (m_bFailed) return false;
    if (m_u64Position <= m_u64End) return true;
    int r;
    do {
      r = ::ftruncate(m_fd, static_cast<off_t>(m_u64Position));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Fail(errno);
    m_u64End = m_u64Position;
    return true;
  }
  int fd() const { return m_fd; }
  bool failed() const { return m_bFailed; }
  // errno of the failure.
  int error() const { return m_iError; }
  void SetZeroFrom(uint64_t at) { m_u64ZeroFrom = at; }

 private:
  bool Fail(int error) {
    if (!m_bFailed) m_iError = error;
    m_bFailed = true;
    return false;
  }

  int m_fd = -1;
  uint64_t m_u64Position = 0;      // where the next byte belongs
  uint64_t m_u64FilePosition = 0;  // the descriptor's offset
  uint64_t m_u64End = 0;           // one past the last byte written
  uint64_t m_u64ZeroFrom = UINT64_MAX;
  bool m_bFailed = false;
  int m_iError = 0;
};

namespace {

RecoverFailure WriteFailureOf(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return RecoverFailure::kNoSpace;
    case EFBIG:
    case EINVAL:  // a size beyond what the file system allows
      return RecoverFailure::kTooLarge;
    default:
      return RecoverFailure::kWriteError;
  }
}

}  // namespace

const char* RecoverFailureText(RecoverFailure reason) {
  switch (reason) {
    case RecoverFailure::kNone: return "recovered";
    case RecoverFailure::kUnreadableSectors: return "some sectors could not be read";
    case RecoverFailure::kRunsShort: return "its data ends before its size";
    case RecoverFailure::kBeyondSource: return "it claims more data than the source holds";
    case RecoverFailure::kWriteError: return "a write to the destination failed";
    case RecoverFailure::kNoSpace: return "the destination is full";
    case RecoverFailure::kTooLarge: return "the destination cannot hold a file of its size";
    case RecoverFailure::kCannotCreate: return "the file could not be created";
    case RecoverFailure::kEncrypted: return "encrypted: kept as its EFS backup stream";
    case RecoverFailure::kNoData: return "nothing to recover it from";
    case RecoverFailure::kCancelled: return "the recovery was cancelled while it was written";
    case RecoverFailure::kReadOnly: return "the destination is read-only";
    case RecoverFailure::kDestinationGone: return "the destination is no longer there";
    case RecoverFailure::kAccessDenied: return "the destination does not let files be written";
    case RecoverFailure::kSizeUnaddressable:
      return "its size is damaged (more than its file system can address): only the data its map holds was written";
    case RecoverFailure::kUnsoundChain:
      return "its cluster chain is broken: the clusters past its sound part were guessed as contiguous";
    case RecoverFailure::kTornRecord: return "its file record is torn: part of its data may be wrong";
    case RecoverFailure::kCancelledEmpty: return "the recovery was cancelled before it was written: it is empty";
    case RecoverFailure::kStaleRecord: return "its file record is torn: its data may be an earlier version";
    case RecoverFailure::kMapGap: return "part of its map lies in a file record that could not be read";
    case RecoverFailure::kSpaceReused: return "its space now belongs to another file";
    case RecoverFailure::kOutsideVolume: return "its map points outside its volume's data";
    case RecoverFailure::kSharedSpace: return "another file claims the same space";
    case RecoverFailure::kMapDamaged: return "its map is damaged";
    case RecoverFailure::kNoDataAttribute: return "its data attribute could not be read";
    case RecoverFailure::kSizeDisagrees: return "its recorded size does not agree with its map";
    case RecoverFailure::kGuessOverUsed: return "its clusters were guessed past clusters that are marked used";
    case RecoverFailure::kReusedSpaceSkipped:
      return "part of its space now belongs to another file and was skipped: it may miss that part";
    case RecoverFailure::kBadClusterMarked: return "a cluster of it is marked bad";
    case RecoverFailure::kUnreadMapForm: return "its map is in a form this program does not read";
    case RecoverFailure::kStaleInode: return "its inode was changed later in a journal transaction that could not be replayed";
    case RecoverFailure::kSourceStopped: return "the disk stopped answering before it was read";
    case RecoverFailure::kOnMissingMember: return "its data lies on a member disk of its volume that is missing";
    case RecoverFailure::kClearedAtDeletion:
      return "its file system cleared its size and map when it was deleted: nothing of it could be written";
    case RecoverFailure::kSizeCleared:
      return "its size was cleared while its map still names data: written as far as the map goes";
  }
  return "unknown";
}

RecoverFailure DamageFailure(MetadataDamage damage) {
  switch (damage) {
    case MetadataDamage::kNone: return RecoverFailure::kNone;
    case MetadataDamage::kUnsoundChain: return RecoverFailure::kUnsoundChain;
    case MetadataDamage::kTornRecord: return RecoverFailure::kTornRecord;
    case MetadataDamage::kStaleRecord: return RecoverFailure::kStaleRecord;
    case MetadataDamage::kMapGap: return RecoverFailure::kMapGap;
    case MetadataDamage::kSpaceReused: return RecoverFailure::kSpaceReused;
    case MetadataDamage::kOutsideVolume: return RecoverFailure::kOutsideVolume;
    case MetadataDamage::kSharedSpace: return RecoverFailure::kSharedSpace;
    case MetadataDamage::kMapDamaged: return RecoverFailure::kMapDamaged;
    case MetadataDamage::kNoDataAttribute: return RecoverFailure::kNoDataAttribute;
    case MetadataDamage::kSizeDisagrees: return RecoverFailure::kSizeDisagrees;
    case MetadataDamage::kGuessOverUsed: return RecoverFailure::kGuessOverUsed;
    case MetadataDamage::kPastSourceEnd: return RecoverFailure::kBeyondSource;
    case MetadataDamage::kReusedSpaceSkipped: return RecoverFailure::kReusedSpaceSkipped;
    case MetadataDamage::kBadClusterMarked: return RecoverFailure::kBadClusterMarked;
    case MetadataDamage::kUnreadMapForm: return RecoverFailure::kUnreadMapForm;
    case MetadataDamage::kStaleInode: return RecoverFailure::kStaleInode;
    case MetadataDamage::kClearedAtDeletion: return RecoverFailure::kClearedAtDeletion;
    case MetadataDamage::kSizeCleared: return RecoverFailure::kSizeCleared;
  }
  // A value from a damaged saved state: the file cannot be vouched for either.
  return RecoverFailure::kMapDamaged;
}

RecoverFailure DestinationStopReason(int error, const std::string& root) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return RecoverFailure::kNoSpace;
    case EROFS: return RecoverFailure::kReadOnly;
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ENOTCONN: return RecoverFailure::kDestinationGone;
    case EIO:
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM: break;  // the file's own or the destination's: the root tells
    default: return RecoverFailure::kNone;
  }
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return RecoverFailure::kDestinationGone;
  struct statvfs vfs {};
  if (::statvfs(root.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return RecoverFailure::kReadOnly;
  if (::access(root.c_str(), W_OK | X_OK) != 0)
    return errno == EROFS ? RecoverFailure::kReadOnly : RecoverFailure::kAccessDenied;
  return RecoverFailure::kNone;
}

uint64_t CNameSuffixes::Next(const std::string& key) const {
  auto it = m_mapNext.find(key);
  return it == m_mapNext.end() ? 0 : it->second;
}

void CNameSuffixes::Taken(const std::string& key, uint64_t suffix) {
  uint64_t& next = m_mapNext[key];
  next = std::max(next, suffix + 1);
}

CFileRecoverWriter::CFileRecoverWriter(IFileRecoverCallback* callback, IStorageDevice* device)
    : m_pCallback(callback), m_pDevice(device) {
  g_zoneGeneration.fetch_add(1, std::memory_order_relaxed);
}

int CFileRecoverWriter::Added(uint64_t bytes, uint64_t left) {
  if (!m_pCallback || m_pCallback->AddBytes(bytes) != -1) return 0;
  m_bCancelled = true;
  // The last bytes are written: the file is whole, and is finished as such.
  if (left == 0) return 0;
  m_eCut = RecoverFailure::kCancelled;
  return -1;
}

bool CFileRecoverWriter::SourceStopped() {
  if (!m_bSourceStopped && m_pDevice != nullptr && m_pDevice->StoppedAnsweringAt().has_value()) {
    m_bSourceStopped = true;
    ReleaseTrace("Recovery: the source stopped answering at sector %llu; nothing more is read from it",
                 static_cast<unsigned long long>(*m_pDevice->StoppedAnsweringAt()));
  }
  return m_bSourceStopped;
}

uint64_t CFileRecoverWriter::ReadSectors(BYTE* buffer, uint64_t first, uint64_t count) {
  std::memset(buffer, 0, count * kSectorSize);
  const uint64_t total = m_pDevice ? m_pDevice->GetSectorCount() : 0;
  uint64_t readable = first < total ? std::min(count, total - first) : 0;
  if (readable < count) {
    m_bIncomplete = true;
    Fail(RecoverFailure::kBeyondSource);
  }
  if (readable == 0) return readable;
  // A disk that stopped answering would only fail every read, slowly: it is not asked again.
  if (SourceStopped()) {
    m_bIncomplete = true;
    Fail(RecoverFailure::kSourceStopped);
    return readable;
  }
  // A dynamic volume tells which of its missing member disks a stretch lies on: a file whose
  // every stretch lies on one of them is said to be there, not merely unreadable.
  auto* volume = dynamic_cast<IDynamicDevice*>(m_pDevice);
  const int member = volume != nullptr ? volume->MissingMemberHolding(first, readable) : 0;
  m_iOnMember = m_iOnMember < 0 || m_iOnMember == member ? member : 0;
  // The device retries a failed read piece by piece: every readable sector arrives, the
  // unreadable ones are zeros.
  if (ReadFromSource(buffer, first, readable)) return readable;
  m_bIncomplete = true;
  Fail(RecoverFailure::kUnreadableSectors);
  // The failures that showed the disk had stopped were this file's: that is why it is short.
  if (m_eFailure == RecoverFailure::kUnreadableSectors && SourceStopped()) m_eFailure = RecoverFailure::kSourceStopped;
  return readable;
}

namespace {

// The longest request a planned read grows to (less where the device carries less in one), and
// the widest gap between planned stretches that one request still reads across: a gap this
// small costs a disk less to read than to seek over, and a request this long is one a disk
// serves at its full rate.
constexpr uint64_t kWindowSectors = 2048;
constexpr uint64_t kJoinGapSectors = 256;

}  // namespace

uint64_t CFileRecoverWriter::DataExtents(CFileNode* node, std::vector<SectorExtent>* extents) {
  if (!node) return 0;
  uint64_t base = 0;
  int spcGiven = 0;
  if (!node->GetClusterGeometry(&base, &spcGiven) || spcGiven <= 0) return 0;
  IFileProperties* props = node->GetProperties();
  if (!props || (props->GetAttributes() & kFileAttributeDirectory)) return 0;
  std::unique_ptr<IDataRunList> runs(props->CreateDataRunList());
  if (!runs) return 0;
  if (runs->IsResident()) {
    // Its one run names the sector of the file record that holds the value.
    const DataRun* record = runs->GetFirstRun();
    return record != nullptr && record->start > 0 ? static_cast<uint64_t>(record->start) : 0;
  }
  const auto spc = static_cast<uint64_t>(spcGiven);
  const bool holesAsZeros =
      props->GetPropertiesKind() == kPropertiesExt2 && (props->GetAttributes() & kFileAttributeSparse);
  const uint64_t size = props->GetSize();
  uint64_t wanted = size == 0 ? 0 : (size - 1) / kSectorSize + 1;
  uint64_t at = 0;
  for (DataRun* run = runs->GetFirstRun(); run && wanted > 0; run = runs->GetNextRun()) {
    const uint64_t sectors = run->length > wanted / spc ? wanted : run->length * spc;
    wanted -= sectors;
    if (run->start < 0 || (holesAsZeros && run->start == 0)) continue;
    const auto start = static_cast<uint64_t>(run->start);
    if (start > (UINT64_MAX - base) / spc) continue;  // nowhere a source could be
    const uint64_t first = base + start * spc;
    if (at == 0) at = first;
    if (extents != nullptr) extents->push_back({first, sectors});
  }
  return at;
}

void CFileRecoverWriter::PlanReads(std::vector<SectorExtent> extents) {
  std::sort(extents.begin(), extents.end(),
            [](const SectorExtent& a, const SectorExtent& b) { return a.first < b.first; });
  m_Plan.clear();
  for (const SectorExtent& e : extents) {
    if (e.count == 0 || e.count > UINT64_MAX - e.first) continue;
    if (!m_Plan.empty() && e.first <= m_Plan.back().first + m_Plan.back().count) {
      SectorExtent& last = m_Plan.back();
      last.count = std::max(last.first + last.count, e.first + e.count) - last.first;
    } else {
      m_Plan.push_back(e);
    }
  }
  m_Plan.shrink_to_fit();
  m_u64WindowCount = 0;
  m_bWindowWhole = false;
  if (m_Plan.empty()) std::vector<BYTE>().swap(m_Window);
}

bool CFileRecoverWriter::ReadFromSource(BYTE* buffer, uint64_t first, uint64_t count) {
  const auto inWindow = [&] {
    return m_u64WindowCount != 0 && first >= m_u64WindowFirst && count <= m_u64WindowCount &&
           first - m_u64WindowFirst <= m_u64WindowCount - count;
  };
  // Only where each request costs the medium's own time does one request for several files pay.
  const uint64_t most = std::min(kWindowSectors, m_pDevice->GetRequestSectors());
  if (!inWindow() && !m_Plan.empty() && count < most) {
    // The request, grown over the planned stretches that follow it closely.
    const uint64_t limit = std::min(m_pDevice->GetSectorCount(), first + most);
    uint64_t end = first + count;
    auto it = std::upper_bound(m_Plan.begin(), m_Plan.end(), first,
                               [](uint64_t sector, const SectorExtent& e) { return sector < e.first; });
    if (it != m_Plan.begin() && std::prev(it)->first + std::prev(it)->count > first) --it;
    for (; it != m_Plan.end() && it->first <= end + kJoinGapSectors && end < limit; ++it)
      end = std::min(limit, std::max(end, it->first + it->count));
    if (end > first + count) {
      m_Window.resize(most * kSectorSize);
      m_u64WindowFirst = first;
      m_u64WindowCount = end - first;
      m_bWindowWhole = m_pDevice->ReadSectors(m_Window.data(), first, m_u64WindowCount) != FALSE;
    }
  }
  if (inWindow() && m_bWindowWhole) {
    std::memcpy(buffer, m_Window.data() + (first - m_u64WindowFirst) * kSectorSize, count * kSectorSize);
    return true;
  }
  return m_pDevice->ReadSectors(buffer, first, count) != FALSE;
}

namespace {

// The largest size a file of this kind of file system can have; NTFS sizes are 64-bit.
uint64_t AddressableSize(int kind, uint64_t sectorsPerCluster) {
  if (kind == kPropertiesFAT) return kFATMaxFileSize;
  if (kind == kPropertiesExt2) return Ext2BlockMapReach(sectorsPerCluster * kSectorSize);
  return UINT64_MAX;
}

// Where the last run that holds data ends, in bytes from the file's start.
uint64_t DataEnd(IDataRunList* runs, uint64_t sectorsPerCluster, bool holesAsZeros) {
  const uint64_t clusterBytes = sectorsPerCluster * kSectorSize;
  uint64_t at = 0, end = 0;
  for (DataRun* run = runs->GetFirstRun(); run; run = runs->GetNextRun()) {
    const uint64_t room = UINT64_MAX - at;
    const uint64_t bytes = run->length > room / clusterBytes ? room : run->length * clusterBytes;
    at += bytes;
    if (!(run->start < 0 || (holesAsZeros && run->start == 0))) end = at;
    if (at == UINT64_MAX) break;
  }
  return end;
}

}  // namespace

bool CFileRecoverWriter::PastSource(uint64_t position, uint64_t more) const {
  const uint64_t sectors = m_pDevice ? m_pDevice->GetSectorCount() : 0;
  const uint64_t bytes = sectors > UINT64_MAX / kSectorSize ? UINT64_MAX : sectors * kSectorSize;
  return position > bytes || more > bytes - position;
}

int CFileRecoverWriter::WriteDataRuns(Output& out, IDataRunList* runs, uint64_t limit, bool holesAsZeros) {
  std::vector<BYTE> buffer(kPieceBytes);
  const auto spc = static_cast<uint64_t>(m_iSectorsPerCluster);
  // One file never holds more data than its source: whatever a damaged size or damaged
  // runs claim beyond that is no data, and it must not fill the destination.
  const uint64_t sourceSectors = m_pDevice ? m_pDevice->GetSectorCount() : 0;
  uint64_t dataLeft = sourceSectors > UINT64_MAX / kSectorSize ? UINT64_MAX : sourceSectors * kSectorSize;
  uint64_t position = 0;  // of the file
  for (DataRun* run = runs->GetFirstRun(); run && limit > 0; run = runs->GetNextRun()) {
    const bool hole = run->start < 0 || (holesAsZeros && run->start == 0);
    // A damaged length cannot make the walk go past the bytes still wanted.
    const uint64_t wanted = (limit - 1) / kSectorSize + 1;
    // Only the sectors that hold the file's bytes: what lies in its last cluster past its end
    // is not the file's, and a sector lost there costs it nothing.
    const uint64_t sectors = run->length > wanted / spc ? wanted : run->length * spc;
    if (hole) {
      // One step whatever the hole's length: its time follows the runs, not the size.
      const uint64_t w = sectors > (limit - 1) / kSectorSize ? limit : sectors * kSectorSize;
      if (!out.Skip(w)) return kRecoverFailed;
      limit -= w;
      position += w;
      if (Added(w, limit) == -1) return kRecoverCancelled;
      continue;
    }
    for (uint64_t off = 0; off < sectors && limit > 0; off += kPieceSectors) {
      const uint64_t n = std::min(kPieceSectors, sectors - off);
      const uint64_t w = std::min<uint64_t>(n * kSectorSize, limit);
      if (w > dataLeft) {
        m_bIncomplete = true;
        Fail(RecoverFailure::kBeyondSource);
        return out.Skip(limit) ? kRecoverOK : kRecoverFailed;
      }
      const uint64_t held =
          ReadSectors(buffer.data(), m_u64ClusterBase + static_cast<uint64_t>(run->start) * spc + off, n);
      // Past the source's end (a copy that ended early) the file has no data: a hole.
      const uint64_t data = std::min(held * kSectorSize, w);
      PutBackJournalEscapes(buffer.data(), position, data);
      if (!out.Write(buffer.data(), static_cast<size_t>(data)) || !out.Skip(w - data)) return kRecoverFailed;
      limit -= w;
      position += w;
      dataLeft -= w;
      if (Added(w, limit) == -1) return kRecoverCancelled;
    }
  }
  if (limit > 0) {
    // The runs end before the file does: the rest is a hole, and the file is not whole. A
    // size larger than the whole source is no file's, though: the file ends where its map
    // does, for a hole of that size could fill a destination that keeps no holes.
    m_bIncomplete = true;
    Fail(RecoverFailure::kRunsShort);
    if (!PastSource(position, limit) && !out.Skip(limit)) return kRecoverFailed;
  }
  return kRecoverOK;
}

void CFileRecoverWriter::PutBackJournalEscapes(BYTE* buffer, uint64_t at, uint64_t bytes) const {
  if (m_JournalEscapes.empty() || bytes == 0) return;
  const uint64_t blockBytes = static_cast<uint64_t>(m_iSectorsPerCluster) * kSectorSize;
  // The escapes are sorted: those of this piece start at the first block that begins in it.
  const uint64_t firstBlock = at / blockBytes + (at % blockBytes != 0 ? 1 : 0);
  for (auto it = std::lower_bound(m_JournalEscapes.begin(), m_JournalEscapes.end(), firstBlock);
       it != m_JournalEscapes.end(); ++it) {
    if (*it > UINT64_MAX / blockBytes) return;
    const uint64_t offset = *it * blockBytes - at;
    if (offset >= bytes) return;
    for (uint64_t k = 0; k < 4 && offset + k < bytes; ++k)
      buffer[offset + k] = static_cast<BYTE>(kExt2JournalMagic >> (24 - 8 * k));
  }
}

int CFileRecoverWriter::WriteCompressedRuns(Output& out, IDataRunList* runs, uint64_t fileSize) {
  const auto spc = static_cast<uint64_t>(m_iSectorsPerCluster);
  const uint64_t clusterBytes = spc * kSectorSize;
  uint64_t clusters = fileSize / clusterBytes + (fileSize % clusterBytes != 0 ? 1 : 0);
  clusters = (clusters + kCompressionUnitClusters - 1) / kCompressionUnitClusters * kCompressionUnitClusters;
  CCompressionUnitReader reader(runs, clusters, [this] { return !m_pCallback || m_pCallback->Poll() != -1; });

  const size_t unitBytes = kCompressionUnitClusters * clusterBytes;
  std::vector<BYTE> gathered(unitBytes), expanded(unitBytes);
  CompressionUnit unit;
  uint64_t left = fileSize;
  while (left > 0) {
    const auto next = reader.Next(unit);
    if (next == CCompressionUnitReader::kCancelled) {
      // Seen while the next unit's runs are gathered: a cancel all the same, never a failure.
      m_bCancelled = true;
      m_eCut = left == fileSize ? RecoverFailure::kCancelledEmpty : RecoverFailure::kCancelled;
      return kRecoverCancelled;
    }
    if (next == CCompressionUnitReader::kNoMoreUnits) break;
    if (unit.type == kUnitSparse) {
      const uint64_t w = unit.sparseUnits > left / unitBytes ? left : unit.sparseUnits * unitBytes;
      if (!out.Skip(w)) return kRecoverFailed;
      left -= w;
      if (Added(w, left) == -1) return kRecoverCancelled;
      continue;
    }
    // What lies past the source's end (a copy that ended early) is no data: those stretches
    // of the unit become holes, in unit order.
    std::vector<std::pair<uint64_t, uint64_t>> holes;
    size_t dataBytes = 0, heldBytes = 0;
    bool streamCut = false;
    uint64_t at = 0;
    std::memset(gathered.data(), 0, unitBytes);
    for (uint32_t i = 0; i < unit.pieceCount; ++i) {
      const CompressionUnitPiece& piece = unit.pieces[i];
      const uint64_t pieceBytes = piece.length * clusterBytes;
      if (piece.start >= 0) {
        // Stored pieces keep their place in the unit; compressed ones are gathered
        // one after the other.
        BYTE* into = gathered.data() + (unit.type == kUnitStored ? at : dataBytes);
        const uint64_t held =
            ReadSectors(into, m_u64ClusterBase + static_cast<uint64_t>(piece.start) * spc, piece.length * spc) *
            kSectorSize;
        if (held < pieceBytes) holes.emplace_back(at + held, at + pieceBytes);
        // Compressed data means something only up to the first byte the source lacks.
        if (!streamCut) heldBytes += static_cast<size_t>(held);
        streamCut = streamCut || held < pieceBytes;
        dataBytes += static_cast<size_t>(pieceBytes);
      }
      at += pieceBytes;
    }
    const uint64_t unitSize = unit.clusters * clusterBytes;
    BYTE* data = gathered.data();
    if (unit.type == kUnitCompressed) {
      const size_t produced = ExpandCompressedUnit(gathered.data(), streamCut ? heldBytes : dataBytes, expanded.data(),
                                                   static_cast<size_t>(unitSize));
      data = expanded.data();
      holes.clear();
      if (streamCut) holes.emplace_back(produced, unitSize);
    }
    const uint64_t w = std::min(unitSize, left);
    uint64_t done = 0;
    for (const auto& [from, to] : holes) {
      const uint64_t start = std::min(from, w), end = std::min(to, w);
      if (!out.Write(data + done, static_cast<size_t>(start - done)) || !out.Skip(end - start)) return kRecoverFailed;
      done = end;
    }
    if (!out.Write(data + done, static_cast<size_t>(w - done))) return kRecoverFailed;
    left -= w;
    if (Added(w, left) == -1) return kRecoverCancelled;
  }
  if (left > 0) {
    // The units end before the file does: the rest is a hole (up to no more than the source
    // holds), and the file is not whole.
    m_bIncomplete = true;
    Fail(RecoverFailure::kRunsShort);
    if (!PastSource(fileSize - left, left) && !out.Skip(left)) return kRecoverFailed;
  }
  return kRecoverOK;
}

int CFileRecoverWriter::WriteResident(Output& out, CFileNode* node, uint64_t size) {
  std::vector<BYTE> value(kNTFSMaxRecordBytes);
  uint64_t length = 0;
  if (!ReadNTFSResidentFileData(node, m_pDevice, &length, value.data(), static_cast<uint32_t>(value.size())))
    return kRecoverFailed;
  if (length != size) {
    m_bIncomplete = true;
    Fail(RecoverFailure::kRunsShort);
  }
  const uint64_t w = std::min(length, size);
  if (!out.Write(value.data(), static_cast<size_t>(w))) return kRecoverFailed;
  // The value is all the data there is: a cancel now comes after the file's last byte.
  Added(w, 0);
  return kRecoverOK;
}

int CFileRecoverWriter::RestoreEncryptedFile(const std::string& path, uint64_t fileSize) {
  int staging;
  do {
    staging = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (staging < 0 && errno == EINTR);
  if (staging < 0) {
    ReleaseTrace("Failed to open file %s", path.c_str());
    return kRecoverFailed;
  }
  std::string streamPath = path + ".EFS";
  int stream = OpenNew(streamPath);
  if (stream < 0 && errno == EEXIST) {
    const std::filesystem::path p(path);
    if (CreateFileWithSuffix(p.parent_path().string(), p.filename().string() + ".EFS", &streamPath) == 0)
      stream = ::open(streamPath.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  }
  if (stream < 0) {
    // The staging file holds everything the stream would: it stays.
    ReleaseTrace("Failed to create efs file.");
    ::close(staging);
    return kRecoverFailed;
  }
  DebugTrace("Creating temporary file: %s", streamPath.c_str());
  const int converted = ConvertEfsStagingFile(staging, stream, fileSize, m_pCallback);
  ::close(staging);
  const bool closed = ::close(stream) == 0;
  if (converted == kEfsConverted && closed) {
    ::unlink(path.c_str());
    // No EFS import exists here: the stream stays for a later import on Windows, and
    // the file itself is not restored.
    ReleaseTrace("Encrypted file kept as its EFS backup stream: %s", streamPath.c_str());
    return kRecoverFailed;
  }
  ::unlink(streamPath.c_str());
  if (converted == kEfsCancelled) {
    ::unlink(path.c_str());
    return kRecoverCancelled;
  }
  return kRecoverFailed;
}

int CFileRecoverWriter::WriteFile(CFileNode* node, const char* path) { return WriteFile(node, path, CCreatedFile()); }

int CFileRecoverWriter::WriteFile(CFileNode* node, const char* path, CCreatedFile file) {
  m_eFailure = RecoverFailure::kNone;
  m_iDestinationError = 0;
  m_bWhole = false;
  m_bCancelled = false;
  m_eCut = RecoverFailure::kNone;
  m_iOnMember = -1;
  m_iFailedMember = 0;
  int result = WriteNodeData(node, path, std::move(file));
  if (m_eFailure == RecoverFailure::kUnreadableSectors && m_iOnMember > 0) {
    m_eFailure = RecoverFailure::kOnMissingMember;
    m_iFailedMember = m_iOnMember;
  }
  // A cancel that came with the file's last bytes ends the walk after the file, whatever the
  // file came to.
  if (result == kRecoverFailed && m_bCancelled) result = kRecoverCancelled;
  if (m_bWhole) {
    m_eFailure = RecoverFailure::kNone;
    return result;
  }
  if (m_eCut != RecoverFailure::kNone) {
    // Whatever else was wrong with it, the cancel is why it holds only its beginning, or
    // nothing.
    m_eFailure = m_eCut;
  } else {
    Fail(RecoverFailure::kNoData);
  }
  ReleaseTrace("Recovery: %s not recovered: %s", path ? path : "(no path)", RecoverFailureText(m_eFailure));
  return result;
}

int CFileRecoverWriter::WriteNodeData(CFileNode* node, const char* path, CCreatedFile file) {
  Output out;
  if (file.IsOpen()) out.Adopt(file.Release());
  if (!node || !path) return kRecoverFailed;
  uint64_t base = 0;
  int spc = 0;
  if (!node->GetClusterGeometry(&base, &spc) || spc <= 0) {
    ReleaseTrace("Failed to get file system info.");
    return kRecoverFailed;
  }
  m_u64ClusterBase = base;
  m_iSectorsPerCluster = spc;
  IFileProperties* props = node->GetProperties();
  if (!props) return kRecoverFailed;
  const WORD attributes = props->GetAttributes();
  if (attributes & kFileAttributeDirectory) {
    ReleaseTrace("It is a directory.Not valid!");
    return kRecoverFailed;
  }
  if (m_pCallback && m_pCallback->SetCurrentFile(props->GetName()) == -1) {
    m_eCut = RecoverFailure::kCancelledEmpty;
    return kRecoverCancelled;
  }
  // Nothing of it can be read any more: no file is made for it.
  if (SourceStopped()) {
    Fail(RecoverFailure::kSourceStopped);
    return kRecoverFailed;
  }
  const int kind = props->GetPropertiesKind();
  m_JournalEscapes.clear();
  if (const auto* ext2 = kind == kPropertiesExt2 ? dynamic_cast<CExt2FileProperties*>(props) : nullptr) {
    m_JournalEscapes = ext2->GetJournalEscapes();
    // Once per file, so that every piece written looks up its own escapes rather than
    // walking them all: a file may have a million of them.
    if (!std::is_sorted(m_JournalEscapes.begin(), m_JournalEscapes.end()))
      std::sort(m_JournalEscapes.begin(), m_JournalEscapes.end());
  }
  const bool compressed = (attributes & kFileAttributeCompressed) != 0;
  if (compressed && spc > kMaxCompressedSpc) return kRecoverFailed;

  const std::string target = path;
  if (out.fd() < 0 && !out.Open(target)) {
    ::unlink(target.c_str());
    if (!out.Open(target)) {
      m_iDestinationError = errno;
      Fail(errno == ENOSPC || errno == EDQUOT ? RecoverFailure::kNoSpace : RecoverFailure::kCannotCreate);
      return kRecoverFailed;
    }
  }
  m_bIncomplete = false;
  // Written all the same: what the metadata gives may be most of it, but never counted whole.
  if (const RecoverFailure damage = DamageFailure(props->GetMetadataDamage()); damage != RecoverFailure::kNone) {
    m_bIncomplete = true;
    Fail(damage);
  }
  const uint64_t size = props->GetSize();
  uint64_t toWrite = size;
  bool staged = false;
  int result = kRecoverOK;
  std::unique_ptr<IDataRunList> runs(props->CreateDataRunList());
  const bool holesAsZeros = kind == kPropertiesExt2 && (attributes & kFileAttributeSparse);
  if (size > AddressableSize(kind, static_cast<uint64_t>(spc))) {
    // A flipped bit in a size field, not a file: written as a hole up to that size it
    // would take terabytes of a stick or an archive. The data its map holds is what
    // there is.
    const uint64_t dataEnd =
        runs && !runs->IsResident() ? DataEnd(runs.get(), static_cast<uint64_t>(spc), holesAsZeros) : 0;
    toWrite = std::min(size, dataEnd);
    m_bIncomplete = true;
    Fail(RecoverFailure::kSizeUnaddressable);
  }

  if (holesAsZeros) {
    result = runs ? WriteDataRuns(out, runs.get(), toWrite, true) : (toWrite == 0 ? kRecoverOK : kRecoverFailed);
  } else {
    if (kind == kPropertiesNTFS && (attributes & kFileAttributeEncrypted)) {
      std::vector<BYTE> efs(kEfsBufferSize);
      uint64_t length = 0;
      if (ReadNTFSLoggedUtilityStream(node, m_pDevice, &length, efs.data(), kEfsBufferSize)) {
        BYTE header[kEfsFileHeaderSize];
        BuildEfsFileHeader(header, static_cast<uint32_t>(length));
        out.WriteRaw(header, sizeof header);
        out.WriteRaw(efs.data(), static_cast<size_t>(length));
        toWrite = (size + kSectorSize - 1) / kSectorSize * kSectorSize;
        staged = true;
      } else {
        // Ciphertext without its keys is written as it lies, but it is not the file.
        m_bIncomplete = true;
        Fail(RecoverFailure::kEncrypted);
      }
    } else if (kind == kPropertiesNTFS && runs && !runs->IsResident()) {
      out.SetZeroFrom(GetNTFSFileInitializedSize(node, m_pDevice, size));
    }
    if (!runs)
      result = toWrite == 0 ? kRecoverOK : kRecoverFailed;
    else if (runs->IsResident())
      result = WriteResident(out, node, size);
    else if (compressed && !staged)
      result = WriteCompressedRuns(out, runs.get(), size);
    else
      result = WriteDataRuns(out, runs.get(), toWrite, false);
  }
  // A file a cancel cut keeps all it was counted written, the holes passed over included.
  if (result != kRecoverFailed && !out.Finish() && result == kRecoverOK) result = kRecoverFailed;
  if (out.failed()) {
    // What was written stays; a file the destination could not take at its size stays
    // cut after its data.
    Fail(WriteFailureOf(out.error()));
    m_iDestinationError = out.error();
    result = result == kRecoverCancelled ? result : kRecoverFailed;
  }
  if (result != kRecoverOK) return result;

  if (staged) {
    out.Close();
    // Converting would only be cancelled at its first step, and take the staged data with it.
    if (m_bCancelled) {
      m_eCut = RecoverFailure::kCancelled;
      return kRecoverCancelled;
    }
    result = RestoreEncryptedFile(target, size);
    if (result == kRecoverCancelled) m_eCut = RecoverFailure::kCancelled;
    if (result == kRecoverFailed) Fail(RecoverFailure::kEncrypted);
    if (m_pCallback) m_pCallback->SubtractBytes(static_cast<uint32_t>(toWrite - size));
    return result;
  }

  // Times first: a read-only file takes no more changes.
  const bool local = kind == kPropertiesFAT || kind == kPropertiesExt2;
  const int valid = props->GetValidMask();
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  FILETIME ft{};
  if (valid & kValidLastAccessTime) FileTimeToTimespec(*props->GetLastAccessTime(&ft), local, &times[0]);
  if (valid & kValidModificationTime) FileTimeToTimespec(*props->GetModificationTime(&ft), local, &times[1]);
  if (::futimens(out.fd(), times) != 0) ReleaseTrace("Failed to set file time");
  if (attributes & kFileAttributeReadOnly) {
    struct stat st {};
    if (::fstat(out.fd(), &st) == 0) ::fchmod(out.fd(), st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  }
  out.Close();
  if (m_bIncomplete) return kRecoverFailed;
  m_bWhole = true;
  if (m_pCallback) {
    m_pCallback->SubtractBytes(0);
    if (m_pCallback->FilesDone(1) == -1) return kRecoverCancelled;
  }
  // A cancel that came with the last bytes stops the walk after the file, whether or not
  // FilesDone answers it again.
  return m_bCancelled ? kRecoverCancelled : kRecoverOK;
}

// --- names ---

std::string SanitizeNameComponent(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // C1 controls are U+0080 … U+009F, in UTF-8 the two bytes C2 80 … C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80) {
      s += '_';
      ++i;
      continue;
    }
    s += (c == '/' || c < 0x20 || c == 0x7F) ? '_' : static_cast<char>(c);
  }
  if (s.empty() || s == "." || s == "..") return std::string(std::max<size_t>(s.size(), 1), '_');
  if (s.size() > kMaxNameBytes) {
    const size_t dot = s.rfind('.');
    std::string ext = dot != std::string::npos && dot > 0 && s.size() - dot <= kMaxKeptExtension ? s.substr(dot) : "";
    std::string baseName(CutUtf8(std::string_view(s).substr(0, s.size() - ext.size()), kMaxNameBytes - ext.size()));
    s = baseName + ext;
  }
  return s;
}

namespace {

std::string Suffix(uint64_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "_%03llu", static_cast<unsigned long long>(i));
  return text;
}

}  // namespace

bool CreateDirectoryWithSuffix(std::string& path, CNameSuffixes* suffixes) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  int error = errno;
  // Every attempt either creates a folder or finds the name taken; any other answer
  // ends the search, so it always ends.
  for (uint64_t i = suffixes ? suffixes->Next(path) : 0; error == EEXIST; ++i) {
    const std::string candidate = path + Suffix(i);
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      if (suffixes) suffixes->Taken(path, i);
      path = candidate;
      return true;
    }
    error = errno;
  }
  errno = error;
  return false;
}

namespace {

// "<folder>/<base>_NNN<ext>", open; errno of the last attempt when none could be made.
CCreatedFile OpenFileWithSuffix(const std::string& folder, const std::string& name, std::string* outPath,
                                CNameSuffixes* suffixes) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  const std::string base = Join(folder, name.substr(0, name.size() - ext.size()));
  const std::string key = Join(folder, name);
  for (uint64_t i = suffixes ? suffixes->Next(key) : 0;; ++i) {
    const std::string candidate = base + Suffix(i) + ext;
    CCreatedFile file(OpenNew(candidate));
    if (file.IsOpen()) {
      if (suffixes) suffixes->Taken(key, i);
      if (outPath) *outPath = candidate;
      return file;
    }
    if (errno != EEXIST) return file;
  }
}

}  // namespace

CCreatedFile& CCreatedFile::operator=(CCreatedFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

CCreatedFile::~CCreatedFile() {
  if (m_fd >= 0) ::close(m_fd);
}

int CreateFileWithSuffix(const std::string& folder, const std::string& name, std::string* outPath,
                         CNameSuffixes* suffixes) {
  return OpenFileWithSuffix(folder, name, outPath, suffixes).IsOpen() ? 0 : errno;
}

CCreatedFile OpenTargetFile(const std::string& root, const std::string& folder, const std::string& name,
                            std::string* outPath, CNameSuffixes* suffixes) {
  auto intoRoot = [&]() -> CCreatedFile {
    const std::string path = Join(root, name);
    CCreatedFile file(OpenNew(path));
    if (file.IsOpen()) {
      *outPath = path;
      return file;
    }
    if (errno != EEXIST) return file;
    return OpenFileWithSuffix(root, name, outPath, suffixes);
  };
  const std::string path = Join(folder, name);
  CCreatedFile file(OpenNew(path));
  if (file.IsOpen()) {
    *outPath = path;
    return file;
  }
  int error = errno;
  if (error == EEXIST) {
    file = OpenFileWithSuffix(folder, name, outPath, suffixes);
    error = file.IsOpen() ? 0 : errno;
    if (error == ENOENT || error == ENAMETOOLONG) {
      file = intoRoot();
      error = file.IsOpen() ? 0 : errno;
    }
  } else if (error == ENOENT || error == ENAMETOOLONG) {
    file = intoRoot();
    error = file.IsOpen() ? 0 : errno;
  }
  if (error != 0) ReleaseTrace("Error code:%d", error);
  errno = error;
  return file;
}

bool CreateTargetFile(const std::string& root, const std::string& folder, const std::string& name,
                      std::string* outPath, CNameSuffixes* suffixes) {
  // Closing a file that was only created cannot lose anything.
  return OpenTargetFile(root, folder, name, outPath, suffixes).IsOpen();
}

namespace {

// Files made in one go before any of them is written: enough for a sweep of the disk to take
// in most neighbours, few enough that their names stay a small part of the job's memory.
constexpr size_t kFilesPerSweep = 65536;

// Reopens a file the walk made (empty, exclusively, never a link), to be written now. One that
// went since (its folder removed or mounted over) is made again, so that the destination's
// answer to that says why it cannot be.
CCreatedFile ReopenMadeFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOENT) fd = OpenNew(path);
  return CCreatedFile(fd);
}

}  // namespace

int RecoverFolderChildren(CFileRecoverWriter& writer, const std::string& root, CFileNode* folder,
                          const std::string* target, int* recovered, int* failed, RecoverFolderState* state) {
  // The suffixes handed out live as long as the job: a caller without a state gets
  // one for this call.
  RecoverFolderState local;
  if (!state) state = &local;
  // Depth first with a stack of our own: a crafted tree may be deeper than a thread's
  // stack would allow.
  struct Level {
    CFileNode* next;
    std::optional<std::string> target;  // none: files of this level go to the root
  };
  // A file the walk made, empty, and has yet to write. The walk makes folders and files in
  // the tree's order, so names and suffixes fall as they always did; the files are then
  // written in the order their data lies on the disk, which a disk reads fastest.
  struct Made {
    CFileNode* node;
    std::string path;
    uint64_t order;  // its place in the walk
    uint64_t at;     // the sector its data begins at
  };
  std::vector<Made> made;
  std::vector<SectorExtent> extents;
  // The failures of this call stay listed in the walk's order, whatever order they were
  // written in.
  const size_t firstFailure = state->failures.size();
  std::vector<uint64_t> failureOrder;
  uint64_t walked = 0;
  auto listed = [&](int result) {
    std::vector<size_t> index(failureOrder.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = i;
    std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) { return failureOrder[a] < failureOrder[b]; });
    std::vector<FailedFile> sorted;
    sorted.reserve(index.size());
    for (size_t i : index) sorted.push_back(std::move(state->failures[firstFailure + i]));
    std::move(sorted.begin(), sorted.end(), state->failures.begin() + static_cast<ptrdiff_t>(firstFailure));
    return result;
  };
  // Files made and never written (the job stopped first) are taken away again: the job did
  // not get to them, as if it had never made them.
  auto unmake = [&](size_t from) {
    for (size_t i = from; i < made.size(); ++i) ::unlink(made[i].path.c_str());
    made.clear();
    extents.clear();
  };
  // A destination that can take no more files ends the job: every later file would fail
  // the same way, one by one.
  auto stop = [&](RecoverFailure reason, const std::string& path) {
    state->stopReason = reason;
    ReleaseTrace("Recovery stopped: %s (%s)", RecoverFailureText(reason), path.c_str());
    return kRecoverCancelled;
  };
  auto failedFile = [&](const std::string& path, RecoverFailure reason, uint64_t order, int member = 0) {
    if (failed) ++*failed;
    state->failures.push_back({path, reason, reason == RecoverFailure::kOnMissingMember ? member : 0});
    failureOrder.push_back(order);
  };
  // The files that lost sectors since the last one read whole: when the source then turns out to
  // have stopped answering, their failed reads were the start of that, and they say so.
  size_t unreadableRun = std::string::npos;
  bool stopSaid = false;
  auto sayStop = [&] {
    if (stopSaid || !writer.SourceStopped()) return;
    stopSaid = true;
    for (size_t i = unreadableRun; i < state->failures.size(); ++i)
      if (state->failures[i].reason == RecoverFailure::kUnreadableSectors)
        state->failures[i].reason = RecoverFailure::kSourceStopped;
  };
  // Writes the files made so far in the disk's order; kRecoverOK, or kRecoverCancelled when a
  // cancel or the destination ended the job.
  auto writeMade = [&]() -> int {
    std::stable_sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.at < b.at; });
    writer.PlanReads(std::move(extents));
    extents.clear();
    for (size_t i = 0; i < made.size(); ++i) {
      const Made& file = made[i];
      // A source that stopped answering gives nothing more: the rest are listed, not made, and
      // it is not asked again.
      if (writer.SourceStopped()) {
        ::unlink(file.path.c_str());
        sayStop();
        failedFile(file.path, RecoverFailure::kSourceStopped, file.order);
        continue;
      }
      CCreatedFile out = ReopenMadeFile(file.path);
      if (!out.IsOpen()) {
        const RecoverFailure why = DestinationStopReason(errno, root);
        failedFile(file.path, why != RecoverFailure::kNone ? why : RecoverFailure::kCannotCreate, file.order);
        ReleaseTrace("Recovery: %s not recovered: %s", file.path.c_str(), RecoverFailureText(state->failures.back().reason));
        if (why != RecoverFailure::kNone) {
          const std::string path = file.path;  // `file` goes with the files taken away
          unmake(i + 1);
          return stop(why, path);
        }
        continue;
      }
      const int result = writer.WriteFile(file.node, file.path.c_str(), std::move(out));
      if (result == kRecoverOK) unreadableRun = std::string::npos;
      if (result == kRecoverFailed && writer.GetLastFailure() == RecoverFailure::kUnreadableSectors &&
          unreadableRun == std::string::npos)
        unreadableRun = state->failures.size();
      if (result == kRecoverFailed) {
        const int error = writer.GetLastDestinationError();
        const RecoverFailure why = error != 0 ? DestinationStopReason(error, root) : RecoverFailure::kNone;
        failedFile(file.path, why != RecoverFailure::kNone ? why : writer.GetLastFailure(), file.order,
                   writer.GetLastFailedMember());
        if (why != RecoverFailure::kNone) {
          const std::string path = file.path;  // `file` goes with the files taken away
          unmake(i + 1);
          return stop(why, path);
        }
        sayStop();
      } else if (result == kRecoverCancelled) {
        // The file the cancel came in stays with what it holds: listed when that is not the
        // whole file, by the cancel or by its own reason when it was written to its end.
        if (writer.GetLastFailure() != RecoverFailure::kNone)
          failedFile(file.path, writer.GetLastFailure(), file.order);
        else if (recovered)
          ++*recovered;
        unmake(i + 1);
        return kRecoverCancelled;
      } else if (recovered) {
        ++*recovered;
      }
    }
    made.clear();
    writer.PlanReads({});
    return kRecoverOK;
  };
  std::vector<Level> levels;
  levels.push_back({folder->GetFirstChild(), target ? std::optional<std::string>(*target) : std::nullopt});
  while (!levels.empty()) {
    CFileNode* child = levels.back().next;
    if (!child) {
      levels.pop_back();
      continue;
    }
    levels.back().next = child->GetNextSibling();
    IFileProperties* props = child->GetProperties();
    if (!props || props->GetCheckState() == kCheckUnchecked) continue;
    const std::string name = SanitizeNameComponent(props->GetName() ? props->GetName() : "");
    const std::optional<std::string>& here = levels.back().target;
    if (props->GetAttributes() & kFileAttributeDirectory) {
      std::optional<std::string> folderMade;
      if (here && writer.SourceStopped()) {
        // Nothing more is written: the path only names where its files were meant to go.
        folderMade = Join(*here, name);
      } else if (here) {
        std::string created = Join(*here, name);
        if (CreateDirectoryWithSuffix(created, &state->suffixes)) {
          folderMade = std::move(created);
        } else if (const RecoverFailure why = DestinationStopReason(errno, root); why != RecoverFailure::kNone) {
          // The files made before it are written first, as they would have been.
          if (writeMade() != kRecoverOK) return listed(kRecoverCancelled);
          return listed(stop(why, created));
        }
      }
      levels.push_back({child->GetFirstChild(), std::move(folderMade)});
      continue;
    }
    const uint64_t order = walked++;
    if (writer.SourceStopped()) {
      sayStop();
      failedFile(Join(here ? *here : root, name), RecoverFailure::kSourceStopped, order);
      continue;
    }
    // A cancel while the files are made is seen before the next one.
    if (writer.GetCallback() != nullptr && writer.GetCallback()->Poll() == -1) {
      unmake(0);
      return listed(kRecoverCancelled);
    }
    std::string path;
    CCreatedFile file = OpenTargetFile(root, here ? *here : root, name, &path, &state->suffixes);
    if (!file.IsOpen()) {
      const int error = errno;
      const std::string meant = Join(here ? *here : root, name);
      const RecoverFailure why = DestinationStopReason(error, root);
      failedFile(meant, why != RecoverFailure::kNone ? why : RecoverFailure::kCannotCreate, order);
      ReleaseTrace("Recovery: %s not recovered: %s", meant.c_str(), RecoverFailureText(state->failures.back().reason));
      if (why != RecoverFailure::kNone) {
        if (writeMade() != kRecoverOK) return listed(kRecoverCancelled);
        return listed(stop(why, meant));
      }
      continue;
    }
    // Closed until its turn comes: a sweep's worth of open files would exceed what a process
    // may hold.
    file = CCreatedFile();
    made.push_back({child, std::move(path), order, CFileRecoverWriter::DataExtents(child, &extents)});
    if (made.size() >= kFilesPerSweep && writeMade() != kRecoverOK) return listed(kRecoverCancelled);
  }
  return listed(writeMade());
}

// --- jobs ---

namespace {

// Runs `body` on the engine's worker while this thread pumps; false when no worker could start.
template <class Body>
bool RunOnWorker(Body&& body) {
  return platform::RunWorker("Recovery", body) != platform::WorkerOutcome::kNotStarted;
}

}  // namespace

BOOL CRecoverFileTask::Run(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node, const char* path,
                           int onThread) {
  m_pCallback = callback;
  m_pDevice = device;
  m_pNode = node;
  m_strPath = path ? path : "";
  m_iResult = kRecoverFailed;
  if (!onThread) return Execute();
  BOOL value = FALSE;
  if (!RunOnWorker([&] { value = Execute(); })) return FALSE;
  return value;
}

size_t CRecoverFileTask::GetLockedNodeCount() { return NodeJobLock::Count(); }

BOOL CRecoverFileTask::Execute() {
  NodeJobLock lock(m_pNode);
  CFileRecoverWriter writer(m_pCallback, m_pDevice);
  m_iResult = m_strPath.empty() ? kRecoverFailed : writer.WriteFile(m_pNode, m_strPath.c_str());
  m_eFailure = m_strPath.empty() ? RecoverFailure::kCannotCreate : writer.GetLastFailure();
  m_iFailedMember = writer.GetLastFailedMember();
  return m_iResult == kRecoverOK;
}

BOOL CRecoverFolderTask::Run(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* folder,
                             const char* destination, char* outPath, int outPathSize) {
  m_pCallback = callback;
  m_pDevice = device;
  m_pFolder = folder;
  m_strDestination = destination ? destination : "";
  m_iResult = kRecoverFailed;
  m_iRecovered = m_iFailed = 0;
  m_strCreated.clear();
  m_state = RecoverFolderState();
  BOOL value = FALSE;
  if (!RunOnWorker([&] { value = Execute(); })) return FALSE;
  if (value && outPath && outPathSize > 0) {
    const std::string_view cut = CutUtf8(m_strCreated, static_cast<size_t>(outPathSize - 1));
    std::memcpy(outPath, cut.data(), cut.size());
    outPath[cut.size()] = '\0';
  }
  return value;
}

BOOL CRecoverFolderTask::Execute() {
  if (m_strDestination.empty() || !m_pFolder) return FALSE;
  std::string root = m_strDestination;
  if (root.back() != '/') root += '/';
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  IFileProperties* props = m_pFolder->GetProperties();
  if (!props || props->GetCheckState() == kCheckUnchecked) return FALSE;
  std::string created = root + SanitizeNameComponent(props->GetName() ? props->GetName() : "");
  const bool made = CreateDirectoryWithSuffix(created, &m_state.suffixes);
  if (!made) {
    if (const RecoverFailure why = DestinationStopReason(errno, root); why != RecoverFailure::kNone) {
      ReleaseTrace("Recovery stopped: %s (%s)", RecoverFailureText(why), created.c_str());
      m_state.stopReason = why;
      m_iResult = kRecoverCancelled;
      m_strCreated = root;
      return TRUE;
    }
  }
  CFileRecoverWriter writer(m_pCallback, m_pDevice);
  m_iResult = RecoverFolderChildren(writer, root, m_pFolder, made ? &created : nullptr, &m_iRecovered, &m_iFailed,
                                    &m_state);
  m_strCreated = made ? created : root;
  return TRUE;
}

std::string WriteIncompleteFilesList(const std::string& root, const std::string& name,
                                     std::span<const FailedFile> failures,
                                     const std::function<std::string(const FailedFile&)>& reasonText, int* error) {
  if (error != nullptr) *error = 0;
  std::string path;
  CCreatedFile file = OpenTargetFile(root, root, SanitizeNameComponent(name), &path);
  if (!file.IsOpen()) {
    const int created = errno;
    ReleaseTrace("The list of incomplete files could not be created in %s (error %d)", root.c_str(), created);
    if (error != nullptr) *error = created;
    return {};
  }
  std::string text;
  for (const FailedFile& f : failures) text += f.path + '\t' + reasonText(f) + '\n';
  const int fd = file.Release();
  const char* data = text.data();
  size_t left = text.size();
  bool written = true;
  int failure = 0;
  while (left > 0 && written) {
    const ssize_t w = ::write(fd, data, left);
    if (w < 0 && errno == EINTR) continue;
    written = w > 0;
    if (written) {
      data += w;
      left -= static_cast<size_t>(w);
    } else {
      failure = w < 0 ? errno : ENOSPC;  // a write that takes nothing: no room
    }
  }
  if (::close(fd) != 0 && written) {
    written = false;
    failure = errno;
  }
  // A list that lacks some of the files would say the others are whole.
  if (!written) {
    ReleaseTrace("The list of incomplete files could not be written: %s (error %d)", path.c_str(), failure);
    ::unlink(path.c_str());
    if (error != nullptr) *error = failure;
    return {};
  }
  return path;
}
