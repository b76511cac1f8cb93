// Which clusters a rebuilt file system already uses, so that carving can drop the
// files it found inside them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wintypes.h"

class IIsClusterUsed {
 public:
  // Non-zero when the device sector lies in a used cluster, before the file system or
  // beyond what the answerer knows.
  virtual BOOL IsClusterUsed(uint64_t sector) = 0;

 protected:
  // Owners delete the concrete class; the interface is never deleted through.
  ~IIsClusterUsed() = default;
};

struct ClusterUseBitMapInfo {
  const std::vector<bool>* pBits = nullptr;  // one bit per cluster, not owned
  uint64_t u64FirstSector = 0;               // device sector of cluster 0
  // Sectors per cluster (per block for Ext2). Kept wider than a byte so that clusters
  // of 256 sectors and more are told exactly; 0 means the size is unknown.
  uint32_t dwSectorsPerBit = 0;
  uint64_t u64BitCount = 0;  // clusters covered
};

class CClusterUseBitMap final : public IIsClusterUsed {
 public:
  explicit CClusterUseBitMap(const ClusterUseBitMapInfo& info) : m_Info(info) {}
  BOOL IsClusterUsed(uint64_t sector) override;

 private:
  ClusterUseBitMapInfo m_Info;
};
