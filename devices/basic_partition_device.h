// A window onto a stretch of another device, read as a device starting at sector 0.
#pragma once

#include "devices/storage_device.h"

class CBasicPartitionDevice : public IStorageDevice {
 public:
  // `parent` is not owned and must outlive the window.
  CBasicPartitionDevice(IStorageDevice* parent, uint64_t start, uint64_t count);

  // Fails, untouched, when `first` is outside the window or `count` exceeds it; the
  // part of a request that lies past the window's end is zero-filled.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  BOOL IsKnownUnreadable(uint64_t first, uint64_t count) override;
  uint64_t GetRequestSectors() override { return m_pParent != nullptr ? m_pParent->GetRequestSectors() : 0; }
  // The parent's, in the parent's sectors: the disk stopped, not the window.
  std::optional<uint64_t> StoppedAnsweringAt() override {
    return m_pParent != nullptr ? m_pParent->StoppedAnsweringAt() : std::nullopt;
  }
  uint64_t GetSectorCount() override { return m_u64Count; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

  uint64_t GetStartSector() const { return m_u64Start; }
  IStorageDevice* GetParentDevice() const { return m_pParent; }

 private:
  IStorageDevice* m_pParent;
  uint64_t m_u64Start;
  uint64_t m_u64Count;
};
