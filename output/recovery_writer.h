// The recovery writer: turns nodes of a rebuilt tree into real files under a
// destination folder, reading their data from the source device through their runs.
// NTFS-compressed and sparse data are expanded; an encrypted NTFS file becomes the EFS
// backup stream "<name>.EFS" from which Windows can re-create it.
//
// Nothing here ever writes to the source (it is only read through IStorageDevice), and
// nothing is written outside the destination: every name from the disk is made safe
// before it becomes a path component, and files are created without following links.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filetree/file_properties.h"
#include "platform/wintypes.h"

class CFileNode;
class IDataRunList;
class IStorageDevice;

// Progress of a recovery. Every answer of -1 means the user cancelled.
class IFileRecoverCallback {
 public:
  // Called by whoever starts a job, never by the writer.
  virtual int Begin(int fileCount, uint64_t totalBytes) = 0;
  // A file was recovered.
  virtual int FilesDone(int count) = 0;
  // After every piece of data written.
  virtual int AddBytes(uint64_t bytes) = 0;
  // Once per finished file: the bytes counted beyond its size (encrypted files).
  virtual int SubtractBytes(uint32_t bytes) = 0;
  // First thing for every file.
  virtual int SetCurrentFile(const char* name) = 0;
  // While long steps inside one file run.
  virtual int Poll() = 0;

 protected:
  ~IFileRecoverCallback() = default;
};

enum RecoverResult : int { kRecoverOK = 0, kRecoverFailed = 1, kRecoverCancelled = 2 };

// Why a file was not recovered whole.
enum class RecoverFailure : int {
  kNone = 0,
  kUnreadableSectors,  // some of its sectors could not be read: zeros stand in for them
  kRunsShort,          // its runs (or its record) end before its size
  kBeyondSource,       // it claims more data than the source holds: the rest is a hole
  kWriteError,         // the destination refused a write
  kNoSpace,            // the destination is full
  kTooLarge,           // the destination cannot hold a file of its size: cut after its data
  kCannotCreate,       // the file could not be created
  kEncrypted,          // kept as its EFS backup stream "<name>.EFS"
  kNoData,             // nothing to read it from (no runs, no geometry, a folder)
  kCancelled,          // the recovery was cancelled while it was written: it holds what came before
  kReadOnly,           // the destination became read-only
  kDestinationGone,    // the destination is no longer there (unplugged, removed)
  kAccessDenied,       // the destination no longer lets files be written into it
  kSizeUnaddressable,  // its size is more than its file system can give a file: cut after its data
  kUnsoundChain,       // its FAT chain is broken: the clusters past its sound part were guessed
  kTornRecord,         // its MFT record is torn: what lies in the failed sectors may be wrong
  kCancelledEmpty,     // the recovery was cancelled before any of it was written: it is empty
  kStaleRecord,        // its MFT record's first sector is older than the rest: maybe an earlier version
  kMapGap,             // part of its map lay in a file record that could not be read: a hole there
  kSpaceReused,        // a deleted file whose space a live file now holds
  kOutsideVolume,      // its map points outside its volume's data: holes there
  kSharedSpace,        // another file claims the same clusters or blocks
  kMapDamaged,         // its map does not add up although its record read soundly: holes there
  kNoDataAttribute,    // its data attribute is missing or unreadable
  kSizeDisagrees,      // its recorded size does not agree with its map
  kGuessOverUsed,      // its guess skipped clusters that read used though no file holds them
  kReusedSpaceSkipped,  // its guess skipped clusters another file holds now: it may miss that part
  kBadClusterMarked,   // a cluster of it is marked bad
  kUnreadMapForm,      // its map is in a form this program does not read: nothing of it was written
  kStaleInode,         // its inode was changed in a journal transaction that could not be replayed
  kSourceStopped,      // the source stopped answering before all of it was read: nothing more was asked of it
  kOnMissingMember,    // its data lies wholly on a member disk of its dynamic volume that is missing
  kClearedAtDeletion,  // its file system cleared its size and map when it was deleted: nothing to write
  kSizeCleared,        // its size was cleared while its map still names data: written as far as the map goes
};
// A short English description, for logs and harness reports.
const char* RecoverFailureText(RecoverFailure reason);
// The reason a file is listed for the damage its file system found in its metadata; kNone
// for none.
RecoverFailure DamageFailure(MetadataDamage damage);
// Why no later file can be written either, after a create or a write under `root` failed with
// `error`: a full, read-only, vanished or forbidden destination. kNone when the failure is
// this file's own (a name, a size, one bad write on a destination that is still there).
RecoverFailure DestinationStopReason(int error, const std::string& root);

// One file a job did not recover, with the path it was written to (or meant for).
struct FailedFile {
  std::string path;
  RecoverFailure reason;
  // For kOnMissingMember: the member disk (numbered from 1) that holds it.
  int member = 0;
};

// The next free "_NNN" suffix per folder and name, so that a run of same-named files
// costs one attempt each rather than a walk over every suffix already taken. Belongs to
// one job and dies with it.
class CNameSuffixes {
 public:
  uint64_t Next(const std::string& key) const;
  void Taken(const std::string& key, uint64_t suffix);

 private:
  std::map<std::string, uint64_t> m_mapNext;
};

// The descriptor of a target file just created (empty, exclusively), closed when it goes.
class CCreatedFile {
 public:
  CCreatedFile() = default;
  explicit CCreatedFile(int fd) : m_fd(fd) {}
  CCreatedFile(CCreatedFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  CCreatedFile& operator=(CCreatedFile&& other) noexcept;
  CCreatedFile(const CCreatedFile&) = delete;
  CCreatedFile& operator=(const CCreatedFile&) = delete;
  ~CCreatedFile();
  bool IsOpen() const { return m_fd >= 0; }
  // Hands the descriptor over: the caller closes it.
  int Release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd = -1;
};

// A stretch of the source's sectors: [first, first + count).
struct SectorExtent {
  uint64_t first = 0;
  uint64_t count = 0;
};

// Attribute bits the writer acts on.
inline constexpr uint16_t kFileAttributeReadOnly = 0x0001;
inline constexpr uint16_t kFileAttributeSparse = 0x0200;

class CFileRecoverWriter {
 public:
  // `callback` may be null: nothing is reported and nothing cancels.
  CFileRecoverWriter(IFileRecoverCallback* callback, IStorageDevice* device);

  // Writes the node's data to `path` (created or truncated, never through a link) and
  // gives it the node's times and read-only flag. 0 recovered; 1 failed (also when a
  // sector could not be read, whose bytes are then zeros, or for an encrypted file,
  // which is left as "<path>.EFS"); 2 cancelled. A failed file keeps what was written.
  // A cancel that comes once every byte is written still gives 2 (nothing after the file
  // is to be written), but the file is finished: GetLastFailure is then kNone for a whole
  // file, or the file's own reason.
  // Data is never written beyond what the source holds: a file claiming more ends in a
  // hole. Why a file failed is logged with its path and kept for GetLastFailure.
  int WriteFile(CFileNode* node, const char* path);
  // The same through `file`, the empty file just created at `path` (see
  // OpenTargetFile): the file is opened once, and never truncated, which would make the
  // destination's file system write it out at its close.
  int WriteFile(CFileNode* node, const char* path, CCreatedFile file);
  RecoverFailure GetLastFailure() const { return m_eFailure; }
  // The missing member disk the last file lies on, when its failure is kOnMissingMember; else 0.
  int GetLastFailedMember() const { return m_iFailedMember; }
  // Whether the source stopped answering: nothing more is asked of it, and every later file is
  // left out with kSourceStopped.
  bool SourceStopped();
  // errno of the create or write at the destination that failed the last file, else 0.
  int GetLastDestinationError() const { return m_iDestinationError; }

  IFileRecoverCallback* GetCallback() const { return m_pCallback; }

  // Where the node's own bytes lie on the source, run by run up to its size (holes hold
  // none; a value kept in its file record is that record's place): appended to `extents`.
  // The sector its data begins at, for putting files in the disk's order; 0 when it has no
  // place on the source (no runs, no geometry, a folder).
  static uint64_t DataExtents(CFileNode* node, std::vector<SectorExtent>* extents);
  // The stretches the next files will read, in any order. Where each request costs the
  // device's own time (GetRequestSectors), a read of one of them then takes in the same request
  // the planned stretches that follow it within a small gap, up to a request the device
  // carries, so that files written in the disk's order sweep the disk once in few requests.
  // Reads outside the plan, and every read without one, are asked as they come.
  void PlanReads(std::vector<SectorExtent> extents);

 private:
  class Output;
  int WriteNodeData(CFileNode* node, const char* path, CCreatedFile file);
  int WriteDataRuns(Output& out, IDataRunList* runs, uint64_t limit, bool holesAsZeros);
  // Whether `more` bytes from `position` of a file reach past what the whole source holds.
  bool PastSource(uint64_t position, uint64_t more) const;
  int WriteCompressedRuns(Output& out, IDataRunList* runs, uint64_t fileSize);
  int WriteResident(Output& out, CFileNode* node, uint64_t size);
  int RestoreEncryptedFile(const std::string& path, uint64_t fileSize);
  // Reads `count` sectors of the volume; unreadable ones become zeros and mark the file
  // incomplete. How many of them, from the first, the source holds: what lies past its end
  // is no data, and is left as a hole. A source that stopped answering is not asked: the
  // sectors are zeros and the file is incomplete for that reason.
  uint64_t ReadSectors(BYTE* buffer, uint64_t first, uint64_t count);
  // The device read of [first, first + count): from the planned window when it holds the
  // sectors (read anew when needed, with its planned neighbours), else as asked. False when
  // sectors of these were lost. A window that lost sectors vouches for none of its own:
  // the sectors asked are then read alone, so only a file's own sectors count against it.
  bool ReadFromSource(BYTE* buffer, uint64_t first, uint64_t count);
  // Puts the journal's magic back at the start of each escaped block of the current file
  // that lies in the `bytes` read into `buffer` from file offset `at`.
  void PutBackJournalEscapes(BYTE* buffer, uint64_t at, uint64_t bytes) const;
  // Reports `bytes` more of the file written, `left` still to come. -1 when the user
  // cancelled and bytes are still to come: the file is cut. A cancel that comes with the
  // last bytes leaves the file to be finished whole; the walk stops after it.
  int Added(uint64_t bytes, uint64_t left);
  // The first reason a file fails for wins.
  void Fail(RecoverFailure reason) {
    if (m_eFailure == RecoverFailure::kNone) m_eFailure = reason;
  }

  IFileRecoverCallback* m_pCallback;
  IStorageDevice* m_pDevice;
  uint64_t m_u64ClusterBase = 0;
  int m_iSectorsPerCluster = 1;
  bool m_bIncomplete = false;
  // The user cancelled while this file was written.
  bool m_bCancelled = false;
  // Set once every byte of the file is written and it is whole.
  bool m_bWhole = false;
  // Why a cancel left the file short: kCancelled (it holds its beginning) or kCancelledEmpty;
  // kNone when every byte of it was written.
  RecoverFailure m_eCut = RecoverFailure::kNone;
  RecoverFailure m_eFailure = RecoverFailure::kNone;
  int m_iDestinationError = 0;
  // The source stopped answering during this job.
  bool m_bSourceStopped = false;
  // The missing member disk every sector the current file asked for lies on: -1 before its first
  // read, 0 once one lay elsewhere.
  int m_iOnMember = -1;
  int m_iFailedMember = 0;
  // The current Ext2 file's blocks read from escaped journal copies (logical block numbers),
  // in ascending order.
  std::vector<uint64_t> m_JournalEscapes;
  // The planned stretches, sorted and joined where they touch; and the window read last.
  std::vector<SectorExtent> m_Plan;
  std::vector<BYTE> m_Window;
  uint64_t m_u64WindowFirst = 0;
  uint64_t m_u64WindowCount = 0;
  bool m_bWindowWhole = false;
};

// A name from the disk as one safe path component: '/', NUL and control characters (C0,
// DEL and C1, which a terminal would act on) become '_', "." and ".." and the empty name
// become underscores, and a name longer than a file name may be is cut (at a character
// boundary, keeping a short extension). The tree keeps the name as the disk gives it.
std::string SanitizeNameComponent(std::string_view name);

// Suffixes count on past _999 with more digits (_1000, …); with `suffixes`, the search
// starts at the next suffix not yet handed out for that folder and name.
//
// mkdir on `path`; when the name exists, "<path>_000", "<path>_001", ... The created
// path replaces `path`. False on any other error.
bool CreateDirectoryWithSuffix(std::string& path, CNameSuffixes* suffixes = nullptr);
// Creates the empty file "<folder>/<name>" (O_EXCL, no links followed); a taken name
// becomes "<base>_000<ext>" and so on; a folder that is missing or a path that is too
// long puts the file into `root` instead. `name` must be sanitised already.
bool CreateTargetFile(const std::string& root, const std::string& folder, const std::string& name,
                      std::string* outPath, CNameSuffixes* suffixes = nullptr);
// The same, keeping the created file open for writing; not open on failure, with errno
// set.
CCreatedFile OpenTargetFile(const std::string& root, const std::string& folder, const std::string& name,
                            std::string* outPath, CNameSuffixes* suffixes = nullptr);
// errno of the last attempt; 0 when "<folder>/<base>_NNN<ext>" was created.
int CreateFileWithSuffix(const std::string& folder, const std::string& name, std::string* outPath,
                         CNameSuffixes* suffixes = nullptr);

// What a folder job keeps besides its counts.
struct RecoverFolderState {
  // Every file not recovered whole, the one a cancel cut short among them.
  std::vector<FailedFile> failures;
  // Why the job stopped before its end when the destination could take no more files
  // (DestinationStopReason); kNone after a cancel.
  RecoverFailure stopReason = RecoverFailure::kNone;
  CNameSuffixes suffixes;
};

// The checked children of `folder`, files and folders, into `target` (null target: the
// files go to `root`). 0 done (single files may have failed), 2 cancelled, or stopped
// because the destination can take no more files (then `state->stopReason` says why and
// no later file is tried).
int RecoverFolderChildren(CFileRecoverWriter& writer, const std::string& root, CFileNode* folder,
                          const std::string* target, int* recovered = nullptr, int* failed = nullptr,
                          RecoverFolderState* state = nullptr);

// One node to one path on a worker. Jobs of different threads on the same node run
// one after the other.
class CRecoverFileTask {
 public:
  // onThread 0 runs here; else on a worker while this thread pumps its events.
  BOOL Run(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node, const char* path, int onThread);
  int GetResult() const { return m_iResult; }
  RecoverFailure GetFailure() const { return m_eFailure; }
  // The missing member disk the file lies on, for kOnMissingMember.
  int GetFailedMember() const { return m_iFailedMember; }
  // How many nodes file jobs hold or wait for at this moment, in the whole process.
  static size_t GetLockedNodeCount();

 private:
  BOOL Execute();
  int m_iResult = kRecoverOK;
  RecoverFailure m_eFailure = RecoverFailure::kNone;
  int m_iFailedMember = 0;
  IFileRecoverCallback* m_pCallback = nullptr;
  IStorageDevice* m_pDevice = nullptr;
  CFileNode* m_pNode = nullptr;
  std::string m_strPath;
};

// A checked folder (or file-system root) with its checked subtree into a new folder
// below `destination`.
class CRecoverFolderTask {
 public:
  // Always on a worker while this thread pumps its events. `outPath` receives the folder
  // created (cut to `outPathSize`).
  BOOL Run(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* folder, const char* destination,
           char* outPath, int outPathSize);
  int GetResult() const { return m_iResult; }
  int GetRecoveredCount() const { return m_iRecovered; }
  int GetFailedCount() const { return m_iFailed; }
  const std::string& GetCreatedFolder() const { return m_strCreated; }
  // The files not recovered, each with its reason.
  const std::vector<FailedFile>& GetFailedFiles() const { return m_state.failures; }
  // Why the job ended (result 2) before its end when the destination could take no more
  // files: the caller says so rather than reporting a cancel.
  RecoverFailure GetStopReason() const { return m_state.stopReason; }

 private:
  BOOL Execute();
  int m_iResult = kRecoverOK;
  int m_iRecovered = 0;
  int m_iFailed = 0;
  IFileRecoverCallback* m_pCallback = nullptr;
  IStorageDevice* m_pDevice = nullptr;
  CFileNode* m_pFolder = nullptr;
  std::string m_strDestination;
  std::string m_strCreated;
  RecoverFolderState m_state;
};

// Writes the plain-text list of `failures` into `root` as `name` (a taken name becomes
// "<base>_000<ext>" and so on, nothing is overwritten): one line per file, its path, a tab
// and `reasonText` of the file (its reason, with the member disk where the reason names one). The path of the list; empty, with nothing left behind,
// when it could not be written, with the destination's error in `error` (when given).
std::string WriteIncompleteFilesList(const std::string& root, const std::string& name,
                                     std::span<const FailedFile> failures,
                                     const std::function<std::string(const FailedFile&)>& reasonText,
                                     int* error = nullptr);
