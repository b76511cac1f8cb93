/*
 * Saves which disk, volume or disk image is selected, and later finds it again or tells whether it
 * is still there. A section holds a fixed-size entry, followed for disks and volume members by
 * identities, additions and, when some sector 0 could not be read, a list of flags. The Save
 * functions write these parts in that order; the Load and Check functions read them in the same
 * order and hand them to CompareDisk, where the matching rules live. Load answers the live or
 * reopened entry, Check a SavedSourcePresence. Images carry no identity and are found by path.
 */
#include "output/device_selection_sections.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "devices/disk_device.h"
#include "output/image_reader.h"
#include "platform/endian.h"
#include "platform/log.h"

const GUID kDiskSelectionSectionId = {0xB072A676, 0x0548, 0x468B, {0xBA, 0x9E, 0x91, 0x09, 0x3A, 0x63, 0xB5, 0x17}};
const GUID kVolumeSelectionSectionId = {0x94F5F416, 0x4317, 0x4567, {0xAE, 0x44, 0x15, 0xB3, 0x21, 0x4E, 0xD9, 0x98}};

namespace {

// Any non-zero value tells a reader that the pointer was set.
constexpr uint32_t kPointerToken = 1;

// Stores only whether the pointer was set, since an address means nothing in a later run. The
// decoders below skip these four bytes.
void PutPointer(uint8_t* at, const void* p) { platform::StoreLE<uint32_t>(at, p ? kPointerToken : 0); }

template <size_t N>
void PutText(uint8_t* at, const char (&text)[N]) {
  // Copies the whole array, including what follows the terminator, then forces the last byte to 0.
  // A text that fills its array loses its last character.
  std::memcpy(at, text, N);
  at[N - 1] = 0;
}

// The stored bytes may lack a terminator, so the last one is overwritten before the text is used
// as a C string.
template <size_t N>
void GetText(char (&text)[N], const uint8_t* at) {
  std::memcpy(text, at, N);
  text[N - 1] = '\0';
}

// The order of the texts is part of the stored format, and kSerialOffset depends on it: the bus
// type takes bytes 0 to 3, then each text takes kTextSize bytes.
void EncodeProperties(const DiskDeviceProperties& p, uint8_t* out) {
  platform::StoreLE<uint32_t>(out, p.dwBusType);
  size_t at = 4;
  for (const char* text : {p.szVendor, p.szProduct, p.szRevision, p.szSerialNumber, p.szBusTypeName}) {
    std::memcpy(out + at, text, DiskDeviceProperties::kTextSize);
    at += DiskDeviceProperties::kTextSize;
  }
}

// Marks the additions after the identities, so that bytes of another kind are not taken for them.
constexpr uint32_t kAdditionsTag = 0x31444956;  // "VID1"
// Start of the serial number in an identity: past the 4-byte bus type and the vendor, product and
// revision texts. CompareDisk takes a zero byte here to mean that the disk has no serial number.
constexpr size_t kSerialOffset = 4 + 3 * DiskDeviceProperties::kTextSize;

// Writes the tag, the number of disks, then for each disk a u64 sector count, a u32 path length
// and the path without a terminator. The disks must come in the order of their identities, because
// the readers pair the two by index.
void WriteAdditions(IRSData* writer, std::span<CDiskDevice* const> disks) {
  rs::WriteU32(*writer, kAdditionsTag);
  rs::WriteU32(*writer, static_cast<uint32_t>(disks.size()));
  for (CDiskDevice* disk : disks) {
    DiskIdentityAddition a = MakeDiskIdentityAddition(disk);
    // A longer path is cut where a character ends; the cut text still tells disks apart.
    const std::string_view path = CutUtf8(a.backingPath, kMaxStoredBackingPath);
    rs::WriteU64(*writer, a.sectorCount);
    rs::WriteU32(*writer, static_cast<uint32_t>(path.size()));
    if (!path.empty()) writer->Write(path.data(), static_cast<unsigned>(path.size()));
  }
}

// Marks, after the additions, which identities' sector 0 could not be read; written only when
// one could not, so that a state of readable disks keeps the layout it always had.
constexpr uint32_t kUnreadTag = 0x55444956;  // "VIDU"

// One byte per identity, in the same order. With flags {false, true} the tag, the count 2 and the
// bytes 0 and 1 are written; with {false, false} nothing is.
void WriteUnread(IRSData* writer, const std::vector<bool>& unread) {
  if (std::find(unread.begin(), unread.end(), true) == unread.end()) return;
  rs::WriteU32(*writer, kUnreadTag);
  rs::WriteU32(*writer, static_cast<uint32_t>(unread.size()));
  for (bool u : unread) {
    const uint8_t flag = u ? 1 : 0;
    writer->Write(&flag, 1);
  }
}

// Which of the `count` stored identities' sector 0 was not read; none for a state without the mark.
std::vector<bool> ReadUnread(IRSData* reader, size_t count) {
  std::vector<bool> unread(count, false);
  if (count == 0 || reader->GetSectionRemaining() == 0) return unread;
  // The tag is read before the count: || evaluates left to right, and the second read happens only
  // when the tag was right.
  if (rs::ReadU32(*reader) != kUnreadTag || rs::ReadU32(*reader) != count) throw CRSException(CRSException::kDataMissing);
  for (size_t i = 0; i < count; ++i) {
    uint8_t flag = 0;
    reader->Read(&flag, 1);
    if (flag > 1) throw CRSException(CRSException::kDataMissing);
    unread[i] = flag != 0;
  }
  return unread;
}

// How a live disk stands to a stored identity.
enum class DiskMatch { kSame, kAlike, kOther, kNotCompared };

// Builds the live disk's identity and weighs it against the stored one. When both first sectors
// were read, the bytes decide, and the additions settle equal disks without a serial number. When
// either was not read, kSame needs both to be unread, equal properties, and a serial number or a
// matching path and size.
DiskMatch CompareDisk(const uint8_t stored[kDiskIdentitySize], const DiskIdentityAddition* addition,
                      bool storedUnread, CDiskDevice* disk) {
  uint8_t now[kDiskIdentitySize];
  const bool known = MakeDiskIdentity(now, disk);
  // MakeDiskIdentity leaves the sector part zeroed when the read fails, so for two unread disks
  // this compares the properties alone.
  const bool equal = std::memcmp(now, stored, kDiskIdentitySize) == 0;
  if (!known || storedUnread) {
    // An unread sector 0 is no evidence either way: neither "alike" nor "another disk".
    if (known || !storedUnread || !equal) return DiskMatch::kNotCompared;
    // The identities are equal, so a serial number in the stored one is also the live disk's.
    if (stored[kSerialOffset] != 0) return DiskMatch::kSame;
    if (addition == nullptr) return DiskMatch::kNotCompared;
    const DiskIdentityAddition live = MakeDiskIdentityAddition(disk);
    // With neither a sector nor a serial number to go by, an empty path would prove nothing, so it
    // is refused. The live path is cut as it was on saving; otherwise a path longer than
    // kMaxStoredBackingPath could not match itself.
    const bool same = !addition->backingPath.empty() && live.sectorCount == addition->sectorCount &&
                      CutUtf8(live.backingPath, kMaxStoredBackingPath) == std::string_view(addition->backingPath);
    return same ? DiskMatch::kSame : DiskMatch::kNotCompared;
  }
  // Both first sectors were read, so a difference in the properties or in sector 0 means another
  // disk.
  if (!equal) return DiskMatch::kOther;
  // A serial number tells the disk apart; without one, an equal sector 0 is no proof: copies
  // of one image, or disks without a disk signature, share it.
  if (addition == nullptr || stored[kSerialOffset] != 0) return DiskMatch::kSame;
  // Sector 0 has matched already, so two empty paths count as equal here, unlike in the unread
  // case above. A copy of the disk at another path, or one of another size, becomes kAlike.
  const DiskIdentityAddition live = MakeDiskIdentityAddition(disk);
  return live.sectorCount == addition->sectorCount &&
                 CutUtf8(live.backingPath, kMaxStoredBackingPath) == std::string_view(addition->backingPath)
             ? DiskMatch::kSame
             : DiskMatch::kAlike;
}

// The `count` additions after the identities; nullopt for a state saved without them.
std::optional<std::vector<DiskIdentityAddition>> ReadAdditions(IRSData* reader, size_t count) {
  // The section ends right after the identities in such a state. With no identities nothing was
  // written after them, so nothing may be read either.
  if (count == 0 || reader->GetSectionRemaining() == 0) return std::nullopt;
  if (rs::ReadU32(*reader) != kAdditionsTag || rs::ReadU32(*reader) != count)
    throw CRSException(CRSException::kDataMissing);
  std::vector<DiskIdentityAddition> additions(count);
  for (DiskIdentityAddition& a : additions) {
    a.sectorCount = rs::ReadU64(*reader);
    const uint32_t length = rs::ReadU32(*reader);
    // Checked before the resize, so that a damaged length cannot ask for a huge allocation.
    if (length > kMaxStoredBackingPath) throw CRSException(CRSException::kDataMissing);
    a.backingPath.resize(length);
    if (length != 0) reader->Read(a.backingPath.data(), length);
  }
  return additions;
}

// Reads everything stored after the entry before it looks at any disk, so the reader's position
// does not depend on the outcome. The first entry that matches wins; null when none does.
DiskDeviceEntry* FindDiskByIdentity(IRSData* reader, std::list<DiskDeviceEntry>& disks) {
  uint8_t stored[kDiskIdentitySize];
  reader->Read(stored, kDiskIdentitySize);
  const auto additions = ReadAdditions(reader, 1);
  // The flags can only follow additions. Without additions the section is used up, and the sector
  // counts as read.
  const bool unread = additions && ReadUnread(reader, 1).front();
  for (DiskDeviceEntry& entry : disks) {
    // Only disk rows have a disk to compare.
    if (entry.kind != DiskDeviceEntry::kDisk || !entry.disk) continue;
    if (IsSameDisk(stored, additions ? &additions->front() : nullptr, entry.disk, unread)) return &entry;
  }
  return nullptr;
}

// Opens the image at `path`; null when its files do not check out.
std::unique_ptr<CImageFileDeviceWithDecompress> OpenImage(const char* path) {
  auto device = std::make_unique<CImageFileDeviceWithDecompress>(path);
  if (!device->CheckImageFiles()) {
    ReleaseTrace("The image %s could not be opened again\n", path);
    return nullptr;
  }
  return device;
}

}  // namespace

void EncodeDiskDeviceEntry(const DiskDeviceEntry& e, uint8_t out[DiskDeviceEntry::kStoredSize]) {
  // Clears the gaps between fields and the part the entry's kind does not use, so that no stray
  // stack bytes are stored.
  std::memset(out, 0, DiskDeviceEntry::kStoredSize);
  platform::StoreLE<int32_t>(out, e.kind);
  PutPointer(out + 4, e.device);
  platform::StoreLE<int32_t>(out + 8, e.heads);
  // From offset 12 on, the two kinds lay out the same bytes differently: offset 16 is the disk's
  // pointer token but the start of an image's name. The kind at offset 0 must therefore be read
  // first.
  if (e.kind == DiskDeviceEntry::kDisk) {
    platform::StoreLE<int32_t>(out + 12, e.isUsb);
    PutPointer(out + 16, e.disk);
    PutText(out + 20, e.description);
  } else {
    platform::StoreLE<int32_t>(out + 12, e.imageId);
    PutText(out + 16, e.imageName);
    platform::StoreLE<uint64_t>(out + 276, e.sectorCount);
    PutText(out + 284, e.imagePath);
  }
}

// Leaves the device and disk pointers unset; the caller has to find or reopen what they stood for.
// Any kind but kDisk is decoded as an image, so callers check the kind afterwards.
DiskDeviceEntry DecodeDiskDeviceEntry(const uint8_t in[DiskDeviceEntry::kStoredSize]) {
  DiskDeviceEntry e;
  e.kind = platform::LoadLE<int32_t>(in);
  e.heads = platform::LoadLE<int32_t>(in + 8);
  if (e.kind == DiskDeviceEntry::kDisk) {
    e.isUsb = platform::LoadLE<int32_t>(in + 12);
    GetText(e.description, in + 20);
  } else {
    e.imageId = platform::LoadLE<int32_t>(in + 12);
    GetText(e.imageName, in + 16);
    e.sectorCount = platform::LoadLE64(in + 276);
    GetText(e.imagePath, in + 284);
  }
  return e;
}

// The name may take the 260 bytes from 12 to 271 and the path those from 280 to 539; a longer
// array would run into the next field. The kind at offset 0 is what the readers of a volume
// section switch on.
void EncodeImageDeviceEntry(const ImageDeviceEntry& e, uint8_t out[ImageDeviceEntry::kStoredSize]) {
  std::memset(out, 0, ImageDeviceEntry::kStoredSize);
  platform::StoreLE<int32_t>(out, e.kind);
  PutPointer(out + 4, e.device);
  platform::StoreLE<int32_t>(out + 8, e.id);
  PutText(out + 12, e.name);
  platform::StoreLE<uint64_t>(out + 272, e.sectorCount);
  PutText(out + 280, e.path);
  platform::StoreLE<int32_t>(out + 540, e.fileSystemType);
}

ImageDeviceEntry DecodeImageDeviceEntry(const uint8_t in[ImageDeviceEntry::kStoredSize]) {
  ImageDeviceEntry e;
  e.kind = platform::LoadLE<int32_t>(in);
  e.id = platform::LoadLE<int32_t>(in + 8);
  GetText(e.name, in + 12);
  e.sectorCount = platform::LoadLE64(in + 272);
  GetText(e.path, in + 280);
  e.fileSystemType = platform::LoadLE<int32_t>(in + 540);
  return e;
}

// Fills `out` with the encoded properties followed by sector 0. The result tells only whether
// sector 0 was read: properties that cannot be had stay zero without making it false, and after a
// false result the properties are still there to compare.
bool MakeDiskIdentity(uint8_t out[kDiskIdentitySize], CDiskDevice* disk, DiskIdentityRead how) {
  std::memset(out, 0, kDiskIdentitySize);
  if (!disk) return false;
  DiskDeviceProperties props{};
  if (disk->GetDeviceProperties(&props)) EncodeProperties(props, out);
  uint8_t sector[kSectorSize] = {};
  // With kAsRead, a first sector the disk object already obtained, or already failed to obtain, is
  // taken as it is; the disk is read here only when that was not tried yet. Any other mode goes
  // straight to the read.
  CDiskDevice::FirstSector got =
      how == DiskIdentityRead::kAsRead ? disk->GetFirstSectorAsRead(sector) : CDiskDevice::FirstSector::kNotRead;
  if (got == CDiskDevice::FirstSector::kNotRead)
    got = ReadSectorsOrZero(disk, sector, 0, 1) ? CDiskDevice::FirstSector::kRead : CDiskDevice::FirstSector::kUnreadable;
  if (got != CDiskDevice::FirstSector::kRead) return false;
  // Without the partition table, so that repartitioning keeps the identity.
  std::memset(sector + 446, 0, 64);
  // Bytes 446 to 509 are now zero. The boot code and the disk signature at offset 440 lie before
  // them and still tell disks apart.
  std::memcpy(out + sizeof(DiskDeviceProperties), sector, sizeof sector);
  return true;
}

DiskIdentityAddition MakeDiskIdentityAddition(CDiskDevice* disk) {
  DiskIdentityAddition a;
  if (!disk) return a;
  a.sectorCount = disk->GetSectorCount();
  a.backingPath = disk->GetBackingPath();
  return a;
}

// Only kSame counts. A disk that is merely alike, or could not be compared, is refused, so that a
// saved selection is not attached to a doubtful disk.
bool IsSameDisk(const uint8_t storedIdentity[kDiskIdentitySize], const DiskIdentityAddition* stored,
                CDiskDevice* disk, bool storedUnread) {
  return CompareDisk(storedIdentity, stored, storedUnread, disk) == DiskMatch::kSame;
}

// Writes the entry first, and for a disk its identity, additions and unread flag. An image needs
// no more than its entry, because the path in it is enough to reopen it.
void SaveDiskSelectionSection(DiskDeviceEntry* entry, IRSData* writer) {
  uint8_t stored[DiskDeviceEntry::kStoredSize];
  EncodeDiskDeviceEntry(*entry, stored);
  writer->BeginSection(kDiskSelectionSectionId);
  writer->Write(stored, sizeof stored);
  if (entry->kind == DiskDeviceEntry::kDisk) {
    uint8_t identity[kDiskIdentitySize];
    const bool known = MakeDiskIdentity(identity, entry->disk, DiskIdentityRead::kAsRead);
    writer->Write(identity, sizeof identity);
    CDiskDevice* const disks[] = {entry->disk};
    WriteAdditions(writer, disks);
    WriteUnread(writer, {!known});
  }
  writer->EndSection();
}

// Null means that the section was sound but its disk or image is not available now. A missing
// section or an unknown kind throws instead.
DiskDeviceEntry* LoadDiskSelectionSection(std::vector<DiskDeviceEntry*>& images, IRSData* reader,
                                          std::list<DiskDeviceEntry>& disks) {
  if (!reader->BeginSection(kDiskSelectionSectionId)) throw CRSException(CRSException::kSectionNotFound);
  uint8_t stored[DiskDeviceEntry::kStoredSize];
  reader->Read(stored, sizeof stored);
  const DiskDeviceEntry entry = DecodeDiskDeviceEntry(stored);
  DiskDeviceEntry* found = nullptr;
  if (entry.kind == DiskDeviceEntry::kDisk)
    found = FindDiskByIdentity(reader, disks);
  else if (entry.kind == DiskDeviceEntry::kImage)
    found = ReopenImageDiskEntry(images, entry);
  else
    throw CRSException(CRSException::kDataMissing);
  reader->EndSection();
  return found;
}

namespace {

// Each stored member disk, `count` identities and their additions from `reader`, looked for
// among `disks`.
SavedSourcePresence FindMemberDisks(IRSData* reader, size_t count, std::span<CDiskDevice* const> disks) {
  std::vector<uint8_t> identities(count * kDiskIdentitySize);
  if (!identities.empty()) reader->Read(identities.data(), static_cast<unsigned>(identities.size()));
  // This order is fixed by the format: all identities, then all additions, then all flags.
  const auto additions = ReadAdditions(reader, count);
  const std::vector<bool> unread = additions ? ReadUnread(reader, count) : std::vector<bool>(count, false);
  // The worst finding wins. One member alike and another uncompared give kNotCompared in either
  // order, and a member with no candidate at all ends the search with kNotAttached.
  SavedSourcePresence presence = SavedSourcePresence::kPresent;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* stored = identities.data() + i * kDiskIdentitySize;
    bool same = false, alike = false, uncompared = false;
    for (CDiskDevice* disk : disks) {
      if (disk == nullptr) continue;
      const DiskMatch match = CompareDisk(stored, additions ? &(*additions)[i] : nullptr, unread[i], disk);
      // An exact match ends the search, whatever weaker matches came before it; those matter only
      // when no disk is the same.
      same = match == DiskMatch::kSame;
      if (same) break;
      alike = alike || match == DiskMatch::kAlike;
      uncompared = uncompared || match == DiskMatch::kNotCompared;
    }
    if (same) continue;
    // A disk not there at all says more than one that is only alike; a disk that could not be
    // compared may be the one, so nothing is said to be missing or another disk.
    if (uncompared) {
      presence = SavedSourcePresence::kNotCompared;
      continue;
    }
    if (!alike) return SavedSourcePresence::kNotAttached;
    // Only kPresent is lowered, so that an earlier kNotCompared is kept.
    if (presence == SavedSourcePresence::kPresent) presence = SavedSourcePresence::kOtherDisk;
  }
  return presence;
}

// The device opened here is a temporary that is destroyed at once; only whether its files check
// out is kept.
SavedSourcePresence ImagePresence(const char* path) {
  return OpenImage(path) ? SavedSourcePresence::kPresent : SavedSourcePresence::kImageGone;
}

}  // namespace

// Reads the section as LoadDiskSelectionSection does, but adds no entry and keeps no image open.
SavedSourcePresence CheckDiskSelectionSection(IRSData* reader, std::span<CDiskDevice* const> disks) {
  if (!reader->BeginSection(kDiskSelectionSectionId)) throw CRSException(CRSException::kSectionNotFound);
  uint8_t stored[DiskDeviceEntry::kStoredSize];
  reader->Read(stored, sizeof stored);
  const DiskDeviceEntry entry = DecodeDiskDeviceEntry(stored);
  SavedSourcePresence presence;
  if (entry.kind == DiskDeviceEntry::kDisk)
    presence = FindMemberDisks(reader, 1, disks);
  else if (entry.kind == DiskDeviceEntry::kImage)
    presence = ImagePresence(entry.imagePath);
  else
    throw CRSException(CRSException::kDataMissing);
  reader->EndSection();
  return presence;
}

SavedSourcePresence CheckVolumeSelectionSection(IRSData* reader, std::span<CDiskDevice* const> disks) {
  if (!reader->BeginSection(kVolumeSelectionSectionId)) throw CRSException(CRSException::kSectionNotFound);
  uint8_t stored[kStoredVolumeDeviceInfoSize];
  reader->Read(stored, sizeof stored);
  SavedSourcePresence presence;
  // Both record types begin with their kind: 0 is a volume with its member disks, 1 an image.
  switch (platform::LoadLE<int32_t>(stored)) {
    case 0: {
      VolumeDeviceInfo volume;
      int memberCount = 0;
      DecodeVolumeDeviceInfo(std::span<const BYTE, kStoredVolumeDeviceInfoSize>(stored), &volume, &memberCount);
      presence = FindMemberDisks(reader, static_cast<size_t>(memberCount), disks);
      break;
    }
    case 1:
      // The decoded entry is a temporary, but it lives until the call has returned, so its path
      // stays valid throughout.
      presence = ImagePresence(DecodeImageDeviceEntry(stored).path);
      break;
    default:
      throw CRSException(CRSException::kDataMissing);
  }
  reader->EndSection();
  return presence;
}

// Reuses an entry that is already open under the same path, so that one image is not opened twice.
// A new entry copies the stored fields, gets the opened device and is both listed in `images` and
// returned; nothing here frees it afterwards.
DiskDeviceEntry* ReopenImageDiskEntry(std::vector<DiskDeviceEntry*>& images, const DiskDeviceEntry& stored) {
  for (DiskDeviceEntry* open : images)
    if (open && std::strncmp(open->imagePath, stored.imagePath, sizeof stored.imagePath) == 0) return open;
  auto device = OpenImage(stored.imagePath);
  if (!device) return nullptr;
  auto entry = std::make_unique<DiskDeviceEntry>(stored);
  // Listed while the unique_ptr objects still own the entry and the device: if push_back throws,
  // both are freed. The releases that follow cannot throw.
  images.push_back(entry.get());
  entry->device = device.release();
  return entry.release();
}

// The counterpart of ReopenImageDiskEntry for images of volumes, with the same reuse by path and
// the same ownership.
ImageDeviceEntry* ReopenImageVolumeEntry(std::vector<ImageDeviceEntry*>& images, const ImageDeviceEntry& stored) {
  for (ImageDeviceEntry* open : images)
    if (open && std::strncmp(open->path, stored.path, sizeof stored.path) == 0) return open;
  auto device = OpenImage(stored.path);
  if (!device) return nullptr;
  auto entry = std::make_unique<ImageDeviceEntry>(stored);
  images.push_back(entry.get());
  entry->device = device.release();
  return entry.release();
}

// Members are filled from the front, and the first one without a disk ends the count: disks in
// slots 0, 1 and 3 count as 2.
int GetVolumeMemberCount(const VolumeDeviceInfo& volume) {
  int count = 0;
  while (count < kMaxVolumeMembers && volume.members[count].disk) ++count;
  return count;
}

// Writes the identities of all members first and collects the disks and flags meanwhile, because
// the additions and flags must follow the last identity.
void SaveVolumeMemberDiskIdentities(const VolumeDeviceInfo* volume, IRSData* writer) {
  uint8_t identity[kDiskIdentitySize];
  const int count = GetVolumeMemberCount(*volume);
  std::vector<CDiskDevice*> disks;
  std::vector<bool> unread;
  for (int i = 0; i < count; ++i) {
    unread.push_back(!MakeDiskIdentity(identity, volume->members[i].disk, DiskIdentityRead::kAsRead));
    writer->Write(identity, sizeof identity);
    disks.push_back(volume->members[i].disk);
  }
  // A volume without members writes nothing, just as the readers read nothing for a count of 0.
  if (!disks.empty()) {
    WriteAdditions(writer, disks);
    WriteUnread(writer, unread);
  }
}

void SaveVolumeSelectionSection(const VolumeDeviceInfo& volume, IRSData* writer) {
  BYTE stored[kStoredVolumeDeviceInfoSize];
  EncodeVolumeDeviceInfo(volume, stored);
  writer->BeginSection(kVolumeSelectionSectionId);
  writer->Write(stored, sizeof stored);
  SaveVolumeMemberDiskIdentities(&volume, writer);
  writer->EndSection();
}

void SaveVolumeSelectionSection(const ImageDeviceEntry& image, IRSData* writer) {
  uint8_t stored[ImageDeviceEntry::kStoredSize];
  EncodeImageDeviceEntry(image, stored);
  writer->BeginSection(kVolumeSelectionSectionId);
  writer->Write(stored, sizeof stored);
  writer->EndSection();
}

VolumeSelection LoadVolumeSelectionSection(VolumeDeviceList& volumes, std::vector<ImageDeviceEntry*>& images,
                                           IRSData* reader) {
  // The record is read before its kind is known, so one buffer has to fit both types exactly.
  static_assert(ImageDeviceEntry::kStoredSize == kStoredVolumeDeviceInfoSize);
  if (!reader->BeginSection(kVolumeSelectionSectionId)) throw CRSException(CRSException::kSectionNotFound);
  uint8_t stored[kStoredVolumeDeviceInfoSize];
  reader->Read(stored, sizeof stored);
  VolumeSelection found;
  switch (platform::LoadLE<int32_t>(stored)) {
    case 0: {
      VolumeDeviceInfo volume;
      int memberCount = 0;
      DecodeVolumeDeviceInfo(std::span<const BYTE, kStoredVolumeDeviceInfoSize>(stored), &volume, &memberCount);
      found.volume = FindVolumeByExtents(reader, volume, memberCount, volumes);
      break;
    }
    case 1:
      found.image = ReopenImageVolumeEntry(images, DecodeImageDeviceEntry(stored));
      break;
    default:
      throw CRSException(CRSException::kDataMissing);
  }
  reader->EndSection();
  return found;
}

// Finds the live volume with the same attributes, the same extents in the same order, and the same
// disks. The cheap comparisons come first, because IsSameDisk may have to read a disk. The first
// full match is returned, or null.
VolumeDeviceInfo* FindVolumeByExtents(IRSData* reader, const VolumeDeviceInfo& stored, int memberCount,
                                      VolumeDeviceList& volumes) {
  // Checked before the cast and the allocation: a negative count would turn into a huge size, and
  // a count above the maximum would index past `members`.
  if (memberCount < 0 || memberCount > kMaxVolumeMembers) throw CRSException(CRSException::kDataMissing);
  const size_t count = static_cast<size_t>(memberCount);
  std::vector<uint8_t> identities(count * kDiskIdentitySize);
  if (!identities.empty()) reader->Read(identities.data(), static_cast<unsigned>(identities.size()));
  const auto additions = ReadAdditions(reader, count);
  const std::vector<bool> unread = additions ? ReadUnread(reader, count) : std::vector<bool>(count, false);

  for (VolumeDeviceInfo& live : volumes) {
    // Only volume rows have extents to compare.
    if (live.entryKind != 0) continue;
    if (live.isFloppy != stored.isFloppy || live.driveLetter != stored.driveLetter ||
        live.fileSystemType != stored.fileSystemType || live.isDynamicVolume != stored.isDynamicVolume)
      continue;
    // With equal counts, the loops below stay within the members that have a disk on the live
    // side.
    if (GetVolumeMemberCount(live) != memberCount) continue;
    bool same = true;
    for (size_t i = 0; same && i < count; ++i)
      same = live.members[i].startSector == stored.members[i].startSector &&
             live.members[i].sectorCount == stored.members[i].sectorCount;
    // The extents alone could be those of another disk laid out alike.
    for (size_t i = 0; same && i < count; ++i)
      same = IsSameDisk(identities.data() + i * kDiskIdentitySize, additions ? &(*additions)[i] : nullptr,
                        live.members[i].disk, unread[i]);
    if (same) return &live;
  }
  return nullptr;
}
