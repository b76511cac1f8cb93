#include "output/recovery_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/storage_device.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ntfs/ntfs_content.h"
#include "output/efs_stream.h"
#include "output/ntfs_compressed.h"
#include "platform/log.h"
#include "platform/pump.h"
#include "platform/worker.h"

namespace {

constexpr uint64_t kPieceSectors = 128;
constexpr size_t kPieceBytes = kPieceSectors * kSectorSize;
constexpr uint32_t kEfsBufferSize = 65536;
constexpr int kMaxCompressedSpc = 8;
constexpr size_t kMaxNameBytes = 240;  // room left for a "_NNN" suffix below NAME_MAX
constexpr size_t kMaxKeptExtension = 16;
constexpr int kMaxSuffix = 1000;
constexpr int kMaxFolderSuffix = 100000;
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

// A FILETIME as a Unix time. FAT and Ext2 keep the wall-clock time of the writing
// machine: that time is read as local time here.
bool FileTimeToTimespec(const FILETIME& ft, bool local, timespec* out) {
  const uint64_t v = platform::FileTimeToU64(ft);
  if (v == 0) return false;  // unknown
  int64_t seconds = static_cast<int64_t>(v / 10000000) - static_cast<int64_t>(kFileTimeUnixEpoch / 10000000);
  if (local) {
    const time_t wall = static_cast<time_t>(seconds);
    tm parts{};
    if (!gmtime_r(&wall, &parts)) return false;
    parts.tm_isdst = -1;
    const time_t utc = mktime(&parts);
    if (utc == static_cast<time_t>(-1)) return false;
    seconds = utc;
  }
  out->tv_sec = static_cast<time_t>(seconds);
  out->tv_nsec = static_cast<long>((v % 10000000) * 100);
  return true;
}

// Serialises file jobs on one node across threads.
std::mutex& NodeMutex(const CFileNode* node) {
  static std::mutex guard;
  static std::map<const CFileNode*, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard<std::mutex> lock(guard);
  auto& m = mutexes[node];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

// The file being written: never reached through a link. Bytes at or past `zeroFrom`
// (the end of what the file system ever wrote) go out as zeros.
class CFileRecoverWriter::Output {
 public:
  ~Output() { Close(); }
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
      std::memset(data + keep, 0, n - static_cast<size_t>(keep));
    }
    return WriteRaw(data, n);
  }
  bool WriteRaw(const BYTE* data, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(m_fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        m_bFailed = true;
        return false;
      }
      data += w;
      n -= static_cast<size_t>(w);
      m_u64Position += static_cast<uint64_t>(w);
    }
    return true;
  }
  int fd() const { return m_fd; }
  bool failed() const { return m_bFailed; }
  void SetZeroFrom(uint64_t at) { m_u64ZeroFrom = at; }

 private:
  int m_fd = -1;
  uint64_t m_u64Position = 0;
  uint64_t m_u64ZeroFrom = UINT64_MAX;
  bool m_bFailed = false;
};

CFileRecoverWriter::CFileRecoverWriter(IFileRecoverCallback* callback, IStorageDevice* device)
    : m_pCallback(callback), m_pDevice(device) {}

int CFileRecoverWriter::Added(uint64_t bytes) { return m_pCallback ? m_pCallback->AddBytes(bytes) : 0; }

void CFileRecoverWriter::ReadSectors(BYTE* buffer, uint64_t first, uint64_t count) {
  std::memset(buffer, 0, count * kSectorSize);
  const uint64_t total = m_pDevice ? m_pDevice->GetSectorCount() : 0;
  uint64_t readable = first < total ? std::min(count, total - first) : 0;
  if (readable < count) m_bIncomplete = true;
  if (readable == 0 || m_pDevice->ReadSectors(buffer, first, readable)) return;
  // Salvage what can be read around the bad sectors.
  std::memset(buffer, 0, readable * kSectorSize);
  for (uint64_t i = 0; i < readable; ++i)
    if (!m_pDevice->ReadSectors(buffer + i * kSectorSize, first + i, 1)) {
      std::memset(buffer + i * kSectorSize, 0, kSectorSize);
      m_bIncomplete = true;
    }
}

int CFileRecoverWriter::WriteDataRuns(Output& out, IDataRunList* runs, uint64_t limit, bool holesAsZeros) {
  std::vector<BYTE> buffer(kPieceBytes);
  const auto spc = static_cast<uint64_t>(m_iSectorsPerCluster);
  for (DataRun* run = runs->GetFirstRun(); run && limit > 0; run = runs->GetNextRun()) {
    const bool hole = run->start < 0 || (holesAsZeros && run->start == 0);
    // A damaged length cannot make the walk go past the bytes still wanted.
    const uint64_t wanted = (limit + kSectorSize - 1) / kSectorSize;
    const uint64_t sectors = run->length > wanted / spc + 1 ? wanted : run->length * spc;
    for (uint64_t off = 0; off < sectors && limit > 0; off += kPieceSectors) {
      const uint64_t n = std::min(kPieceSectors, sectors - off);
      if (hole)
        std::memset(buffer.data(), 0, n * kSectorSize);
      else
        ReadSectors(buffer.data(), m_u64ClusterBase + static_cast<uint64_t>(run->start) * spc + off, n);
      const uint64_t w = std::min<uint64_t>(n * kSectorSize, limit);
      if (!out.Write(buffer.data(), static_cast<size_t>(w))) return kRecoverFailed;
      limit -= w;
      if (Added(w) == -1) return kRecoverCancelled;
    }
  }
  if (limit > 0) m_bIncomplete = true;  // the runs end before the file does
  return kRecoverOK;
}

int CFileRecoverWriter::WriteCompressedRuns(Output& out, IDataRunList* runs, uint64_t fileSize) {
  const auto spc = static_cast<uint64_t>(m_iSectorsPerCluster);
  const uint64_t clusterBytes = spc * kSectorSize;
  uint64_t clusters = (fileSize + clusterBytes - 1) / clusterBytes;
  clusters = (clusters + kCompressionUnitClusters - 1) / kCompressionUnitClusters * kCompressionUnitClusters;
  std::list<CompressionUnitPiece> pieces;
  auto poll = [this] { return !m_pCallback || m_pCallback->Poll() != -1; };
  if (!SplitIntoCompressionUnits(runs, clusters, pieces, poll)) return kRecoverFailed;

  const size_t unitBytes = kCompressionUnitClusters * clusterBytes;
  std::vector<BYTE> gathered(unitBytes), expanded(unitBytes);
  uint64_t left = fileSize;
  auto it = pieces.begin();
  while (it != pieces.end() && left > 0) {
    // One unit: the pieces that fill its 16 clusters (fewer for an unfinished last one).
    const uint32_t type = it->type;
    uint32_t unitClusters = 0;
    size_t dataBytes = 0;
    std::memset(gathered.data(), 0, unitBytes);
    for (; it != pieces.end() && unitClusters < kCompressionUnitClusters; ++it) {
      const uint32_t length = std::min(it->length, kCompressionUnitClusters - unitClusters);
      if (type == kUnitStored) {
        if (it->start >= 0)
          ReadSectors(gathered.data() + unitClusters * clusterBytes, m_u64ClusterBase + it->start * spc,
                      length * spc);
      } else if (type == kUnitCompressed && it->start >= 0) {
        ReadSectors(gathered.data() + dataBytes, m_u64ClusterBase + it->start * spc, length * spc);
        dataBytes += length * clusterBytes;
      }
      unitClusters += length;
    }
    const uint64_t unitSize = unitClusters * clusterBytes;
    BYTE* data = gathered.data();
    if (type == kUnitCompressed) {
      ExpandCompressedUnit(gathered.data(), dataBytes, expanded.data(), static_cast<size_t>(unitSize));
      data = expanded.data();
    } else if (type == kUnitSparse) {
      std::memset(gathered.data(), 0, unitBytes);
    }
    const uint64_t w = std::min(unitSize, left);
    if (!out.Write(data, static_cast<size_t>(w))) return kRecoverFailed;
    left -= w;
    if (Added(w) == -1) return kRecoverCancelled;
  }
  if (left > 0) m_bIncomplete = true;
  return kRecoverOK;
}

int CFileRecoverWriter::WriteResident(Output& out, CFileNode* node, uint64_t size) {
  std::vector<BYTE> value(kNTFSMaxRecordBytes);
  uint64_t length = 0;
  if (!ReadNTFSResidentFileData(node, m_pDevice, &length, value.data(), static_cast<uint32_t>(value.size())))
    return kRecoverFailed;
  if (length != size) m_bIncomplete = true;
  const uint64_t w = std::min(length, size);
  if (!out.Write(value.data(), static_cast<size_t>(w))) return kRecoverFailed;
  return Added(w) == -1 ? kRecoverCancelled : kRecoverOK;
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

int CFileRecoverWriter::WriteFile(CFileNode* node, const char* path) {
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
  if (m_pCallback && m_pCallback->SetCurrentFile(props->GetName()) == -1) return kRecoverCancelled;
  const int kind = props->GetPropertiesKind();
  const bool compressed = (attributes & kFileAttributeCompressed) != 0;
  if (compressed && spc > kMaxCompressedSpc) return kRecoverFailed;

  const std::string target = path;
  Output out;
  if (!out.Open(target)) {
    ::unlink(target.c_str());
    if (!out.Open(target)) return kRecoverFailed;
  }
  m_bIncomplete = false;
  const uint64_t size = props->GetSize();
  uint64_t toWrite = size;
  bool staged = false;
  int result = kRecoverOK;
  std::unique_ptr<IDataRunList> runs(props->CreateDataRunList());

  if (kind == kPropertiesExt2 && (attributes & kFileAttributeSparse)) {
    result = runs ? WriteDataRuns(out, runs.get(), size, true) : (size == 0 ? kRecoverOK : kRecoverFailed);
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
      }
    } else if (kind == kPropertiesNTFS && runs && !runs->IsResident()) {
      out.SetZeroFrom(GetNTFSFileInitializedSize(node, m_pDevice, size));
    }
    if (!runs)
      result = size == 0 ? kRecoverOK : kRecoverFailed;
    else if (runs->IsResident())
      result = WriteResident(out, node, size);
    else if (compressed && !staged)
      result = WriteCompressedRuns(out, runs.get(), size);
    else
      result = WriteDataRuns(out, runs.get(), toWrite, false);
  }
  if (result == kRecoverOK && out.failed()) result = kRecoverFailed;
  if (result != kRecoverOK) return result;

  if (staged) {
    out.Close();
    result = RestoreEncryptedFile(target, size);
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
  if (m_pCallback) {
    m_pCallback->SubtractBytes(0);
    if (m_pCallback->FilesDone(1) == -1) return kRecoverCancelled;
  }
  return kRecoverOK;
}

// --- names ---

std::string SanitizeNameComponent(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (char c : name) s += (c == '/' || c == '\0') ? '_' : c;
  if (s.empty() || s == "." || s == "..") return std::string(std::max<size_t>(s.size(), 1), '_');
  if (s.size() > kMaxNameBytes) {
    const size_t dot = s.rfind('.');
    std::string ext = dot != std::string::npos && dot > 0 && s.size() - dot <= kMaxKeptExtension ? s.substr(dot) : "";
    std::string baseName(CutUtf8(std::string_view(s).substr(0, s.size() - ext.size()), kMaxNameBytes - ext.size()));
    s = baseName + ext;
  }
  return s;
}

bool CreateDirectoryWithSuffix(std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  for (int i = 0; errno == EEXIST && i < kMaxFolderSuffix; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03d", i);
    const std::string candidate = path + suffix;
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      path = candidate;
      return true;
    }
  }
  return false;
}

int CreateFileWithSuffix(const std::string& folder, const std::string& name, std::string* outPath) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  const std::string base = Join(folder, name.substr(0, name.size() - ext.size()));
  int error = EEXIST;
  for (int i = 0; i < kMaxSuffix; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03d", i);
    const std::string candidate = base + suffix + ext;
    const int fd = OpenNew(candidate);
    if (fd >= 0) {
      ::close(fd);
      if (outPath) *outPath = candidate;
      return 0;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  return error;
}

bool CreateTargetFile(const std::string& root, const std::string& folder, const std::string& name,
                      std::string* outPath) {
  auto intoRoot = [&]() -> int {
    const std::string path = Join(root, name);
    const int fd = OpenNew(path);
    if (fd >= 0) {
      ::close(fd);
      *outPath = path;
      return 0;
    }
    return errno == EEXIST ? CreateFileWithSuffix(root, name, outPath) : errno;
  };
  const std::string path = Join(folder, name);
  int error = 0;
  const int fd = OpenNew(path);
  if (fd >= 0) {
    ::close(fd);
    *outPath = path;
    return true;
  }
  error = errno;
  if (error == EEXIST) {
    error = CreateFileWithSuffix(folder, name, outPath);
    if (error == ENOENT || error == ENAMETOOLONG) error = intoRoot();
  } else if (error == ENOENT || error == ENAMETOOLONG) {
    error = intoRoot();
  }
  if (error != 0) ReleaseTrace("Error code:%d", error);
  return error == 0;
}

int RecoverFolderChildren(CFileRecoverWriter& writer, const std::string& root, CFileNode* folder,
                          const std::string* target, int* recovered, int* failed) {
  // Depth first with a stack of our own: a crafted tree may be deeper than a thread's
  // stack would allow.
  struct Level {
    CFileNode* next;
    std::optional<std::string> target;  // none: files of this level go to the root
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
      std::optional<std::string> made;
      if (here) {
        std::string created = Join(*here, name);
        if (CreateDirectoryWithSuffix(created)) made = std::move(created);
      }
      levels.push_back({child->GetFirstChild(), std::move(made)});
      continue;
    }
    std::string path;
    if (!CreateTargetFile(root, here ? *here : root, name, &path)) {
      if (failed) ++*failed;
      continue;
    }
    const int result = writer.WriteFile(child, path.c_str());
    if (result == kRecoverOK && recovered) ++*recovered;
    if (result == kRecoverFailed && failed) ++*failed;
    if (result == kRecoverCancelled) return kRecoverCancelled;
  }
  return kRecoverOK;
}

// --- jobs ---

namespace {

// Runs `body` on the engine's worker while this thread pumps; false when no worker could start.
template <class Body>
bool RunOnWorker(Body&& body) {
  std::atomic<bool> done{false};
  return platform::RunWorker("Recovery", std::function<void()>(std::forward<Body>(body)), done) !=
         platform::WorkerOutcome::kNotStarted;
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

BOOL CRecoverFileTask::Execute() {
  std::lock_guard<std::mutex> lock(NodeMutex(m_pNode));
  CFileRecoverWriter writer(m_pCallback, m_pDevice);
  m_iResult = m_strPath.empty() ? kRecoverFailed : writer.WriteFile(m_pNode, m_strPath.c_str());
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
  const bool made = CreateDirectoryWithSuffix(created);
  CFileRecoverWriter writer(m_pCallback, m_pDevice);
  m_iResult = RecoverFolderChildren(writer, root, m_pFolder, made ? &created : nullptr, &m_iRecovered, &m_iFailed);
  m_strCreated = made ? created : root;
  return TRUE;
}
