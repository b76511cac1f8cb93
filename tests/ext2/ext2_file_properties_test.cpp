#include "ext2/ext2_file_properties.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filetree/data_runs.h"
#include "filetree/rs_data.h"
#include "support/memory_rs_data.h"

namespace {

std::unique_ptr<CExt2FileProperties> Filled(const std::string& name) {
  auto p = std::make_unique<CExt2FileProperties>();
  p->SetName(name.c_str());
  p->SetSize(5 * (uint64_t{1} << 30) + 7);
  p->SetAttributes(kExt2AttributeBeyondAllocation);
  p->SetCreationTime(FILETIME{0x11111111, 0x01D00001});
  p->SetModificationTime(FILETIME{0x22222222, 0x01D00002});
  p->SetLastAccessTime(FILETIME{0x33333333, 0x01D00003});
  p->SetFileState(1);
  p->SetInodeNumber(1234);
  return p;
}

const GUID kSection{0x65787432, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

std::vector<uint8_t> Save(CExt2FileProperties& p) {
  testsupport::MemoryRSData writer = testsupport::MemoryRSData::Writer();
  writer.BeginSection(kSection);
  p.SaveToStream(&writer);
  writer.EndSection();
  return writer.Bytes(kSection);
}

testsupport::MemoryRSData ReaderOf(const std::vector<uint8_t>& bytes) {
  testsupport::MemoryRSData reader = testsupport::MemoryRSData::Reader({{kSection, bytes}});
  reader.BeginSection(kSection);
  return reader;
}

std::vector<DataRun> Runs(IDataRunList* list) {
  std::vector<DataRun> out;
  for (DataRun* r = list->GetFirstRun(); !list->IsEnd(); r = list->GetNextRun()) out.push_back(*r);
  return out;
}

TEST(Ext2FileProperties, SavedAndLoadedThroughTheStream) {
  auto saved = Filled("Gr\xC3\xBC\xC3\x9F" "e.txt");
  auto* runs = new CExt2DataRunList;
  runs->AddRun({100, 12});
  runs->AddRun({0, 3});  // a hole
  runs->AddRun({5000, 1});
  saved->SetDataRunList(runs);
  saved->SetCheckState(2);
  saved->SetMark(1);
  saved->AddChildName(12, "child");

  const std::vector<uint8_t> bytes = Save(*saved);
  // u16 length, name, u64 size, u16 attributes, three FILETIMEs, u8 state, u32 flag, runs.
  const size_t fixed = 2 + 11 + 8 + 2 + 24 + 1 + 4;
  ASSERT_GT(bytes.size(), fixed);
  EXPECT_EQ(bytes[0], 11);
  EXPECT_EQ(bytes[fixed - 4], 1);
  testsupport::MemoryRSData stream = ReaderOf(bytes);

  CExt2FileProperties loaded;
  loaded.SetCheckState(1);
  loaded.SetMark(1);
  loaded.LoadFromStream(&stream);
  EXPECT_EQ(stream.GetSectionRemaining(), 0u);
  EXPECT_STREQ(loaded.GetName(), "Gr\xC3\xBC\xC3\x9F" "e.txt");
  EXPECT_EQ(loaded.GetNameLength(), 11);
  EXPECT_EQ(loaded.GetSize(), saved->GetSize());
  EXPECT_EQ(loaded.GetAttributes(), kExt2AttributeBeyondAllocation);
  FILETIME t{};
  EXPECT_EQ(loaded.GetCreationTime(&t)->dwLowDateTime, 0x11111111u);
  EXPECT_EQ(loaded.GetModificationTime(&t)->dwHighDateTime, 0x01D00002u);
  EXPECT_EQ(loaded.GetLastAccessTime(&t)->dwLowDateTime, 0x33333333u);
  EXPECT_EQ(loaded.GetFileState(), 1);
  EXPECT_EQ(loaded.GetCheckState(), 0);  // neither the tick nor the mark is stored
  EXPECT_EQ(loaded.GetMark(), 0);
  EXPECT_EQ(loaded.GetInodeNumber(), 0u);
  EXPECT_EQ(loaded.GetChildNames(), nullptr);
  std::unique_ptr<IDataRunList> list(loaded.CreateDataRunList());
  ASSERT_TRUE(list);
  EXPECT_EQ(Runs(list.get()), (std::vector<DataRun>{{100, 12}, {0, 3}, {5000, 1}}));
}

// The blocks read from escaped journal copies go with the runs: a restored recovery puts the
// magic back as the first one did. A count no journal gives is damage to the state.
TEST(Ext2FileProperties, JournalEscapesSavedWithTheRuns) {
  auto saved = Filled("j.bin");
  auto* runs = new CExt2DataRunList;
  runs->AddRun({700, 4});
  saved->SetDataRunList(runs);
  saved->SetJournalEscapes({0, 3});
  std::vector<uint8_t> bytes = Save(*saved);
  {
    testsupport::MemoryRSData stream = ReaderOf(bytes);
    CExt2FileProperties loaded;
    loaded.LoadFromStream(&stream);
    EXPECT_EQ(stream.GetSectionRemaining(), 0u);
    EXPECT_EQ(loaded.GetJournalEscapes(), (std::vector<uint64_t>{0, 3}));
    EXPECT_EQ(loaded.GetMetadataDamage(), MetadataDamage::kNone);
  }
  // The count follows the runs: 4 + 8 + 8 bytes from the end.
  const size_t count = bytes.size() - 20;
  bytes[count + 3] = 0x7F;
  testsupport::MemoryRSData stream = ReaderOf(bytes);
  CExt2FileProperties loaded;
  loaded.LoadFromStream(&stream);
  EXPECT_TRUE(loaded.GetJournalEscapes().empty());
  EXPECT_EQ(loaded.GetMetadataDamage(), MetadataDamage::kMapDamaged);
}

// What a saved state gives as escaped blocks is taken as the builder makes them: each a block
// of the file's runs, named once, in order. One past the runs is no block of the file and
// makes the state's record of it damaged; one past what the size reaches is let go.
TEST(Ext2FileProperties, SavedEscapesAreBlocksOfTheFileNamedOnce) {
  struct Case {
    const char* what;
    std::vector<uint64_t> saved;
    std::vector<uint64_t> loaded;
    MetadataDamage damage;
  };
  // Runs of 4 blocks and a hole of 2; the size reaches into the fifth 1 KiB block.
  const Case cases[] = {
      {"unsorted, one twice", {3, 0, 3, 1}, {0, 1, 3}, MetadataDamage::kNone},
      {"one past the size, inside the runs", {2, 5}, {2}, MetadataDamage::kNone},
      {"one past the runs", {1, 6}, {1}, MetadataDamage::kMapDamaged},
      {"one that no block number reaches", {UINT64_MAX, 0}, {0}, MetadataDamage::kMapDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = Filled("j.bin");
    saved->SetSize(4 * 1024 + 1);
    auto* runs = new CExt2DataRunList;
    runs->AddRun({700, 4});
    runs->AddRun({0, 2});
    saved->SetDataRunList(runs);
    saved->SetJournalEscapes(c.saved);
    testsupport::MemoryRSData stream = ReaderOf(Save(*saved));
    CExt2FileProperties loaded;
    loaded.LoadFromStream(&stream);
    EXPECT_EQ(stream.GetSectionRemaining(), 0u);
    EXPECT_EQ(loaded.GetJournalEscapes(), c.loaded);
    EXPECT_EQ(loaded.GetMetadataDamage(), c.damage);
  }
}

TEST(Ext2FileProperties, WithoutRunsAndWithoutName) {
  struct Case {
    const char* what;
    IDataRunList* runs;
  };
  const Case cases[] = {{"folder", nullptr}, {"empty run list", new CExt2DataRunList}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = Filled("");
    p->SetDataRunList(c.runs);
    EXPECT_FALSE(p->HasDataRuns());
    EXPECT_EQ(p->CreateDataRunList(), nullptr);
    const std::vector<uint8_t> bytes = Save(*p);
    ASSERT_EQ(bytes.size(), 2u + 8 + 2 + 24 + 1 + 4);
    EXPECT_EQ(bytes[0] | bytes[1], 0);
    testsupport::MemoryRSData stream = ReaderOf(bytes);
    CExt2FileProperties loaded;
    loaded.LoadFromStream(&stream);
    EXPECT_STREQ(loaded.GetName(), "");
    EXPECT_EQ(loaded.CreateDataRunList(), nullptr);
  }
}

// The damage rides in the high half of the runs flag: it survives a saved state, and a state
// written before it loads as undamaged, with or without runs.
TEST(Ext2FileProperties, DamageSurvivesTheStreamAndOldStatesLoadUndamaged) {
  struct Case {
    MetadataDamage damage;
    bool runs;
  };
  const Case cases[] = {{MetadataDamage::kNone, true},          {MetadataDamage::kSpaceReused, true},
                        {MetadataDamage::kOutsideVolume, true}, {MetadataDamage::kSharedSpace, false},
                        {MetadataDamage::kMapDamaged, true},    {MetadataDamage::kUnreadMapForm, false},
                        {MetadataDamage::kStaleInode, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.damage));
    auto p = Filled("f.bin");
    if (c.runs) {
      auto* runs = new CExt2DataRunList;
      runs->AddRun({40, 2});
      p->SetDataRunList(runs);
    }
    p->SetMetadataDamage(c.damage);
    std::vector<uint8_t> bytes = Save(*p);
    testsupport::MemoryRSData stream = ReaderOf(bytes);
    CExt2FileProperties loaded;
    loaded.LoadFromStream(&stream);
    EXPECT_EQ(loaded.GetMetadataDamage(), c.damage);
    EXPECT_EQ(loaded.HasDataRuns(), c.runs);
    // The same state as a version without the damage wrote it.
    const size_t flag = 2 + 5 + 8 + 2 + 24 + 1;
    bytes[flag + 2] = bytes[flag + 3] = 0;
    testsupport::MemoryRSData old = ReaderOf(bytes);
    CExt2FileProperties fromOld;
    fromOld.LoadFromStream(&old);
    EXPECT_EQ(fromOld.GetMetadataDamage(), MetadataDamage::kNone);
    EXPECT_EQ(fromOld.HasDataRuns(), c.runs);
    EXPECT_EQ(old.GetSectionRemaining(), 0u);
  }
  // A value no build stores is damage to the state: the file is not vouched for.
  auto p = Filled("f.bin");
  std::vector<uint8_t> bytes = Save(*p);
  bytes[2 + 5 + 8 + 2 + 24 + 1 + 2] = 0x7F;
  testsupport::MemoryRSData stream = ReaderOf(bytes);
  CExt2FileProperties loaded;
  loaded.LoadFromStream(&stream);
  EXPECT_NE(loaded.GetMetadataDamage(), MetadataDamage::kNone);
}

TEST(Ext2FileProperties, TruncatedStreamThrowsTheStreamsException) {
  auto p = Filled("name.bin");
  std::vector<uint8_t> bytes = Save(*p);
  bytes.resize(bytes.size() - 3);
  testsupport::MemoryRSData stream = ReaderOf(bytes);
  CExt2FileProperties loaded;
  try {
    loaded.LoadFromStream(&stream);
    ADD_FAILURE() << "no exception";
  } catch (const CRSException& e) {
    EXPECT_EQ(e.GetErrorCode(), CRSException::kDataMissing);
  }
}

TEST(Ext2FileProperties, MarksRunListsAndChildNames) {
  CExt2FileProperties p;
  EXPECT_EQ(p.GetValidMask(), 0xFF);
  EXPECT_EQ(p.GetPropertiesKind(), kPropertiesExt2);
  EXPECT_EQ(p.SetMark(5), 0);
  EXPECT_EQ(p.GetMark(), 1);
  EXPECT_EQ(p.SetMark(0), 1);

  auto* runs = new CExt2DataRunList;
  runs->AddRun({7, 2});
  p.SetDataRunList(runs);  // owned by the properties from here on
  std::unique_ptr<IDataRunList> a(p.CreateDataRunList()), b(p.CreateDataRunList());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(Runs(a.get()), Runs(b.get()));
  p.SetDataRunList(nullptr);
  EXPECT_EQ(p.CreateDataRunList(), nullptr);

  EXPECT_EQ(p.GetChildName(5), "");
  p.AddChildName(5, "first");
  p.AddChildName(5, "second");
  p.AddChildName(6, "other");
  EXPECT_EQ(p.GetChildName(5), "second");
  EXPECT_EQ(p.GetChildNames()->size(), 2u);
  p.FreeChildNames();
  EXPECT_EQ(p.GetChildNames(), nullptr);
  EXPECT_EQ(p.GetChildName(6), "");

  std::unique_ptr<CExt2FileProperties> made(CreateExt2FileProperties());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetSize(), 0u);
  EXPECT_STREQ(made->GetName(), "");
}

}  // namespace
