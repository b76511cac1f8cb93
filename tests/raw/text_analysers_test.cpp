#include "raw/formats/text_analysers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw/raw_file_info.h"
#include "measure_util.h"
#include "raw_test_util.h"

namespace {

using rawtest::DeviceWith;
using rawtest::ExpectSamples;
using rawtest::Measure;
using rawtest::Measured;
using rawtest::MeasureOn;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// UTF-16 little-endian after a byte-order mark.
std::vector<uint8_t> Wide(const std::string& s) {
  std::vector<uint8_t> out = {0xFF, 0xFE};
  for (char c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

TEST(TextAnalysers, MeasureRealDocuments) {
  FileRTFAnalyser rtf;
  FilePDFAnalyser pdf;
  FileUnicodeHTMAnalyser htm;
  EXPECT_EQ(rtf.GetAnalyserId(), 56);
  EXPECT_EQ(pdf.GetAnalyserId(), 46);
  EXPECT_EQ(htm.GetAnalyserId(), 31);
  // The letter holds an escaped closing brace in its text.
  ExpectSamples(rtf, {{"rtf_letter.rtf", 56, 2324}});
  ExpectSamples(pdf, {{"pdf_page.pdf", 46, 2493}});
  ExpectSamples(htm, {{"htm_utf16.htm", 31, 280}});  // the closing tag and its line end
}

// ---------------------------------------------------------------------------- RTF

TEST(RtfAnalyser, CountsBracesButNotEscapedOnes) {
  struct Case {
    std::string text;
    uint64_t length;
  };
  const std::string escaped = "{\\rtf1 a \\} b \\{ c {\\b d}}";
  const std::string slash = "{\\rtf1 a\\\\}";
  const Case cases[] = {
      {escaped + "}}}", escaped.size()},
      {slash + "more}", slash.size()},                // an escaped backslash escapes nothing
      {"{\\rtf1 {open" + std::string(1, '\0') + "}}", 12},  // the text stops at a zero byte
      {"{\\rtf1 x\\" + std::string(1, '\0') + "}}", 9},     // also right after a backslash
  };
  FileRTFAnalyser rtf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Measured r = Measure(rtf, Bytes(c.text));
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.type, 56);
    EXPECT_EQ(r.length, c.length);
  }
}

TEST(RtfAnalyser, EndsAtTheLimitOrTheDeviceEnd) {
  FileRTFAnalyser rtf;
  {
    rawtest::LimitGuard limit(1000);
    const Measured r = Measure(rtf, Bytes("{\\rtf1 " + std::string(3000, 'a')));
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 1001u);
  }
  {
    const Measured r = Measure(rtf, Bytes("{\\rtf1 " + std::string(1017, 'a')), 7, 0);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 1024u);
  }
  {
    // An unreadable sector inside the text is zeros to the walk, and a zero ends the text
    // there: what was readable before it is kept.
    auto dev = DeviceWith(Bytes("{\\rtf1 " + std::string(1200, 'a') + "}"), 7, 20);
    dev.MarkBad(8);
    CRawFileInfo file;
    file.SetStartPosition(7);
    EXPECT_TRUE(rtf.FindSize(&file, &dev));
    EXPECT_EQ(file.GetFileSize(), 512u);
  }
}

// ---------------------------------------------------------------------------- PDF

TEST(PdfAnalyser, FollowsUpdatesToTheLastEndMarker) {
  FilePDFAnalyser pdf;
  const std::string first = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  const std::string update = "2 0 obj\n<<>>\nendobj\n%%EOF\r";
  {
    // The line end after the last marker is CR LF: the LF is not counted.
    const Measured r = Measure(pdf, Bytes(first + update + "\n\x01\x02\x03 binary"));
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.type, 46);
    EXPECT_EQ(r.length, first.size() + update.size());
  }
  {
    // A drawing's PostScript comment changes the type and counts one more byte.
    const std::string drawing = "%PDF-1.4\n%!PS-Adobe-3.0\nstuff\n%%EOF\r\n";
    const Measured r = Measure(pdf, Bytes(drawing + "\x01\x02\x03"));
    EXPECT_EQ(r.type, 5);
    EXPECT_EQ(r.length, drawing.size());
  }
  {
    // Another document right behind one without an end marker.
    const std::string cut = "%PDF-1.4\n1 0 obj\n";
    const Measured r = Measure(pdf, Bytes(cut + "%PDF-1.5\n%%EOF\n\x01\x01\x01"));
    EXPECT_EQ(r.length, cut.size());
  }
}

TEST(PdfAnalyser, EndsAtTheLimitAndFailsOnUnreadableData) {
  FilePDFAnalyser pdf;
  {
    rawtest::LimitGuard limit(2000);
    const Measured r = Measure(pdf, Bytes("%PDF-1.4\n" + std::string(5000, 'x')));
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 2001u);
  }
  {
    // The end marker is the device's last bytes: the line end it would count is not there.
    std::string doc = "%PDF-1.4\n" + std::string(1024 - 9 - 5, 'x') + "%%EOF";
    const Measured r = Measure(pdf, Bytes(doc), 7, 0);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 1024u);
  }
  {
    // Cut off by the device end before any end marker: the bytes that exist.
    const Measured r = Measure(pdf, Bytes("%PDF-1.4\n" + std::string(1527, 'x')), 7, 0);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 1536u);
  }
  {
    auto dev = DeviceWith(Bytes("%PDF-1.4\n" + std::string(2000, 'x')), 7, 30);
    dev.MarkBad(8);
    CRawFileInfo file;
    file.SetStartPosition(7);
    file.SetFileTypeId(46);
    // The unreadable sector is zeros to the walk, which goes on over them to the device
    // end, there being no end marker.
    EXPECT_TRUE(pdf.FindSize(&file, &dev));
    EXPECT_EQ(file.GetFileSize(), 23u * 512);
  }
}

// ---------------------------------------------------------------------------- HTM

TEST(UnicodeHtmAnalyser, AcceptsPagesByTheirRootElement) {
  struct Case {
    std::string page;
    BOOL sized;
    uint64_t length;
  };
  const std::string decl = "<!DOCTYPE html>\n<HtMl><p>x</p></hTmL>";
  const std::string bare = "<html><p>y</p></html>";
  const std::string cut = "<html><p>stops";
  const Case cases[] = {
      // The closing tag and one character behind it, whatever that is.
      {decl + "\n", TRUE, 2 + 2 * decl.size() + 2},
      {bare, TRUE, 2 + 2 * bare.size() + 2},
      {"<head><html></html>", FALSE, 0},  // neither the root element nor a declaration
      {"<!" + std::string(260, ' ') + "<html></html>", FALSE, 0},  // root too far in
  };
  FileUnicodeHTMAnalyser htm;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const Measured r = Measure(htm, Wide(c.page));
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.sized, c.sized);
    EXPECT_EQ(r.length, c.length);
  }
  // A zero character ends the text; so does a second byte-order mark.
  auto zero = Wide(cut);
  zero.insert(zero.end(), {0, 0, 'a', 0});
  EXPECT_EQ(Measure(htm, zero).length, 2 + 2 * cut.size());
  auto bom = Wide(cut);
  const auto next = Wide("<html>");
  bom.insert(bom.end(), next.begin(), next.end());
  EXPECT_EQ(Measure(htm, bom).length, 2 + 2 * cut.size());
}

TEST(UnicodeHtmAnalyser, KeepsItsOwnLimit) {
  FileUnicodeHTMAnalyser htm;
  {
    // A page cut off by the device end keeps what exists.
    const auto page = Wide("<html>" + std::string(761, 'a'));  // 1,536 bytes
    const Measured r = Measure(htm, page, 3, 0);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 1536u);
    // An unreadable sector in the page reads as zeros, and a zero character ends it.
    auto dev = DeviceWith(page, 3, 3 + 6);
    dev.MarkBad(3 + 2);
    const Measured bad = MeasureOn(htm, dev, 3);
    EXPECT_TRUE(bad.sized);
    EXPECT_EQ(bad.length, 1024u);
  }
  rawtest::LimitGuard limit(1000);  // the settings do not bound this scan
  const Measured r = Measure(htm, Wide("<html>" + std::string(600'000, 'a')), 3, 20);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, FileUnicodeHTMAnalyser::kScanLimit + 2);
}

}  // namespace
