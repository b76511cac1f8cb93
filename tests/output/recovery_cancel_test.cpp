// A cancel answered while a reader of the recovery writer is working on a file, on real
// NTFS and Ext2 volumes: whichever reader sees it first (plain runs, compression units,
// resident data, holes), the job ends as cancelled, the file being written is listed as
// cut (or empty) and holds exactly its beginning, or is whole and not listed, and no later
// file is created.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_fixture.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/ntfs_compressed.h"
#include "output/recovery_writer.h"
#include "recovery_test_util.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::MemoryDevice;
using testsupport::TempDir;

// Runs each case by rebuilding its tree, confirming with a predicate that the target has the kind
// of data the case is about, and ticking one folder's files. An uncancelled recovery comes first;
// it is checked against the known contents and yields the number of Poll and AddBytes calls made
// for the target. That number turns a case's position into an exact call, at which CancelAt
// answers -1 in two further recoveries, one per answering style. The results are then judged by
// where each file stands relative to the target in disk order. The two devices are shared by all
// cases, so they must stay unchanged throughout.
enum class Event { kPoll, kAddBytes };

// Answers -1 at the n-th Poll or AddBytes after `target` is named. Once: 0 to everything
// else, FilesDone included, so the writer has to keep the cancel itself. Sticky: -1 to every
// call from then on, as the progress dialog answers. Counts the calls and the bytes
// reported for the target up to the cancel.
class CancelAt : public IFileRecoverCallback {
 public:
  // `at` counts from 1, since the counters are incremented before they are compared; 0 therefore
  // never matches and gives a callback that only counts.
  CancelAt(std::string target, Event event, int at, bool sticky)
      : target_(std::move(target)), event_(event), at_(at), sticky_(sticky) {}
  int Begin(int, uint64_t) override { return 0; }
  int FilesDone(int) override { return Stuck(); }
  // The bytes are added before the answer is decided, so `reported` includes those of the
  // cancelling call. Calls after the cancel return early and leave it frozen, which lets the test
  // compare it with the size of the file left behind.
  int AddBytes(uint64_t bytes) override {
    if (cancelled) return Stuck();
    if (!inTarget_) return 0;
    reported += bytes;
    return Answer(Event::kAddBytes, ++adds);
  }
  int SubtractBytes(uint32_t) override { return Stuck(); }
  // Counting is on only while the target is the current file. The counters are not reset here, so
  // they rely on one ticked file having that name; the other folders' files of the same name stay
  // unticked.
  int SetCurrentFile(const char* name) override {
    inTarget_ = name != nullptr && target_ == name;
    return Stuck();
  }
  int Poll() override {
    if (cancelled) return Stuck();
    return inTarget_ ? Answer(Event::kPoll, ++polls) : 0;
  }

  // Both counters run whichever event is chosen, so one uncancelled run serves the Poll cases and
  // the AddBytes cases of a folder.
  int polls = 0, adds = 0;
  uint64_t reported = 0;
  bool cancelled = false;

 private:
  int Stuck() const { return cancelled && sticky_ ? -1 : 0; }
  // Tests for equality, not for "at least", so -1 comes from here a single time; repeating it
  // afterwards is left to Stuck.
  int Answer(Event event, int count) {
    if (event != event_ || count != at_) return 0;
    cancelled = true;
    return -1;
  }
  std::string target_;
  Event event_;
  int at_;
  bool sticky_;
  bool inTarget_ = false;
};

// Each folder puts one kind of target, m, between two ordinary files, so that there can be files
// on both sides of the cancel. In /tail the hole ends the file; in /hole a second write follows
// it, so the last run holds data again.
const char* kNtfsScript =
    "mkdir /plain\n"
    "write /plain/a.bin 5000 1\n"
    "write /plain/m.bin 300000 2\n"
    "write /plain/z.bin 5000 3\n"
    "mkdir /zip\n"
    "compress /zip\n"
    "text /zip/a.txt 3000 4\n"
    "text /zip/m.txt 100000 5\n"
    "text /zip/z.txt 3000 6\n"
    "mkdir /res\n"
    "write /res/a.bin 5000 7\n"
    "write /res/m.txt 300 8\n"
    "write /res/z.bin 5000 9\n"
    "mkdir /tail\n"
    "write /tail/a.bin 5000 10\n"
    "write /tail/m.bin 4096 11\n"
    "hole /tail/m.bin 8192\n"
    "write /tail/z.bin 5000 12\n"
    "mkdir /hole\n"
    "write /hole/a.bin 5000 13\n"
    "write /hole/m.bin 4096 14\n"
    "hole /hole/m.bin 100000\n"
    "write /hole/m.bin 4096 15\n"
    "write /hole/z.bin 5000 16\n";

enum class Volume { kNtfs, kExt2 };

// One cancel position and the outcome expected of it. Cases that share a volume and folder must
// also share the target, because the call counts are kept per folder.
struct Case {
  const char* what;
  Volume volume;
  const char* folder;  // its files a, m (the one the cancel comes in) and z
  const char* target;
  // The target really is read by the reader the case names.
  std::function<bool(IFileProperties*, IDataRunList*)> reader;
  Event event;
  // Which call of `event` cancels: 1 is the first, and negative values count from the end, -1
  // being the last.
  int at;
  RecoverFailure listed;  // kNone: whole
};

// With `last` set, asks whether the final run is a hole; without it, whether an earlier one is. A
// hole is a run with a negative start. For data, hole, data the answers are false and true; for
// data, hole they are true and false. Null, resident and empty lists have none.
bool HasHole(IDataRunList* runs, bool last) {
  if (!runs || runs->IsResident() || runs->GetRunCount() == 0) return false;
  const size_t n = runs->GetRunCount();
  for (size_t i = 0; i < n; ++i)
    if (runs->RunAt(i).start < 0 && (i + 1 == n) == last) return true;
  return false;
}

// Both HasHole calls are needed, since each looks at only part of the list.
bool Plain(IFileProperties* p, IDataRunList* runs) {
  return !(p->GetAttributes() & (kFileAttributeCompressed | kFileAttributeSparse)) && runs && !runs->IsResident() &&
         !HasHole(runs, false) && !HasHole(runs, true);
}
// Demands more than two compression units of data, so that a cancel after the first unit still has
// something left to cut off.
bool Compressed(IFileProperties* p, IDataRunList* runs) {
  return (p->GetAttributes() & kFileAttributeCompressed) && runs && !runs->IsResident() &&
         p->GetSize() > 2 * kCompressionUnitClusters * 1024;
}
bool Resident(IFileProperties*, IDataRunList* runs) { return runs && runs->IsResident(); }
// Compressed files are excluded because NTFS run lists also use holes for the clusters that
// compression saves, which would pass for a sparse tail.
bool SparseTail(IFileProperties* p, IDataRunList* runs) {
  return !(p->GetAttributes() & kFileAttributeCompressed) && HasHole(runs, true);
}
// The last run must hold data, otherwise the file would belong to the SparseTail case as well.
bool SparseMiddle(IFileProperties* p, IDataRunList* runs) {
  return !(p->GetAttributes() & kFileAttributeCompressed) && HasHole(runs, false) && !HasHole(runs, true);
}
// Goes by the sparse attribute and not by HasHole, because Ext2 runs mark a hole with start 0, not
// with a negative start.
bool Ext2Holes(IFileProperties* p, IDataRunList*) {
  return p->GetPropertiesKind() == kPropertiesExt2 && (p->GetAttributes() & kFileAttributeSparse);
}

// Looks at direct children only and gives the first match, or null.
CFileNode* Child(CFileNode* node, const std::string& name) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetProperties() && name == c->GetProperties()->GetName()) return c;
  return nullptr;
}

// Depth first, below `node` but not `node` itself. The first folder of that name wins, so the
// fixture's folder names have to be unique in their volume.
CFileNode* FindFolder(CFileNode* node, const std::string& name) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    IFileProperties* p = c->GetProperties();
    if (p && (p->GetAttributes() & kFileAttributeDirectory) && name == p->GetName()) return c;
    if (CFileNode* f = FindFolder(c, name)) return f;
  }
  return nullptr;
}

// The folder's files in the order the job walks them.
std::vector<std::string> Files(CFileNode* folder) {
  std::vector<std::string> names;
  for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetProperties() && !(c->GetProperties()->GetAttributes() & kFileAttributeDirectory))
      names.push_back(c->GetProperties()->GetName());
  return names;
}

// What a whole recovery writes for each file of `folder`, by name, and the calls the target's
// readers make; every file recovered whole.
struct Reference {
  std::map<std::string, Bytes> files;
  int polls = 0, adds = 0;
};

TEST(RecoveryCancel, ACancelAtAnyReaderEndsTheJobWithTheFileCutOrWhole) {
  NTFS_IMAGE_OR_FAIL(ntfs, 16, 1024, kNtfsScript);
  // An Ext2 file with a hole of 99 blocks between two stretches of data, as Linux leaves it.
  TempDir work;
  const fs::path staging = work.path() / "staging";
  ext2test::Stage(staging, "holes/a.bin", ext2test::Pattern(5000, 1));
  ext2test::Stage(staging, "holes/m.bin", ext2test::Pattern(1000, 2));
  // Goes into the same file at offset 102400. With 1024-byte blocks the first write fills part of
  // block 0 and this one blocks 100 and 101, which leaves blocks 1 to 99 as the hole.
  ext2test::Stage(staging, "holes/m.bin", ext2test::Pattern(2048, 3), 100 * 1024);
  ext2test::Stage(staging, "holes/z.bin", ext2test::Pattern(5000, 4));
  const std::string ext2Image = work / "ext2.img";
  ASSERT_TRUE(ext2test::MakeImage(ext2Image, "-t ext2 -b 1024", staging, "8M"));
  std::map<std::string, Bytes> ext2Files = {{"a.bin", ext2test::Pattern(5000, 1)}, {"z.bin", ext2test::Pattern(5000, 4)}};
  {
    // Starts as zeros, so bytes 1000 to 102399 stay zero: the rest of block 0 as well as the hole.
    Bytes m(100 * 1024 + 2048, 0);
    const Bytes head = ext2test::Pattern(1000, 2), tail = ext2test::Pattern(2048, 3);
    std::copy(head.begin(), head.end(), m.begin());
    std::copy(tail.begin(), tail.end(), m.begin() + 100 * 1024);
    ext2Files["m.bin"] = m;
  }

  MemoryDevice ntfsDevice(ntfs->Bytes());
  MemoryDevice ext2Device = ext2test::LoadDevice(ext2Image);
  // Gives a new tree at each call, so no ticks carry over from the case before.
  auto build = [&](Volume v) {
    if (v == Volume::kNtfs) return FileSystemTreePtr(CNTFSDirectoryTreeBuilder(0).Run(0, &ntfsDevice, nullptr));
    return FileSystemTreePtr(CExt2DirectoryTreeBuilder(0).Run(&ext2Device, nullptr, 2, 0));
  };

  // A cancel at the last AddBytes expects a whole file, since all its bytes are reported by then.
  // A cancel at the last Poll expects a cut one, because data is still to come after it.
  const Case cases[] = {
      {"plain runs, cut", Volume::kNtfs, "plain", "m.bin", Plain, Event::kAddBytes, 2, RecoverFailure::kCancelled},
      {"plain runs, with the last bytes", Volume::kNtfs, "plain", "m.bin", Plain, Event::kAddBytes, -1,
       RecoverFailure::kNone},
      {"compression units, before the first", Volume::kNtfs, "zip", "m.txt", Compressed, Event::kPoll, 1,
       RecoverFailure::kCancelledEmpty},
      {"compression units, at the last run", Volume::kNtfs, "zip", "m.txt", Compressed, Event::kPoll, -1,
       RecoverFailure::kCancelled},
      {"compression units, after the first", Volume::kNtfs, "zip", "m.txt", Compressed, Event::kAddBytes, 1,
       RecoverFailure::kCancelled},
      {"compression units, with the last", Volume::kNtfs, "zip", "m.txt", Compressed, Event::kAddBytes, -1,
       RecoverFailure::kNone},
      {"resident data", Volume::kNtfs, "res", "m.txt", Resident, Event::kAddBytes, 1, RecoverFailure::kNone},
      {"sparse tail, before it", Volume::kNtfs, "tail", "m.bin", SparseTail, Event::kAddBytes, 1,
       RecoverFailure::kCancelled},
      {"sparse tail, with it", Volume::kNtfs, "tail", "m.bin", SparseTail, Event::kAddBytes, -1,
       RecoverFailure::kNone},
      {"sparse hole, with it", Volume::kNtfs, "hole", "m.bin", SparseMiddle, Event::kAddBytes, 2,
       RecoverFailure::kCancelled},
      {"Ext2 hole, with it", Volume::kExt2, "holes", "m.bin", Ext2Holes, Event::kAddBytes, 2,
       RecoverFailure::kCancelled},
      {"Ext2 hole, with the last bytes", Volume::kExt2, "holes", "m.bin", Ext2Holes, Event::kAddBytes, -1,
       RecoverFailure::kNone},
  };

  // The key is the volume's number followed by the folder, such as "0plain" or "1holes".
  std::map<std::string, Reference> references;  // by volume and folder
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileSystemTreePtr root = build(c.volume);
    ASSERT_NE(root, nullptr);
    CFileNode* folder = FindFolder(root.get(), c.folder);
    ASSERT_NE(folder, nullptr);
    // The files as the job writes them: in the order their data lies on the disk.
    std::vector<std::string> order = Files(folder);
    // Files whose extents compare equal keep the tree's order, hence the stable sort.
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
      return CFileRecoverWriter::DataExtents(Child(folder, a), nullptr) <
             CFileRecoverWriter::DataExtents(Child(folder, b), nullptr);
    });
    // Splits the order into files that must be finished and files that must not exist. `order`
    // must not change from here on, or this iterator would no longer be valid.
    const auto at = std::find(order.begin(), order.end(), c.target);
    ASSERT_NE(at, order.end());
    {
      IFileProperties* p = Child(folder, c.target)->GetProperties();
      std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
      ASSERT_TRUE(c.reader(p, runs.get())) << "the target is not read by the reader the case names";
    }
    // Only this folder's files are ticked, so the job's counts can be compared with order.size().
    for (const std::string& name : order) root->ToggleCheckState(Child(folder, name), FALSE);
    IStorageDevice* device = c.volume == Volume::kNtfs ? static_cast<IStorageDevice*>(&ntfsDevice) : &ext2Device;

    // Every file whole, once per folder, with the calls the target's readers make.
    const std::string key = std::to_string(static_cast<int>(c.volume)) + c.folder;
    if (!references.count(key)) {
      TempDir whole;
      // Position 0 never comes, so this run is not cancelled and only counts calls.
      CancelAt counter(c.target, Event::kPoll, 0, false);
      CRecoverFolderTask task;
      ASSERT_TRUE(task.Run(&counter, device, root.get(), whole.path().c_str(), nullptr, 0));
      ASSERT_EQ(task.GetResult(), kRecoverOK);
      ASSERT_EQ(task.GetRecoveredCount(), static_cast<int>(order.size()));
      Reference ref{{}, counter.polls, counter.adds};
      for (const std::string& name : order) {
        ref.files[name] = recoverytest::ReadAll(fs::path(task.GetCreatedFolder()) / c.folder / name);
        if (c.volume == Volume::kExt2) {
          EXPECT_EQ(ref.files[name], ext2Files[name]) << name;
        } else {
          const ntfstest::ManifestEntry* e = ntfs->Find(std::string("/") + c.folder + "/" + name);
          ASSERT_NE(e, nullptr) << name;
          EXPECT_EQ(ntfstest::Sha256Hex(ref.files[name]), e->sha256) << name;
        }
      }
      references[key] = std::move(ref);
    }
    const Reference& ref = references[key];
    const int count = c.event == Event::kPoll ? ref.polls : ref.adds;
    // With 5 calls, -1 gives 5 + 1 - 1 = 5, the last one; positive positions are used as they are.
    const int n = c.at < 0 ? count + 1 + c.at : c.at;
    // A position outside the calls made would never cancel, and the case would test nothing.
    ASSERT_TRUE(n >= 1 && n <= count) << "the reader makes " << count << " such calls";

    // A failed ASSERT inside leaves only this lambda, so the second style still runs after the
    // first has failed.
    auto run = [&](bool sticky) {
      SCOPED_TRACE(sticky ? "sticky" : "once");
      TempDir dest;
      CancelAt cb(c.target, c.event, n, sticky);
      CRecoverFolderTask task;
      // Run returns true for a cancelled job too; the cancel shows in GetResult.
      ASSERT_TRUE(task.Run(&cb, device, root.get(), dest.path().c_str(), nullptr, 0));
      ASSERT_TRUE(cb.cancelled);
      EXPECT_EQ(task.GetResult(), kRecoverCancelled);
      // A stop reason is kept for failures of the destination, and a cancel is not one.
      EXPECT_EQ(task.GetStopReason(), RecoverFailure::kNone);

      const fs::path out = fs::path(task.GetCreatedFolder()) / c.folder;
      const size_t before = static_cast<size_t>(at - order.begin());
      for (size_t i = 0; i < order.size(); ++i) {
        const fs::path path = out / order[i];
        // The target itself, at i == before, is left out of both branches and checked below.
        if (i < before) {
          EXPECT_EQ(recoverytest::ReadAll(path), ref.files.at(order[i])) << order[i] << " is whole";
        } else if (i > before) {
          EXPECT_FALSE(fs::exists(path)) << order[i] << " comes after the cancel";
        }
      }
      const Bytes& whole = ref.files.at(c.target);
      const Bytes got = recoverytest::ReadAll(out / c.target);
      // The cancel came with the last bytes: the job still ends as cancelled, but the target
      // counts as recovered, which is the + 1.
      if (c.listed == RecoverFailure::kNone) {
        EXPECT_EQ(cb.reported, whole.size());
        EXPECT_TRUE(got == whole) << "whole";
        EXPECT_TRUE(task.GetFailedFiles().empty());
        EXPECT_EQ(task.GetRecoveredCount(), static_cast<int>(before) + 1);
        return;
      }
      EXPECT_EQ(task.GetRecoveredCount(), static_cast<int>(before));
      EXPECT_EQ(task.GetFailedCount(), 1);
      ASSERT_EQ(task.GetFailedFiles().size(), 1u);
      EXPECT_EQ(task.GetFailedFiles()[0].path, (out / c.target).string());
      EXPECT_EQ(task.GetFailedFiles()[0].reason, c.listed) << RecoverFailureText(task.GetFailedFiles()[0].reason);
      if (c.listed == RecoverFailure::kCancelledEmpty) {
        EXPECT_EQ(cb.reported, 0u);
      } else {
        EXPECT_GT(cb.reported, 0u);
      }
      // Holds for the empty case too, where 0 bytes were reported of a file that has some.
      ASSERT_LT(cb.reported, whole.size()) << "the cancel cut the file";
      // Exactly the beginning that was reported written, holes included.
      EXPECT_EQ(got.size(), cb.reported);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin())) << "its beginning";
    };
    // The same n fits both styles, because their answers are identical up to the cancel. Answering
    // once shows that the writer remembers the cancel; answering every time shows that the
    // repeated -1 does not change what is listed.
    run(false);
    run(true);
  }
  EXPECT_EQ(ntfsDevice.Bytes(), ntfs->Bytes()) << "the source was only read";
}

}  // namespace
