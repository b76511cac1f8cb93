// A physical disk by drive number: the n-th whole disk of the machine, or the n-th file
// of VEMORANT_DISKS. Always opened read-only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/bad_sector_register.h"
#include "devices/storage_device.h"
#include "platform/block_devices.h"
#include "platform/drive_letters.h"

// The hardware description of one disk. Recovery-state data stores it whole, so its
// layout is fixed: 1,304 bytes, every text zero-terminated.
struct DiskDeviceProperties {
  static constexpr size_t kTextSize = 260;
  DWORD dwBusType;
  char szVendor[kTextSize];
  char szProduct[kTextSize];
  char szRevision[kTextSize];
  char szSerialNumber[kTextSize];
  char szBusTypeName[kTextSize];
};
static_assert(sizeof(DiskDeviceProperties) == 1304);

// "SCSI Disk Device" … "RAID Disk Device" for bus types 1 … 8, "" for any other.
const char* BusTypeName(DWORD busType);

// Ends `text` right after the first space of its first run of two or more spaces, and
// returns a pointer to its first non-space character (the text itself when it is all
// spaces).
char* TrimDeviceText(char* text);

class CDiskDevice : public IStorageDevice {
 public:
  // Opens at once; a disk that failed to open reports 0 sectors and fails every read. Every
  // number the machine's list of disks has opens: no disk is left out for want of a number.
  explicit CDiskDevice(int driveNumber, std::string sysRoot = platform::kSysfsRoot);
  // Drive `driveNumber` as a listing just found it: opened (and opened again) without
  // listing the disks anew.
  CDiskDevice(int driveNumber, platform::PhysicalDrive drive, std::string sysRoot = platform::kSysfsRoot);
  ~CDiskDevice() override { Close(); }
  CDiskDevice(const CDiskDevice&) = delete;
  CDiskDevice& operator=(const CDiskDevice&) = delete;

  // Through the bad-sector register, with the current "ignore bad sectors" switch.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  BOOL IsKnownUnreadable(uint64_t first, uint64_t count) override;
  std::optional<uint64_t> StoppedAnsweringAt() override { return m_badSectors.StoppedAnsweringAt(); }
  std::optional<uint64_t> AnsweredReads() override { return m_badSectors.AnsweredReads(); }
  // Read through the bad-sector register, which leaves zeros for what it lost and
  // keeps its areas under a lock of its own; the file is read at explicit offsets.
  bool ZeroesUnreadSectors() override { return true; }
  uint64_t GetRequestSectors() override { return m_reader.File().IsDirect() ? platform::RawFile::kDirectPiece / 512 : 0; }
  bool ReadsConcurrently() override { return true; }
  // A disk whose bytes come from a file (an image given as the disk, or a loop device's file)
  // is a copy, which may end before the volumes on it: the imaging of a failing disk stops
  // where the disk stopped reading.
  bool IsImageFile() override { return !GetBackingPath().empty(); }
  // The exact size: the device's byte length / 512.
  uint64_t GetSectorCount() override;
  // Fails at once for a negative drive number.
  BOOL Open() override;
  BOOL Close() override;

  BOOL IsOpen() const { return m_reader.IsOpen() ? TRUE : FALSE; }
  // The stored number, or -1 for a negative one.
  int GetDriveNumber() const;
  // The size of the device's logical sectors as the kernel gives it; 512 for image files.
  // The disk is still read as 512-byte sectors whatever it says.
  DWORD GetLogicalSectorSize();
  // Heads of the drive geometry; 255 when unknown.
  unsigned GetTracksPerCylinder();
  BOOL GetDriveGeometry(platform::DISK_GEOMETRY* out);
  // The MBR disk signature (the 32-bit value at byte 440 of sector 0), -1 when sector 0
  // cannot be read.
  int GetDiskSignature();
  // The partitions the kernel found on the disk; false when it knows none of this disk
  // (an image file).
  BOOL GetDriveLayout(std::vector<platform::DriveLayoutEntry>* out);
  // Fills `out` from sysfs; the device need not be open. False for a disk that sysfs
  // does not describe (an image file, a drive number without a disk).
  BOOL GetDeviceProperties(DiskDeviceProperties* out);

  // Sector 0 as the disk's reads last delivered it (any read that began there), so that what
  // needs it later (the identity a saved recovery keeps) can have it without asking the disk
  // again. kNotRead while no read since the disk was opened asked for it; kUnreadable when the
  // last one could not read it (`out` is then left alone).
  enum class FirstSector { kNotRead, kRead, kUnreadable };
  FirstSector GetFirstSectorAsRead(uint8_t out[kSectorSize]);

  const std::string& GetPath() const { return m_strPath; }
  // The look at the machine's disks that numbered this disk, when a listing did: the letters
  // of its volumes are that look's, whatever came or went since. Null for a disk opened alone.
  void SetListing(std::shared_ptr<const platform::DriveListing> listing) { m_pListing = std::move(listing); }
  const platform::DriveListing* GetListing() const { return m_pListing.get(); }
  // Why the disk did not open (errno); 0 once it is open.
  int GetOpenError() const { return IsOpen() ? 0 : m_reader.LastError(); }
  // The file the disk's bytes come from: the image file given as this disk, or the backing
  // file of a loop device; "" for a disk of its own or one that is not open.
  std::string GetBackingPath() const;

 private:
  CRawFileSectorReader m_reader;
  int m_iDriveNumber;
  CBadSectorRegister m_badSectors;
  std::string m_strSysRoot;
  bool m_bDriveGiven = false;  // the path and name below came with the device
  std::string m_strPath;
  std::string m_strSysfsName;
  std::shared_ptr<const platform::DriveListing> m_pListing;
  std::mutex m_firstSectorLock;
  FirstSector m_eFirstSector = FirstSector::kNotRead;  // under m_firstSectorLock
  std::array<uint8_t, kSectorSize> m_firstSector{};   // under m_firstSectorLock
};
