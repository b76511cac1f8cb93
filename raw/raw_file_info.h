// Files found by signature: where each starts, how long it is once known, its type and
// the id of the analyser that recognised it, kept in the order they were found.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wintypes.h"

class IRSData;

// One file found by carving. A plain record: copied nowhere, owned by its list.
class CRawFileInfo {
 public:
  static constexpr int kNoAnalyserId = 0xFFFF;

  void SetStartPosition(uint64_t sector) { m_u64StartSector = sector; }
  uint64_t GetStartPosition() const { return m_u64StartSector; }
  // 0 means the length is not known yet.
  void SetFileSize(uint64_t bytes) { m_u64FileSize = bytes; }
  uint64_t GetFileSize() const { return m_u64FileSize; }
  void SetFileTypeId(int id) { m_iFileTypeId = id; }
  int GetFileTypeId() const { return m_iFileTypeId; }
  void SetAnalyserId(int id) { m_iAnalyserId = id; }
  int GetAnalyserId() const { return m_iAnalyserId; }
  // Set by a length walk whose file went on past the last sector of the device, so that the
  // length it stored ends there and is not the file's: the tree lists such a file as not
  // whole. Not saved: the scan's own lengths are taken over a slice of the device, where no
  // walk stores a length that ran into its end.
  void SetCutAtDeviceEnd(bool cut) { m_bCutAtDeviceEnd = cut; }
  bool IsCutAtDeviceEnd() const { return m_bCutAtDeviceEnd; }
  // A record names its analyser by id only: whoever measures it looks the id up in a
  // list of analysers it owns (FindRawFileAnalyserFor), so no record outlives its analyser.

  // 22 bytes: start sector, size, type id, and the low 16 bits of the analyser id.
  void SaveToStream(IRSData* writer) const;
  // Reads the same 22 bytes.
  void LoadFromStream(IRSData* reader);

 private:
  uint64_t m_u64StartSector = 0;
  uint64_t m_u64FileSize = 0;
  int32_t m_iFileTypeId = 0;
  int32_t m_iAnalyserId = kNoAnalyserId;
  bool m_bCutAtDeviceEnd = false;
};

template <class T>
class IIterator {
 public:
  virtual ~IIterator() = default;
  virtual void First() = 0;
  // Only while IsDone() is false.
  virtual void Next() = 0;
  virtual BOOL IsDone() = 0;
  // Only while IsDone() is false.
  virtual T CurrentItem() = 0;
};

// Walks a sequence container of pointers; the container must not change during a walk.
template <class T, class Container = std::vector<T>>
class ListIterator final : public IIterator<T> {
 public:
  explicit ListIterator(const Container& list) : m_list(list), m_pos(list.end()) {}
  void First() override { m_pos = m_list.begin(); }
  void Next() override { ++m_pos; }
  BOOL IsDone() override { return m_pos == m_list.end(); }
  T CurrentItem() override { return *m_pos; }

 private:
  const Container& m_list;
  typename Container::const_iterator m_pos;
};

// Every record of one scan, in the order found, with a lookup by start sector. The list
// owns the records; the index only points at them.
class CRawFileInfoList {
 public:
  CRawFileInfoList();
  ~CRawFileInfoList();
  CRawFileInfoList(const CRawFileInfoList&) = delete;
  CRawFileInfoList& operator=(const CRawFileInfoList&) = delete;

  // Takes ownership. A second record with a start sector already indexed is kept and
  // iterated, but lookups keep answering the first one. Not during a walk.
  void Add(CRawFileInfo* record);
  CRawFileInfo* FindByStartPosition(uint64_t sector) const;
  // The one iterator of the list (not a new object; do not delete it, and do not run
  // two walks at once).
  IIterator<CRawFileInfo*>* GetIterator() { return &m_iterator; }
  size_t GetCount() const { return m_records.size(); }

  // A u64 count, then every record in list order.
  void SaveToStream(IRSData* writer) const;
  // Appends the stored records to what the list already holds.
  void LoadFromStream(IRSData* reader);

 private:
  // Indexes `record` unless a record of its start sector is indexed already.
  void Index(CRawFileInfo* record);

  std::vector<CRawFileInfo*> m_records;
  // The first record of each start sector, sorted by start. A scan finds files in the
  // order of their sectors, so a record is nearly always appended here.
  std::vector<CRawFileInfo*> m_index;
  ListIterator<CRawFileInfo*> m_iterator;
};
