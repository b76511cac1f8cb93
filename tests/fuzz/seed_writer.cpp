// Writes the seeds of the stored-format targets with the project's own writers: state
// files of both stream kinds, every loader's stored record (behind the byte that picks
// the loader), and small disk images of each codec. The volume seeds made by
// make_seeds.sh are read here for the properties the tree builders make of them.
//
//   seed_writer SEEDS_FOLDER
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ext2/ext2_file_properties.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_searched_partition.h"
#include "filetree/file_node.h"
#include "filetree/packed_data_runs.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_record_infos.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_tree_builder.h"
#include "output/image_file.h"
#include "output/image_writer.h"
#include "output/rs_stream.h"
#include "platform/endian.h"
#include "raw/raw_file_info.h"
#include "support/memory_device.h"
#include "support/memory_rs_data.h"

namespace fs = std::filesystem;

namespace {

constexpr GUID kSection = {0x5eed0001, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

std::vector<uint8_t> Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// One loader seed: the loader's byte, then what `save` wrote into a section.
void Loader(const fs::path& seeds, const std::string& name, int which, const std::function<void(IRSData*)>& save) {
  auto w = testsupport::MemoryRSData::Writer();
  w.BeginSection(kSection);
  save(&w);
  w.EndSection();
  std::vector<uint8_t> bytes{static_cast<uint8_t>(which)};
  const auto& body = w.Bytes(kSection);
  bytes.insert(bytes.end(), body.begin(), body.end());
  Put(seeds / "state_loaders" / name, bytes);
}

void ForEachNode(CFileNode* node, const std::function<void(CFileNode*)>& f) {
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    f(c);
    ForEachNode(c, f);
  }
}

void StateStreams(const fs::path& seeds, const fs::path& scratch) {
  std::vector<uint8_t> big(9000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 / 5);
  const GUID second = {0x5eed0002, 3, 4, {9, 9, 9, 9, 9, 9, 9, 9}};
  int n = 0;
  for (bool compressed : {true, false}) {
    const fs::path path = scratch / "state.rs";
    std::unique_ptr<CRSData> w(compressed ? new CRSDataEx(CRSData::kWriter) : new CRSData(CRSData::kWriter));
    if (!w->Open(path.c_str(), TRUE)) std::abort();
    w->SetStateKind(2);
    w->SetDescription("Disk 1 / NTFS");
    w->BeginSection(kSection);
    w->Write(big.data(), static_cast<unsigned>(big.size()));
    w->EndSection();
    w->BeginSection(second);
    w->Write("tail", 4);
    w->EndSection();
    w->Close();
    Put(seeds / "rs_stream" / ("state" + std::to_string(n++)), Slurp(path));
  }
}

void Images(const fs::path& seeds, const fs::path& scratch) {
  // A block of text that compresses, and a short last block of zeros.
  testsupport::MemoryDevice source(260);
  for (size_t i = 0; i < 256 * 512; ++i) source.Bytes()[i] = static_cast<uint8_t>("recovered "[i % 10]);
  struct Codec {
    int kind, level;
  };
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
    for (const std::string& file : {dest, MakePartListName(dest)}) {
      const auto bytes = Slurp(file);
      uint8_t length[4];
      platform::StoreLE<uint32_t>(length, static_cast<uint32_t>(bytes.size()));
      seed.insert(seed.end(), length, length + 4);
      seed.insert(seed.end(), bytes.begin(), bytes.end());
    }
    const auto part = Slurp(MakePartFileName(dest, 0));
    seed.insert(seed.end(), part.begin(), part.end());
    Put(seeds / "image_reader" / ("codec" + std::to_string(c.kind)), seed);
  }
}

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
      if (n < 4 && node->GetProperties())
        Loader(seeds, "ntfs_properties" + std::to_string(n++), 0,
               [&](IRSData* w) { node->GetProperties()->SaveToStream(w); });
    });
    DeleteBuiltTree(root);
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
    CFATDirectoryTreeBuilder::DeleteTree(root);
    Loader(seeds, "fat_partition", 7, [&](IRSData* w) { job.SaveToStream(w); });
  }
  Loader(seeds, "ext2_properties", 2, [](IRSData* w) {
    std::unique_ptr<CExt2FileProperties> p(CreateExt2FileProperties());
    p->SetName("notes.txt");
    p->SetSize(5000);
    p->SetInodeNumber(12);
    auto* runs = new CExt2DataRunList;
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
  const fs::path scratch = fs::temp_directory_path() / ("vemorant-seeds-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  StateStreams(seeds, scratch);
  Images(seeds, scratch);
  Loaders(seeds);
  fs::remove_all(scratch);
  return 0;
}
