// User signature scripts, the analyser registry and the signature scan over a device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <list>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "filetree/advance_settings.h"
#include "filetree/intelligent_search.h"
#include "filetree/search_controller.h"
#include "raw/analyser_registry.h"
#include "raw/custom_file_analyser.h"
#include "raw/file_type_table.h"
#include "raw/formats/document_analysers.h"
#include "raw/formats/office_analysers.h"
#include "raw/formats/riff_font_analysers.h"
#include "raw/formats/text_analysers.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"
#include "raw_test_util.h"
#include "support/side_by_side.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Loads `text` as a script from a temporary file.
bool LoadScript(const std::string& text, CCustomHeader* header) {
  testsupport::TempDir dir;
  WriteFile(dir.path() / "t.fhs", text);
  return header->Load(dir.path() / "t.fhs");
}

class SettingsGuard {
 public:
  SettingsGuard() : m_ids(GetAdvanceSettings()->vecRawTypeIds) {}
  ~SettingsGuard() { GetAdvanceSettings()->vecRawTypeIds = m_ids; }

 private:
  std::vector<int> m_ids;
};

const std::string kRemark = "REMARK: test type";

TEST(UserScript, ParsesByTheFormatRules) {
  struct Case {
    std::string script;
    bool loads;
    std::string name;
    std::vector<std::pair<uint32_t, std::string>> sigs;  // offset, bytes
  };
  const std::string info = "FILEINFO: EXTNAME=\"Vmt\"";
  const std::vector<Case> cases = {
      {kRemark + "\r\n" + info + "\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D,0x5A", true, "VMT", {{0, "MZ"}}},
      // A final CR LF leaves an empty last line, which belongs to no section.
      {kRemark + "\r\n" + info + "\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D,0x5A\r\n", false, "", {}},
      // LF alone does not end a line: this is one REMARK line.
      {kRemark + "\n" + info + "\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D,0x5A", false, "", {}},
      // A blank after a comma ends the value, which then ends in ",".
      {info + "\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D, 0x5A", false, "", {}},
      {info + "\r\nFILESIGN: OFFSET=0x1F0 TYPE=CHAR VALUE=\"AB CD\"", true, "VMT", {{496, "AB CD"}}},
      {info + "\r\nFILESIGN: OFFSET=0x1F1 TYPE=CHAR VALUE=\"AB\"", false, "", {}},
      {info + "\r\nFILESIGN: OFFSET=0x TYPE=CHAR VALUE=\"AB\"", false, "", {}},
      {info + "\r\nFILESIGN: OFFSET=10 TYPE=CHAR VALUE=\"AB\"", false, "", {}},
      // An empty CHAR value would match every sector.
      {info + "\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"\"", false, "", {}},
      {info + "\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"0123456789ABCDEF\"", true, "VMT",
       {{0, "0123456789ABCDEF"}}},
      {info + "\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"0123456789ABCDEFG\"", false, "", {}},
      {info + "\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x100", false, "", {}},
      {info + "\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D,,0x5A", false, "", {}},
      {info + "\r\nFILESIGN: OFFSET=0x0 TYPE=WORD VALUE=0x4D", false, "", {}},
      // Keys are upper case; section names are not.
      {info + "\r\nFILESIGN: offset=0x0 TYPE=BYTE VALUE=0x4D", false, "", {}},
      {"fileinfo: EXTNAME=\"abc\"\r\nfilesign: OFFSET=0x2 TYPE=byte VALUE=0x01", true, "ABC", {{2, "\x01"}}},
      // Without quotes the first and last characters still go.
      {"FILEINFO: EXTNAME=abc\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D", true, "B", {{0, "M"}}},
      {"FILEINFO: EXTNAME=\"\"\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D", false, "", {}},
      {"FILEINFO: EXTNAME=\"ABCDEFGHIJKLMNOPQ\"", false, "", {}},
      {kRemark + "\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D", false, "", {}},  // no FILEINFO
      {"NOTE: x\r\n" + info, false, "", {}},
      {info + "\r\n\r\n" + kRemark, false, "", {}},
      {info + "\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D\r\nFILESIGN: OFFSET=0x8 TYPE=CHAR VALUE=\"xy\"",
       true, "VMT", {{0, "M"}, {8, "xy"}}},
      {info, true, "VMT", {}},  // loads, never matches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    CCustomHeader header;
    ASSERT_EQ(LoadScript(c.script, &header), c.loads);
    if (!c.loads) continue;
    EXPECT_EQ(header.GetName(), c.name);
    ASSERT_EQ(header.GetSignatures().size(), c.sigs.size());
    for (size_t i = 0; i < c.sigs.size(); ++i) {
      const CustomSignature& s = header.GetSignatures()[i];
      EXPECT_EQ(s.offset, c.sigs[i].first);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.bytes), s.length), c.sigs[i].second);
    }
  }
}

TEST(UserScript, SizeLimitIsExactly1024Bytes) {
  const std::string head = "FILEINFO: EXTNAME=\"VMT\"\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D\r\nREMARK: ";
  std::string fits = head + std::string(1024 - head.size(), 'x');
  CCustomHeader a, b;
  EXPECT_TRUE(LoadScript(fits, &a));
  EXPECT_FALSE(LoadScript(fits + "x", &b));
}

TEST(UserScript, MatchesAllSignaturesAndFirstLoadedTypeWins) {
  testsupport::TempDir dir;
  WriteFile(dir.path() / "a.fhs", "FILEINFO: EXTNAME=\"TWO\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"QQ\"\r\n"
                                  "FILESIGN: OFFSET=0x10 TYPE=BYTE VALUE=0x01,0x02");
  WriteFile(dir.path() / "b.fhs", "FILEINFO: EXTNAME=\"ONE\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"QQ\"");
  WriteFile(dir.path() / "c.fhs", "broken");
  WriteFile(dir.path() / "d.txt", "FILEINFO: EXTNAME=\"TXT\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"QQ\"");
  CCustomHeaderManage types;
  EXPECT_TRUE(types.LoadFolder(dir.path()));
  EXPECT_EQ(types.GetCount(), 2u);

  uint8_t sector[512] = {'Q', 'Q'};
  ASSERT_NE(types.Match(sector), nullptr);
  EXPECT_EQ(*types.Match(sector), "ONE");  // only the first signature of TWO holds
  sector[16] = 1, sector[17] = 2;
  EXPECT_EQ(*types.Match(sector), "TWO");
  sector[0] = 'R';
  EXPECT_EQ(types.Match(sector), nullptr);

  CCustomHeaderManage none;
  EXPECT_FALSE(none.LoadFolder(dir.path() / "missing"));
  EXPECT_EQ(none.Match(sector), nullptr);
}

// A named pipe among the scripts is no script: opening it would wait for a writer that
// never comes, and no scan could start.
TEST(UserScript, FolderSkipsWhatIsNoRegularFile) {
  testsupport::TempDir dir;
  WriteFile(dir.path() / "a.fhs", "FILEINFO: EXTNAME=\"ONE\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"QQ\"");
  const std::filesystem::path pipe = dir.path() / "b.fhs";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "c.fhs");
  CCustomHeaderManage types;
  auto loading = std::async(std::launch::async, [&] { return types.LoadFolder(dir.path()); });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // An end of file for the waiting reader, so that the test fails instead of hanging.
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    loading.wait();
    FAIL() << "loading the scripts waited on a named pipe";
  }
  EXPECT_TRUE(loading.get());
  EXPECT_EQ(types.GetCount(), 1u);
}

TEST(UserScript, UserTypeIdsAreHandedOutOncePerName) {
  const int first = AssignUserRawFileType("Qa1");
  const int second = AssignUserRawFileType("QB2");
  ASSERT_GE(first, kFirstUserRawType);
  EXPECT_GT(second, first);
  EXPECT_EQ(AssignUserRawFileType("QA1"), first);
  EXPECT_EQ(GetRawFileTypeCode(first), "QA1");
  EXPECT_EQ(GetRawFileTypeDescription(first), "");
  // The table keeps four characters; longer names share the id of their first four.
  const int longer = AssignUserRawFileType("QC3LONG");
  EXPECT_EQ(AssignUserRawFileType("QC3LOTS"), longer);
  EXPECT_EQ(GetRawFileTypeCode(longer), "QC3L");
}

TEST(FileTypeTable, CodesAndDescriptions) {
  EXPECT_EQ(GetRawFileTypeCode(0), "Raw");
  EXPECT_EQ(GetRawFileTypeCode(33), "JPG");
  EXPECT_EQ(GetRawFileTypeDescription(11), "COREL Darw file");
  EXPECT_EQ(GetRawFileTypeDescription(67), "Microsoft Excel XML Documents");
  EXPECT_EQ(GetRawFileTypeCode(68), "ZIP");
  for (int id : {69, 500, 999, -1, 2000}) {
    EXPECT_EQ(GetRawFileTypeCode(id), "") << id;
    EXPECT_EQ(GetRawFileTypeDescription(id), "") << id;
  }
}

std::vector<std::type_index> Kinds(const RawFileAnalyserList& list) {
  std::vector<std::type_index> out;
  for (const auto& a : list) out.emplace_back(typeid(*a));
  return out;
}

TEST(AnalyserRegistry, FirstUseHoldsEveryKindAndRebuildFollowsTheIds) {
  const RawFileAnalyserList list = NewRawFileAnalyserList();
  // Nothing in this process rebuilds the registry before this test.
  ASSERT_EQ(list.size(), 48u);
  EXPECT_EQ(typeid(*list.back()), typeid(CustomFileAnalyser));
  EXPECT_EQ(typeid(*list.front()), typeid(File3DSAnalyser));

  const std::type_index ole = typeid(FileOLEAnalyser), low = typeid(FileLowDocAnalyser),
                        htm = typeid(FileHTMAnalyser), uhtm = typeid(FileUnicodeHTMAnalyser),
                        custom = typeid(CustomFileAnalyser), riff = typeid(FileRIFFAnalyser);
  const struct {
    std::vector<int> ids;
    std::vector<std::type_index> kinds;
  } cases[] = {
      {{21}, {ole, low}},
      {{67, 21}, {ole, ole, low}},
      {{20, 26}, {}},
      {{3}, {ole}},
      {{0, 1000, 1001}, {custom, custom, custom}},
      {{31}, {htm, uhtm}},
      {{4, 8, 63}, {riff, riff, riff}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    RebuildRawFileAnalyserList(c.ids);
    EXPECT_EQ(Kinds(NewRawFileAnalyserList()), c.kinds);
  }
  RebuildRawFileAnalyserList({31});
  for (const auto& a : NewRawFileAnalyserList()) EXPECT_EQ(a->GetAnalyserId(), 31);
}

TEST(AnalyserRegistry, RemeasuringPicksTheAnalyserThatRecognisesTheFile) {
  const auto page = rawtest::LoadSample("htm_utf16.htm");
  auto dev = rawtest::DeviceWith(page, 3, 40);
  RawFileAnalyserList list;
  AddRawFileAnalysersForType(31, list);
  CRawFileInfo record;
  record.SetStartPosition(3);
  record.SetAnalyserId(31);
  record.SetFileTypeId(31);
  IRawFileAnalyser* a = FindRawFileAnalyserFor(list, record, &dev);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(typeid(*a), typeid(FileUnicodeHTMAnalyser));
  EXPECT_EQ(record.GetFileSize(), 0u);  // choosing changes nothing
  a->FindSize(&record, &dev);
  EXPECT_EQ(record.GetFileSize(), 280u);

  record.SetAnalyserId(44);
  EXPECT_EQ(FindRawFileAnalyserFor(list, record, &dev), nullptr);
}

// A device of random sectors and zeros with samples at sector boundaries, and at least
// 20,000 sectors behind the last one.
struct Placed {
  std::string sample;
  std::string code;
  uint64_t length;
  uint64_t sector = 0;
};

std::vector<Placed> RealSamples() {
  return {{"jpg_jfif_baseline.jpg", "JPG", 6835}, {"zip_plain.zip", "ZIP", 12406},
          {"tar_ustar.tar", "TAR", 10752},        {"png_plasma.png", "PNG", 1824},
          {"gif_plain.gif", "GIF", 1669},         {"bmp_info40.bmp", "BMP", 2358},
          {"tif_strips_le.tif", "TIF", 2604},     {"psd_raw.psd", "PSD", 4756},
          {"mp3_id3v2.mp3", "MP3", 3053},         {"mp4_isom.mp4", "MP4", 1706},
          {"cab_two.cab", "CAB", 808},            {"ole_fruit.xls", "XLS", 5632},
          {"rtf_letter.rtf", "RTF", 2324},        {"pdf_page.pdf", "PDF", 2493},
          {"riff_tone.wav", "WAV", 1644},         {"htm_utf16.htm", "HTM", 280},
          {"htm_page.html", "HTM", 4057},         {"dxf_drawing.dxf", "DXF", 6064},
          {"dbx_folder.dbx", "DBX", 1300},        {"dwg_2000.dwg", "DWG", 15400},
          {"swf_clip.swf", "SWF", 463},           {"asf_wma.asf", "ASF", 3644},
          {"au_mulaw.au", "AU", 844},             {"mid_two_voices.mid", "MID", 278},
          {"pst_ansi.pst", "PST", 1024},          {"wpd_document.wpd", "WPD", 700}};
}

testsupport::MemoryDevice PlaceSamples(std::vector<Placed>& samples, uint64_t tailSectors) {
  uint64_t sector = 7;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> bytes;
  for (Placed& p : samples) {
    p.sector = sector;
    bytes.emplace_back(sector, rawtest::LoadSample(p.sample));
    sector += (bytes.back().second.size() + 511) / 512 + 37;
  }
  testsupport::MemoryDevice dev(sector + tailSectors);
  auto& d = dev.Bytes();
  rawtest::FillRandom(d.data(), d.size(), 99);
  // Every third gap is zeros instead of noise.
  for (size_t i = 0; i + 1 < bytes.size(); i += 3) {
    const uint64_t from = bytes[i].first + (bytes[i].second.size() + 511) / 512;
    std::fill(d.begin() + from * 512, d.begin() + bytes[i + 1].first * 512, 0);
  }
  for (auto& [s, b] : bytes) std::copy(b.begin(), b.end(), d.begin() + s * 512);
  // Zeros behind the samples, with noise at the far end.
  std::fill(d.begin() + sector * 512, d.end() - 512 * 500, 0);
  return dev;
}

CSearchStatistics Scan(IStorageDevice& dev, CRawFileInfoList& found, int sectorsPerRead = 1000) {
  CRAWSearchController controller;
  controller.SetResultSink(&found);
  controller.SetDevice(&dev);
  controller.SetSectorsPerRead(sectorsPerRead);
  controller.BeginSearch();
  CSearchStatistics stats;
  const uint64_t total = dev.GetSectorCount();
  for (uint64_t s = 0; s < total; s += sectorsPerRead)
    controller.AnalyzeSectors(s, std::min<uint64_t>(sectorsPerRead, total - s), &stats);
  controller.EndSearch();
  return stats;
}

TEST(RawSearch, FindsEverySampleOnceWithTypeAndLength) {
  SettingsGuard guard;
  auto& ids = GetAdvanceSettings()->vecRawTypeIds;
  ids.clear();
  for (int id = 1; id <= 68; ++id) ids.push_back(id);
  auto samples = RealSamples();
  auto dev = PlaceSamples(samples, 21000);

  CRawFileInfoList found;
  const CSearchStatistics stats = Scan(dev, found);
  EXPECT_EQ(stats.i64FilesIdentified, found.GetCount());
  EXPECT_EQ(stats.i64TotalFilesFound, found.GetCount());
  for (const Placed& p : samples) {
    SCOPED_TRACE(p.sample);
    const CRawFileInfo* r = found.FindByStartPosition(p.sector);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(GetRawFileTypeCode(r->GetFileTypeId()), p.code);
    EXPECT_EQ(r->GetFileSize(), p.length);
  }
  // No all-zero-headed sector yields a find.
  auto walk = found.GetIterator();
  for (walk->First(); !walk->IsDone(); walk->Next()) {
    const uint8_t* head = dev.Bytes().data() + walk->CurrentItem()->GetStartPosition() * 512;
    EXPECT_FALSE(head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0);
  }
}

TEST(RawSearch, UserScriptFindsItsFilesWithoutLength) {
  SettingsGuard guard;
  testsupport::ScopedHome home;
  std::filesystem::create_directories(home.path() / "CustomFileScript");
  WriteFile(home.path() / "CustomFileScript" / "vmt.fhs",
            "REMARK: a type of our own\r\nFILEINFO: EXTNAME=\"VMTX\"\r\n"
            "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"VEMODATA\"\r\nFILESIGN: OFFSET=0x20 TYPE=BYTE VALUE=0xCA,0xFE");
  GetAdvanceSettings()->vecRawTypeIds = {33, 1000};

  testsupport::MemoryDevice dev(3000);
  rawtest::FillRandom(dev.Bytes().data(), dev.Bytes().size(), 5);
  for (uint64_t s : {10u, 900u, 2500u}) {
    uint8_t* p = dev.Bytes().data() + s * 512;
    std::memcpy(p, "VEMODATA", 8);
    p[0x20] = 0xCA, p[0x21] = 0xFE;
  }
  std::memcpy(dev.Bytes().data() + 11 * 512, "VEMODATA", 8);  // second signature missing

  CRawFileInfoList found;
  Scan(dev, found);
  const int id = AssignUserRawFileType("VMTX");
  for (uint64_t s : {10u, 900u, 2500u}) {
    const CRawFileInfo* r = found.FindByStartPosition(s);
    ASSERT_NE(r, nullptr) << s;
    EXPECT_EQ(r->GetFileTypeId(), id);
    EXPECT_EQ(r->GetFileSize(), 0u);
    EXPECT_EQ(r->GetAnalyserId(), -1);
  }
  EXPECT_EQ(found.FindByStartPosition(11), nullptr);
}

// An analyser that recognises sectors starting "LONG" and measures the file by reading
// sector after sector until a read fails or a sector starts "END!", the way a length walk
// that treats unreadable data as the end of the file would.
class WalkingAnalyser final : public IRawFileAnalyser {
 public:
  WalkingAnalyser() { m_iAnalyserId = 55; }
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override {
    if (std::memcmp(sector, "LONG", 4) != 0) return FALSE;
    file->SetFileTypeId(55);
    return TRUE;
  }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override {
    ++calls;
    uint8_t buf[512];
    uint64_t n = 0;
    while (device->ReadSectors(buf, file->GetStartPosition() + n, 1)) {
      ++n;
      if (std::memcmp(buf, "END!", 4) == 0) break;
    }
    file->SetFileSize(n * 512);
    return TRUE;
  }
  int calls = 0;
};

TEST(RawSearch, WindowSizesLateAndNeverStoresACutOffLength) {
  SettingsGuard guard;
  GetAdvanceSettings()->vecRawTypeIds = {};
  // 25 chunks of 10 sectors: files in chunks 2 and 3 are measured from the window;
  // files of the last 20 chunks stay unmeasured.
  testsupport::MemoryDevice dev(250);
  auto put = [&](uint64_t s, const char* tag) { std::memcpy(dev.Bytes().data() + s * 512, tag, 4); };
  put(20, "LONG"), put(24, "END!");  // 5 sectors, inside the window
  put(35, "LONG");                   // runs on past what the window holds
  put(240, "LONG"), put(241, "END!");  // chunk 24: in the last 20 chunks

  CRAWSearchController controller;
  CRawFileInfoList found;
  controller.SetResultSink(&found);
  controller.SetDevice(&dev);
  controller.SetSectorsPerRead(10);
  controller.BeginSearch();
  auto walker = std::make_unique<WalkingAnalyser>();
  WalkingAnalyser* w = walker.get();
  controller.GetAnalysers().push_back(std::move(walker));
  CSearchStatistics stats;
  for (uint64_t chunk = 0; chunk < 25; ++chunk) {
    controller.AnalyzeSectors(chunk * 10, 10, &stats);
    if (chunk == 21) {
      EXPECT_EQ(w->calls, 0);
    }
    if (chunk == 22) {
      EXPECT_EQ(w->calls, 1);  // the file of chunk 2, in the call for chunk 22
    }
  }
  EXPECT_EQ(w->calls, 2);
  EXPECT_EQ(controller.GetPendingCount(), 1u);
  controller.EndSearch();
  EXPECT_EQ(controller.GetPendingCount(), 0u);
  RebuildRawFileAnalyserList({});

  ASSERT_EQ(found.GetCount(), 3u);
  EXPECT_EQ(found.FindByStartPosition(20)->GetFileSize(), 5u * 512);
  EXPECT_EQ(found.FindByStartPosition(35)->GetFileSize(), 0u);  // not the window's 195 sectors
  EXPECT_EQ(found.FindByStartPosition(240)->GetFileSize(), 0u);
  EXPECT_EQ(stats.i64FilesIdentified, 3u);
  EXPECT_EQ(stats.i64TotalFilesFound, 3u);
}

// A controller that throws on the chunk starting at `bad`, as one might on damaged data:
// the driver's guard then skips that chunk for every controller after it.
class ThrowingController final : public IFileSystemSearchController {
 public:
  explicit ThrowingController(uint64_t bad) : m_bad(bad) {}
  void SetDevice(IStorageDevice*) override {}
  void SetSectorsPerRead(int) override {}
  void BeginSearch() override {}
  BOOL AnalyzeSectors(uint64_t first, uint64_t, CSearchStatistics*) override {
    if (first == m_bad) throw std::runtime_error("damaged");
    return TRUE;
  }
  void GetResults(std::list<CSearchedPartitionInfo*>&) override {}
  void SetResultSink(CRawFileInfoList*) override {}
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerType() override { return kFAT; }

 private:
  uint64_t m_bad;
};

// After a chunk the carving never saw, the window starts again: files behind the gap are
// sized from their own data, and a file that runs into the gap is left for the measure
// over the device, never sized from the chunk that followed it.
TEST(RawSearch, TheWindowStartsAgainAfterAMissedChunk) {
  const auto pin = testsupport::OneAtATime();
  SettingsGuard guard;
  auto& ids = GetAdvanceSettings()->vecRawTypeIds;
  ids.clear();
  for (int id = 1; id <= 68; ++id) ids.push_back(id);
  const uint64_t chunk = CIntelligentSearchController::kChunkSectors;
  const auto zip = rawtest::LoadSample("zip_plain.zip"), stored = rawtest::LoadSample("zip_stored.zip"),
             png = rawtest::LoadSample("png_plasma.png");
  testsupport::MemoryDevice dev(30 * chunk);
  rawtest::FillRandom(dev.Bytes().data(), dev.Bytes().size(), 17);
  auto put = [&](const std::vector<uint8_t>& bytes, uint64_t sector) {
    std::copy(bytes.begin(), bytes.end(), dev.Bytes().begin() + sector * 512);
  };
  put(png, chunk - 2);  // runs into the chunk that goes missing
  put(zip, 2 * chunk + 7);
  put(stored, 3 * chunk + 7);
  put(png, 3 * chunk + 100);

  ThrowingController thrower(chunk);
  CRAWSearchController raw;
  CRawFileInfoList found;
  raw.SetResultSink(&found);
  CIntelligentSearchController search;
  search.SetDevice(&dev);
  search.AddSearchController(&thrower);
  search.AddSearchController(&raw);
  search.RunSearch();

  struct Want {
    uint64_t sector;
    uint64_t size;
  } wants[] = {{chunk - 2, 0}, {2 * chunk + 7, zip.size()}, {3 * chunk + 7, stored.size()}, {3 * chunk + 100, png.size()}};
  for (const Want& w : wants) {
    const CRawFileInfo* r = found.FindByStartPosition(w.sector);
    ASSERT_NE(r, nullptr) << w.sector;
    EXPECT_EQ(r->GetFileSize(), w.size) << w.sector;
  }
}

// Controllers side by side, the carving window is a view onto chunks the cache loaded
// together: it finds and measures exactly what one chunk at a time finds, with files
// across chunk and batch boundaries, one longer than the window, and one running off the
// device's short last chunk.
TEST(RawSearch, SideBySideFindsWhatOneAtATimeFinds) {
  SettingsGuard guard;
  auto& ids = GetAdvanceSettings()->vecRawTypeIds;
  ids.clear();
  for (int id = 1; id <= 68; ++id) ids.push_back(id);
  const uint64_t chunk = CIntelligentSearchController::kChunkSectors;
  const uint64_t batch = CIntelligentSearchController::kBatchChunks;
  const auto zip = rawtest::LoadSample("zip_plain.zip"), png = rawtest::LoadSample("png_plasma.png"),
             jpg = rawtest::LoadSample("jpg_plain.jpg");
  const uint64_t sectors = 3 * batch * chunk + 700;
  testsupport::MemoryDevice dev(sectors);
  rawtest::FillRandom(dev.Bytes().data(), dev.Bytes().size(), 23);
  auto put = [&](const std::vector<uint8_t>& bytes, uint64_t sector) {
    std::copy(bytes.begin(), bytes.begin() + std::min<uint64_t>(bytes.size(), (sectors - sector) * 512),
              dev.Bytes().begin() + sector * 512);
  };
  for (uint64_t at : {chunk - 3, batch * chunk - 2, batch * chunk + 5, 2 * batch * chunk - 1}) put(png, at);
  put(zip, 7 * chunk + 11);
  put(jpg, 20 * chunk + 999);
  put(jpg, sectors - 2);  // cut by the end of the device

  auto scan = [&](CIntelligentSearchController::SideBySide mode) {
    const testsupport::PinSideBySide pin(mode);
    ThrowingController other(~uint64_t{0});  // a second controller, so there is a crew
    CRAWSearchController raw;
    CRawFileInfoList found;
    raw.SetResultSink(&found);
    CIntelligentSearchController search;
    search.SetDevice(&dev);
    search.AddSearchController(&other);
    search.AddSearchController(&raw);
    search.RunSearch();
    std::vector<std::tuple<uint64_t, uint64_t, int>> records;
    IIterator<CRawFileInfo*>* it = found.GetIterator();
    for (it->First(); !it->IsDone(); it->Next())
      records.emplace_back(it->CurrentItem()->GetStartPosition(), it->CurrentItem()->GetFileSize(),
                           it->CurrentItem()->GetFileTypeId());
    return records;
  };
  const auto alone = scan(CIntelligentSearchController::SideBySide::kNever);
  const auto together = scan(CIntelligentSearchController::SideBySide::kAlways);
  EXPECT_EQ(together, alone);
  EXPECT_GE(alone.size(), 7u);
  const auto has = [&](uint64_t sector, uint64_t size) {
    return std::any_of(alone.begin(), alone.end(),
                       [&](const auto& r) { return std::get<0>(r) == sector && std::get<1>(r) == size; });
  };
  EXPECT_TRUE(has(batch * chunk - 2, png.size())) << "a file across two batches is measured in the scan";
  EXPECT_TRUE(has(7 * chunk + 11, zip.size()));
}

// Rejects every sector, but leaves a type and a size behind in the record first.
class LitteringAnalyser final : public IRawFileAnalyser {
 public:
  BOOL Match(const BYTE*, CRawFileInfo* file) override {
    file->SetFileTypeId(9);
    file->SetFileSize(999);
    return FALSE;
  }
};

// Accepts sectors starting "TAKE" without telling a size.
class TakingAnalyser final : public IRawFileAnalyser {
 public:
  TakingAnalyser() { m_iAnalyserId = 7; }
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override {
    if (std::memcmp(sector, "TAKE", 4) != 0) return FALSE;
    file->SetFileTypeId(7);
    return TRUE;
  }
};

TEST(RawSearch, ARejectingAnalyserLeavesNothingInTheNextFind) {
  SettingsGuard guard;
  GetAdvanceSettings()->vecRawTypeIds = {};
  testsupport::MemoryDevice dev(10);
  std::memcpy(dev.Bytes().data() + 4 * 512, "TAKE", 4);
  CRAWSearchController controller;
  CRawFileInfoList found;
  controller.SetResultSink(&found);
  controller.SetDevice(&dev);
  controller.SetSectorsPerRead(10);
  controller.BeginSearch();
  controller.GetAnalysers().push_back(std::make_unique<LitteringAnalyser>());
  controller.GetAnalysers().push_back(std::make_unique<TakingAnalyser>());
  CSearchStatistics stats;
  controller.AnalyzeSectors(0, 10, &stats);
  EXPECT_EQ(controller.GetPendingCount(), 1u);
  controller.EndSearch();
  RebuildRawFileAnalyserList({});
  ASSERT_EQ(found.GetCount(), 1u);
  EXPECT_EQ(found.FindByStartPosition(4)->GetFileSize(), 0u);
  EXPECT_EQ(found.FindByStartPosition(4)->GetFileTypeId(), 7);
  EXPECT_EQ(found.FindByStartPosition(4)->GetAnalyserId(), 7);
}

// A device that starts a file in every sector: the found-file list stops at its bound,
// keeps the first finds, and the scan says the list was cut.
TEST(RawSearch, TheFoundFileListStopsAtItsBound) {
  SettingsGuard guard;
  GetAdvanceSettings()->vecRawTypeIds = {};
  testsupport::MemoryDevice dev(300);
  for (uint64_t s = 0; s < 300; ++s) std::memcpy(dev.Bytes().data() + s * 512, "TAKE", 4);
  for (size_t limit : {size_t{40}, size_t{1000}}) {
    CRAWSearchController controller;
    controller.SetFoundFileLimit(limit);
    CRawFileInfoList found;
    controller.SetResultSink(&found);
    controller.SetDevice(&dev);
    controller.SetSectorsPerRead(32);
    controller.BeginSearch();
    controller.GetAnalysers().push_back(std::make_unique<TakingAnalyser>());
    CSearchStatistics stats;
    for (uint64_t s = 0; s < 300; s += 32) controller.AnalyzeSectors(s, std::min<uint64_t>(32, 300 - s), &stats);
    controller.EndSearch();
    RebuildRawFileAnalyserList({});
    const bool cut = limit < 300;
    EXPECT_EQ(found.GetCount(), cut ? limit : 300u);
    EXPECT_EQ(stats.i64FilesIdentified, found.GetCount());
    EXPECT_EQ((stats.dwResultsCut & CSearchStatistics::kCutFoundFiles) != 0, cut);
    EXPECT_NE(found.FindByStartPosition(0), nullptr);
    EXPECT_EQ(found.FindByStartPosition(std::min<uint64_t>(limit, 299)) != nullptr, !cut);
  }
}

TEST(RawSearch, NoTypesEnabledReadsNothing) {
  SettingsGuard guard;
  GetAdvanceSettings()->vecRawTypeIds = {};
  auto dev = rawtest::DeviceWith(rawtest::LoadSample("png_plasma.png"), 0, 50);
  CRawFileInfoList found;
  Scan(dev, found, 10);
  EXPECT_TRUE(dev.Reads().empty());
  EXPECT_EQ(found.GetCount(), 0u);
}

TEST(RawSearch, AnUnreadableSectorCostsOnlyItself) {
  SettingsGuard guard;
  GetAdvanceSettings()->vecRawTypeIds = {47};
  auto png = rawtest::LoadSample("png_plasma.png");
  auto dev = rawtest::DeviceWith(png, 3, 40);
  std::copy(png.begin(), png.end(), dev.Bytes().begin() + 23 * 512);
  dev.MarkBad(25);  // fails the read of sectors 20 to 29, which still delivers the others
  CRawFileInfoList found;
  Scan(dev, found, 10);
  EXPECT_NE(found.FindByStartPosition(3), nullptr);
  EXPECT_NE(found.FindByStartPosition(23), nullptr);
  dev.MarkBad(23);  // now its first sector is gone
  CRawFileInfoList again;
  Scan(dev, again, 10);
  EXPECT_NE(again.FindByStartPosition(3), nullptr);
  EXPECT_EQ(again.FindByStartPosition(23), nullptr);
}

}  // namespace

namespace {

// The scan offers a sector only to the analysers whose first bytes allow it: an analyser
// that recognises a sector beginning with another byte would lose files. Every committed
// sample, with each of the 256 first bytes, is put to every analyser that names its
// first bytes.
TEST(RawSearch, NoAnalyserRecognisesASectorOutsideItsFirstBytes) {
  const char* dir = std::getenv("VEMORANT_TEST_DATA");
  const std::filesystem::path folder = std::filesystem::path(dir ? dir : "tests/data") / "raw";
  std::vector<std::vector<uint8_t>> sectors;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    auto bytes = rawtest::LoadSample(entry.path().filename().string());
    if (bytes.size() < 4) continue;
    bytes.resize(4096, 0);  // Match reads one sector; some analysers look a little past it
    sectors.push_back(std::move(bytes));
  }
  ASSERT_GT(sectors.size(), 50u);
  RawFileAnalyserList all;
  AddAllRawFileAnalysers(all);
  int named = 0, recognised = 0;
  for (const auto& analyser : all) {
    const std::string_view first = analyser->FirstBytes();
    if (first.empty()) continue;
    ++named;
    SCOPED_TRACE(typeid(*analyser).name());
    for (const auto& original : sectors) {
      CRawFileInfo file;
      if (analyser->Match(original.data(), &file)) {
        ++recognised;
        EXPECT_NE(first.find(static_cast<char>(original[0])), std::string_view::npos);
      }
      auto sector = original;
      for (int b = 0; b < 256; ++b) {
        if (first.find(static_cast<char>(b)) != std::string_view::npos) continue;
        sector[0] = static_cast<uint8_t>(b);
        CRawFileInfo other;
        EXPECT_FALSE(analyser->Match(sector.data(), &other)) << "first byte " << b;
      }
    }
  }
  EXPECT_GE(named, 35);
  EXPECT_GE(recognised, 50);
}

// Types that share a format list its analyser once for each: the scan offers a sector to
// it once, and what it finds is what the whole list finds, in the same order.
TEST(RawSearch, EveryTypeEnabledFindsWhatTheWholeListFinds) {
  std::vector<uint8_t> image;
  const char* dir = std::getenv("VEMORANT_TEST_DATA");
  const std::filesystem::path folder = std::filesystem::path(dir ? dir : "tests/data") / "raw";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto bytes = rawtest::LoadSample(name);
    bytes.resize((bytes.size() + 4095) / 4096 * 4096 + 4096, 0);
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  testsupport::MemoryDevice device(image.size() / 512);
  std::copy(image.begin(), image.end(), device.Bytes().begin());

  std::vector<int> ids;
  for (int id = 1; id <= 68; ++id) ids.push_back(id);
  CAdvanceSettings* settings = GetAdvanceSettings();
  const std::vector<int> old = settings->vecRawTypeIds;
  settings->vecRawTypeIds = ids;
  CRawFileInfoList found;
  rawtest::CarveInto(&device, found);
  settings->vecRawTypeIds = old;

  // What the list, tried in full on every sector, recognises first.
  RawFileAnalyserList list;
  AddRawFileAnalysers(list, &ids);
  std::vector<std::pair<uint64_t, int>> expected;
  for (uint64_t s = 0; s < device.GetSectorCount(); ++s) {
    const uint8_t* sector = device.Bytes().data() + s * 512;
    if (sector[0] == 0 && sector[1] == 0 && sector[2] == 0 && sector[3] == 0) continue;
    for (const auto& a : list) {
      CRawFileInfo file;
      if (a->Match(sector, &file)) {
        expected.emplace_back(s, file.GetFileTypeId());
        break;
      }
    }
  }
  std::vector<std::pair<uint64_t, int>> actual;
  IIterator<CRawFileInfo*>* it = found.GetIterator();
  for (it->First(); !it->IsDone(); it->Next())
    actual.emplace_back(it->CurrentItem()->GetStartPosition(), it->CurrentItem()->GetFileTypeId());
  EXPECT_GT(expected.size(), 50u);
  EXPECT_EQ(actual, expected);
}

}  // namespace
