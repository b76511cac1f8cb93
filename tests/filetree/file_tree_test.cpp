/*
 * Builds small file trees by hand, ticks nodes in them and checks the resulting states, statistics
 * and stored bytes. TreeOwner makes the nodes and keeps them and their properties alive; ticks go
 * through a file-system node's ToggleCheckState, and results are read back through
 * TreeOwner::State and StatsOf. Figures are first counted with RecomputeStatistics or
 * RefreshCheckStates, and later ticks are judged against that count. A random test compares the
 * kept counts with a plain recount. The last tests write a root through MemoryRSData, look at the
 * bytes by offset and load them into a new node, also from damaged records.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices/storage_device.h"
#include "filetree/file_node.h"
#include "filetree/rs_data.h"
#include "support/memory_rs_data.h"
#include "support/simple_file_properties.h"

using testsupport::MemoryRSData;
using testsupport::SimpleFileProperties;

namespace {

const GUID kSection = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// Owns the nodes and properties of a small tree, as a tree's owner does.
class TreeOwner {
 public:
  // The returned pointer stays owned by this object, which deletes the node in its destructor; a
  // test must not delete it itself.
  CFileSystemNode* Root(const char* name) {
    auto* root = NewFileSystemNode();
    Own(root, SimpleFileProperties::Folder(name));
    return root;
  }
  // Hangs a second file-system node below an existing node, so that a tree holds several nodes
  // with a type, a geometry and figures of their own.
  CFileSystemNode* SubRoot(CFileNode* parent, const char* name) {
    auto* node = NewFileSystemNode();
    Own(node, SimpleFileProperties::Folder(name));
    parent->AddChild(node);
    return node;
  }
  CFileNode* Folder(CFileNode* parent, const char* name) {
    return Add(parent, SimpleFileProperties::Folder(name));
  }
  CFileNode* File(CFileNode* parent, const char* name, uint64_t size, WORD attributes = 0) {
    return Add(parent, SimpleFileProperties(name, size, attributes));
  }
  // The cast is unchecked. It holds because Own gives each node of this tree a
  // SimpleFileProperties; a node made elsewhere, or one without properties, must not be passed.
  static SimpleFileProperties& Props(CFileNode* node) {
    return *static_cast<SimpleFileProperties*>(node->GetProperties());
  }
  static BYTE State(CFileNode* node) { return node->GetProperties()->GetCheckState(); }
  // The destructor body runs before the members are destroyed, so each node is deleted while the
  // properties it points to still exist.
  ~TreeOwner() {
    for (CFileNode* n : nodes_) SafeDeleteNode(n);
  }

 private:
  // A null parent leaves the node loose, outside any tree, but it is still owned and deleted here.
  // The properties are attached before the node is linked to its parent.
  CFileNode* Add(CFileNode* parent, SimpleFileProperties props) {
    CFileNode* node = NewFileNode();
    Own(node, std::move(props));
    if (parent) parent->AddChild(node);
    return node;
  }
  void Own(CFileNode* node, SimpleFileProperties props) {
    // The node keeps a raw pointer to the properties. Each object sits in its own allocation, so
    // the pointer stays valid when the vector grows and moves its unique_ptrs.
    props_.push_back(std::make_unique<SimpleFileProperties>(std::move(props)));
    node->SetProperties(props_.back().get());
    nodes_.push_back(node);
  }
  std::vector<std::unique_ptr<SimpleFileProperties>> props_;
  std::vector<CFileNode*> nodes_;
};

// Returns a copy taken at the time of the call. Later ticks do not change it, which is why the
// tests fetch the figures again after each tick.
FileTreeStatistics StatsOf(CFileSystemNode* root) {
  FileTreeStatistics s{};
  root->GetStatistics(&s);
  return s;
}

std::vector<CFileNode*> Children(CFileNode* node) {
  std::vector<CFileNode*> out;
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) out.push_back(c);
  return out;
}

TEST(FileNode, ChildrenArePrependedAndRemovedFromAnyPlaceInTheChain) {
  TreeOwner t;
  CFileNode* parent = t.Folder(nullptr, "p");
  CFileNode* a = t.File(parent, "a", 1);
  CFileNode* b = t.File(parent, "b", 1);
  CFileNode* c = t.File(parent, "c", 1);
  // Each AddChild puts the new node in front, so adding a, b, c gives the chain c, b, a.
  EXPECT_EQ(Children(parent), (std::vector<CFileNode*>{c, b, a}));
  EXPECT_EQ(a->GetParent(), parent);

  // b is in the middle of the chain, so its neighbours must be joined: c, b, a becomes c, a.
  // Removing c further down covers the first child instead, where the parent's own link has to
  // move.
  EXPECT_TRUE(parent->RemoveChild(b));
  EXPECT_EQ(Children(parent), (std::vector<CFileNode*>{c, a}));
  EXPECT_EQ(b->GetParent(), nullptr);
  EXPECT_EQ(b->GetNextSibling(), nullptr);
  EXPECT_FALSE(parent->RemoveChild(b));  // no longer a child: nothing changes
  EXPECT_TRUE(parent->RemoveChild(c));
  EXPECT_EQ(Children(parent), (std::vector<CFileNode*>{a}));
  EXPECT_FALSE(parent->RemoveChild(nullptr));
}

TEST(FileNode, TypeAndGeometryComeFromTheNearestFileSystemNodeAbove) {
  TreeOwner t;
  CFileSystemNode* root = t.Root("1 NTFS");
  root->SetFileSystemType(FS_NTFS);
  root->SetClusterGeometry(2048, 8);
  CFileSystemNode* raw = t.SubRoot(root, "Raw Files");
  raw->SetFileSystemType(FS_RAW);
  raw->SetClusterGeometry(0, 1);
  // x lies two levels below the root, so its lookup has to pass a plain folder. The carved file
  // has to stop at the raw node and not go on to the NTFS root above it.
  CFileNode* inNtfs = t.File(t.Folder(root, "dir"), "x", 1);
  CFileNode* carved = t.File(raw, "FILE001.JPG", 1);

  // Neither node has 99 as its base or cluster size, so matching results show that the call really
  // wrote both outputs.
  uint64_t base = 99;
  int spc = 99;
  EXPECT_EQ(inNtfs->GetFileSystemType(), FS_NTFS);
  EXPECT_TRUE(inNtfs->GetClusterGeometry(&base, &spc));
  EXPECT_EQ(base, 2048u);
  EXPECT_EQ(spc, 8);
  EXPECT_EQ(carved->GetFileSystemType(), FS_RAW);
  EXPECT_TRUE(carved->GetClusterGeometry(&base, &spc));
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(spc, 1);

  // With no file-system node above, the call fails but still writes its outputs: spc goes from 1
  // to 0.
  CFileNode* loose = t.File(nullptr, "loose", 1);
  EXPECT_EQ(loose->GetFileSystemType(), FS_NONE);
  EXPECT_FALSE(loose->GetClusterGeometry(&base, &spc));
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(spc, 0);
  CFileSystemNode fresh;
  EXPECT_EQ(fresh.GetFileSystemType(), FS_NONE);
  EXPECT_EQ(fresh.GetName(), nullptr);
}

// R -> F -> {x 10, y 20}, all unchecked, statistics counted.
class TickTree : public ::testing::Test {
 protected:
  // The sizes differ so that the checked size tells which file is ticked: 10 is x alone, 20 is y
  // alone, 30 is both. The count has to come last, once the nodes are in place.
  void SetUp() override {
    root = t.Root("R");
    folder = t.Folder(root, "F");
    x = t.File(folder, "x", 10);
    y = t.File(folder, "y", 20);
    root->RecomputeStatistics();
  }
  TreeOwner t;
  CFileSystemNode* root = nullptr;
  CFileNode* folder = nullptr;
  CFileNode* x = nullptr;
  CFileNode* y = nullptr;
};

TEST_F(TickTree, TicksSpreadDownAndStatesUpWithTheRootsFigures) {
  FileTreeStatistics s = StatsOf(root);
  EXPECT_EQ(s.dwFiles, 2u);
  EXPECT_EQ(s.u64TotalSize, 30u);
  EXPECT_EQ(s.dwCheckedFiles, 0u);

  // FALSE as the second argument lets the tick spread to the nodes below and the states above;
  // TRUE changes the one node only. Ticking x alone leaves y open, so both nodes above become
  // partial.
  root->ToggleCheckState(x, FALSE);
  EXPECT_EQ(TreeOwner::State(x), kCheckChecked);
  EXPECT_EQ(TreeOwner::State(folder), kCheckPartial);
  EXPECT_EQ(TreeOwner::State(root), kCheckPartial);
  s = StatsOf(root);
  EXPECT_EQ(s.dwCheckedFiles, 1u);
  EXPECT_EQ(s.u64CheckedSize, 10u);

  // The partly checked folder becomes checked with everything below it; x, already
  // checked, is not counted twice.
  root->ToggleCheckState(folder, FALSE);
  EXPECT_EQ(TreeOwner::State(folder), kCheckChecked);
  EXPECT_EQ(TreeOwner::State(x), kCheckChecked);
  EXPECT_EQ(TreeOwner::State(y), kCheckChecked);
  EXPECT_EQ(TreeOwner::State(root), kCheckChecked);
  s = StatsOf(root);
  EXPECT_EQ(s.dwCheckedFiles, 2u);
  EXPECT_EQ(s.u64CheckedSize, 30u);

  // Unticking y takes its 20 bytes off the checked 30 and leaves 10. Ticking it again makes the
  // folder fully checked without the folder being touched itself.
  root->ToggleCheckState(y, FALSE);
  EXPECT_EQ(TreeOwner::State(folder), kCheckPartial);
  EXPECT_EQ(StatsOf(root).u64CheckedSize, 10u);
  root->ToggleCheckState(y, FALSE);
  EXPECT_EQ(TreeOwner::State(folder), kCheckChecked);

  // A checked folder toggles to unchecked and clears everything below it. Only the checked figures
  // drop to 0; the number of files stays at 2.
  root->ToggleCheckState(folder, FALSE);
  for (CFileNode* n : {static_cast<CFileNode*>(root), folder, x, y}) EXPECT_EQ(TreeOwner::State(n), kCheckUnchecked);
  s = StatsOf(root);
  EXPECT_EQ(s.dwCheckedFiles, 0u);
  EXPECT_EQ(s.u64CheckedSize, 0u);
  EXPECT_EQ(s.dwFiles, 2u);
}

TEST_F(TickTree, TogglingTheRootChecksEverythingAndNodeOnlyTouchesOneNode) {
  root->ToggleCheckState(root, FALSE);
  FileTreeStatistics s = StatsOf(root);
  EXPECT_EQ(s.dwCheckedFiles, 2u);
  EXPECT_EQ(s.u64CheckedSize, 30u);
  EXPECT_EQ(TreeOwner::State(y), kCheckChecked);

  // The node-only tick changes x but neither the folder nor the root's figures, so the tree is out
  // of line until the next RefreshCheckStates. After that only y is ticked, hence one file and 20
  // bytes.
  root->ToggleCheckState(x, TRUE);
  EXPECT_EQ(TreeOwner::State(x), kCheckUnchecked);
  EXPECT_EQ(TreeOwner::State(folder), kCheckChecked);
  EXPECT_EQ(StatsOf(root).dwCheckedFiles, 2u);
  // A recount brings folders and figures back in line with the files.
  root->RefreshCheckStates();
  EXPECT_EQ(TreeOwner::State(folder), kCheckPartial);
  EXPECT_EQ(TreeOwner::State(root), kCheckPartial);
  EXPECT_EQ(StatsOf(root).dwCheckedFiles, 1u);
  EXPECT_EQ(StatsOf(root).u64CheckedSize, 20u);
}

TEST_F(TickTree, RefreshUnchecksEmptyFoldersAndCountsFlaggedFiles) {
  CFileNode* empty = t.Folder(root, "empty");
  // Written straight into the properties, past ToggleCheckState, so no count knows of it until
  // RefreshCheckStates runs. A folder's own value does not survive that: with no ticked child it
  // becomes unchecked.
  TreeOwner::Props(empty).check = kCheckChecked;
  CFileNode* z = t.File(folder, "z", 5, kFileAttributeCompressed | kFileAttributeEncrypted);
  CFileNode* w = t.File(root, "w", 7, kFileAttributeEncrypted);
  TreeOwner::Props(z).check = kCheckChecked;
  root->RefreshCheckStates();
  EXPECT_EQ(TreeOwner::State(empty), kCheckUnchecked);
  EXPECT_EQ(TreeOwner::State(folder), kCheckPartial);
  FileTreeStatistics s = StatsOf(root);
  EXPECT_EQ(s.dwFiles, 4u);
  // 10 + 20 + 5 + 7 = 42. z carries both attributes and is counted under both; w is only encrypted
  // and still unticked, so one of the two encrypted files is checked.
  EXPECT_EQ(s.u64TotalSize, 42u);
  EXPECT_EQ(s.dwCheckedFiles, 1u);
  EXPECT_EQ(s.dwCompressedFiles, 1u);
  EXPECT_EQ(s.dwCheckedCompressedFiles, 1u);
  EXPECT_EQ(s.dwEncryptedFiles, 2u);
  EXPECT_EQ(s.dwCheckedEncryptedFiles, 1u);

  root->ToggleCheckState(w, FALSE);
  s = StatsOf(root);
  EXPECT_EQ(s.dwCheckedEncryptedFiles, 2u);
  EXPECT_EQ(s.dwCheckedCompressedFiles, 1u);
  root->ToggleCheckState(folder, FALSE);  // partial -> checked: adds x, y only
  s = StatsOf(root);
  // z and w were ticked before, and the folder tick adds x and y, which gives four files and all
  // 42 bytes. z must not be added a second time.
  EXPECT_EQ(s.dwCheckedFiles, 4u);
  EXPECT_EQ(s.u64CheckedSize, 42u);
  EXPECT_EQ(s.dwCheckedCompressedFiles, 1u);
  EXPECT_EQ(TreeOwner::State(root), kCheckPartial);  // the empty folder stays unchecked
}

TEST(FileTreeTicks, EveryFileSystemNodeOnTheWayUpKeepsItsOwnFigures) {
  TreeOwner t;
  CFileSystemNode* root = t.Root("1 NTFS");
  t.File(root, "a", 100);
  CFileSystemNode* raw = t.SubRoot(root, "Raw Files");
  CFileNode* jpg = t.File(t.Folder(raw, "JPEG"), "FILE001.JPG", 3);
  // Each file-system node holds figures for its own subtree, so the outer and the inner one are
  // counted by separate calls.
  root->RecomputeStatistics();
  raw->RecomputeStatistics();

  // The tick climbs from the JPEG folder through raw to root and adds one file to the figures of
  // both. raw has no other file and becomes checked; root still has the unticked file a and
  // becomes partial.
  root->ToggleCheckState(jpg, FALSE);
  EXPECT_EQ(StatsOf(raw).dwCheckedFiles, 1u);
  EXPECT_EQ(StatsOf(root).dwCheckedFiles, 1u);
  EXPECT_EQ(StatsOf(root).u64CheckedSize, 3u);
  EXPECT_EQ(TreeOwner::State(raw), kCheckChecked);
  EXPECT_EQ(TreeOwner::State(root), kCheckPartial);

  root->ToggleCheckState(raw, FALSE);  // a file-system node toggled itself
  EXPECT_EQ(StatsOf(raw).dwCheckedFiles, 0u);
  EXPECT_EQ(StatsOf(root).dwCheckedFiles, 0u);
  EXPECT_EQ(TreeOwner::State(root), kCheckUnchecked);
}

TEST(FileTreeTicks, DeepChainsAreWalkedWithoutRecursion) {
  TreeOwner t;
  CFileSystemNode* root = t.Root("deep");
  CFileNode* n = root;
  // A recursive walk would need a stack frame for each of these 200000 levels and could overflow
  // the stack. The refresh, the tick climbing from the leaf and the type lookup at the end all
  // have to cover the full depth.
  for (int i = 0; i < 200000; ++i) n = t.Folder(n, "d");
  CFileNode* leaf = t.File(n, "leaf", 1);
  TreeOwner::Props(leaf).check = kCheckChecked;
  root->RefreshCheckStates();
  EXPECT_EQ(TreeOwner::State(root), kCheckChecked);
  EXPECT_EQ(StatsOf(root).dwCheckedFiles, 1u);
  root->ToggleCheckState(leaf, FALSE);
  EXPECT_EQ(TreeOwner::State(root), kCheckUnchecked);
  EXPECT_EQ(leaf->GetFileSystemType(), FS_NONE);
}

// The state a folder has to have, from all its children.
BYTE StateByRecount(CFileNode* node) {
  unsigned ticked = 0, unchecked = 0;
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (!c->GetProperties()) continue;
    const BYTE s = TreeOwner::State(c);
    // A partial child counts on both sides. A folder whose only child is partial gets ticked 1 and
    // unchecked 1, and so is partial itself.
    ticked += s != kCheckUnchecked;
    unchecked += s != kCheckChecked;
  }
  // Has to come first: for a folder without children both counts are 0, and the next line alone
  // would call it checked.
  if (ticked == 0) return kCheckUnchecked;
  return unchecked ? kCheckPartial : kCheckChecked;
}

// Ticks keep counts per folder rather than looking at every sibling: after any mix of
// ticks, node-only ticks with a refresh, and children coming and going, the counts kept
// and every folder's state match a full recount, and so do the root's figures.
TEST(FileTreeTicks, KeptCountsMatchAFullRecountAfterRandomTicks) {
  TreeOwner t;
  CFileSystemNode* root = t.Root("R");
  // The root is in folders, so it can receive children, but not in all. Every node drawn from all
  // therefore starts with a parent, which the file-leaving step below relies on.
  std::vector<CFileNode*> folders{root}, all;
  // A fixed seed repeats the same steps on each run of the same build, so the step number in a
  // failure message can be reached again.
  std::mt19937 rng(37);
  for (int i = 0; i < 40; ++i) {
    CFileNode* f = t.Folder(folders[rng() % folders.size()], "d");
    folders.push_back(f);
    all.push_back(f);
  }
  for (int i = 0; i < 400; ++i) all.push_back(t.File(folders[rng() % folders.size()], "f", 1 + rng() % 100));
  root->RefreshCheckStates();

  auto expectCounts = [&](int step) {
    for (CFileNode* f : folders) {
      EXPECT_EQ(TreeOwner::State(f), StateByRecount(f)) << step;
      uint32_t ticked = 0, unchecked = 0;
      // When no counts are reported for a folder there is nothing to compare them with; its state
      // has been checked just above all the same.
      if (!GetChildCheckCounts(f, &ticked, &unchecked)) continue;
      unsigned wantTicked = 0, wantUnchecked = 0;
      for (CFileNode* c = f->GetFirstChild(); c; c = c->GetNextSibling()) {
        wantTicked += TreeOwner::State(c) != kCheckUnchecked;
        wantUnchecked += TreeOwner::State(c) != kCheckChecked;
      }
      EXPECT_EQ(ticked, wantTicked) << step;
      EXPECT_EQ(unchecked, wantUnchecked) << step;
    }
  };
  auto expectInLine = [&](int step) {
    FileTreeStatistics counted{};
    // Counts the tree into a separate structure, so that the figures kept by the root can be
    // compared with it and not with themselves.
    ComputeTreeStatistics(root, &counted, FALSE, 0);
    EXPECT_EQ(StatsOf(root).dwCheckedFiles, counted.dwCheckedFiles) << step;
    EXPECT_EQ(StatsOf(root).u64CheckedSize, counted.u64CheckedSize) << step;
    expectCounts(step);
  };
  for (int step = 0; step < 3000; ++step) {
    CFileNode* n = all[rng() % all.size()];
    switch (rng() % 10) {
      case 0: {  // node-only ticks, then a refresh
        for (int k = 0; k < 5; ++k) root->ToggleCheckState(all[rng() % all.size()], TRUE);
        root->RefreshCheckStates();
        break;
      }
      case 1: {  // a file leaves its folder and comes back, ticked its own way
        // Only files leave. Empty folders have no first child either, so the directory attribute
        // has to be tested too; for any folder the step does nothing.
        if (n->GetFirstChild() || (TreeOwner::Props(n).GetAttributes() & kFileAttributeDirectory)) break;
        CFileNode* parent = n->GetParent();
        parent->RemoveChild(n);
        root->ToggleCheckState(root, FALSE);  // ticks while the file is away
        // The draw may hit n itself, which has no parent at this point. Whatever state it gets is
        // overwritten before it goes back.
        root->ToggleCheckState(all[rng() % all.size()], FALSE);
        expectCounts(step);
        // The file returns with a state its folder has not heard of, since it is set directly in
        // the properties. The refresh after AddChild brings counts, states and figures back in
        // line.
        TreeOwner::Props(n).check = rng() % 2 ? kCheckChecked : kCheckUnchecked;
        parent->AddChild(n);
        root->RefreshCheckStates();
        break;
      }
      case 2:
        root->ToggleCheckState(root, FALSE);
        break;
      // Seven of the ten draws end here: an ordinary tick on a random file or folder.
      default:
        root->ToggleCheckState(n, FALSE);
    }
    // Compares at every fiftieth step and at each of the last 49, because one comparison goes
    // through the whole tree of 441 nodes.
    if (step % 50 == 0 || step > 2950) expectInLine(step);
  }
  expectInLine(-1);
}

TEST(FileSystemNode, NamesKeepAtMost40BytesAndNeverHalfACharacter) {
  CFileSystemNode node;
  node.SetName(std::string(50, 'n').c_str());
  EXPECT_EQ(std::string(node.GetName()), std::string(40, 'n'));
  EXPECT_EQ(node.GetNameLength(), 40u);

  // 39 bytes, then a two-byte character that would end at byte 41.
  node.SetName((std::string(39, 'a') + "\xc3\xa9").c_str());
  // 39 + 2 = 41 is over the limit of 40. Cutting at 40 would keep the first byte of the character
  // alone, so the whole character goes and 39 bytes remain.
  EXPECT_EQ(std::string(node.GetName()), std::string(39, 'a'));
  node.SetName("Data");
  EXPECT_STREQ(node.GetName(), "Data");
  node.SetName(nullptr);
  EXPECT_EQ(node.GetName(), nullptr);
  EXPECT_EQ(node.GetNameLength(), 0u);
}

TEST(FileSystemNode, MarksGoToThePropertiesAndVolumeInfoIsCopiedWhole) {
  TreeOwner t;
  CFileSystemNode* root = t.Root("R");
  CFileNode* f = t.File(root, "f", 1);
  EXPECT_EQ(root->SetNodeMark(f, 7), 1);
  EXPECT_EQ(f->GetProperties()->GetMark(), 7);
  EXPECT_EQ(root->SetNodeMark(nullptr, 7), 0);

  uint8_t in[CFileSystemNode::kVolumeInfoSize];
  // Neighbouring bytes differ, so a shifted or shortened copy shows up in the comparison.
  for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>(i);
  uint8_t out[CFileSystemNode::kVolumeInfoSize] = {};
  root->GetVolumeInfo(out);
  EXPECT_EQ(out[4], 0);
  root->SetVolumeInfo(in);
  root->GetVolumeInfo(out);
  EXPECT_EQ(0, std::memcmp(in, out, sizeof in));
}

// ---- saved form ----

TEST_F(TickTree, ASavedRootComesBackWithItsFiguresButNothingChecked) {
  CFileNode* z = t.File(root, "z", 1000, kFileAttributeCompressed);
  (void)z;
  root->SetFileSystemType(FS_FAT32);
  root->SetClusterGeometry(0x123456789ull, 64);
  root->SetName("Data");
  root->RecomputeStatistics();
  root->ToggleCheckState(folder, FALSE);
  ASSERT_EQ(StatsOf(root).dwCheckedFiles, 2u);

  MemoryRSData writer = MemoryRSData::Writer();
  writer.BeginSection(kSection);
  EXPECT_TRUE(root->SaveToStream(&writer));
  writer.EndSection();

  // The stored layout, field by field.
  const std::vector<uint8_t>& b = writer.Bytes(kSection);
  // 60 bytes of fixed fields and then the four bytes of the name, with no terminator.
  ASSERT_EQ(b.size(), 60u + 4u);
  // Puts the values together byte by byte, lowest first, so the check does not depend on the byte
  // order of the machine.
  auto u32 = [&](size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24; };
  auto u64 = [&](size_t o) { return uint64_t(u32(o)) | uint64_t(u32(o + 4)) << 32; };
  EXPECT_EQ(u32(0), 3u);
  // In memory two files with 30 bytes are checked, yet the checked fields at 4, 16 and 28 are
  // stored as 0. The totals are stored in full: 10 + 20 + 1000 = 1030.
  EXPECT_EQ(u32(4), 0u);
  EXPECT_EQ(u64(8), 1030u);
  EXPECT_EQ(u64(16), 0u);
  EXPECT_EQ(u32(24), 1u);
  EXPECT_EQ(u32(28), 0u);
  // The value needs more than 32 bits, so a field cut to four bytes would fail here and after
  // loading.
  EXPECT_EQ(u64(40), 0x123456789ull);
  EXPECT_EQ(u32(48), 64u);
  EXPECT_EQ(u32(52), uint32_t(FS_FAT32));
  EXPECT_EQ(u32(56), 4u);
  EXPECT_EQ(std::string(b.begin() + 60, b.end()), "Data");

  MemoryRSData reader = writer.ReaderOver();
  reader.BeginSection(kSection);
  CFileSystemNode loaded;
  EXPECT_TRUE(loaded.LoadFromStream(&reader));
  FileTreeStatistics s = StatsOf(&loaded);
  EXPECT_EQ(s.dwFiles, 3u);
  EXPECT_EQ(s.u64TotalSize, 1030u);
  EXPECT_EQ(s.dwCompressedFiles, 1u);
  EXPECT_EQ(s.dwCheckedFiles, 0u);
  EXPECT_EQ(s.u64CheckedSize, 0u);
  EXPECT_EQ(s.dwCheckedCompressedFiles, 0u);
  EXPECT_EQ(loaded.GetFileSystemType(), FS_FAT32);
  uint64_t base = 0;
  int spc = 0;
  loaded.GetClusterGeometry(&base, &spc);
  EXPECT_EQ(base, 0x123456789ull);
  EXPECT_EQ(spc, 64);
  EXPECT_STREQ(loaded.GetName(), "Data");
}

TEST(FileSystemNode, UnnamedRootsAndPlainNodesStoreNothingOfTheirName) {
  MemoryRSData writer = MemoryRSData::Writer();
  writer.BeginSection(kSection);
  CFileNode plain;
  EXPECT_FALSE(plain.SaveToStream(&writer));
  CFileSystemNode unnamed;
  unnamed.SaveToStream(&writer);
  writer.EndSection();
  // All 60 bytes come from the unnamed root: the plain node wrote none, and a missing name adds
  // nothing after the fixed fields.
  EXPECT_EQ(writer.Bytes(kSection).size(), 60u);

  MemoryRSData reader = writer.ReaderOver();
  reader.BeginSection(kSection);
  CFileSystemNode loaded;
  // Set beforehand to show that loading a record without a name removes the old name and does not
  // just leave it.
  loaded.SetName("old");
  EXPECT_TRUE(loaded.LoadFromStream(&reader));
  EXPECT_EQ(loaded.GetName(), nullptr);
  EXPECT_EQ(loaded.GetFileSystemType(), FS_NONE);
}

// A stored name longer than a root's name can be, or a record cut short, is damage:
// the stream's "data missing" error, and the node keeps what it had.
TEST(FileSystemNode, DamagedStoredRootsThrowAndLeaveTheNodeAlone) {
  CFileSystemNode source;
  source.SetName(std::string(40, 'k').c_str());
  MemoryRSData writer = MemoryRSData::Writer();
  writer.BeginSection(kSection);
  source.SaveToStream(&writer);
  writer.EndSection();

  {  // 40 bytes is the longest name and loads.
    MemoryRSData reader = writer.ReaderOver();
    reader.BeginSection(kSection);
    CFileSystemNode loaded;
    EXPECT_TRUE(loaded.LoadFromStream(&reader));
    EXPECT_EQ(loaded.GetNameLength(), 40u);
  }
  // 41 is the first length over the limit. The other two are the largest signed 32-bit value and
  // the one that reads as -1 when signed, which a signed comparison would let through.
  for (uint32_t badLength : {41u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    MemoryRSData reader = writer.ReaderOver();
    std::vector<uint8_t>& b = reader.Bytes(kSection);
    for (int i = 0; i < 4; ++i) b[56 + i] = static_cast<uint8_t>(badLength >> (8 * i));
    // Leaves 64 bytes after the fixed fields, enough for a name of 41. That length can then only
    // be refused for being over the limit, not for missing data.
    b.resize(60 + 64, 'k');
    reader.BeginSection(kSection);
    CFileSystemNode loaded;
    loaded.SetName("keep");
    try {
      loaded.LoadFromStream(&reader);
      ADD_FAILURE() << "length " << badLength << " was accepted";
    } catch (const IRSException& e) {
      EXPECT_EQ(e.GetErrorCode(), CRSException::kDataMissing);
    }
    EXPECT_STREQ(loaded.GetName(), "keep");
  }
  // The whole record has 100 bytes. The cuts leave nothing, half of the fixed fields, one byte too
  // few of them, and all of them with only 10 of the 40 name bytes.
  for (size_t cut : {0u, 30u, 59u, 70u}) {
    MemoryRSData reader = writer.ReaderOver();
    reader.Bytes(kSection).resize(cut);
    reader.BeginSection(kSection);
    CFileSystemNode loaded;
    try {
      loaded.LoadFromStream(&reader);
      ADD_FAILURE() << "record cut at " << cut << " was accepted";
    } catch (const IRSException& e) {
      EXPECT_EQ(e.GetErrorCode(), CRSException::kDataMissing);
    }
    EXPECT_EQ(loaded.GetName(), nullptr);
    EXPECT_EQ(loaded.GetFileSystemType(), FS_NONE);
  }
}

}  // namespace
