// The properties dialogs on trees and candidates the engine makes from real images.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTreeWidget>

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "devices/storage_device.h"
#include "ext2/ext2_file_properties.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_images.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_file_properties.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_search_controller.h"
#include "ntfs/ntfs_searched_partition.h"
#include "ntfs/ntfs_tree_builder.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_properties.h"
#include "support/memory_device.h"
#include "support/simple_file_properties.h"
#include "support/ui_services.h"
#include "ui/base/strings.h"
#include "ui/dialogs/properties_dlg.h"

namespace {

using ui::PropertyRow;
using Rows = std::vector<PropertyRow>;

// QString copies the bytes, so callers may pass c_str() of a temporary string.
PropertyRow R(const char* name, const char* value) { return {QString::fromUtf8(name), QString::fromUtf8(value)}; }

// A failed ASSERT inside body only leaves that lambda, so the loop goes on and English is still
// set again for the tests that follow.
void ForEachLanguage(const std::function<void()>& body) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    body();
  }
  ui::SetLanguage(ui::kEnglish);
}

// Gives one "name = value" line for each row, so a failed comparison shows the whole list.
std::string Print(const Rows& rows) {
  std::string s;
  for (const auto& r : rows) s += r.name.toStdString() + " = " + r.value.toStdString() + "\n";
  return s;
}

// Looks at direct children only and skips nodes without properties. Case is ignored because a FAT
// short name can come back in capitals, so "big.bin" also finds "BIG.BIN".
CFileNode* Child(CFileNode* folder, const std::string& name) {
  for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (c->GetProperties() != nullptr &&
        QString::fromUtf8(c->GetProperties()->GetName()).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
      return c;
  // This marks the test failed but does not stop it; the caller goes on with a null pointer.
  ADD_FAILURE() << "no child " << name;
  return nullptr;
}

using TreePtr = std::unique_ptr<CFileSystemNode, void (*)(CFileSystemNode*)>;
// Takes ownership of a whole tree: the deleter frees the root with DeleteFileTree, not with a
// plain delete. The cast is unchecked, so root must be the file system node at the top or null.
TreePtr Owned(CFileNode* root) {
  return TreePtr(static_cast<CFileSystemNode*>(root), [](CFileSystemNode* n) {
    if (n != nullptr) DeleteFileTree(n);
  });
}

// Reads a little-endian value: the bytes 00 02 give 0x0200, or 512. There is no range check, so at
// + 1 must lie inside the buffer.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// A FAT16 volume whose file big.bin fills the hole a deleted file left and goes on behind
// the files after it: two runs.
struct FatVolume {
  fattest::FatImage img;
  std::vector<uint8_t> bytes;
  std::unique_ptr<testsupport::MemoryDevice> device;
  // The null deleter is harmless while the pointer is null, since unique_ptr does not call it
  // then; Make assigns the real pair from Owned.
  TreePtr root{nullptr, nullptr};
  // Each pair is the first and last cluster of a run, both included.
  std::vector<std::pair<uint32_t, uint32_t>> bigClusters;
  uint64_t rootDirSector = 0, dataStart = 0;
  uint32_t docsCluster = 0;

  // Returns false when a tool fails, the tree cannot be built or the image did not get the wanted
  // shape, so a test must check it before it uses any member.
  bool Make() {
    // The order makes the fragments. A cluster is 1024 bytes, so b.bin takes 3 clusters and leaves
    // a hole of 3 between a.bin and c.bin; big.bin needs 9 and has to go on elsewhere. old.txt is
    // deleted last, so no later file can take its directory entry.
    if (!(img.Make(16, 8192, "-s 2") && img.AddFile("::/a.bin", 3000) && img.AddFile("::/b.bin", 3000) &&
          img.AddFile("::/c.bin", 3000) && img.MakeDir("::/Docs") && img.AddFile("::/Docs/note.txt", 700) &&
          img.AddFile("::/old.txt", 1000) && img.Delete("::/b.bin") && img.AddFile("::/big.bin", 9000) &&
          img.Delete("::/old.txt")))
      return false;
    bigClusters = img.Clusters("::/big.bin");
    bytes = img.Bytes();
    // The layout by the boot sector: reserved sectors, two FATs, the root directory.
    rootDirSector = U16(bytes, 0x0E) + uint64_t{bytes[0x10]} * U16(bytes, 0x16);
    // A root directory entry has 32 bytes, so 512 entries would take 32 sectors, and the data area
    // starts right behind them.
    dataStart = rootDirSector + U16(bytes, 0x11) * 32 / 512;
    device = std::make_unique<testsupport::MemoryDevice>(bytes);
    CFATSearchedPartitionInfo job;
    // The candidate is filled by hand instead of by a scan: a FAT16 boot sector, with both FATs
    // seen and in use.
    job.AddFlags(kFATFlagBootFAT16 | kFATFlagUseFAT1 | kFATFlagFAT1Seen | kFATFlagUseFAT2 | kFATFlagFAT2Seen);
    CFATDirectoryTreeBuilder builder;
    root = Owned(builder.RunQuickBuild(nullptr, &job, device.get(), 1));
    if (!root) return false;
    const auto docs = img.Clusters("::/Docs");
    // An empty run list becomes 0, which the last check refuses because data clusters are numbered
    // from 2.
    docsCluster = docs.empty() ? 0 : docs.front().first;
    // Where the files land is up to the tools that write the image, so the two runs are checked
    // here and not assumed.
    return bigClusters.size() == 2 && docsCluster >= 2;
  }
};

TEST(PropertiesDialog, FatRowsFindTheRootDirectoryAndShowClusterNumbers) {
  FatVolume fat;
  ASSERT_TRUE(fat.Make()) << "mkfs.fat, mtools or the FAT builder failed";
  CFileSystemNode* root = fat.root.get();

  // The root of a FAT16 volume: its directory lies before the data area, not at cluster -2.
  Rows rows = ui::FilePropertyRows(root);
  // The name is taken from the tree, so the comparison below tests how the row shows it and not
  // how the builder chose it.
  const std::string rootName = root->GetProperties()->GetName();
  EXPECT_EQ(rows, (Rows{R("Sector Per Cluster", "2"), R("Start Sector", std::to_string(fat.dataStart).c_str()),
                        R("Name", rootName.c_str()), R("Sector", std::to_string(fat.rootDirSector).c_str()),
                        R("Cluster", "0"), R("Parent", "-1"), R("Deleted", "No"), R("Lost", "No"),
                        R("Cross Link", "No"), R("Temp", "No")}))
      << Print(rows);

  // A fragmented file in the root: its parent is cluster 0, found at the root directory.
  std::string layout;
  // The last cluster is included in its run, hence the + 1: runs 5 to 7 and 20 to 25 give "5: 3 -
  // 20: 6". The closing period is added in the comparison.
  for (const auto& [first, last] : fat.bigClusters)
    layout += (layout.empty() ? "" : " - ") + std::to_string(first) + ": " + std::to_string(last - first + 1);
  CFileNode* big = Child(root, "big.bin");
  ASSERT_NE(big, nullptr);
  const std::string bigName = big->GetProperties()->GetName();
  rows = ui::FilePropertyRows(big);
  EXPECT_EQ(rows, (Rows{R("Name", bigName.c_str()), R("Parent", "0"),
                        R("Parent Sector", std::to_string(fat.rootDirSector).c_str()), R("Deleted", "No"),
                        R("Lost", "No"), R("Cross Link", "No"), R("Temp", "No"), R("Lay out", (layout + ".").c_str())}))
      << Print(rows);

  // A folder and a file in it: sectors from their clusters.
  const std::string docsSector = std::to_string(fat.dataStart + (fat.docsCluster - 2) * 2);
  CFileNode* docs = Child(root, "Docs");
  rows = ui::FilePropertyRows(docs);
  // A missing node gives an empty list, so the size check also stops the test before a row is read
  // by index.
  ASSERT_EQ(rows.size(), 8u) << Print(rows);
  EXPECT_EQ(rows[1], R("Sector", docsSector.c_str()));
  EXPECT_EQ(rows[2], R("Cluster", std::to_string(fat.docsCluster).c_str()));
  // The parent is shown as 0, the number FAT uses for the root directory, although no data cluster
  // has that number.
  EXPECT_EQ(rows[3], R("Parent", "0"));
  rows = ui::FilePropertyRows(Child(docs, "note.txt"));
  ASSERT_GE(rows.size(), 3u) << Print(rows);
  // The parent of the file is the cluster of its folder, so the sector in the next row must equal
  // the one the folder showed for itself.
  EXPECT_EQ(rows[1], R("Parent", std::to_string(fat.docsCluster).c_str()));
  EXPECT_EQ(rows[2], R("Parent Sector", docsSector.c_str()));

  // The deleted file that big.bin overwrote is still listed, marked deleted.
  CFileNode* gone = nullptr;
  // There is no break, so the last deleted child of the root is kept; b.bin and old.txt were both
  // deleted, and either will do.
  for (CFileNode* c = root->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (c->GetProperties()->GetFileState() & kFileStateDeleted) gone = c;
  ASSERT_NE(gone, nullptr);
  rows = ui::FilePropertyRows(gone);
  // Index 3 follows from the order checked for big.bin: Name, Parent, Parent Sector, Deleted.
  EXPECT_EQ(rows[3], R("Deleted", "Yes"));

  ForEachLanguage([&] {
    ui::CPropertiesDlg dialog(big);
    EXPECT_EQ(dialog.windowTitle(), ui::LoadString(ui::kTemplateText + 333));
    // The same eight rows as in the comparison for big.bin above, from Name to Lay out. A failure
    // here leaves only the lambda.
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 8);
    EXPECT_EQ(dialog.List()->headerItem()->text(1), ui::LoadString(356));
    dialog.show();
    testsupport::SaveScreenshot(&dialog, "properties_fat_file");
  });
}

TEST(PropertiesDialog, FatRootWithoutAKnownDirectoryShowsNoSector) {
  // A tree restored from saved state does not know where the root directory lay: a dash,
  // never a sector computed from cluster 0.
  std::unique_ptr<CFileSystemNode> root(NewFileSystemNode());
  root->SetFileSystemType(FS_FAT16);
  // The data area starts at sector 600 with 4 sectors to a cluster. The usual formula would put
  // cluster 0 at 600 + (0 - 2) * 4 = 592, a believable but wrong sector.
  root->SetClusterGeometry(600, 4);
  CFATFileProperties rootProps, fileProps;
  rootProps.SetName("1 FAT16");
  rootProps.SetAttributes(kFileAttributeDirectory);
  rootProps.SetParentCluster(kFATNoCluster);
  fileProps.SetName("a.txt");
  // Cluster 0 as parent means the root directory, and nothing in this tree says where that lies.
  fileProps.SetParentCluster(0);
  root->SetProperties(&rootProps);
  std::unique_ptr<CFileNode> file(NewFileNode());
  file->SetProperties(&fileProps);
  root->AddChild(file.get());
  Rows rows = ui::FilePropertyRows(file.get());
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[2], R("Parent Sector", "-"));
  // Runs (0, 5) and (10, 3) are clusters 2 and 12.
  CFATDataRunList runs;
  runs.AppendRun(0, 5);
  runs.AppendRun(10, 3);
  EXPECT_EQ(ui::FormatRunLayout(&runs, 2), QStringLiteral("2: 5 - 12: 3."));
  // Without a run list only the closing period is left, not an empty string.
  EXPECT_EQ(ui::FormatRunLayout(nullptr, 0), QStringLiteral("."));
  // The file node belongs to its own unique_ptr, so it is taken out of the tree before either node
  // is destroyed.
  root->RemoveChild(file.get());
}

TEST(PropertiesDialog, NtfsRowsShowRecordSectorResidentDataAndRuns) {
  std::string why;
  // big.bin is written, then other.bin, then big.bin again, because the check on its layout below
  // needs more than one run. small.txt has only 200 bytes, few enough to stay inside its file
  // record.
  auto image = ntfstest::NtfsImage::Make(16, 4096,
                                         "mkdir /Docs\nwrite /Docs/small.txt 200 1\nwrite /Docs/big.bin 20000 2\n"
                                         "write /Docs/other.bin 8192 3\nwrite /Docs/big.bin 20000 4\n",
                                         &why);
  ASSERT_NE(image, nullptr) << why;
  testsupport::MemoryDevice device(image->Bytes());
  CNTFSDirectoryTreeBuilder builder(0);
  TreePtr volume = Owned(builder.Run(0, &device, nullptr));
  ASSERT_NE(volume, nullptr);
  CFileNode* docs = Child(volume.get(), "Docs");
  ASSERT_NE(docs, nullptr);
  // The byte offset of the record becomes a 512-byte sector: offset 16384 would be sector 32. A
  // name that is not found gives 0 instead of a huge number from the cast of a negative value.
  const uint64_t recordSector = [&] {
    const int64_t n = image->FindRecordByName(u"small.txt");
    return n < 0 ? 0 : image->RecordOffset(static_cast<uint64_t>(n)) / 512;
  }();

  Rows rows = ui::FilePropertyRows(Child(docs, "small.txt"));
  // Eleven rows against ten for big.bin: resident data adds two rows behind "Resident", while data
  // in clusters adds only "Lay out".
  ASSERT_EQ(rows.size(), 11u) << Print(rows);
  EXPECT_EQ(rows[0], R("Name", "small.txt"));
  EXPECT_EQ(rows[1], R("Record sector", std::to_string(recordSector).c_str()));
  EXPECT_EQ(rows[8], R("Resident", "Yes"));
  EXPECT_EQ(rows[9], R("Size", "200"));
  // toInt gives 0 for text that is not a number, so this also proves that the row holds one.
  EXPECT_GT(rows[10].value.toInt(), 0);

  rows = ui::FilePropertyRows(Child(docs, "big.bin"));
  ASSERT_EQ(rows.size(), 10u) << Print(rows);
  EXPECT_EQ(rows[8], R("Resident", "No"));
  EXPECT_EQ(rows[9].name, QStringLiteral("Lay out"));
  EXPECT_TRUE(rows[9].value.endsWith('.'));
  // The separator stands only between two runs, so finding it proves that the file is fragmented
  // and that more than its first run is shown.
  EXPECT_TRUE(rows[9].value.contains(QStringLiteral(" - "))) << rows[9].value.toStdString();

  rows = ui::FilePropertyRows(docs);
  // A folder stops at eight rows: the "Resident" row and what follows it belong to files.
  EXPECT_EQ(rows.size(), 8u) << Print(rows);
  rows = ui::FilePropertyRows(volume.get());
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, QStringLiteral("Sector Per Cluster"));
  // Clusters of 4096 bytes are 8 sectors of 512.
  EXPECT_EQ(rows[0].value, QStringLiteral("8"));
  EXPECT_EQ(rows[1].name, QStringLiteral("Start Sector"));

  ForEachLanguage([&] {
    ui::CPropertiesDlg dialog(Child(docs, "big.bin"));
    dialog.show();
    testsupport::SaveScreenshot(&dialog, "properties_ntfs_file");
  });
}

TEST(PropertiesDialog, RawAndExt2AndUnknownNodes) {
  std::unique_ptr<CFileSystemNode> raw(NewFileSystemNode());
  raw->SetFileSystemType(FS_RAW);
  // The data area of a raw tree starts at sector 0 with one sector to a cluster, which is where
  // the DataAreaSector value of 0 comes from.
  raw->SetClusterGeometry(0, 1);
  testsupport::SimpleFileProperties rawRootProps = testsupport::SimpleFileProperties::Folder("Raw Files");
  raw->SetProperties(&rawRootProps);
  CRAWFileProperties carved, empty;
  CRawFileInfo info;
  info.SetStartPosition(1000);
  // The size is in bytes and the start in sectors: 3000 bytes need 6 sectors of 512, the last one
  // partly used, so the layout reads "1000: 6."
  info.SetFileSize(3000);
  carved.SetFromRawFileInfo(&info);
  carved.SetName("00001.jpg");
  // The same info is used again with size 0. The 6 sectors expected for the first file hold only
  // if carved kept its own values.
  info.SetFileSize(0);
  empty.SetFromRawFileInfo(&info);
  empty.SetName("00002.jpg");
  testsupport::SimpleFileProperties jpgFolder = testsupport::SimpleFileProperties::Folder("JPG");
  std::unique_ptr<CFileNode> folder(NewFileNode()), a(NewFileNode()), b(NewFileNode());
  folder->SetProperties(&jpgFolder);
  a->SetProperties(&carved);
  b->SetProperties(&empty);
  raw->AddChild(folder.get());
  folder->AddChild(a.get());
  folder->AddChild(b.get());
  EXPECT_EQ(ui::FilePropertyRows(a.get()),
            (Rows{R("Name", "00001.jpg"), R("DataAreaSector", "0"), R("Lay out", "1000: 6.")}));
  // A file of size 0 has no sectors to list, so the "Lay out" row is left out instead of showing a
  // run of length 0.
  EXPECT_EQ(ui::FilePropertyRows(b.get()), (Rows{R("Name", "00002.jpg"), R("DataAreaSector", "0")}));
  EXPECT_TRUE(ui::FilePropertyRows(folder.get()).empty());

  // Ext2 shows no rows of its own; its root only the two geometry rows.
  std::unique_ptr<CFileSystemNode> ext2(NewFileSystemNode());
  ext2->SetFileSystemType(FS_EXT2);
  ext2->SetClusterGeometry(2048, 8);
  testsupport::SimpleFileProperties ext2Root = testsupport::SimpleFileProperties::Folder("1 Ext2");
  testsupport::SimpleFileProperties ext2File("notes.txt", 10);
  ext2->SetProperties(&ext2Root);
  std::unique_ptr<CFileNode> file(NewFileNode());
  file->SetProperties(&ext2File);
  ext2->AddChild(file.get());
  EXPECT_TRUE(ui::FilePropertyRows(file.get()).empty());
  // The geometry rows come from the node and not from its properties, so they appear even though
  // this root holds properties of a plain test type.
  EXPECT_EQ(ui::FilePropertyRows(ext2.get()), (Rows{R("Sector Per Cluster", "8"), R("Start Sector", "2048")}));

  // No node, a node without properties, and a file whose properties are not its file
  // system's own: an empty list, nothing read through the wrong type.
  EXPECT_TRUE(ui::FilePropertyRows(nullptr).empty());
  std::unique_ptr<CFileNode> bare(NewFileNode());
  EXPECT_TRUE(ui::FilePropertyRows(bare.get()).empty());
  // The root now says FAT16 while the file still holds SimpleFileProperties, so the type of the
  // root alone must not decide how the properties are read.
  ext2->SetFileSystemType(FS_FAT16);
  EXPECT_TRUE(ui::FilePropertyRows(file.get()).empty());

  // Each node is owned by its own unique_ptr, so all links are undone before the owners free the
  // nodes in their own order.
  ext2->RemoveChild(file.get());
  folder->RemoveChild(a.get());
  folder->RemoveChild(b.get());
  raw->RemoveChild(folder.get());
  // A null node still gives a usable dialog, with an empty list.
  ui::CPropertiesDlg none(nullptr);
  EXPECT_EQ(none.List()->topLevelItemCount(), 0);
}

TEST(PropertiesDialog, EachKindDescribesItselfOnlyUnderItsOwnFileSystem) {
  // The same file's properties under roots of every type: a kind shows its rows under its
  // own file system only (the deleted-files view hangs borrowed properties under a root
  // of no type), Ext2 never shows rows of its own.
  CFATFileProperties fat;
  fat.SetName("fat.txt");
  fat.SetParentCluster(5);
  CNTFSFileProperties ntfs;
  ntfs.SetName("ntfs.txt");
  CRAWFileProperties raw;
  raw.SetName("00001.jpg");
  CExt2FileProperties ext2;
  ext2.SetName("ext2.txt");
  struct Kind {
    // Borrowed: the four objects above live on the stack and are hung under new nodes in every
    // round.
    IFileProperties* properties;
    // One type stands for a family: FS_FAT16 for the three FAT types, and FS_EXT2 for FS_EXT3 as
    // well.
    int ownType;
    size_t rows;  // under its own type, below no geometry rows
    const char* name;
  };
  // FAT gives 7 rows here and not the 8 of big.bin, because these properties have no runs and so
  // no "Lay out". NTFS likewise stops before its data rows. Ext2 has no rows, so its name is null
  // and the name check is skipped.
  const Kind kinds[] = {{&fat, FS_FAT16, 7, "fat.txt"},
                        {&ntfs, FS_NTFS, 8, "ntfs.txt"},
                        {&raw, FS_RAW, 2, "00001.jpg"},
                        {&ext2, FS_EXT2, 0, nullptr}};
  for (const Kind& kind : kinds) {
    for (int type : {FS_FAT12, FS_FAT16, FS_FAT32, FS_NTFS, FS_EXT2, FS_EXT3, FS_RAW, FS_NONE}) {
      std::unique_ptr<CFileSystemNode> root(NewFileSystemNode());
      root->SetFileSystemType(type);
      root->SetClusterGeometry(100, 4);
      std::unique_ptr<CFileNode> file(NewFileNode());
      file->SetProperties(kind.properties);
      root->AddChild(file.get());
      // The comparison takes in FAT12, FAT16 and FAT32 by their numbers, so it needs all the other
      // types in the list, FS_NONE included, to be numbered above FS_FAT32.
      const bool own = type == kind.ownType || (kind.ownType == FS_FAT16 && type <= FS_FAT32) ||
                       (kind.ownType == FS_EXT2 && type == FS_EXT3);
      const Rows rows = ui::FilePropertyRows(file.get());
      // Names the pair being tried in every failure below; without it a wrong count would not tell
      // which of the 32 combinations it came from.
      SCOPED_TRACE(std::string(kind.properties->GetName()) + " under type " + std::to_string(type));
      EXPECT_EQ(rows.size(), own ? kind.rows : 0u) << Print(rows);
      if (own && kind.name != nullptr) {
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], R("Name", kind.name));
      }
      // The root itself shows its geometry above whatever its properties show.
      root->SetProperties(kind.properties);
      const Rows rootRows = ui::FilePropertyRows(root.get());
      ASSERT_GE(rootRows.size(), 2u);
      EXPECT_EQ(rootRows[0], R("Sector Per Cluster", "4"));
      EXPECT_EQ(rootRows[1], R("Start Sector", "100"));
      // The two geometry rows are added to what the file showed: 2 + 7 = 9 for FAT properties
      // under FAT16, and 2 + 0 = 2 for the same ones under NTFS.
      EXPECT_EQ(rootRows.size(), 2 + rows.size()) << Print(rootRows);
      // Undone in every round, since both nodes are freed at the end of it and the next round
      // starts with new ones.
      root->RemoveChild(file.get());
    }
  }
}

// A whole-device scan with one controller, its candidates owned by the caller.
std::list<std::unique_ptr<CSearchedPartitionInfo>> Scan(IStorageDevice& device, IFileSystemSearchController& c) {
  CIntelligentSearchController search;
  search.SetDevice(&device);
  // The controller stays the caller's; the search only uses it, and the results are fetched from
  // it once the run is over.
  search.AddSearchController(&c);
  search.RunSearch();
  std::list<CSearchedPartitionInfo*> found;
  c.GetResults(found);
  std::list<std::unique_ptr<CSearchedPartitionInfo>> out;
  // The controller hands out plain pointers. Each is wrapped here, so the candidates are freed
  // with the returned list, and a pointer taken from it is good only as long as that list lives.
  for (CSearchedPartitionInfo* p : found) out.emplace_back(p);
  return out;
}

TEST(PropertiesDialog, FoundPartitionsShowTheirEvidence) {
  // A FAT16 volume 64 sectors into a disk, found by the scan.
  fattest::FatImage img;
  ASSERT_TRUE(img.Make(16, 8192, "-s 2") && img.MakeDir("::/Docs") && img.AddFile("::/Docs/a.bin", 5000));
  // 64 empty sectors stand before the volume, so a row that ignored the start would show 0 instead
  // of 64.
  std::vector<uint8_t> disk(64 * 512, 0);
  const std::vector<uint8_t> volume = img.Bytes();
  disk.insert(disk.end(), volume.begin(), volume.end());
  testsupport::MemoryDevice fatDisk(disk);
  CFATSearchController fatScan;
  auto fatFound = Scan(fatDisk, fatScan);
  CSearchedPartitionInfo* fat = nullptr;
  // The scan may return other candidates as well, so the volume is picked by its start sector. fat
  // only borrows from fatFound, which lives until the dialogs at the end are done.
  for (auto& c : fatFound)
    if (c->i64PartitionStartSector == 64) fat = c.get();
  ASSERT_NE(fat, nullptr);
  Rows rows = ui::PartitionPropertyRows(fat, nullptr);
  ASSERT_EQ(rows.size(), 16u) << Print(rows);
  EXPECT_EQ(rows[0], R("Rank", "100%"));
  EXPECT_EQ(rows[1], R("File System", "FAT16"));
  // Evidence that was not found shows a dash, not "No".
  EXPECT_EQ(rows[2], R("From FAT32 DBR", "-"));
  EXPECT_EQ(rows[4], R("From FAT16 DBR", "Yes"));
  EXPECT_EQ(rows[8], R("Partition Start Sector", "64"));
  // The expected value is read from the boot sector of the image itself, so the test does not
  // depend on how many reserved sectors mkfs.fat chose.
  EXPECT_EQ(rows[9], R("Reversed Sector", std::to_string(U16(volume, 0x0E)).c_str()));
  EXPECT_EQ(rows[10], R("Found FAT1", "Yes"));
  EXPECT_EQ(rows[12], R("Sectors Per FAT", std::to_string(U16(volume, 0x16)).c_str()));
  EXPECT_EQ(rows[14], R("Sectors Per Cluster", "2"));
  // The volume was made with 8192 KiB, which is 16384 sectors of 512 bytes; the 64 sectors before
  // it are not counted.
  EXPECT_EQ(rows[15], R("Partition Sectors Count", "16384"));

  // An NTFS volume found by the scan: its evidence rows.
  std::string why;
  auto ntfsImage = ntfstest::NtfsImage::Make(16, 4096, "mkdir /Docs\nwrite /Docs/a.bin 9000 1\n", &why);
  ASSERT_NE(ntfsImage, nullptr) << why;
  testsupport::MemoryDevice ntfsDisk(ntfsImage->Bytes());
  CNTFSSearchController ntfsScan;
  auto ntfsFound = Scan(ntfsDisk, ntfsScan);
  CSearchedNTFSPartitionInfo* ntfs = nullptr;
  // The kind is checked before the cast, because the list holds pointers to the base class and
  // static_cast would not notice a wrong one.
  for (auto& c : ntfsFound)
    if (c->i64PartitionStartSector == 0 && c->GetKind() == CSearchedPartitionInfo::kKindNTFS)
      ntfs = static_cast<CSearchedNTFSPartitionInfo*>(c.get());
  ASSERT_NE(ntfs, nullptr);
  rows = ui::PartitionPropertyRows(ntfs, nullptr);
  ASSERT_EQ(rows.size(), 26u) << Print(rows);
  EXPECT_EQ(rows[0], R("  From first boot record", (ntfs->GetEvidenceFlags() & 1) ? "Yes" : "-"));
  // The check above would also pass with the flag unset and a dash shown; this one demands that
  // the first boot record was really found.
  EXPECT_EQ(rows[0].value, QStringLiteral("Yes"));
  EXPECT_EQ(rows[8].name, QStringLiteral("  From files analysis"));
  EXPECT_EQ(rows[9], R("partition sectors count", std::to_string(ntfs->GetSectorCount()).c_str()));
  EXPECT_EQ(rows[11], R("sectors per cluster", "8"));
  EXPECT_EQ(rows[17].name, QStringLiteral("Sectors per $mft file record"));

  // A listed partition shows its start and size; nothing shows nothing.
  const uint64_t range[2] = {2048, 409600};
  // Without a candidate the two numbers are shown as they are: the second is a count of sectors,
  // not the last sector.
  EXPECT_EQ(ui::PartitionPropertyRows(nullptr, range), (Rows{R("Start Sector", "2048"), R("Total Sector", "409600")}));
  EXPECT_TRUE(ui::PartitionPropertyRows(nullptr, nullptr).empty());
  // Another type: the plain rows; the whole count of a volume beyond 32 bits.
  CSearchedPartitionInfo ext2;
  ext2.dwFileSystemType = FS_EXT2;
  // 5 * 2^32 is 21474836480. Its lower 32 bits are all zero, so a count cut to 32 bits would show
  // 0.
  ext2.SetSectorCount(uint64_t{5} << 32);
  ext2.bySectorsPerCluster = 8;
  ext2.i64DataAreaStartSector = 63;
  EXPECT_EQ(ui::PartitionPropertyRows(&ext2, nullptr),
            (Rows{R("partition sectors count", "21474836480"), R("data area start sector", "63"),
                  R("sectors per cluster", "8")}));

  ForEachLanguage([&] {
    ui::CScanPartitionPropertiesDlg fatDialog(fat, nullptr);
    EXPECT_EQ(fatDialog.windowTitle(), ui::LoadString(ui::kTemplateText + 319));
    fatDialog.show();
    testsupport::SaveScreenshot(&fatDialog, "scan_partition_properties_fat");
    ui::CScanPartitionPropertiesDlg ntfsDialog(ntfs, nullptr);
    ntfsDialog.show();
    testsupport::SaveScreenshot(&ntfsDialog, "scan_partition_properties_ntfs");
    // No candidate here, so the list is filled from the range alone, with its two rows.
    ui::CScanPartitionPropertiesDlg rangeDialog(nullptr, range);
    EXPECT_EQ(rangeDialog.List()->topLevelItemCount(), 2);
  });
}

// A FAT volume of 4,096-byte sectors, found by the scan, shows the rows of any FAT volume, its
// layout counted in the 512-byte sectors it is read in, in both languages.
TEST(PropertiesDialog, FoundFatVolumeOfLargeSectorsShowsItsLayoutIn512ByteSectors) {
  fattest::FatImage img;
  // One sector of 4096 bytes to a cluster, so each count in the boot sector is an eighth of what
  // the rows must show.
  ASSERT_TRUE(img.Make(12, 4096, "-s 1 -S 4096") && img.AddFile("::/a.bin", 5000));
  const std::vector<uint8_t> volume = img.Bytes();
  testsupport::MemoryDevice disk(volume);
  CFATSearchController scan;
  auto found = Scan(disk, scan);
  // Exactly one candidate: the larger sectors must not make the scan report the same volume a
  // second time.
  ASSERT_EQ(found.size(), 1u);
  CSearchedPartitionInfo* fat = found.front().get();
  const Rows rows = ui::PartitionPropertyRows(fat, nullptr);
  ASSERT_EQ(rows.size(), 16u) << Print(rows);
  EXPECT_EQ(rows[1], R("File System", "FAT12"));
  EXPECT_EQ(rows[5], R("From FAT12 DBR", "Yes"));
  // The boot sector counts in its own 4096-byte sectors, so the value is multiplied by 8; a single
  // reserved sector would be shown as 8.
  EXPECT_EQ(rows[9], R("Reversed Sector", std::to_string(U16(volume, 0x0E) * 8).c_str()));
  EXPECT_EQ(rows[10], R("Found FAT1", "Yes"));
  EXPECT_EQ(rows[12], R("Sectors Per FAT", std::to_string(U16(volume, 0x16) * 8).c_str()));
  // One sector of 4096 bytes is 8 sectors of 512, although the volume was made with one sector to
  // a cluster.
  EXPECT_EQ(rows[14], R("Sectors Per Cluster", "8"));
  // 4096 KiB are 8192 sectors of 512 bytes, where the volume itself counts 1024 of its own.
  EXPECT_EQ(rows[15], R("Partition Sectors Count", "8192"));
  ForEachLanguage([&] {
    // The number of rows must not depend on the language, since the other checks find their rows
    // by index.
    EXPECT_EQ(ui::PartitionPropertyRows(fat, nullptr).size(), 16u);
    ui::CScanPartitionPropertiesDlg dialog(fat, nullptr);
    dialog.show();
    testsupport::SaveScreenshot(&dialog, "scan_partition_properties_fat_sector_size");
  });
}

}  // namespace
