/*
 * Checks the defaults of the process-wide settings record, then the helpers that delete what a
 * pointer list holds, using a count of live objects to see them go.
 */
#include <gtest/gtest.h>

#include <list>
#include <numeric>

#include "filetree/advance_settings.h"
#include "filetree/owned_lists.h"

namespace {

TEST(AdvanceSettings, DefaultsOnFirstUse) {
  const CAdvanceSettings* s = GetAdvanceSettings();
  ASSERT_EQ(s, GetAdvanceSettings()) << "one process-wide record";
  EXPECT_TRUE(s->bUseBootRecords);
  EXPECT_FALSE(s->bUsePartitionTables);
  EXPECT_FALSE(s->bIgnoreBadSectors);
  EXPECT_TRUE(s->bCheckDateField && s->bCheckTimeField);
  EXPECT_TRUE(s->bUseFirstFATCopy && s->bUseSecondFATCopy);
  EXPECT_TRUE(s->bUseNTFSFilesForVolumeSize);
  EXPECT_TRUE(s->bUseMFTFile);
  EXPECT_FALSE(s->bMFTFilesOnly);
  EXPECT_TRUE(s->bRecoverRawFiles);
  EXPECT_FALSE(s->bRawFilesOnly);
  EXPECT_EQ(s->i64MaxRawFileSize, 50'000'000);
  std::vector<int> ids(68);
  // Fills in 1 to 68, so the comparison below fixes the order of the ids as well as their
  // presence.
  std::iota(ids.begin(), ids.end(), 1);
  EXPECT_EQ(s->vecRawTypeIds, ids);
}

struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  virtual ~Counted() { --alive; }
};
struct Record {
  uint64_t start;
};

TEST(OwnedLists, DeleteElementsSkipNullsAndStayUsable) {
  std::list<Counted*> objects{new Counted, nullptr, new Counted};
  EXPECT_EQ(Counted::alive, 2);
  DeleteOwnedObjectList(objects);
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_TRUE(objects.empty());
  // Refills the emptied list: a stale pointer left in it would be deleted a second time by the
  // next call.
  objects.push_back(new Counted);
  DeleteOwnedPointerList(objects);
  EXPECT_EQ(Counted::alive, 0);

  std::list<Record*> records{new Record{1}, nullptr};
  DeleteOwnedRecordList(records);
  EXPECT_TRUE(records.empty());
}

}  // namespace
