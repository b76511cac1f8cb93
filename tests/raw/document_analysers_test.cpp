/*
 * Checks nine document analysers, first on samples of known length, then on bytes built or altered
 * in memory so that one rule at a time decides the result. Measure lays the bytes on a device and
 * reports the match, the size known at the match and the length found in the end. Its last number
 * is the count of sectors behind the bytes, so 512 bytes with 40 behind them can reach 41 * 512 at
 * the farthest. The expected lengths come from an end found in the data, from the device end, or
 * from the limit that LimitGuard lowers while it is in scope.
 */
#include "raw/formats/document_analysers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "raw/raw_file_info.h"
#include "measure_util.h"
#include "raw_test_util.h"

namespace {

using platform::StoreLE;
using rawtest::DeviceWith;
using rawtest::ExpectSamples;
using rawtest::LimitGuard;
using rawtest::LoadSample;
using rawtest::Measure;
using rawtest::Measured;
using rawtest::MeasureOn;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(DocumentAnalysers, MeasureTheirSamples) {
  FileMNYAnalyser mny;
  FileMDBAnalyser mdb;
  FileLowDocAnalyser doc;
  FileHTMAnalyser htm;
  FileFH11Analyser fh11;
  FileDXFAnalyser dxf;
  FileDWGAnalyser dwg;
  FileDBXAnalyser dbx;
  File3DSAnalyser mesh;
  // The order here must stay that of the expected numbers below; the sample rows repeat each id as
  // the type a match has to report.
  const int ids[] = {mny.GetAnalyserId(), mdb.GetAnalyserId(), doc.GetAnalyserId(),
                     htm.GetAnalyserId(), fh11.GetAnalyserId(), dxf.GetAnalyserId(),
                     dwg.GetAnalyserId(), dbx.GetAnalyserId(),  mesh.GetAnalyserId()};
  EXPECT_EQ(std::vector<int>(std::begin(ids), std::end(ids)),
            (std::vector<int>{38, 37, 21, 31, 27, 23, 22, 19, 1}));
  ExpectSamples(mny, {{"mny_finance.mny", 38, 1'048'576}}, 2100);
  ExpectSamples(mdb, {{"mdb_jet.mdb", 37, 20'480}});
  ExpectSamples(doc, {{"doc_early.doc", 21, 2048}});
  ExpectSamples(htm, {{"htm_page.html", 31, 4057}});
  ExpectSamples(fh11, {{"fh11_drawing.fh11", 27, 1527}});
  ExpectSamples(dxf, {{"dxf_drawing.dxf", 23, 6064}});
  ExpectSamples(dwg, {{"dwg_2000.dwg", 22, 15'400}, {"dwg_2004.dwg", 22, 3108}});
  ExpectSamples(dbx, {{"dbx_folder.dbx", 19, 1300}});
  ExpectSamples(mesh, {{"3ds_versioned.3ds", 1, 511}});
  // The mesh exporter writes no version chunk, so its editor chunk is not at 16.
  CRawFileInfo file;
  EXPECT_FALSE(mesh.Match(LoadSample("3ds_plain.3ds").data(), &file));
}

TEST(DocumentAnalysers, HeaderLengthsUseWideSumsAndStopAtTheDeviceEnd) {
  FileLowDocAnalyser doc;
  auto early = LoadSample("doc_early.doc");
  // The two fields are added and rounded up to whole sectors: 10,000 + 300 = 10,300 bytes take 21
  // sectors, or 10,752 bytes.
  StoreLE<uint32_t>(&early[292], 10'000);
  StoreLE<uint16_t>(&early[296], 300);
  EXPECT_EQ(Measure(doc, early, 7, 40).length, 10'752u);
  // 0xFFFFFF00 + 300 is 0x1'0000'002C, which needs 64 bits before the rounding. The match keeps
  // that full size; only the measured length is cut, to the sample's 4 sectors and the 40 behind
  // them.
  StoreLE<uint32_t>(&early[292], 0xFFFFFF00u);
  const Measured wide = Measure(doc, early, 7, 40);
  EXPECT_EQ(wide.matchLength, 0x1'0000'0200ull);  // not wrapped round to 512
  EXPECT_EQ(wide.length, 44u * 512);

  File3DSAnalyser mesh;
  // An outer chunk with its length at 2 and the editor chunk at 16 with its length at 18. The
  // outer length is the file's: 100,000 bytes fit into 301 sectors, but 41 sectors cut them to
  // 20,992.
  std::vector<uint8_t> m(512, 0);
  StoreLE<uint16_t>(&m[0], 0x4D4D);
  StoreLE<uint32_t>(&m[2], 100'000);
  StoreLE<uint16_t>(&m[16], 0x3D3D);
  StoreLE<uint32_t>(&m[18], 99'990);
  EXPECT_EQ(Measure(mesh, m, 7, 300).length, 100'000u);
  EXPECT_EQ(Measure(mesh, m, 7, 40).length, 41u * 512);
  // The inner chunk may not be longer than the outer one: 100,001 against 100,000 is refused.
  StoreLE<uint32_t>(&m[18], 100'001);
  CRawFileInfo file;
  EXPECT_FALSE(mesh.Match(m.data(), &file));
  StoreLE<uint32_t>(&m[18], 0);
  StoreLE<uint32_t>(&m[2], 0);
  EXPECT_FALSE(mesh.Match(m.data(), &file));

  FileDBXAnalyser dbx;
  // Each of these openings must match without further help, as the rest of the sector is zero
  // apart from the length at 124. They hold zero bytes, so they are copied by count and not as
  // strings.
  for (const char* start : {"\xCF\xAD\x12\xFE\xC5\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0",
                            "\xCF\xAD\x12\xFE\x30\x9D\xFE\x26\x8F\x1A\xD2\x11\xAA\xBF\x00\x60",
                            "JMF6\x03\x00\x10\x00\x01\x02\x03\x04\x05\x06\x07\x08"}) {
    std::vector<uint8_t> s(512, 0);
    std::memcpy(s.data(), start, 16);
    StoreLE<uint32_t>(&s[124], 0xFFFFFFFF);
    const Measured r = Measure(dbx, s, 7, 40);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.length, 41u * 512);
  }
}

TEST(MdbAnalyser, WalksPagesToTheFirstForeignOne) {
  FileMDBAnalyser mdb;
  auto jet = LoadSample("mdb_jet.mdb");
  // The walk covers the sample's 20,480 bytes and this page, 22,528 in all, and ends at the 0x4A
  // that opens the next page.
  jet.resize(jet.size() + 2048, 0);  // a zero page still continues the walk
  jet.push_back(0x4A);
  const Measured r = Measure(mdb, jet, 7, 40);
  EXPECT_EQ(r.length, 22'528u);
  {
    // The limit is tested between pages, so the result is the first page boundary beyond it: 2048
    // and 4096 are below 5000, 6144 is not.
    LimitGuard limit(5000);
    EXPECT_EQ(Measure(mdb, jet, 7, 40).length, 6144u);
  }
  // At the device end the walk stops at the last whole page it could read.
  auto head = LoadSample("mdb_jet.mdb");
  // Five pages with nothing behind them; page 0 keeps its header and the others start with 1, so
  // only the device end can stop the walk.
  head.resize(5 * 2048);
  std::vector<uint8_t> pages(head);
  for (size_t at = 2048; at < pages.size(); at += 2048) pages[at] = 1;
  EXPECT_EQ(Measure(mdb, pages, 7, 0).length, 10'240u);
}

TEST(ClosingTextAnalysers, FindTheirEndOrStopAtTheLimit) {
  FileHTMAnalyser htm;
  struct Page {
    std::string text;
    BOOL recognised;
  };
  const Page pages[] = {
      {"<HTML><body>", TRUE},
      {"<!doctype html>", TRUE},
      {"<!-- a comment --><html>", TRUE},
      {"<!-- a comment -->" + std::string(480, ' ') + "<html>", TRUE},  // at 498
      {"<!--" + std::string(501, ' ') + "<html>", FALSE},               // at 505
      {"<head><html>", FALSE},
  };
  for (const Page& p : pages) {
    SCOPED_TRACE(p.text);
    auto s = Bytes(p.text);
    // Padding keeps the tag whole in every case: at 505 it ends at 511, inside the sector, so that
    // refusal comes from its position and not from a cut tag.
    s.resize(512, ' ');
    CRawFileInfo file;
    EXPECT_EQ(htm.Match(s.data(), &file), p.recognised);
  }
  // The first closing tag ends the file whatever its case, so the second one appended below must
  // not be counted.
  const std::string page = "<!-- c --><html><p>x</p></HtMl>";
  EXPECT_EQ(Measure(htm, Bytes(page + "</html>")).length, page.size());
  EXPECT_EQ(Measure(htm, Bytes("<html>" + std::string(1'100'000, 'a')), 3, 20).length,
            1'048'577u);

  FileDXFAnalyser dxf;
  const std::string head = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n";
  // The lower-case marker already ends the drawing, and its CR LF belongs to the length; the
  // upper-case one behind it is not reached.
  const std::string body = head + "  0\r\nENDSEC\r\n  0\r\neof\r\n";
  EXPECT_EQ(Measure(dxf, Bytes(body + "  0\r\nEOF\r\n")).length, body.size());
  {
    LimitGuard limit(3000);
    EXPECT_EQ(Measure(dxf, Bytes(head + std::string(5000, 'x'))).length, 3001u);
  }
  auto lf = Bytes(head);
  lf[3] = '\n';  // LF line ends are another format
  CRawFileInfo file;
  EXPECT_FALSE(dxf.Match(lf.data(), &file));

  FileFH11Analyser fh11;
  auto fh = LoadSample("fh11_drawing.fh11");
  fh[35] = '0';
  EXPECT_FALSE(fh11.Match(fh.data(), &file));
}

// Builds a drawing with its section count at 21 and 9-byte locators from 25 on: a number, then
// offset and size as 32-bit values. The offset at 13 points to the sentinel at 400.
std::vector<uint8_t> Dwg2000(const std::vector<std::pair<uint32_t, uint32_t>>& sections,
                             size_t size = 16'000) {
  std::vector<uint8_t> d(size, 0);
  std::memcpy(d.data(), "AC1015\0\0", 8);
  StoreLE<uint32_t>(&d[13], 400);
  StoreLE<uint32_t>(&d[21], static_cast<uint32_t>(sections.size()));
  // Locators stop before the sentinel at 400, so at most 41 are written, while the count at 21
  // still gives the full number, such as 101.
  for (size_t n = 0; n < sections.size() && 25 + 9 * n + 9 <= 400; ++n) {
    d[25 + 9 * n] = static_cast<uint8_t>(n);
    StoreLE<uint32_t>(&d[25 + 9 * n + 1], sections[n].first);
    StoreLE<uint32_t>(&d[25 + 9 * n + 5], sections[n].second);
  }
  const BYTE sentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                             0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
  std::memcpy(&d[400], sentinel, 16);
  return d;
}

TEST(DwgAnalyser, SectionMapsAndHeaderCopies) {
  FileDWGAnalyser dwg;
  {
    // Equal offsets: the first record's size counts.
    const Measured r = Measure(dwg, Dwg2000({{58, 100}, {9000, 50}, {9000, 70}}));
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 9050u);
  }
  // Each variant still matches, so the refusal has to come from the sizing step, and it must leave
  // the length at 0.
  struct Refused {
    const char* why;
    std::vector<uint8_t> bytes;
  };
  auto noSentinel = Dwg2000({{58, 100}});
  noSentinel[400] = 0;
  auto version9 = Dwg2000({{58, 100}});
  version9[4] = '0';
  version9[5] = '9';
  const Refused refused[] = {
      {"101 locators", Dwg2000(std::vector<std::pair<uint32_t, uint32_t>>(101, {58, 100}))},
      {"no sentinel", noSentinel},
      {"farthest section empty", Dwg2000({{58, 100}, {900, 0}})},
      {"oldest version", version9},
      // A section near 4 GiB: 64-bit sum, then past the device.
      {"past the device", Dwg2000({{58, 100}, {0xFFFFFF00u, 0x200}})},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.why);
    const Measured r = Measure(dwg, c.bytes);
    EXPECT_TRUE(r.matched);
    EXPECT_FALSE(r.sized);
    EXPECT_EQ(r.length, 0u);
  }
  {
    // 2004: the header copy far behind, past the first read chunk.
    auto d = LoadSample("dwg_2004.dwg");
    std::vector<uint8_t> big(2'000'200, 0);
    std::memcpy(big.data(), d.data(), 144);
    // The copy is recognised by the 16 bytes from offset 128, and the file ends 108 bytes behind
    // its start: 2,000,000 + 108.
    std::memcpy(&big[2'000'000], &d[128], 16);
    EXPECT_EQ(Measure(dwg, big, 3, 4).length, 2'000'108u);
    // Without a copy the search stops at the limit, or where the data ends.
    big[2'000'000] ^= 1;
    {
      LimitGuard limit(100'000);
      EXPECT_EQ(Measure(dwg, big, 3, 4).length, 100'001u);
    }
    big.resize(20 * 512);
    EXPECT_EQ(Measure(dwg, big, 3, 0).length, 20u * 512);
  }
}

}  // namespace
