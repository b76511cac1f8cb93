/*
 * Turns the machine's drives into the lists a recovery source is picked from. The disks come
 * first, out of one drive listing that each keeps; the partition, dynamic-volume and floppy
 * collectors then append to one shared entry list, moving each device into its entry. Volumes
 * still without a letter are then offered to the platform layer for one, and sorting comes last
 * because it orders by letter. Entries point at disks of the disk list, so that list has to
 * outlive them. The remaining code converts entries to and from their fixed stored form and tells
 * whether two volumes share sectors.
 */
#include "partitions/device_collection.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "devices/volume_device.h"
#include "partitions/boot_sector_size.h"
#include "partitions/drive_letters.h"
#include "partitions/ldm_database.h"
#include "partitions/partition_table.h"
#include "platform/drive_letters.h"
#include "platform/endian.h"
#include "platform/log.h"
#include "platform/raw_file.h"

namespace {

// The steady clock counts from an arbitrary point, so only the difference of two calls means
// anything; setting the system time does not disturb it.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Copies `text` into a fixed, zero-filled field, never cutting a character in half.
template <size_t N>
void CopyText(char (&dst)[N], std::string_view text) {
  // Cutting to N - 1 bytes leaves at least one zero of the fill as terminator: a 100-byte label
  // takes at most 99 bytes of text.
  std::memset(dst, 0, N);
  const std::string_view cut = CutUtf8(text, N - 1);
  std::memcpy(dst, cut.data(), cut.size());
}

// A fixed text field that may fill its whole size without a terminator.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

bool IsUsbDisk(CDiskDevice* disk) {
  DiskDeviceProperties props{};
  disk->GetDeviceProperties(&props);
  return props.dwBusType == platform::kBusUsb;
}

// Stored layout offsets.
constexpr size_t kOffKind = 0, kOffDevice = 4, kOffDynamic = 8, kOffType = 12, kOffLetter = 16, kOffLabel = 17,
                 kOffFloppy = 117, kOffUsb = 121, kOffMembers = 125, kMemberSize = 20, kOffDescription = 765;
// The member table ends where the description starts, 125 + 32 * 20 = 765, and the description
// ends the record, 765 + 512 = 1,277. The one-byte letter at 16 leaves the fields after it
// unaligned, hence the byte-wise loads and stores. Changing a size or an offset changes the stored
// format.
static_assert(kOffMembers + kMaxVolumeMembers * kMemberSize == kOffDescription);
static_assert(kOffDescription + kVolumeDescriptionSize == kStoredVolumeDeviceInfoSize);

}  // namespace

void EncodeVolumeDeviceInfo(const VolumeDeviceInfo& info, std::span<BYTE, kStoredVolumeDeviceInfoSize> out) {
  using platform::StoreLE;
  // The zero fill also marks the member slots left unwritten below as unused, which is how
  // DecodeVolumeDeviceInfo finds the end of the members.
  std::memset(out.data(), 0, out.size());
  BYTE* b = out.data();
  StoreLE<int32_t>(b + kOffKind, info.entryKind);
  StoreLE<uint32_t>(b + kOffDevice, info.device ? 1u : 0u);
  StoreLE<int32_t>(b + kOffDynamic, info.isDynamicVolume);
  StoreLE<int32_t>(b + kOffType, info.fileSystemType);
  b[kOffLetter] = static_cast<BYTE>(info.driveLetter);
  std::memcpy(b + kOffLabel, info.label, kVolumeLabelSize);
  StoreLE<int32_t>(b + kOffFloppy, info.isFloppy);
  StoreLE<int32_t>(b + kOffUsb, info.isUsb);
  for (int i = 0; i < kMaxVolumeMembers; ++i) {
    const VolumeMember& m = info.members[i];
    if (!m.disk) break;
    BYTE* p = b + kOffMembers + i * kMemberSize;
    StoreLE<uint64_t>(p, m.startSector);
    StoreLE<uint64_t>(p + 8, m.sectorCount);
    // Stands in for the disk pointer: the slot's number from 1, so that a used slot is never zero.
    // The second member, for example, lies at 125 + 20 = 145 with its marker at 161.
    StoreLE<uint32_t>(p + 16, static_cast<uint32_t>(i + 1));
  }
  std::memcpy(b + kOffDescription, info.description, kVolumeDescriptionSize);
  b[kOffDescription + kVolumeDescriptionSize - 1] = 0;
}

void DecodeVolumeDeviceInfo(std::span<const BYTE, kStoredVolumeDeviceInfoSize> in, VolumeDeviceInfo* info,
                            int* memberCount) {
  using platform::LoadLE;
  const BYTE* b = in.data();
  *info = VolumeDeviceInfo{};
  // The device slot at offset 4 is not read, and the fields outside the stored form keep the
  // defaults just assigned.
  info->entryKind = LoadLE<int32_t>(b + kOffKind);
  info->isDynamicVolume = LoadLE<int32_t>(b + kOffDynamic);
  info->fileSystemType = LoadLE<int32_t>(b + kOffType);
  info->driveLetter = static_cast<char>(b[kOffLetter]);
  std::memcpy(info->label, b + kOffLabel, kVolumeLabelSize);
  // The stored label may fill its field to the last byte; forcing a terminator keeps later readers
  // of the text inside the array.
  info->label[kVolumeLabelSize - 1] = 0;
  info->isFloppy = LoadLE<int32_t>(b + kOffFloppy);
  info->isUsb = LoadLE<int32_t>(b + kOffUsb);
  int count = 0;
  for (; count < kMaxVolumeMembers; ++count) {
    const BYTE* p = b + kOffMembers + count * kMemberSize;
    // A zero marker ends the members. The caller needs the count because the decoded disks are
    // null, so the usual test for the end of the list would stop at the first slot; 32 used slots
    // give 32.
    if (LoadLE<uint32_t>(p + 16) == 0) break;
    info->members[count].startSector = LoadLE<uint64_t>(p);
    info->members[count].sectorCount = LoadLE<uint64_t>(p + 8);
  }
  *memberCount = count;
  std::memcpy(info->description, b + kOffDescription, kVolumeDescriptionSize);
  info->description[kVolumeDescriptionSize - 1] = 0;
}

CElapsedTimeTrace::CElapsedTimeTrace(const char* name) : m_startMs(NowMs()) {
  std::snprintf(m_text, sizeof m_text, "%s", name);
}

CElapsedTimeTrace::~CElapsedTimeTrace() {
  // The name is copied out first because snprintf must not read from the buffer it is writing to.
  const std::string name = m_text;
  std::snprintf(m_text, sizeof m_text, "%s dwElapsedTime %u \n", name.c_str(),
                static_cast<unsigned>(NowMs() - m_startMs));
  OutputDebugStringA(m_text);
}

std::string FormatDiskDescription(CDiskDevice* disk) {
  DiskDeviceProperties props{};
  disk->GetDeviceProperties(&props);
  // The strings below are built up to a terminator, so each field gets one in its last byte in
  // case the device's text fills it.
  props.szVendor[sizeof props.szVendor - 1] = props.szProduct[sizeof props.szProduct - 1] = 0;
  props.szBusTypeName[sizeof props.szBusTypeName - 1] = 0;
  const bool hasVendor = props.szVendor[0] != 0 && props.szVendor[0] != '(';
  std::string text = hasVendor ? std::string(props.szVendor) + "  " : std::string();
  text += std::string(props.szProduct) + "  " + props.szBusTypeName;
  return std::string(CutUtf8(text, kDiskDescriptionSize - 1));
}

// Without a list for the reasons, a disk that opens is kept even if its first sector does not
// read.
void CCollectDiskDevice::CollectDiskDevice(DiskDeviceList& out) { CollectDiskDevice(out, nullptr); }

void CCollectDiskDevice::CollectDiskDevice(DiskDeviceList& out, std::vector<UnreadableDisk>* unreadable) {
  // One look numbers them all and letters their volumes: a disk bound or gone meanwhile can
  // shift neither.
  const std::shared_ptr<const platform::DriveListing> listing = platform::TakeDriveListing();
  for (size_t n = 0; n < listing->drives.size(); ++n) {
    // The number is the place in the listing, counted over drives that fail too: if the second of
    // three does not open, the others are still 0 and 2.
    auto disk = std::make_unique<CDiskDevice>(static_cast<int>(n), listing->drives[n]);
    // The disk keeps this listing so that AssignDriveLetters and AssignFoundLetters later match
    // its number against the same look at the machine.
    disk->SetListing(listing);
    if (unreadable == nullptr) {
      if (disk->IsOpen()) out.push_back(std::move(disk));
      continue;
    }
    UnreadableDisk why;
    why.path = disk->GetPath();
    why.driveNumber = static_cast<int>(n);
    why.description = FormatDiskDescription(disk.get());
    // With vendor, product and bus all empty, the text is just the two separating spaces, which
    // counts as no description.
    if (why.description.find_first_not_of(' ') == std::string::npos) why.description.clear();
    if (!disk->IsOpen()) {
      // EIO replaces a missing error code, so a listed disk always carries a non-zero reason.
      why.error = disk->GetOpenError() != 0 ? disk->GetOpenError() : EIO;
      unreadable->push_back(std::move(why));
      continue;
    }
    // The first sector holds the partition table: a disk that does not give it gives nothing.
    // Read past the register, which would count it as the disk's first failure.
    platform::RawFile probe;
    uint8_t sector[kSectorSize];
    // A device shorter than one sector cannot fill the buffer, yet it is kept: its failed read
    // says nothing about the medium.
    if (probe.Open(why.path) && (probe.ReadExactAt(sector, sizeof sector, 0) || probe.Size() < sizeof sector)) {
      out.push_back(std::move(disk));
      continue;
    }
    why.error = probe.LastError() != 0 ? probe.LastError() : EIO;
    why.sectorCount = disk->GetSectorCount();
    unreadable->push_back(std::move(why));
  }
}

namespace {

void AddBasicPartitionEntries(CDiskDevice* disk, BasicPartitionList& partitions, VolumeDeviceList& out) {
  const bool usb = IsUsbDisk(disk);
  const std::string description = FormatDiskDescription(disk);
  for (auto& record : partitions) {
    if (!record->device) continue;
    VolumeDeviceInfo entry;
    // The extent is read through the record's device, so this has to come before the move below,
    // which leaves the record without one.
    entry.members[0] = {record->device->GetStartSector(), record->device->GetSectorCount(), disk};
    entry.driveLetter = record->driveLetter;
    entry.fileSystemType = record->fileSystemType;
    // The record's label may lack a terminator, hence the bounded view; the entry's copy always
    // has one.
    CopyText(entry.label, FieldText(record->label));
    entry.device = std::move(record->device);
    entry.extent = record->extent;
    entry.tableSectorCount = record->tableSectorCount;
    entry.isUsb = usb ? 1 : 0;
    CopyText(entry.description, description);
    LogInfo("%c  %16s  %16" PRIu64 "  %16" PRIu64 "  %16d  %20s\r\n", entry.driveLetter ? entry.driveLetter : '*',
            GetFileSystemTypeName(entry.fileSystemType), entry.members[0].startSector, entry.members[0].sectorCount,
            disk->GetDriveNumber(), entry.label);
    out.push_back(std::move(entry));
  }
}

// The disk of the list that is `device`, or null.
CDiskDevice* FindDisk(const DiskDeviceList& disks, const IStorageDevice* device) {
  for (const auto& d : disks)
    if (d.get() == device) return d.get();
  return nullptr;
}

void FillDynamicVolumeMembers(const DiskDeviceList& disks, IDynamicDevice* device, VolumeDeviceInfo& entry) {
  std::vector<const DynamicVolumeMember*> members;
  device->GetMembers(members);
  std::string description;
  int slot = 0;
  for (const DynamicVolumeMember* m : members) {
    CDiskDevice* disk = FindDisk(disks, m->disk);
    // A disk outside the list is skipped without using up a slot, since a slot with a null disk
    // would end the entry's members early.
    if (!disk) continue;
    // Members beyond the 32nd get no slot but still add their line to the description.
    if (slot < kMaxVolumeMembers) entry.members[slot++] = {m->diskStart, m->sectorCount, disk};
    description += FormatDiskDescription(disk) + "\n";
  }
  // Drops the newline after the last disk. Even a disk without any words gives two spaces and a
  // newline, so the test fails only for an empty text.
  if (description.size() > 2) description.pop_back();
  CopyText(entry.description, description);
}

void AddDynamicVolumeEntries(const DiskDeviceList& disks, DynamicVolumeList& volumes, VolumeDeviceList& out) {
  for (auto& record : volumes) {
    if (!record->device) continue;
    VolumeDeviceInfo entry;
    entry.isDynamicVolume = 1;
    entry.fileSystemType = record->fileSystemType;
    CopyText(entry.label, FieldText(record->label));
    entry.driveLetter = record->driveLetter;
    // Members and sector count both come from the record's device and must be taken before it is
    // moved into the entry.
    FillDynamicVolumeMembers(disks, record->device.get(), entry);
    const uint64_t sectors = record->device->GetSectorCount();
    entry.device = std::move(record->device);
    LogInfo("%c  %16s  %16s  %16" PRIu64 "  %20s  %50s\r\n", entry.driveLetter ? entry.driveLetter : '*',
            GetFileSystemTypeName(entry.fileSystemType), record->volumeKindName, sectors, entry.label,
            entry.description);
    out.push_back(std::move(entry));
  }
}

// Whether the system would letter the volume: FAT and NTFS, also of sectors no reader here
// reads (so that choosing it says why).
bool WouldHaveLetter(const VolumeDeviceInfo& entry) {
  // The first member's disk is required because a found volume is identified by its disk number
  // and start sector.
  if (entry.entryKind != 0 || entry.isFloppy || entry.driveLetter != 0 || !entry.device || !entry.members[0].disk)
    return false;
  // This is a range test: a type code added between these two would be lettered as well.
  if (entry.fileSystemType >= FS_FAT12 && entry.fileSystemType <= FS_NTFS) return true;
  // Only an unrecognised volume costs a read of its boot sector; Ext volumes stop here.
  if (entry.fileSystemType != FS_NONE) return false;
  BYTE boot[kSectorSize];
  return entry.device->ReadSectors(boot, 0, 1) && UnreadBootSectorSectorSize(boot) != 0;
}

// Letters the volumes the machine's table does not know, in collection order.
void AssignFoundLetters(const DiskDeviceList& disks, VolumeDeviceList& out) {
  std::vector<platform::LetteredVolume> found;
  // Runs parallel to `found`: entry i receives the letter of found[i], so the two must grow
  // together. The pointers hold because the list itself is not changed meanwhile.
  std::vector<VolumeDeviceInfo*> entries;
  for (VolumeDeviceInfo& entry : out) {
    if (!WouldHaveLetter(entry)) continue;
    const VolumeMember& first = entry.members[0];
    platform::LetteredVolume v;
    v.diskNumber = first.disk->GetDriveNumber();
    v.startSector = first.startSector;
    // A dynamic volume is no run of one device: its letter is only a key.
    if (!entry.isDynamicVolume) {
      v.path = first.disk->GetPath();
      // Offset and length are in bytes: with 512-byte sectors, start sector 2,048 becomes offset
      // 1,048,576.
      v.offset = first.startSector * kSectorSize;
      v.length = first.sectorCount * kSectorSize;
    }
    found.push_back(std::move(v));
    entries.push_back(&entry);
  }
  // Beside the letters of the look that numbered the disks.
  const platform::DriveListing* listing = nullptr;
  for (const auto& disk : disks)
    if (listing == nullptr && disk) listing = disk->GetListing();
  platform::AssignFoundVolumeLetters(found, listing);
  for (size_t i = 0; i < entries.size(); ++i) entries[i]->driveLetter = found[i].letter;
}

}  // namespace

void CCollectBasicPartition::CollectBasicPartition(const DiskDeviceList& disks, VolumeDeviceList& out) {
  for (const auto& disk : disks) {
    if (!disk) continue;
    BasicPartitionList partitions;
    AnalyzePartitionTable(disk.get(), partitions);
    AnalyzeForeignSectorPartitionTable(disk.get(), partitions);
    if (partitions.empty()) continue;
    // Letters go into the records first, because the next call copies them into the entries and
    // takes the devices away.
    AssignDriveLetters(disk.get(), partitions);
    AddBasicPartitionEntries(disk.get(), partitions, out);
  }
}

void CCollectDynamicVolume::CollectDynamicVolume(const DiskDeviceList& disks, VolumeDeviceList& out) {
  std::list<IStorageDevice*> all;
  // The reader gets the disks together, since the extents of one dynamic volume can lie on several
  // of them.
  for (const auto& d : disks)
    if (d) all.push_back(d.get());
  CLdmDatabaseReader reader;
  DynamicVolumeList volumes;
  reader.ReadAllDisks(all, volumes);
  AddDynamicVolumeEntries(disks, volumes, out);
}

void CCollectFloppyDiskDevice::CollectFloppyDiskDevice(VolumeDeviceList& out) {
  CElapsedTimeTrace trace("CCollectFloppyDiskDevice::CollectFloppyDiskDevice");
  for (char letter : {'A', 'B'}) {
    auto device = std::make_unique<CVolumeDevice>(letter);
    const int media = device->GetMediaType();
    if (media == 0 || media == static_cast<int>(platform::kMediaRemovable) ||
        media == static_cast<int>(platform::kMediaFixed))
      break;
    // A floppy entry has a letter but no members, so it never overlaps another volume and
    // AssignFoundLetters passes it over.
    VolumeDeviceInfo entry;
    entry.isFloppy = 1;
    entry.driveLetter = letter;
    {
      // The inner block ends the probes, which work on the device through a raw pointer, before
      // the device changes owner.
      CVolumeAnalyzeList probes(device.get(), 0);
      IVolume* volume = probes.GetRecognizedVolume();
      entry.fileSystemType = volume->GetFileSystemType();
      volume->GetVolumeLabel(entry.label, kVolumeLabelSize);
      entry.label[kVolumeLabelSize - 1] = 0;
    }
    entry.device = std::move(device);
    out.push_back(std::move(entry));
  }
}

void CCollectAllBasicPartitionandDynamicVolume::CollectAllBasicPartitionandDynamicVolume(const DiskDeviceList& disks,
                                                                                         VolumeDeviceList& out) {
  CElapsedTimeTrace trace("CCollectAllBasicPartitionandDynamicVolume::CollectAllBasicPartitionandDynamicVolume");
  if (disks.empty()) {
    // The platform layer is handed an empty set here, as it would be handed the found one below;
    // floppies are not looked for in this case.
    std::vector<platform::LetteredVolume> none;
    platform::AssignFoundVolumeLetters(none);
    return;
  }
  CCollectBasicPartition().CollectBasicPartition(disks, out);
  CCollectDynamicVolume().CollectDynamicVolume(disks, out);
  CCollectFloppyDiskDevice().CollectFloppyDiskDevice(out);
  // Has to follow the collectors, so that it sees which volumes are still letterless, and precede
  // the sort, which uses the letters it sets.
  AssignFoundLetters(disks, out);
  sort(out);
}

void CCollectAllBasicPartitionandDynamicVolume::sort(VolumeDeviceList& list) {
  CElapsedTimeTrace trace("CCollectAllBasicPartitionandDynamicVolume::sort");
  // std::list::sort is stable: letterless entries keep their collection order.
  list.sort([](const VolumeDeviceInfo& a, const VolumeDeviceInfo& b) {
    const bool aNone = a.driveLetter == 0, bNone = b.driveLetter == 0;
    // When just one of the two has a letter, that one goes first: none, D, none, C becomes C, D,
    // none, none.
    if (aNone != bNone) return bNone;
    // The cast fixes the signedness, so the order does not depend on whether plain char is signed
    // on the platform.
    return static_cast<signed char>(a.driveLetter) < static_cast<signed char>(b.driveLetter);
  });
}

VolumeDeviceInfo* FindVolumeDeviceInfoByDriveLetter(char letter, VolumeDeviceList& list) {
  // The match is exact: a lower-case letter finds nothing among upper-case ones, and 0 finds the
  // first letterless entry.
  for (auto& entry : list)
    if (entry.driveLetter == letter) return &entry;
  return nullptr;
}

BOOL IsVolumeOnDriveLetter(const VolumeDeviceInfo* entry, char letter, VolumeDeviceList& list) {
  if (!entry || entry->entryKind != 0) return FALSE;
  // A lettered entry is judged by its own letter alone; only a letterless one is compared by
  // extents with the volume that has the letter.
  if (entry->driveLetter != 0) return entry->driveLetter == letter ? TRUE : FALSE;
  const VolumeDeviceInfo* lettered = FindVolumeDeviceInfoByDriveLetter(letter, list);
  if (!lettered) return FALSE;
  return IsVolumeExtentsOverlap(entry, lettered);
}

BOOL IsVolumeExtentsOverlap(const VolumeDeviceInfo* a, const VolumeDeviceInfo* b) {
  for (const VolumeMember& ma : a->members) {
    if (!ma.disk) break;
    for (const VolumeMember& mb : b->members) {
      if (!mb.disk) break;
      if (ma.disk->GetDriveNumber() != mb.disk->GetDriveNumber()) continue;
      // Half-open ranges; written without sums so that no extent can wrap around.
      const bool aBeforeB = ma.startSector < mb.startSector && mb.startSector - ma.startSector >= ma.sectorCount;
      // Extents that merely touch do not overlap: 50 sectors from 100 end before one starting at
      // 150, as 150 - 100 >= 50, but meet one starting at 149. Each difference is taken only once
      // its order is known, so it cannot go below zero.
      const bool bBeforeA = mb.startSector <= ma.startSector && ma.startSector - mb.startSector >= mb.sectorCount;
      // Empty extents are ruled out here, since they hold no sector to share.
      if (ma.sectorCount && mb.sectorCount && !aBeforeB && !bBeforeA) return TRUE;
    }
  }
  return FALSE;
}
