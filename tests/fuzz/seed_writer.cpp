// Writes the seeds of the stored-format targets with the project's own writers: state
// files of both stream kinds, every loader's stored record (behind the byte that picks
// the loader), saved recoveries holding every section of a scanned volume, state
// packages, small disk images of each codec, and saved trees for the recovery writer. The
// volume seeds made by make_seeds.sh are read here for the properties the tree builders
// make of them.
//
//   seed_writer SEEDS_FOLDER
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "devices/storage_device.h"
#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_properties.h"
#include "ext2/ext2_search_controller.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/data_runs.h"
#include "filetree/packed_data_runs.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_record_infos.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_search_controller.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/image_file.h"
#include "output/device_selection_sections.h"
#include "output/file_tree_section.h"
#include "output/image_writer.h"
#include "output/rs_package.h"
#include "output/rs_stream.h"
#include "output/scan_result_sections.h"
#include "partitions/partition_probes.h"
#include "platform/endian.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"
#include "filetree/tree_deleter.h"

namespace fs = std::filesystem;

namespace {

// Loader, StateStreams and Packages file their data under this key. In a loader seed it serves
// only to get the body back from the memory writer, so the key itself is not put before the body.
constexpr GUID kSection = {0x5eed0001, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// A file that can't be opened gives an empty vector, not an error, so a caller that depends on the
// contents has to notice it itself, as RestoreStates does for the raw samples.
std::vector<uint8_t> Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Missing parent folders are made on the way, so a new target needs no setup. An existing seed of
// the same name is replaced, which lets the writer run again over the same folder.
void Put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// One loader seed: the loader's byte, then what `save` wrote into a section.
void Loader(const fs::path& seeds, const std::string& name, int which, const std::function<void(IRSData*)>& save) {
  // The record goes through an in-memory section because the loaders' SaveToStream methods write
  // to an IRSData. No scratch file is needed, unlike for the stream, image and package seeds.
  auto w = testsupport::MemoryRSData::Writer();
  w.BeginSection(kSection);
  save(&w);
  w.EndSection();
  // The selector is one byte and has to come first. `which` is cut to 8 bits, so a loader number
  // must stay below 256.
  std::vector<uint8_t> bytes{static_cast<uint8_t>(which)};
  const auto& body = w.Bytes(kSection);
  bytes.insert(bytes.end(), body.begin(), body.end());
  Put(seeds / "state_loaders" / name, bytes);
}

// Walks depth first, a parent before its children, and does not pass `node` itself to `f`. The
// next sibling is read after `f` and the recursion return, so `f` must neither delete nor unlink
// the node it is given.
void ForEachNode(CFileNode* node, const std::function<void(CFileNode*)>& f) {
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    f(c);
    ForEachNode(c, f);
  }
}

void StateStreams(const fs::path& seeds, const fs::path& scratch) {
  std::vector<uint8_t> big(9000);
  // The pattern starts 0, 1, 2, 4, 5 and repeats after 1,280 bytes, where i * 7 / 5 reaches 1,792,
  // a multiple of 256. The 9,000 bytes thus hold about seven repeats, which gives the compressing
  // stream something to shorten.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 / 5);
  const GUID second = {0x5eed0002, 3, 4, {9, 9, 9, 9, 9, 9, 9, 9}};
  // Numbers the seeds in loop order: state0 comes from CRSDataEx, state1 from CRSData. Turning the
  // loop's order round would swap what the two names hold.
  int n = 0;
  for (bool compressed : {true, false}) {
    const fs::path path = scratch / "state.rs";
    std::unique_ptr<CRSData> w(compressed ? new CRSDataEx(CRSData::kWriter) : new CRSData(CRSData::kWriter));
    // A failed setup step aborts here and in the functions below, so that a broken writer stops
    // the run instead of leaving a damaged seed that looks valid.
    if (!w->Open(path.c_str(), TRUE)) std::abort();
    w->SetStateKind(2);
    w->SetDescription("Disk 1 / NTFS");
    w->BeginSection(kSection);
    w->Write(big.data(), static_cast<unsigned>(big.size()));
    w->EndSection();
    // A second section under another key makes a reader step from one section to the next, from a
    // large body to one of four bytes.
    w->BeginSection(second);
    w->Write("tail", 4);
    w->EndSection();
    // The stream is closed before Slurp reads the path, so that the seed is taken from the
    // finished file.
    w->Close();
    Put(seeds / "rs_stream" / ("state" + std::to_string(n++)), Slurp(path));
  }
}

void Images(const fs::path& seeds, const fs::path& scratch) {
  // A block of text that compresses, and a short last block of zeros.
  testsupport::MemoryDevice source(260);
  // Fills sectors 0 to 255, 131,072 bytes, and leaves the last four of the 260 alone. The phrase
  // is ten characters long with its space, so i % 10 never picks the string's terminating zero.
  for (size_t i = 0; i < 256 * 512; ++i) source.Bytes()[i] = static_cast<uint8_t>("recovered "[i % 10]);
  struct Codec {
    int kind, level;
  };
  // The kind also names the scratch folder and the seed. Two entries with the same kind would
  // write over each other's files, even at different levels.
  for (const Codec c : {Codec{0, -1}, Codec{1, 9}, Codec{2, 5}, Codec{3, 5}}) {
    const fs::path dir = scratch / ("image" + std::to_string(c.kind));
    fs::create_directories(dir);
    const std::string dest = (dir / "image.kdi").string();
    CCompressController writer;
    writer.SetSource(&source, "Disk 1 - seed", 0, 260, 16);
    writer.SetCompression(c.kind, c.level, 1 << 20);
    writer.SetDestination(dest.c_str(), static_cast<int>(dest.size()));
    if (!writer.Run(nullptr)) std::abort();
    std::vector<uint8_t> seed;
    // The image's main file and its part list are each preceded by their length in four
    // little-endian bytes. With lengths of 100 and 40, the list's length field stands at byte 104,
    // its contents at 108, and the part's data begins at 148.
    for (const std::string& file : {dest, MakePartListName(dest)}) {
      const auto bytes = Slurp(file);
      uint8_t length[4];
      platform::StoreLE<uint32_t>(length, static_cast<uint32_t>(bytes.size()));
      seed.insert(seed.end(), length, length + 4);
      seed.insert(seed.end(), bytes.begin(), bytes.end());
    }
    // The part goes last and has no length in front: it is whatever remains after the two counted
    // files. Anything appended behind it would be taken as part data.
    const auto part = Slurp(MakePartFileName(dest, 0));
    seed.insert(seed.end(), part.begin(), part.end());
    Put(seeds / "image_reader" / ("codec" + std::to_string(c.kind)), seed);
  }
}


// What a saved recovery holds of one scanned volume, for the restore target.
struct SavedScan {
  // The destructor does not free the tree. Whoever sets it must call DeleteFileTree, after
  // WriteRestoreSeeds has saved it.
  CFileSystemNode* tree = nullptr;
  std::list<FoundPartitionInfo*> lost;
  std::list<CSearchedPartitionInfo*> found;
  std::list<IFileSystemSearchController*> controllers;
  CRawFileInfoList carved;
  // The controllers were given a pointer to `carved` as their result sink. They are deleted in
  // this body, while `carved` still exists, because members are destroyed after the body has run.
  ~SavedScan() {
    for (auto* p : lost) delete p;
    // Found partitions go through their own delete function, while the probe's entries and the
    // controllers take a plain delete. An object must therefore go into the list that matches how
    // it was made.
    for (auto* p : found) DeleteSearchedPartitionInfo(p);
    for (auto* c : controllers) delete c;
  }
};

// The controller run over the whole device, as a scan runs it, and kept with what it found.
void Scan(SavedScan& saved, IFileSystemSearchController* controller, IStorageDevice* device) {
  // The sink, the device and the read size are all set before BeginSearch, and results are
  // collected after EndSearch. Keep this order when adding a setting.
  controller->SetResultSink(&saved.carved);
  controller->SetDevice(device);
  controller->SetSectorsPerRead(64);
  controller->BeginSearch();
  CSearchStatistics statistics;
  // The last read is shortened to what the device has left: 200 sectors are read as 64, 64, 64 and
  // 8. An empty device gives no read at all, but the search is still begun and ended.
  for (uint64_t first = 0; first < device->GetSectorCount(); first += 64)
    controller->AnalyzeSectors(first, std::min<uint64_t>(64, device->GetSectorCount() - first), &statistics);
  controller->EndSearch();
  controller->GetResults(saved.found);
  // From here `saved` owns the controller, so callers pass one made with new and must not delete
  // it. It is kept because its state is a section of its own in the restore seeds.
  saved.controllers.push_back(controller);
}

// The lost-partition probe over sector 0, as the partition search finds a volume.
void Probe(SavedScan& saved, IPartitionFileSystemSearchController& probe, testsupport::MemoryDevice& device) {
  probe.SetDevice(&device);
  auto found = std::make_unique<FoundPartitionInfo>();
  // The entry is released to `saved.lost` only on a match. Otherwise the unique_ptr frees it and
  // the list stays as it was, possibly empty, which WriteRestoreSeeds allows for.
  if (probe.CheckSector(device.Bytes().data(), 0, found.get())) saved.lost.push_back(found.release());
}

// Every section of `saved` in one state file, by the program's block stream (the
// selector byte 0) and by the plain one (1).
void WriteRestoreSeeds(const fs::path& seeds, const fs::path& scratch, const std::string& name, SavedScan& saved,
                       DiskDeviceEntry& disk) {
  // The same results are saved once per stream kind. Both passes use one scratch path, so the file
  // has to be read back before the next pass opens it again.
  for (bool blocks : {true, false}) {
    const fs::path path = scratch / "sections.rdf";
    std::unique_ptr<CRSData> w(blocks ? new CRSDataEx(CRSData::kWriter) : new CRSData(CRSData::kWriter));
    if (!w->Open(path.c_str(), TRUE) || !w->SetStateKind(2) || !w->SetDescription(name.c_str())) std::abort();
    SaveDiskSelectionSection(&disk, w.get());
    // A Complete Recovery's source: a lettered volume in one stream, an image row in the
    // other, so that both kinds of the section are seeded.
    if (blocks) {
      VolumeDeviceInfo volume;
      volume.driveLetter = 'D';
      volume.fileSystemType = FS_NTFS;
      std::snprintf(volume.description, sizeof volume.description, "Local Disk (D:)");
      SaveVolumeSelectionSection(volume, w.get());
    } else {
      ImageDeviceEntry image;
      image.sectorCount = 260;
      std::snprintf(image.name, sizeof image.name, "Disk 1 - seed");
      std::snprintf(image.path, sizeof image.path, "/nonexistent/seed.kdi");
      SaveVolumeSelectionSection(image, w.get());
    }
    // The second argument is the first entry of the list, or null for an empty one, since calling
    // front() on an empty list is undefined.
    SaveLostPartitionListSection(saved.lost, saved.lost.empty() ? nullptr : saved.lost.front(), w.get());
    SaveSearchedPartitionsSection(saved.found, w.get());
    SaveSearchControllersSection(saved.controllers, w.get());
    SaveRawFileInfoListSection(&saved.carved, w.get());
    // A scan without a tree is saved without this section. Where there is a tree, failing to save
    // it aborts, as the saved-tree target gets these same bytes.
    if (saved.tree && !SaveFileTreeSection(saved.tree, w.get(), nullptr)) std::abort();
    w->Close();
    std::vector<uint8_t> seed{static_cast<uint8_t>(blocks ? 0 : 1)};
    const auto bytes = Slurp(path);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    Put(seeds / "state_sections" / (name + (blocks ? "_blocks" : "_plain")), seed);
    // Both targets take the selector byte and the state file in the same layout, so one seed
    // serves the restore of all sections and the recovery from the saved tree.
    Put(seeds / "saved_tree_recovery" / (name + (blocks ? "_blocks" : "_plain")), seed);
  }
}

// A saved Ext2 tree whose one file has blocks read from escaped journal copies, listed out
// of order as a state may list them, on both sides of the writer's 64 KiB pieces.
void EscapedTreeSeeds(const fs::path& seeds, const fs::path& scratch) {
  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemType(FS_EXT2);
  // Two sectors to a block, so 1,024 bytes. The sizes and block numbers below are chosen for this:
  // 64 blocks fill one 64 KiB piece.
  root->SetClusterGeometry(0, 2);
  root->SetName("EXT3");
  std::unique_ptr<CExt2FileProperties> folder(CreateExt2FileProperties());
  folder->SetAttributes(kFileAttributeDirectory);
  root->SetProperties(folder.get());
  std::unique_ptr<CExt2FileProperties> p(CreateExt2FileProperties());
  p->SetName("journalled.bin");
  // The file is 100 bytes short of 200 full blocks, so its last block is partly used. The three
  // runs below add up to the same 200 blocks: 120 + 30 + 50.
  p->SetSize(200 * 1024 - 100);
  auto* runs = new CExt2DataRunList;
  runs->AddRun(DataRun{40, 120});
  runs->AddRun(DataRun{0, 30});
  runs->AddRun(DataRun{400, 50});
  p->SetDataRunList(runs);
  // Blocks 63 and 64, and 127 and 128, lie on the two sides of a piece boundary. 0 and 199 are the
  // first and last blocks, and 150 is where the third run begins, after 120 + 30.
  p->SetJournalEscapes({150, 0, 64, 63, 127, 128, 199});
  CFileNode* file = NewFileNode();
  file->SetProperties(p.get());
  root->AddChild(file);
  for (bool blocks : {true, false}) {
    const fs::path path = scratch / "tree.rdf";
    std::unique_ptr<CRSData> w(blocks ? new CRSDataEx(CRSData::kWriter) : new CRSData(CRSData::kWriter));
    if (!w->Open(path.c_str(), TRUE) || !w->SetStateKind(1) || !SaveFileTreeSection(root, w.get(), nullptr))
      std::abort();
    w->Close();
    // The same leading byte as in WriteRestoreSeeds, since these seeds go to the same saved-tree
    // target: 0 for the block stream, 1 for the plain one.
    std::vector<uint8_t> seed{static_cast<uint8_t>(blocks ? 0 : 1)};
    const auto bytes = Slurp(path);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    Put(seeds / "saved_tree_recovery" / (std::string("ext2_escapes") + (blocks ? "_blocks" : "_plain")), seed);
  }
  // This tree was put together by hand, so its two nodes are deleted one by one, the child first.
  // Their properties belong to the unique_ptrs above and live until the function returns, after
  // both nodes are gone.
  DeleteFileNode(file);
  DeleteFileSystemNode(root);
}

void RestoreStates(const fs::path& seeds, const fs::path& scratch) {
  DiskDeviceEntry disk;  // a disk whose identity is all zeros: no hardware to describe
  DiskDeviceEntry image;
  image.kind = DiskDeviceEntry::kImage;
  image.sectorCount = 260;
  std::snprintf(image.imageName, sizeof image.imageName, "Disk 1 - seed");
  std::snprintf(image.imagePath, sizeof image.imagePath, "image.kdi");
  {
    // In each of these blocks the device is declared before `saved`. Locals are destroyed in
    // reverse order, so the controllers, which were given the device, are deleted while it still
    // exists.
    testsupport::MemoryDevice device(Slurp(seeds / "ntfs_tree" / "volume"));
    SavedScan saved;
    CNTFSDBR dbr;
    if (!dbr.SetDBR(device.Bytes().data())) std::abort();
    CSearchedPartitionInfo job;
    // One sector less than the device: NTFS keeps a backup of the boot sector just behind the
    // sectors that the volume counts as its own.
    job.SetSectorCount(device.GetSectorCount() - 1);
    job.bySectorsPerCluster = dbr.GetSectorsPerCluster();
    saved.tree = CNTFSDirectoryTreeBuilder(0).Build(job, &device, nullptr);
    if (saved.tree == nullptr) std::abort();
    CPartitionNTFSSearchController probe;
    Probe(saved, probe, device);
    Scan(saved, new CNTFSSearchController(), &device);
    WriteRestoreSeeds(seeds, scratch, "ntfs", saved, disk);
    // The tree is freed only after both streams have been written from it, and by hand, because
    // SavedScan leaves it alone.
    DeleteFileTree(saved.tree);
  }
  {
    testsupport::MemoryDevice device(Slurp(seeds / "fat_tree" / "fat12"));
    SavedScan saved;
    CFATSearchedPartitionInfo job;
    job.AddFlags(kFATFlagBootFAT12 | kFATFlagFAT1Seen | kFATFlagUseFAT1);
    // QuickBuild returns a plain CFileNode pointer, while SavedScan needs the file-system node
    // that the root is. The cast leaves null as null, so the check below still works.
    saved.tree = static_cast<CFileSystemNode*>(CFATDirectoryTreeBuilder().QuickBuild(nullptr, &job, &device, 1));
    if (saved.tree == nullptr) std::abort();
    CPartitionFATSearchController probe;
    Probe(saved, probe, device);
    Scan(saved, new CFATSearchController(), &device);
    WriteRestoreSeeds(seeds, scratch, "fat", saved, image);
    DeleteFileTree(saved.tree);
  }
  {
    testsupport::MemoryDevice device(Slurp(seeds / "ext2_volume" / "volume"));
    SavedScan saved;
    saved.tree = CExt2DirectoryTreeBuilder(0).Build(&device, nullptr, 2, 0);
    if (saved.tree == nullptr) std::abort();
    CPartitionEXT2SearchController probe;
    Probe(saved, probe, device);
    Scan(saved, new CEXT2SearchController(), &device);
    WriteRestoreSeeds(seeds, scratch, "ext2", saved, disk);
    DeleteFileTree(saved.tree);
  }
  {
    // Files carved from three committed samples, and the tree made of them.
    auto& ids = GetAdvanceSettings()->vecRawTypeIds;
    // This is the program's shared settings object. The list is replaced and not put back, so
    // whatever runs later in this process sees the ids 1 to 68 as well.
    ids.clear();
    for (int id = 1; id <= 68; ++id) ids.push_back(id);
    testsupport::MemoryDevice device(200);
    uint64_t sector = 4;
    for (const char* name : {"bmp_info40.bmp", "au_mulaw.au", "gif_plain.gif"}) {
      // The samples are found relative to the seeds folder: two levels up, then data/raw. With
      // tests/fuzz/seeds as the argument that is tests/data/raw; a seeds folder elsewhere ends in
      // the abort below.
      const auto sample = Slurp(seeds / ".." / ".." / "data" / "raw" / name);
      // An empty sample means the file was not found. The second test keeps the copy inside the
      // device's 200 sectors, 102,400 bytes, so adding larger samples means enlarging the device.
      if (sample.empty() || (sector * 512 + sample.size()) > device.Bytes().size()) std::abort();
      std::copy(sample.begin(), sample.end(), device.Bytes().begin() + static_cast<long>(sector * 512));
      // Rounds the sample up to whole sectors and leaves a gap of four, so that each file starts
      // on a sector boundary. A 1,000-byte sample at sector 4 takes two sectors, and the next
      // starts at 10.
      sector += (sample.size() + 511) / 512 + 4;
    }
    SavedScan saved;
    Scan(saved, new CRAWSearchController(), &device);
    // A scan that carved nothing would still give a valid but useless seed, so it counts as a
    // failure.
    if (saved.carved.GetCount() == 0) std::abort();
    CRAWFileTreeBuilder builder;
    saved.tree = builder.Build(&device, saved.carved.GetIterator(), nullptr, nullptr);
    if (saved.tree == nullptr) std::abort();
    WriteRestoreSeeds(seeds, scratch, "raw", saved, image);
    DeleteFileTree(saved.tree);
  }
}

// Packages made by the packer from a home folder of state files: none, and two.
void Packages(const fs::path& seeds, const fs::path& scratch) {
  const fs::path home = scratch / "home";
  ::setenv("VEMORANT_HOME", home.c_str(), 1);
  for (int files : {0, 2}) {
    // Emptied before each pass, so that the package holds just the state files made in that pass.
    fs::remove_all(home);
    fs::create_directories(home);
    for (int i = 0; i < files; ++i) {
      // Small state files of the stream's own making.
      const fs::path path = home / ("state" + std::to_string(i) + ".rdf");
      CRSDataEx w(CRSData::kWriter);
      // The two files get the state kinds 1 and 2, the same kinds that the tree-only and the full
      // restore seeds use.
      if (!w.Open(path.c_str(), TRUE) || !w.SetStateKind(i + 1)) std::abort();
      w.BeginSection(kSection);
      w.Write("saved recovery", 14);
      w.EndSection();
      w.Close();
    }
    // The package is written beside the home folder, not in it, so that the packer does not come
    // across its own output.
    const fs::path package = scratch / "package.rsf";
    if (!CRecoveryStatePackage(TRUE, nullptr).Pack(package.c_str())) std::abort();
    std::vector<uint8_t> seed{0};
    const auto bytes = Slurp(package);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    Put(seeds / "rs_package" / ("parts" + std::to_string(files)), seed);
  }
  ::unsetenv("VEMORANT_HOME");
}

// The numbers 0 to 11 passed to Loader are the fuzz target's selectors. Changing one here sends
// the record to another loader, so a new loader needs a number of its own on both sides. The
// volume seeds must already exist, or the first block aborts.
void Loaders(const fs::path& seeds) {
  // File properties as the tree builders make them of the committed volume seeds.
  {
    testsupport::MemoryDevice device(Slurp(seeds / "ntfs_tree" / "volume"));
    CNTFSDBR dbr;
    if (!dbr.SetDBR(device.Bytes().data())) std::abort();
    CSearchedPartitionInfo job;
    job.SetSectorCount(device.GetSectorCount() - 1);
    job.bySectorsPerCluster = dbr.GetSectorsPerCluster();
    CNTFSDirectoryTreeBuilder builder(0);
    CFileSystemNode* root = builder.Build(job, &device, nullptr);
    if (root == nullptr) std::abort();
    int n = 0;
    ForEachNode(root, [&](CFileNode* node) {
      // Takes the first four nodes that have properties, in the walk's order. A node without any
      // uses up no number, so the names run on without gaps, and a small volume simply gives fewer
      // seeds.
      if (n < 4 && node->GetProperties())
        Loader(seeds, "ntfs_properties" + std::to_string(n++), 0,
               [&](IRSData* w) { node->GetProperties()->SaveToStream(w); });
    });
    DeleteFileTree(root);
  }
  {
    testsupport::MemoryDevice device(Slurp(seeds / "fat_tree" / "fat12"));
    CFATSearchedPartitionInfo job;
    job.AddFlags(kFATFlagBootFAT12 | kFATFlagFAT1Seen | kFATFlagUseFAT1);
    CFATDirectoryTreeBuilder builder;
    CFileNode* root = builder.QuickBuild(nullptr, &job, &device, 1);
    if (root == nullptr) std::abort();
    int n = 0;
    ForEachNode(root, [&](CFileNode* node) {
      if (n < 4 && node->GetProperties())
        Loader(seeds, "fat_properties" + std::to_string(n++), 1,
               [&](IRSData* w) { node->GetProperties()->SaveToStream(w); });
    });
    DeleteFileTree(root);
    // Saved after the build that was given `job`, so the record holds the flags set above and
    // whatever QuickBuild may have stored in it.
    Loader(seeds, "fat_partition", 7, [&](IRSData* w) { job.SaveToStream(w); });
  }
  Loader(seeds, "ext2_properties", 2, [](IRSData* w) {
    std::unique_ptr<CExt2FileProperties> p(CreateExt2FileProperties());
    p->SetName("notes.txt");
    p->SetSize(5000);
    p->SetInodeNumber(12);
    auto* runs = new CExt2DataRunList;
    // The runs cover five blocks, 3 + 2, which at 1,024 bytes each is just enough for the 5,000
    // bytes set above.
    runs->AddRun(DataRun{100, 3});
    runs->AddRun(DataRun{0, 2});
    p->SetDataRunList(runs);
    p->SaveToStream(w);
  });
  Loader(seeds, "fat_runs", 3, [](IRSData* w) {
    CFATDataRunList runs;
    runs.AddRun(DataRun{5, 2});
    runs.AddRun(DataRun{9, 1});
    runs.SaveToStream(w);
  });
  // Shared by the packed_runs, ntfs_runs and mft seeds, so that three loaders start from the same
  // runs in three stored forms. Changing these bytes changes all three seeds.
  const BYTE pairs[] = {0x21, 0x10, 0x00, 0x01, 0x11, 0x05, 0x20, 0x00};
  Loader(seeds, "packed_runs", 4, [&](IRSData* w) {
    CNoneResidentNTFSDataRunList runs;
    runs.DecodeDataRuns(pairs, sizeof pairs);
    PackDataRunList(&runs)->SaveToStream(w);
  });
  Loader(seeds, "ntfs_runs", 5, [&](IRSData* w) {
    NTFSRunList runs;
    LoadNTFSRunsFromMappingPairs(runs, pairs, sizeof pairs);
    SaveNTFSRunList(runs, w);
  });
  Loader(seeds, "partition", 6, [](IRSData* w) {
    CSearchedPartitionInfo info;
    info.SetStartSector(63);
    // More than 65,535, so the count needs more than 16 bits in the stored record. The raw file's
    // size of 70,000 below does too.
    info.SetSectorCount(100000);
    info.SaveToStream(w);
  });
  Loader(seeds, "dir_sector", 8, [](IRSData* w) { DirSectorRecord{4000, 5, 0}.SaveToStream(w); });
  Loader(seeds, "mft", 9, [&](IRSData* w) {
    NTFSMFTFileInfo mft;
    mft.SetRecordSector(32);
    mft.SetSectorsPerCluster(2);
    LoadNTFSRunsFromMappingPairs(mft.GetRuns(), pairs, sizeof pairs);
    mft.SaveToStream(w);
  });
  Loader(seeds, "extent", 10, [](IRSData* w) {
    NTFSFileRecordExtent extent(64);
    extent.TryExtend(66);
    extent.SaveToStream(w);
  });
  Loader(seeds, "raw_file", 11, [](IRSData* w) {
    CRawFileInfo file;
    file.SetStartPosition(2048);
    file.SetFileSize(70000);
    file.SetFileTypeId(3);
    file.SaveToStream(w);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEEDS_FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path seeds = argv[1];
  // The process id keeps two runs at the same time out of each other's scratch files, whose names
  // are fixed.
  const fs::path scratch = fs::temp_directory_path() / ("vemorant-seeds-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  StateStreams(seeds, scratch);
  Images(seeds, scratch);
  // Loaders and RestoreStates read the NTFS, FAT and Ext2 volume seeds from the seeds folder, so
  // make_seeds.sh must have put them there first. The other steps need nothing but the scratch
  // folder.
  Loaders(seeds);
  RestoreStates(seeds, scratch);
  EscapedTreeSeeds(seeds, scratch);
  Packages(seeds, scratch);
  // Reached only when every step succeeded. An abort leaves the scratch folder behind, with the
  // files of the step that failed.
  fs::remove_all(scratch);
  return 0;
}
