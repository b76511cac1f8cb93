#include "filetree/cluster_bitmap.h"

BOOL CClusterUseBitMap::IsClusterUsed(uint64_t sector) {
  const int64_t d = static_cast<int64_t>(sector - m_Info.u64FirstSector);
  if (d < 0) return TRUE;
  // A map of unknown cluster size covers no sector, so everything from its first
  // sector on lies beyond it.
  if (m_Info.dwSectorsPerBit == 0) return TRUE;
  const uint64_t i = static_cast<uint64_t>(d) / m_Info.dwSectorsPerBit;
  if (i >= m_Info.u64BitCount) return TRUE;
  if (!m_Info.pBits || i >= m_Info.pBits->size()) return TRUE;
  return (*m_Info.pBits)[i] ? TRUE : FALSE;
}
