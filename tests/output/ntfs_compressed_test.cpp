/*
 * Checks the two halves of reading NTFS-compressed data: expanding LZNT1 chunks into plain bytes,
 * and cutting a file's data runs into compression units of 16 clusters. The expansion tests build
 * chunks by hand with ChunkWithReference, so the length and content of the output are known in
 * advance, then damage or join them. The unit tests append runs to a run list and step a reader
 * over it until it stops returning kUnit. Neither half touches a disk image.
 */
#include "output/ntfs_compressed.h"

#include <gtest/gtest.h>

#include <vector>

#include "filetree/data_runs.h"
#include "platform/endian.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A compressed chunk of `literals` literal bytes (0, 1, 2, ...) followed by one
// back-reference token.
Bytes ChunkWithReference(int literals, uint16_t token) {
  // Items come in groups of up to eight, each led by a flag byte whose bit n is set when item n is
  // a two-byte token and clear when it is a literal.
  Bytes body;
  int written = 0;
  while (written < literals) {
    const int n = std::min(8, literals - written);
    const bool tokenHere = n < 8;
    // The token follows the n literals of a short group, so it is item n. With 17 literals the
    // third group holds one literal and the flag byte is 1 << 1 = 2.
    body.push_back(tokenHere ? static_cast<uint8_t>(1 << n) : 0);
    for (int i = 0; i < n; ++i) body.push_back(static_cast<uint8_t>(written++));
    if (tokenHere) body.push_back(static_cast<uint8_t>(token)), body.push_back(static_cast<uint8_t>(token >> 8));
  }
  // Full groups have no free flag bit, so the token needs a group of its own. This also covers
  // zero literals, where the loop adds nothing.
  if (literals % 8 == 0) body.push_back(1), body.push_back(static_cast<uint8_t>(token)), body.push_back(static_cast<uint8_t>(token >> 8));
  // Bit 15 marks the chunk as compressed, and the low 12 bits hold its whole size, header
  // included, minus 3. Sixteen literals give a 21-byte body, so the field is 20.
  const auto header = static_cast<uint16_t>(0x8000 | (body.size() + 2 - 3));
  body.insert(body.begin(), {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)});
  return body;
}

TEST(LZNT1, StoredChunksAndBackReferenceWidths) {
  Bytes stored(2 + 4096);
  // Bit 15 is clear, so the data is stored as is; the low bits 0xFFF stand for 4095 + 3 = 4098
  // bytes, the header and 4096 data bytes.
  platform::StoreLE<uint16_t>(stored.data(), 0x3FFF);
  for (size_t i = 2; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i * 3);
  Bytes out(65536);
  ASSERT_EQ(DecompressLZNT1Chunk(out.data(), 65536, stored.data(), static_cast<int>(stored.size())), 4096);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4096, stored.begin() + 2));

  // At output position 16 the token splits 4:12 (distance 16, length 8); at 17, 5:11.
  struct Case {
    int literals;
    // Distance is kept minus 1 and length minus 3. Both tokens reach back to output position 0, so
    // the copied bytes must be 0 to 7 in either case.
    uint16_t token;
  } cases[] = {{16, static_cast<uint16_t>((15 << 12) | 5)}, {17, static_cast<uint16_t>((16 << 11) | 5)}};
  for (const Case& c : cases) {
    const Bytes chunk = ChunkWithReference(c.literals, c.token);
    const int n = DecompressLZNT1Chunk(out.data(), 65536, chunk.data(), static_cast<int>(chunk.size()));
    ASSERT_EQ(n, c.literals + 8) << c.literals;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[c.literals + i], i) << c.literals;
  }
}

TEST(LZNT1, DamagedChunksStayInsideTheirBuffers) {
  // A reference longer than the room left stops at the end of the destination.
  const Bytes chunk = ChunkWithReference(16, static_cast<uint16_t>((0 << 12) | 0x0FFF));
  // The decoder is told of 32 bytes only; the rest are guards. The token asks for 4095 + 3 = 4098
  // bytes at distance 1, but 16 fit after the literals.
  Bytes out(40, 0xEE);
  EXPECT_EQ(DecompressLZNT1Chunk(out.data(), 32, chunk.data(), static_cast<int>(chunk.size())), 32);
  EXPECT_EQ(out[32], 0xEE);
  // A chunk that claims more bytes than it has is read only as far as it goes.
  Bytes claims = ChunkWithReference(8, 0);
  // What remains is the header, one flag byte and three literals, hence the expected 3.
  claims.resize(6);
  platform::StoreLE<uint16_t>(claims.data(), 0x8FFF);
  Bytes big(4096);
  EXPECT_EQ(DecompressLZNT1Chunk(big.data(), 4096, claims.data(), static_cast<int>(claims.size())), 3);
  // A reference before any output produces nothing.
  const Bytes early = ChunkWithReference(0, 0x1234);
  EXPECT_EQ(DecompressLZNT1Chunk(big.data(), 4096, early.data(), static_cast<int>(early.size())), 0);
  EXPECT_EQ(DecompressLZNT1Chunk(big.data(), 0, early.data(), static_cast<int>(early.size())), 0);
}

TEST(LZNT1, AShortChunkKeepsTheNextInItsPlace) {
  Bytes unit = ChunkWithReference(16, static_cast<uint16_t>((15 << 12) | 5));  // 24 bytes
  const Bytes second = ChunkWithReference(8, static_cast<uint16_t>((7 << 12) | 0));
  unit.insert(unit.end(), second.begin(), second.end());
  unit.resize(unit.size() + 10, 0);  // the rest of the clusters
  Bytes out(16 * 512);
  // Each chunk owns 4096 bytes of output, so the second starts at 4096 although the first yields
  // only 24. The second gives 8 literals and 3 copied bytes, making 11, and the zero header after
  // it ends the unit.
  EXPECT_EQ(ExpandCompressedUnit(unit.data(), unit.size(), out.data(), out.size()), 4096u + 11);
  EXPECT_EQ(out[23], 7);
  EXPECT_TRUE(std::all_of(out.begin() + 24, out.begin() + 4096, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(out[4096 + 10], 2);
}

// Noise as compressed units: whatever it claims, the expansion stays in its buffers
// (the sanitizer build checks every access) and never reports more than the unit.
TEST(LZNT1, NoiseNeverLeavesTheUnit) {
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> data(next() % 9000 + 1);
    // The top byte is used because the low bits of such a generator repeat after short periods.
    for (auto& b : data) b = static_cast<uint8_t>(next() >> 24);
    data[1] |= 0x80;  // a compressed first chunk
    // Sizes run from 512 to 8192 bytes, so some units are smaller than one chunk's 4096 bytes and
    // the output can end in the middle of a chunk.
    const size_t unit = size_t{512} << (next() % 5);
    std::vector<uint8_t> out(unit);
    EXPECT_LE(ExpandCompressedUnit(data.data(), data.size(), out.data(), out.size()), unit);
  }
}

// Starts and lengths are in clusters, and a start of -1 marks a sparse run.
struct SplitCase {
  const char* what;
  std::vector<DataRun> runs;
  uint64_t maxClusters;
  std::vector<CompressionUnitPiece> want;
};

// The units of `runs` as the pieces they hold, a stretch of sparse units as one piece
// per unit.
std::vector<CompressionUnitPiece> Pieces(IDataRunList* runs, uint64_t maxClusters) {
  std::vector<CompressionUnitPiece> got;
  CCompressionUnitReader reader(runs, maxClusters);
  CompressionUnit unit;
  while (reader.Next(unit) == CCompressionUnitReader::kUnit) {
    // A sparse unit result carries a count and no pieces, so it is spelled out here to compare
    // with the expected list. Looping is fine only for small counts.
    for (uint64_t i = 0; i < unit.sparseUnits; ++i) got.push_back({-1, kCompressionUnitClusters, kUnitSparse});
    got.insert(got.end(), unit.pieces, unit.pieces + unit.pieceCount);
  }
  return got;
}

TEST(CompressionUnits, PiecesTakeTheirUnitsType) {
  // A unit's type depends on all its runs: clusters followed by a hole make it compressed, while a
  // hole followed by clusters is expected as stored. In the fifth case the 54 sparse clusters
  // split into 12 that finish the first unit, 32 that make two sparse units, and 10 that open the
  // last.
  const SplitCase cases[] = {
      {"plain unit", {{100, 16}}, 16, {{100, 16, kUnitStored}}},
      {"compressed unit", {{100, 4}, {-1, 12}}, 16, {{100, 4, kUnitCompressed}, {-1, 12, kUnitCompressed}}},
      {"sparse unit", {{-1, 16}}, 16, {{-1, 16, kUnitSparse}}},
      {"plain then compressed",
       {{100, 20}, {-1, 12}},
       32,
       {{100, 16, kUnitStored}, {116, 4, kUnitCompressed}, {-1, 12, kUnitCompressed}}},
      {"compressed, then sparse units, then the sparse tail of a compressed unit",
       {{100, 4}, {-1, 12 + 32 + 10}, {300, 6}},
       64,
       {{100, 4, kUnitCompressed},
        {-1, 12, kUnitCompressed},
        {-1, 16, kUnitSparse},
        {-1, 16, kUnitSparse},
        {-1, 10, kUnitStored},
        {300, 6, kUnitStored}}},
      {"unfinished last unit", {{7, 5}}, 16, {{7, 5, kUnitStored}}},
      {"a damaged length stops at the file's clusters",
       {{100, uint64_t{1} << 40}, {200, 16}},
       32,
       {{100, 16, kUnitStored}, {116, 16, kUnitStored}}},
  };
  for (const SplitCase& c : cases) {
    CNoneResidentNTFSDataRunList runs;
    for (const DataRun& r : c.runs) runs.AppendRun(r.start, r.length);
    const std::vector<CompressionUnitPiece> got = Pieces(&runs, c.maxClusters);
    // A mismatch must stop the test here, since the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.want[i].start) << c.what << " " << i;
      EXPECT_EQ(got[i].length, c.want[i].length) << c.what << " " << i;
      EXPECT_EQ(got[i].type, c.want[i].type) << c.what << " " << i;
    }
  }
  CNoneResidentNTFSDataRunList runs;
  runs.AppendRun(1, 16);
  // The callback returning false cancels the reader, even though a full unit is waiting.
  CCompressionUnitReader cancelled(&runs, 16, [] { return false; });
  CompressionUnit unit;
  EXPECT_EQ(cancelled.Next(unit), CCompressionUnitReader::kCancelled);
}

// A sparse run as long as a run can claim is one step, however many units it holds.
TEST(CompressionUnits, ASparseRunOfAnyLengthIsOneStep) {
  CNoneResidentNTFSDataRunList runs;
  runs.AppendRun(100, 4);
  // The first 12 clusters complete the compressed unit begun by the run before; the other 2^32
  // make 2^32 / 16 = 2^28 sparse units.
  runs.AppendRun(-1, 12 + (uint64_t{1} << 32));
  runs.AppendRun(500, 16);
  CCompressionUnitReader reader(&runs, (uint64_t{1} << 32) + 32);
  CompressionUnit unit;
  ASSERT_EQ(reader.Next(unit), CCompressionUnitReader::kUnit);
  EXPECT_EQ(unit.type, kUnitCompressed);
  ASSERT_EQ(reader.Next(unit), CCompressionUnitReader::kUnit);
  EXPECT_EQ(unit.type, kUnitSparse);
  EXPECT_EQ(unit.sparseUnits, uint64_t{1} << 28);
  EXPECT_EQ(unit.pieceCount, 0u);
  ASSERT_EQ(reader.Next(unit), CCompressionUnitReader::kUnit);
  EXPECT_EQ(unit.type, kUnitStored);
  ASSERT_EQ(unit.pieceCount, 1u);
  EXPECT_EQ(unit.pieces[0].start, 500);
  EXPECT_EQ(reader.Next(unit), CCompressionUnitReader::kNoMoreUnits);
  // Asking again after the end must give the same answer.
  EXPECT_EQ(reader.Next(unit), CCompressionUnitReader::kNoMoreUnits);
}

}  // namespace
