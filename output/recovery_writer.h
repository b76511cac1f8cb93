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
#include <string>
#include <string_view>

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
  int WriteFile(CFileNode* node, const char* path);

  IFileRecoverCallback* GetCallback() const { return m_pCallback; }

 private:
  class Output;
  int WriteDataRuns(Output& out, IDataRunList* runs, uint64_t limit, bool holesAsZeros);
  int WriteCompressedRuns(Output& out, IDataRunList* runs, uint64_t fileSize);
  int WriteResident(Output& out, CFileNode* node, uint64_t size);
  int RestoreEncryptedFile(const std::string& path, uint64_t fileSize);
  // Reads `count` sectors of the volume; unreadable ones become zeros and mark the file
  // incomplete.
  void ReadSectors(BYTE* buffer, uint64_t first, uint64_t count);
  int Added(uint64_t bytes);

  IFileRecoverCallback* m_pCallback;
  IStorageDevice* m_pDevice;
  uint64_t m_u64ClusterBase = 0;
  int m_iSectorsPerCluster = 1;
  bool m_bIncomplete = false;
};

// A name from the disk as one safe path component: '/' and NUL become '_', "." and
// ".." and the empty name become underscores, and a name longer than a file name may be
// is cut (at a character boundary, keeping a short extension).
std::string SanitizeNameComponent(std::string_view name);

// mkdir on `path`; when the name exists, "<path>_000", "<path>_001", ... The created
// path replaces `path`. False on any other error.
bool CreateDirectoryWithSuffix(std::string& path);
// Creates the empty file "<folder>/<name>" (O_EXCL, no links followed); a taken name
// becomes "<base>_000<ext>" and so on; a folder that is missing or a path that is too
// long puts the file into `root` instead. `name` must be sanitised already.
bool CreateTargetFile(const std::string& root, const std::string& folder, const std::string& name,
                      std::string* outPath);
// errno of the last attempt; 0 when "<folder>/<base>_NNN<ext>" was created.
int CreateFileWithSuffix(const std::string& folder, const std::string& name, std::string* outPath);

// The checked children of `folder`, files and folders, into `target` (null target: the
// files go to `root`). 0 done (single files may have failed), 2 cancelled.
int RecoverFolderChildren(CFileRecoverWriter& writer, const std::string& root, CFileNode* folder,
                          const std::string* target, int* recovered = nullptr, int* failed = nullptr);

// One node to one path on a worker. Jobs of different threads on the same node run
// one after the other.
class CRecoverFileTask {
 public:
  // onThread 0 runs here; else on a worker while this thread pumps its events.
  BOOL Run(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node, const char* path, int onThread);
  int GetResult() const { return m_iResult; }
  // How many nodes file jobs hold or wait for at this moment, in the whole process.
  static size_t GetLockedNodeCount();

 private:
  BOOL Execute();
  int m_iResult = kRecoverOK;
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
};
