#include "partitions/dynamic_volume_devices.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "devices/bad_sector_register.h"
#include "partitions/drive_letters.h"

bool DynamicVolumeMember::SameExtent(const DynamicVolumeMember& o) const {
  return std::strncmp(diskIdentifier, o.diskIdentifier, sizeof diskIdentifier) == 0 && diskStart == o.diskStart &&
         volumeOffset == o.volumeOffset && sectorCount == o.sectorCount && disk == o.disk;
}

namespace {

constexpr uint64_t kMirrorChunkSectors = 63;

// What every kind shares: the descriptor, the kind and the bounds of a read. Sectors
// that no member supplies are zeros and unreadable sectors. Those of a missing member are
// known from the start without asking any disk, and fail every read that touches them,
// whatever the "ignore bad sectors" switch says: the user never chose to take a whole
// disk's worth of zeros for data. A member's own unreadable sectors are told as its disk
// tells them.
class CDynamicVolumeDevice : public IDynamicDevice {
 public:
  CDynamicVolumeDevice(int kind, const DynamicVolumeDescriptor& descriptor) : m_kind(kind), m_descriptor(descriptor) {}

  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    const uint64_t total = m_descriptor.sectorCount;
    if (buffer == nullptr || first > total || count > total) return FALSE;
    std::memset(buffer, 0, count * kSectorSize);
    count = std::min(count, total - first);
    if (count == 0 || ReadInside(static_cast<BYTE*>(buffer), first, count)) return TRUE;
    if (Loses(first, count, true)) return FALSE;
    return GetIgnoreBadSectors();
  }
  BOOL IsKnownUnreadable(uint64_t first, uint64_t count) override {
    const uint64_t total = m_descriptor.sectorCount;
    if (count == 0 || first >= total) return FALSE;
    return Loses(first, std::min(count, total - first), false) ? TRUE : FALSE;
  }
  // Whether one of `count` sectors from `first`, all inside the volume, cannot be
  // delivered as far as is known without reading: a missing member's, or (unless
  // `missingOnly`) one its disk already found unreadable.
  virtual bool Loses(uint64_t first, uint64_t count, bool missingOnly) = 0;
  // The first volume sector a stopped member disk costs: its own point where it lies in the
  // member's extent, else the volume's first sector on that member (a disk that stopped
  // answering fails every later read, wherever it stopped).
  std::optional<uint64_t> StoppedAnsweringAt() override {
    std::optional<uint64_t> first;
    for (size_t i = 0; i < m_members.size(); ++i) {
      const std::optional<uint64_t> local = MemberStoppedAt(m_members[i]);
      if (!local) continue;
      uint64_t at = VolumeSectorOf(i, *local);
      if (at >= m_descriptor.sectorCount) at = VolumeSectorOf(i, m_members[i].volumeOffset);
      if (at < m_descriptor.sectorCount && (!first || at < *first)) first = at;
    }
    return first;
  }
  uint64_t GetSectorCount() override { return m_descriptor.sectorCount; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

  BOOL IsSameVolume(IDynamicDevice* other) override {
    if (other == nullptr || other->GetVolumeType() != GetVolumeType()) return FALSE;
    std::vector<const DynamicVolumeMember*> mine, theirs;
    GetMembers(mine);
    other->GetMembers(theirs);
    for (const auto* m : mine) {
      bool found = false;
      for (const auto* t : theirs) found = found || m->SameExtent(*t);
      if (!found) return FALSE;
    }
    return TRUE;
  }
  int GetVolumeType() override { return m_kind; }
  int GetPartitionType() override { return m_descriptor.fileSystemType; }
  void GetMembers(std::vector<const DynamicVolumeMember*>& out) override {
    for (const auto& m : m_members) out.push_back(&m);
  }
  std::vector<int> GetMissingMembers() override {
    std::vector<int> missing;
    for (size_t i = 0; i < m_members.size(); ++i)
      if (m_members[i].disk == nullptr) missing.push_back(static_cast<int>(i + 1));
    return missing;
  }
  int GetMemberCount() override { return static_cast<int>(m_members.size()); }
  char GetDriveLetter() override {
    std::vector<const DynamicVolumeMember*> members;
    GetMembers(members);
    for (const auto* m : members)
      if (m->disk != nullptr) return GetDiskVolumeLetter(m->disk, m->diskStart);
    return 0;
  }

  void SetMembers(const std::vector<DynamicVolumeMember>& members) { m_members = members; }

 protected:
  // `count` sectors from `first`, all inside the volume, into a zeroed buffer; false
  // when some of them could not be delivered (they stay zero).
  virtual BOOL ReadInside(BYTE* out, uint64_t first, uint64_t count) = 0;

  // The volume sector of `local` (the volume offset of spanned members, the position in the
  // column of striped ones) of the member in place `column`.
  virtual uint64_t VolumeSectorOf(size_t column, uint64_t local) {
    (void)column;
    return local;
  }
  // Where in its extent, as `local` counts, the member's disk stopped answering; its first
  // sector when the disk stopped elsewhere. Nothing while it answers, or for a missing disk.
  static std::optional<uint64_t> MemberStoppedAt(const DynamicVolumeMember& m) {
    const std::optional<uint64_t> at = m.disk != nullptr ? m.disk->StoppedAnsweringAt() : std::nullopt;
    if (!at) return std::nullopt;
    if (*at >= m.diskStart && *at - m.diskStart < m.sectorCount) return m.volumeOffset + (*at - m.diskStart);
    return m.volumeOffset;
  }

  static bool OutsideExtent(const DynamicVolumeMember& m, uint64_t local, uint64_t count) {
    return local < m.volumeOffset || count > m.sectorCount || local - m.volumeOffset > m.sectorCount - count;
  }
  static bool MemberLoses(const DynamicVolumeMember& m, uint64_t local, uint64_t count, bool missingOnly) {
    return m.disk == nullptr || OutsideExtent(m, local, count) ||
           (!missingOnly && m.disk->IsKnownUnreadable(m.diskStart + (local - m.volumeOffset), count));
  }

  // Reads `count` sectors at `local` of the member's extent; false when the member's
  // disk is missing, the range leaves the extent, or a sector cannot be read (also one
  // the disk delivered as zeros with bad sectors ignored). After a failed read the
  // sectors are tried one by one, so that only the unreadable ones stay zero.
  static bool ReadMember(const DynamicVolumeMember& m, BYTE* out, uint64_t local, uint64_t count) {
    if (m.disk == nullptr || OutsideExtent(m, local, count)) {
      std::memset(out, 0, count * kSectorSize);
      return false;
    }
    const uint64_t at = m.diskStart + (local - m.volumeOffset);
    if (m.disk->ReadSectors(out, at, count) && !m.disk->IsKnownUnreadable(at, count)) return true;
    for (uint64_t i = 0; i < count; ++i) {
      BYTE* sector = out + i * kSectorSize;
      if (count == 1 || !m.disk->ReadSectors(sector, at + i, 1) || m.disk->IsKnownUnreadable(at + i, 1))
        std::memset(sector, 0, kSectorSize);
    }
    return false;
  }

  int m_kind;
  DynamicVolumeDescriptor m_descriptor;
  std::vector<DynamicVolumeMember> m_members;
};

class CSimpleVolumeDevice final : public CDynamicVolumeDevice {
 public:
  using CDynamicVolumeDevice::CDynamicVolumeDevice;

 protected:
  BOOL ReadInside(BYTE* out, uint64_t first, uint64_t count) override {
    // The first member's extent, read straight through from its start.
    return ReadMember(Whole(), out, first, count) ? TRUE : FALSE;
  }
  bool Loses(uint64_t first, uint64_t count, bool missingOnly) override {
    return MemberLoses(Whole(), first, count, missingOnly);
  }

 public:
  std::optional<uint64_t> StoppedAnsweringAt() override {
    const std::optional<uint64_t> at = MemberStoppedAt(Whole());
    if (!at) return std::nullopt;
    return *at < m_descriptor.sectorCount ? *at : 0;
  }

 private:
  DynamicVolumeMember Whole() const {
    DynamicVolumeMember whole = m_members.front();
    whole.volumeOffset = 0;
    whole.sectorCount = std::max(whole.sectorCount, m_descriptor.sectorCount);
    return whole;
  }
};

class CSpannedVolumeDevice final : public CDynamicVolumeDevice {
 public:
  using CDynamicVolumeDevice::CDynamicVolumeDevice;

 protected:
  BOOL ReadInside(BYTE* out, uint64_t pos, uint64_t remaining) override {
    bool ok = true;
    for (const auto& m : m_members) {
      if (remaining == 0) break;
      if (pos < m.volumeOffset || pos - m.volumeOffset >= m.sectorCount) continue;
      const uint64_t piece = std::min(remaining, m.sectorCount - (pos - m.volumeOffset));
      if (!ReadMember(m, out, pos, piece)) ok = false;
      out += piece * kSectorSize;
      pos += piece;
      remaining -= piece;
    }
    return remaining == 0 && ok ? TRUE : FALSE;
  }
  bool Loses(uint64_t pos, uint64_t remaining, bool missingOnly) override {
    for (const auto& m : m_members) {
      if (remaining == 0) break;
      if (pos < m.volumeOffset || pos - m.volumeOffset >= m.sectorCount) continue;
      const uint64_t piece = std::min(remaining, m.sectorCount - (pos - m.volumeOffset));
      if (MemberLoses(m, pos, piece, missingOnly)) return true;
      pos += piece;
      remaining -= piece;
    }
    return remaining != 0;  // sectors no member holds
  }

 public:
  int MissingMemberHolding(uint64_t pos, uint64_t remaining) override {
    int held = 0;
    for (size_t i = 0; i < m_members.size() && remaining > 0; ++i) {
      const DynamicVolumeMember& m = m_members[i];
      if (pos < m.volumeOffset || pos - m.volumeOffset >= m.sectorCount) continue;
      if (m.disk != nullptr || (held != 0 && held != static_cast<int>(i + 1))) return 0;
      held = static_cast<int>(i + 1);
      const uint64_t piece = std::min(remaining, m.sectorCount - (pos - m.volumeOffset));
      pos += piece;
      remaining -= piece;
    }
    return remaining == 0 ? held : 0;
  }
};

class CStripedVolumeDevice final : public CDynamicVolumeDevice {
 public:
  using CDynamicVolumeDevice::CDynamicVolumeDevice;

 protected:
  uint64_t VolumeSectorOf(size_t column, uint64_t local) override {
    const uint64_t s = kDynamicStripSectors;
    return (local / s) * s * m_members.size() + column * s + local % s;
  }
  BOOL ReadInside(BYTE* out, uint64_t pos, uint64_t remaining) override {
    const uint64_t n = m_members.size();
    if (n == 0) return FALSE;
    const uint64_t s = kDynamicStripSectors;
    bool ok = true;
    while (remaining > 0) {
      const uint64_t row = pos / (s * n), column = (pos / s) % n, offset = pos % s;
      const uint64_t piece = std::min(s - offset, remaining);
      if (!ReadMember(m_members[column], out, row * s + offset, piece)) ok = false;
      out += piece * kSectorSize;
      pos += piece;
      remaining -= piece;
    }
    return ok ? TRUE : FALSE;
  }
  bool Loses(uint64_t pos, uint64_t remaining, bool missingOnly) override {
    const uint64_t n = m_members.size();
    if (n == 0) return true;
    const uint64_t s = kDynamicStripSectors;
    while (remaining > 0) {
      const uint64_t row = pos / (s * n), column = (pos / s) % n, offset = pos % s;
      const uint64_t piece = std::min(s - offset, remaining);
      if (MemberLoses(m_members[column], row * s + offset, piece, missingOnly)) return true;
      pos += piece;
      remaining -= piece;
    }
    return false;
  }

 public:
  int MissingMemberHolding(uint64_t pos, uint64_t remaining) override {
    const uint64_t n = m_members.size();
    if (n == 0 || remaining == 0) return 0;
    const uint64_t s = kDynamicStripSectors;
    int held = 0;
    while (remaining > 0) {
      const uint64_t column = (pos / s) % n;
      const uint64_t piece = std::min(s - pos % s, remaining);
      if (m_members[column].disk != nullptr || (held != 0 && held != static_cast<int>(column + 1))) return 0;
      held = static_cast<int>(column + 1);
      pos += piece;
      remaining -= piece;
    }
    return held;
  }
};

class CRaid5VolumeDevice final : public CDynamicVolumeDevice {
 public:
  using CDynamicVolumeDevice::CDynamicVolumeDevice;

 protected:
  BOOL ReadInside(BYTE* out, uint64_t pos, uint64_t remaining) override {
    const uint64_t n = m_members.size();
    if (n < 3) return FALSE;
    const uint64_t s = kDynamicStripSectors;
    bool ok = true;
    while (remaining > 0) {
      const uint64_t row = pos / ((n - 1) * s);
      const uint64_t parity = n - 1 - row % n;
      const uint64_t k = (pos / s) % (n - 1);
      const uint64_t column = (parity + 1 + k) % n;
      const uint64_t offset = pos % s;
      const uint64_t piece = std::min(s - offset, remaining);
      const uint64_t local = row * s + offset;
      if (!ReadMember(m_members[column], out, local, piece) && !Rebuild(column, out, local, piece)) {
        // Two strips of the row are unreadable somewhere in the piece: sector by
        // sector, everything that one of the two ways still gives comes back.
        for (uint64_t i = 0; i < piece; ++i) {
          BYTE* sector = out + i * kSectorSize;
          if (!ReadMember(m_members[column], sector, local + i, 1) && !Rebuild(column, sector, local + i, 1)) ok = false;
        }
      }
      out += piece * kSectorSize;
      pos += piece;
      remaining -= piece;
    }
    return ok ? TRUE : FALSE;
  }
  bool Loses(uint64_t pos, uint64_t remaining, bool missingOnly) override {
    const uint64_t n = m_members.size();
    if (n < 3) return true;
    const uint64_t s = kDynamicStripSectors;
    while (remaining > 0) {
      const uint64_t row = pos / ((n - 1) * s);
      const uint64_t parity = n - 1 - row % n;
      const uint64_t column = (parity + 1 + (pos / s) % (n - 1)) % n;
      const uint64_t offset = pos % s;
      const uint64_t piece = std::min(s - offset, remaining);
      const uint64_t local = row * s + offset;
      // Lost only where the strip's own sector and one of those that rebuild it are.
      if (MemberLoses(m_members[column], local, piece, missingOnly) && RebuildLoses(column, local, piece, missingOnly))
        for (uint64_t i = 0; i < piece; ++i)
          if (MemberLoses(m_members[column], local + i, 1, missingOnly) &&
              RebuildLoses(column, local + i, 1, missingOnly))
            return true;
      pos += piece;
      remaining -= piece;
    }
    return false;
  }
  // Parity stands in for one member that stopped answering: the volume loses sectors only
  // where a second one (stopped, or missing) is lost as well, from the first such row on.
  std::optional<uint64_t> StoppedAnsweringAt() override {
    const uint64_t n = m_members.size();
    if (n < 3) return std::nullopt;
    std::vector<std::pair<uint64_t, size_t>> lost;  // (from where in the column, member)
    bool stopped = false;
    for (size_t i = 0; i < n; ++i) {
      if (m_members[i].disk == nullptr) {
        lost.emplace_back(0, i);
      } else if (const std::optional<uint64_t> local = MemberStoppedAt(m_members[i])) {
        lost.emplace_back(*local, i);
        stopped = true;
      }
    }
    if (!stopped || lost.size() < 2) return std::nullopt;
    std::sort(lost.begin(), lost.end());
    const uint64_t s = kDynamicStripSectors;
    const uint64_t from = lost[1].first;  // from here on two members are lost
    const uint64_t row = from / s, parity = n - 1 - row % n;
    std::optional<uint64_t> first;
    for (const auto& [since, column] : lost) {
      if (since > from || column == parity) continue;
      const uint64_t at = row * (n - 1) * s + ((column + n - parity - 1) % n) * s + from % s;
      if (at < m_descriptor.sectorCount && (!first || at < *first)) first = at;
    }
    return first;
  }
  std::vector<int> GetMissingMembers() override {
    // Parity stands in for one missing member; only a second one loses sectors.
    std::vector<int> missing = CDynamicVolumeDevice::GetMissingMembers();
    if (missing.size() < 2) missing.clear();
    return missing;
  }

 private:
  bool RebuildLoses(uint64_t column, uint64_t local, uint64_t count, bool missingOnly) {
    for (uint64_t j = 0; j < m_members.size(); ++j)
      if (j != column && MemberLoses(m_members[j], local, count, missingOnly)) return true;
    return false;
  }

  // The strip of `column` as the XOR of the same sectors of every other member, parity
  // included; zeros and false when one of them cannot be read.
  bool Rebuild(uint64_t column, BYTE* out, uint64_t local, uint64_t count) {
    const size_t bytes = count * kSectorSize;
    m_other.resize(bytes);
    std::memset(out, 0, bytes);
    for (uint64_t j = 0; j < m_members.size(); ++j)
      if (j != column && m_members[j].disk == nullptr) return false;
    for (uint64_t j = 0; j < m_members.size(); ++j) {
      if (j == column) continue;
      if (!ReadMember(m_members[j], m_other.data(), local, count)) {
        std::memset(out, 0, bytes);
        return false;
      }
      for (size_t b = 0; b < bytes; ++b) out[b] ^= m_other[b];
    }
    return true;
  }

  std::vector<BYTE> m_other;
};

class CMirrorVolumeDevice final : public CDynamicVolumeDevice {
 public:
  using CDynamicVolumeDevice::CDynamicVolumeDevice;
  void AddPlex(std::unique_ptr<IDynamicDevice> plex) {
    if (plex) m_plexes.push_back(std::move(plex));
  }
  bool HasPlexes() const { return !m_plexes.empty(); }
  void GetMembers(std::vector<const DynamicVolumeMember*>& out) override {
    for (auto& plex : m_plexes) plex->GetMembers(out);
  }
  // Every plex holds the whole volume: a member missing from one is no loss.
  std::vector<int> GetMissingMembers() override { return {}; }
  // Lost only once every plex stopped: from the last of their points on.
  std::optional<uint64_t> StoppedAnsweringAt() override {
    std::optional<uint64_t> last;
    for (auto& plex : m_plexes) {
      const std::optional<uint64_t> at = plex->StoppedAnsweringAt();
      if (!at) return std::nullopt;
      if (!last || *at > *last) last = at;
    }
    return last;
  }
  int GetMemberCount() override {
    int count = 0;
    for (auto& plex : m_plexes) count += plex->GetMemberCount();
    return count;
  }

 protected:
  BOOL ReadInside(BYTE* out, uint64_t pos, uint64_t remaining) override {
    bool ok = true;
    while (remaining > 0) {
      const uint64_t chunk = std::min(kMirrorChunkSectors, remaining);
      bool done = false;
      for (auto& plex : m_plexes)
        if ((done = Delivers(*plex, out, pos, chunk))) break;
      // Sector by sector, so that what one plex lost the other may still hold.
      for (uint64_t i = 0; !done && i < chunk; ++i) {
        BYTE* sector = out + i * kSectorSize;
        bool got = false;
        for (auto& plex : m_plexes)
          if ((got = Delivers(*plex, sector, pos + i, 1))) break;
        if (!got) {
          std::memset(sector, 0, kSectorSize);
          ok = false;
        }
      }
      out += chunk * kSectorSize;
      pos += chunk;
      remaining -= chunk;
    }
    return ok ? TRUE : FALSE;
  }

  bool Loses(uint64_t pos, uint64_t remaining, bool missingOnly) override {
    while (remaining > 0) {
      const uint64_t chunk = std::min(kMirrorChunkSectors, remaining);
      if (AllLose(pos, chunk, missingOnly))
        for (uint64_t i = 0; i < chunk; ++i)
          if (AllLose(pos + i, 1, missingOnly)) return true;
      pos += chunk;
      remaining -= chunk;
    }
    return false;
  }

 private:
  static bool Delivers(IDynamicDevice& plex, BYTE* out, uint64_t pos, uint64_t count) {
    return plex.ReadSectors(out, pos, count) && !plex.IsKnownUnreadable(pos, count);
  }
  bool AllLose(uint64_t pos, uint64_t count, bool missingOnly) {
    for (auto& plex : m_plexes) {
      auto* known = dynamic_cast<CDynamicVolumeDevice*>(plex.get());
      const bool loses = known != nullptr ? known->Loses(pos, count, missingOnly)
                                          : !missingOnly && plex->IsKnownUnreadable(pos, count);
      if (!loses) return false;
    }
    return true;
  }

  std::vector<std::unique_ptr<IDynamicDevice>> m_plexes;
};

size_t CountPresent(const std::vector<DynamicVolumeMember>& members) {
  return static_cast<size_t>(std::count_if(members.begin(), members.end(), [](const auto& m) { return m.disk; }));
}

template <class Device>
std::unique_ptr<IDynamicDevice> Make(int kind, const DynamicVolumeDescriptor& d,
                                     const std::vector<DynamicVolumeMember>& members) {
  auto device = std::make_unique<Device>(kind, d);
  device->SetMembers(members);
  return device;
}

}  // namespace

std::unique_ptr<IDynamicDevice> CreateSimpleVolumeDevice(int kind, const DynamicVolumeDescriptor& d,
                                                         const std::vector<DynamicVolumeMember>& members) {
  if (CountPresent(members) != 1) return nullptr;
  return Make<CSimpleVolumeDevice>(kind, d, members);
}

std::unique_ptr<IDynamicDevice> CreateSpannedVolumeDevice(int kind, const DynamicVolumeDescriptor& d,
                                                          const std::vector<DynamicVolumeMember>& members) {
  if (CountPresent(members) == 0) return nullptr;
  return Make<CSpannedVolumeDevice>(kind, d, members);
}

std::unique_ptr<IDynamicDevice> CreateStripedVolumeDevice(int kind, const DynamicVolumeDescriptor& d,
                                                          const std::vector<DynamicVolumeMember>& members) {
  if (CountPresent(members) == 0) return nullptr;
  return Make<CStripedVolumeDevice>(kind, d, members);
}

std::unique_ptr<IDynamicDevice> CreateRaid5VolumeDevice(int kind, const DynamicVolumeDescriptor& d,
                                                        const std::vector<DynamicVolumeMember>& members) {
  // Parity needs two strips besides the lost one: fewer members cannot rebuild. With
  // more than one member missing, what the present ones hold is still read.
  if (members.size() < 3 || CountPresent(members) == 0) return nullptr;
  return Make<CRaid5VolumeDevice>(kind, d, members);
}

std::unique_ptr<IDynamicDevice> CreateMirrorVolumeDevice(int kind, const DynamicVolumeDescriptor& d,
                                                         std::unique_ptr<IDynamicDevice> plexA,
                                                         std::unique_ptr<IDynamicDevice> plexB) {
  auto mirror = std::make_unique<CMirrorVolumeDevice>(kind, d);
  mirror->AddPlex(std::move(plexA));
  mirror->AddPlex(std::move(plexB));
  if (!mirror->HasPlexes()) return nullptr;
  return mirror;
}
