// Where a file's content lies: lists of contiguous runs in the file system's own unit,
// walked with a cursor. Each file system fills its list with its own merging rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wintypes.h"

class IRSData;

// One run; also its stored form (start, then length, 8 bytes each).
struct DataRun {
  int64_t start = 0;    // -1: sparse (NTFS); 0: hole (Ext2)
  uint64_t length = 0;  // in the list's unit
  void Clear() { start = 0, length = 0; }
  bool operator==(const DataRun&) const = default;
};

// Run-list kind codes, as stored and as GetRunListKind answers.
enum DataRunListKind : int {
  kRunListFAT = 0,
  kRunListResidentNTFS = 1,
  kRunListNonResidentNTFS = 2,
  kRunListRAW = 3,
  kRunListExt2 = 4,
};

class IDataRunList {
 public:
  virtual ~IDataRunList() = default;
  virtual BOOL IsResident() { return FALSE; }
  virtual int GetResidentDataOffset() { return 0; }
  // Stored form: u32 run count, then per run i64 start and u64 length. Nothing happens
  // for a null stream. Stream failures surface as CRSException.
  virtual void SaveToStream(IRSData* writer);
  // Appends the stored runs behind those already held.
  virtual void LoadFromStream(IRSData* reader);
  virtual int GetRunListKind() = 0;

  // Walk: run = GetFirstRun(); while (!IsEnd()) { ...; run = GetNextRun(); }
  DataRun* GetFirstRun();
  DataRun* GetNextRun();
  BOOL IsEnd() const { return m_cursor >= m_runs.size(); }

  // Appended as they are, never merged.
  void AppendRun(int64_t start, uint64_t length);
  void AppendRunCopy(const DataRun& run);
  void DeleteAllRuns();

  size_t GetRunCount() const { return m_runs.size(); }
  // Direct access for callers that index instead of walking; i < GetRunCount().
  const DataRun& RunAt(size_t i) const { return *m_runs[i]; }

  IDataRunList(const IDataRunList&) = delete;
  IDataRunList& operator=(const IDataRunList&) = delete;

 protected:
  IDataRunList() = default;
  DataRun* LastRun() { return m_runs.empty() ? nullptr : m_runs.back().get(); }

 private:
  // Heap runs so that pointers handed out by the walk stay valid while runs are added.
  std::vector<std::unique_ptr<DataRun>> m_runs;
  size_t m_cursor = SIZE_MAX;  // starts past the end
};

// Clusters. A run that continues the last one extends it.
class CFATDataRunList final : public IDataRunList {
 public:
  int GetRunListKind() override { return kRunListFAT; }
  void AddRun(const DataRun& run);
};

// One pseudo-run {sector of the file record that holds the value, count} and the byte
// offset of the value inside that record.
class CResidentNTFSDataRunList final : public IDataRunList {
 public:
  BOOL IsResident() override { return TRUE; }
  int GetResidentDataOffset() override { return m_iResidentDataOffset; }
  // The base stored form followed by the i32 offset.
  void SaveToStream(IRSData* writer) override;
  void LoadFromStream(IRSData* reader) override;
  int GetRunListKind() override { return kRunListResidentNTFS; }
  void SetResidentData(int64_t recordSector, uint64_t count, int offset);

 private:
  int m_iResidentDataOffset = 0;
};

// Clusters; start -1 marks a sparse run. Never merged.
class CNoneResidentNTFSDataRunList final : public IDataRunList {
 public:
  int GetRunListKind() override { return kRunListNonResidentNTFS; }
  // Appends one run per mapping pair of pairs[0, length); always 1.
  int DecodeDataRuns(const BYTE* pairs, int length);
};

// Device sectors: one run {start sector, sectors} per carved file.
class CRAWDataRunList final : public IDataRunList {
 public:
  int GetRunListKind() override { return kRunListRAW; }
};

// Blocks; start 0 is a hole. Consecutive holes merge, and so do contiguous blocks;
// a hole never merges with blocks.
class CExt2DataRunList final : public IDataRunList {
 public:
  int GetRunListKind() override { return kRunListExt2; }
  void AddRun(const DataRun& run);
};

// One decoded NTFS mapping pair.
struct NTFSRun {
  int64_t lcn = -1;     // start cluster; -1 for a sparse run
  uint64_t vcn = 0;     // first virtual cluster: the sum of the lengths before it
  uint64_t length = 0;  // clusters
  bool operator==(const NTFSRun&) const = default;
};

// The runs of one NTFS attribute (or the MFT), in the order decoded; owns its runs.
class NTFSRunList {
 public:
  NTFSRunList() = default;
  NTFSRunList(const NTFSRunList&) = delete;
  NTFSRunList& operator=(const NTFSRunList&) = delete;
  NTFSRunList(NTFSRunList&&) = default;
  NTFSRunList& operator=(NTFSRunList&&) = default;

  void Append(const NTFSRun& run) { m_runs.push_back(run); }
  void DeleteAllRuns() { m_runs.clear(); }
  size_t size() const { return m_runs.size(); }
  bool empty() const { return m_runs.empty(); }
  NTFSRun& operator[](size_t i) { return m_runs[i]; }
  const NTFSRun& operator[](size_t i) const { return m_runs[i]; }
  std::vector<NTFSRun>::iterator begin() { return m_runs.begin(); }
  std::vector<NTFSRun>::iterator end() { return m_runs.end(); }
  std::vector<NTFSRun>::const_iterator begin() const { return m_runs.begin(); }
  std::vector<NTFSRun>::const_iterator end() const { return m_runs.end(); }
  std::vector<NTFSRun>& runs() { return m_runs; }
  const std::vector<NTFSRun>& runs() const { return m_runs; }

 private:
  std::vector<NTFSRun> m_runs;
};
