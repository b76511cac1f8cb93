#include "raw/formats/office_analysers.h"

#include <cstring>
#include <string_view>

#include "devices/storage_device.h"
#include "platform/endian.h"
#include "raw/formats/device_end.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

using platform::LoadLE16;
using platform::LoadLE32;
using platform::LoadLE64;

// ---------------------------------------------------------------------------- OLE

namespace {

constexpr BYTE kOleSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
// Sector numbers from here up are markers (end of chain, free, table sectors), never
// places to read.
constexpr uint32_t kFirstMarker = 0xFFFFFFFA;
constexpr int kHeaderTableEntries = 109;

// Type ids of the document kinds.
constexpr int kADP = 3, kDOC = 21, kMAX = 35, kMOF = 39, kMPP = 43, kPPT = 48, kPUB = 49,
              kQPW = 53, kSHW = 57, kVSD = 62, kWPD = 64, kWPG = 65, kXLS = 67;

// Directory entry `index` of a directory sector: 128 bytes, the name first.
const BYTE* Entry(const BYTE* directory, int index) { return directory + 128 * index; }

// The first `n` characters of the entry's name are `name` (`n` at most 32).
bool NameStartsWith(const BYTE* entry, std::u16string_view name) {
  for (size_t k = 0; k < name.size(); ++k)
    if (LoadLE16(entry + 2 * k) != name[k]) return false;
  return true;
}

// The whole name, up to its terminating zero or its 32nd character, is `name`.
bool NameIs(const BYTE* entry, std::u16string_view name) {
  if (!NameStartsWith(entry, name)) return false;
  return name.size() >= 32 || LoadLE16(entry + 2 * name.size()) == 0;
}

bool IsAllZero(const BYTE* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace

int FileOLEAnalyser::KindFromDirectory(const BYTE* directory, uint64_t* extra) {
  const BYTE* e0 = Entry(directory, 0);
  const BYTE* e1 = Entry(directory, 1);
  const BYTE* e2 = Entry(directory, 2);
  const BYTE* e3 = Entry(directory, 3);
  *extra = 0;
  // Later rules win: a file that holds both a workbook and a document is a workbook.
  int kind = kMOF;
  for (const BYTE* e : {e0, e1, e2, e3})
    if (NameIs(e, u"WordDocument")) kind = kDOC;
  if (NameIs(e1, u"Workbook") || NameIs(e1, u"Book") || NameIs(e2, u"Workbook") ||
      NameIs(e2, u"Book"))
    kind = kXLS;
  for (const BYTE* e : {e1, e2, e3})
    if (NameIs(e, u"PowerPoint Document")) kind = kPPT;
  if (NameStartsWith(e1, u"Pictures")) kind = kPPT;
  if (NameIs(e1, u"PP40")) kind = kPPT;
  if (NameIs(e1, u"Scene")) kind = kMAX;
  if (NameIs(e1, u"VisioDocument")) {
    kind = kVSD;
    *extra = 1024;
  }
  if (NameIs(e1, u"PerfectOffice_MAIN") && NameIs(e2, u"PerfectOffice_OBJECTS")) {
    kind = kWPD;
    if (NameIs(e3, u"\x0005SummaryInformation"))
      kind = kSHW;
    else if (IsAllZero(e0 + 0x50, 16))
      kind = kWPG;
  }
  if (NameIs(e1, u"Objects") && NameIs(e2, u"Quill") && NameIs(e3, u"Escher")) kind = kPUB;
  if (NameIs(e1, u"NativeContent_MAIN")) kind = kQPW;
  if (NameIs(e1, u"\x0001" u"CompObj") && NameIs(e2, u"   19") && NameIs(e3, u"   29")) kind = kMPP;
  if (NameIs(e1, u"PropData") && NameIs(e2, u"Forms") && NameIs(e3, u"Reports")) kind = kADP;
  return kind;
}

BOOL FileOLEAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, kOleSignature, sizeof kOleSignature) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  return TRUE;
}

BOOL FileOLEAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  const uint64_t limit = GetRawWalkLimit();
  const uint64_t start = file->GetStartPosition();
  BYTE header[512];
  {
    CRawReadWindow window(device, start);
    const BYTE* b = window.GetData(0);
    if (!b) return FALSE;
    std::memcpy(header, b, sizeof header);
  }
  // Containers of the later version keep 4,096-byte sectors; every other shift is read
  // as the common 512, whatever a damaged header says.
  const uint64_t sectorBytes = LoadLE16(header + 0x1E) == 12 ? 4096 : 512;
  const uint64_t deviceSectors = sectorBytes / 512;
  const uint32_t entries = static_cast<uint32_t>(sectorBytes / 4);
  BYTE table[4096];
  // Container sector n follows the header: it starts at byte sectorBytes * (n + 1).
  auto readSector = [&](uint32_t n) {
    return device->ReadSectors(table, start + (uint64_t{n} + 1) * deviceSectors, deviceSectors);
  };

  uint64_t tableSectors = 0;
  uint32_t last = kFreeSector;
  for (int i = 0; i < kHeaderTableEntries; ++i) {
    const uint32_t e = LoadLE32(header + 0x4C + 4 * i);
    if (e != kFreeSector) {
      last = e;
      ++tableSectors;
    }
  }
  // The index chain: each sector lists further table sectors and then the next one.
  // Its sector numbers must grow, which bounds the walk; the size limit ends it sooner.
  uint32_t c = LoadLE32(header + 0x44);
  CWalkPump pump;
  while (c < kFirstMarker) {
    pump.Round();
    if ((uint64_t{c} + 1) * sectorBytes > limit) break;
    if (!readSector(c)) return FALSE;
    for (uint32_t j = 0; j + 1 < entries; ++j) {
      const uint32_t e = LoadLE32(table + 4 * j);
      if (e != kFreeSector) {
        last = e;
        ++tableSectors;
      }
    }
    const uint32_t next = LoadLE32(table + 4 * (entries - 1));
    if (next <= c || next == kFreeSector) break;
    c = next;
  }
  // Without a single allocation-table sector nothing tells the container's length.
  if (tableSectors == 0) return FALSE;

  uint64_t used = 0;
  if (last != kFreeSector) {
    if (!readSector(last)) return FALSE;
    for (uint32_t k = entries; k > 0; --k) {
      if (LoadLE32(table + 4 * (k - 1)) != kFreeSector) {
        used = k;
        break;
      }
    }
  }
  // Every container sector up to the last one in use, and the header. The sums are
  // 64-bit: at most 2^39 table sectors of 1,024 entries of 4,096 bytes.
  uint64_t length = sectorBytes * (uint64_t{entries} * (tableSectors - 1) + used) + sectorBytes;
  // A table that claims sectors past the readable data is damaged (or this device is a
  // window that does not reach so far): no length rather than a made-up one.
  auto endReadable = [&](uint64_t bytes) {
    const uint64_t lastSector = start + (bytes - 1) / 512;
    return lastSector >= start && device->ReadSectors(table, lastSector, 1);
  };
  if (!endReadable(length)) return FALSE;

  BYTE directory[512];
  const uint64_t dirSector = start + (uint64_t{LoadLE32(header + 0x30)} + 1) * deviceSectors;
  if (!device->ReadSectors(directory, dirSector, 1)) {
    if (length > kMaxLengthWithoutDirectory) return FALSE;
    file->SetFileTypeId(kMOF);
    file->SetFileSize(length);
    return TRUE;
  }
  uint64_t extra = 0;
  const int kind = KindFromDirectory(directory, &extra);
  // The drawing kind carries data past its table; keep it only where the device has it.
  if (extra && endReadable(length + extra)) length += extra;
  file->SetFileTypeId(kind);
  file->SetFileSize(length);
  return TRUE;
}

// ---------------------------------------------------------------------------- ONE

BOOL FileONEAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kSignature[16] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                          0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
  if (std::memcmp(sector, kSignature, sizeof kSignature) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  file->SetFileSize(kAssumedLength);
  return TRUE;
}

BOOL FileONEAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

// ---------------------------------------------------------------------------- PST

BOOL FilePSTAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (std::memcmp(sector, "!BDN", 4) != 0) return FALSE;
  file->SetFileTypeId(kTypeId);
  // The end-of-file field of the older header is 32-bit; the newer header's is 64-bit,
  // and stores past 4 GiB need all of it.
  uint64_t length = kAssumedLength;
  if (sector[10] == 14)
    length = LoadLE32(sector + 168);
  else if (sector[10] == 23)
    length = LoadLE64(sector + 184);
  file->SetFileSize(length);
  return TRUE;
}

BOOL FilePSTAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}

// ---------------------------------------------------------------------------- WPD

BOOL FileWPDAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  static constexpr BYTE kPrefix[4] = {0xFF, 0x57, 0x50, 0x43};
  struct Kind {
    BYTE at8[4];
    BYTE at14[4];
    int type;
  };
  static constexpr Kind kKinds[] = {
      {{0x01, 0x0A, 0x02, 0x01}, {0x00, 0x02, 0x05, 0x00}, 64},
      {{0x01, 0x16, 0x02, 0x00}, {0x00, 0x00, 0x03, 0x00}, 65},
      {{0x0F, 0x0F, 0x01, 0x00}, {0x00, 0x00, 0x03, 0x00}, 57},
  };
  if (std::memcmp(sector, kPrefix, sizeof kPrefix) != 0) return FALSE;
  for (const Kind& k : kKinds) {
    if (std::memcmp(sector + 8, k.at8, 4) == 0 && std::memcmp(sector + 14, k.at14, 4) == 0) {
      file->SetFileTypeId(k.type);
      file->SetFileSize(LoadLE32(sector + 20));
      return TRUE;
    }
  }
  return FALSE;
}

BOOL FileWPDAnalyser::FindSize(CRawFileInfo* file, IStorageDevice* device) {
  ClampLengthToDeviceEnd(file, device);
  return TRUE;
}
