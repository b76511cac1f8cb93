// A saved recovery restored from a state file: every section loader reads the file
// through the stream the way a restore does, and what it loaded is then used as a
// restore uses it (partition windows read, carved files looked up, the trees of the
// found file systems built by the restored controllers over a small disk, the saved
// tree walked with its properties and runs). The first input byte picks the stream:
// even for the program's block stream, odd for the plain one, whose fields mutations
// reach without passing through deflate. A loader that throws CRSException on a
// damaged file gives the documented answer, not a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "devices/basic_partition_device.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/search_controller.h"
#include "fuzz_file.h"
#include "fuzz_support.h"
#include "output/device_selection_sections.h"
#include "output/file_tree_section.h"
#include "output/rs_stream.h"
#include "output/scan_result_sections.h"
#include "partitions/partition_probes.h"
#include "raw/raw_file_info.h"

namespace {

// The disk that lost partitions are windows of, and the device the controllers get.
constexpr uint64_t kDiskSectors = 64;

uint64_t UseProperties(IFileProperties* p) {
  if (p == nullptr) return 0;
  uint64_t sum = p->GetSize() + static_cast<uint64_t>(p->GetNameLength()) + p->GetFileState() + p->GetAttributes();
  if (const char* name = p->GetName())
    while (*name) sum += static_cast<uint8_t>(*name++);
  std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
  if (runs)
    for (size_t i = 0; i < runs->GetRunCount(); ++i) sum += runs->RunAt(i).length;
  return sum;
}

// Without recursion: a stored tree may be as deep as the file is long.
uint64_t WalkTree(CFileNode* root) {
  uint64_t sum = 0;
  std::vector<CFileNode*> pending{root};
  while (!pending.empty()) {
    CFileNode* node = pending.back();
    pending.pop_back();
    sum += UseProperties(node->GetProperties());
    if (node->IsFileSystemNode()) {
      auto* fs = static_cast<CFileSystemNode*>(node);
      uint64_t base = 0;
      int spc = 0;
      fs->GetClusterGeometry(&base, &spc);
      sum += base + static_cast<uint64_t>(spc) + static_cast<uint64_t>(fs->GetFileSystemType());
    }
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      if (c->GetParent() != node) __builtin_trap();
      pending.push_back(c);
    }
  }
  return sum;
}

// Each loader on a freshly opened file, as the stream's error stays set until it is
// opened again.
template <class Load>
uint64_t Section(CRSData& reader, const std::string& path, Load load) {
  uint64_t sum = 0;
  try {
    if (!reader.Open(path.c_str(), FALSE)) return 0;
    sum += load();
  } catch (const CRSException&) {
  }
  reader.Close();
  return sum;
}

uint64_t Restore(CRSData& reader, const std::string& path) {
  testsupport::MemoryDevice disk = testsupport::MemoryDevice::Stamped(kDiskSectors);
  uint64_t sink = 0;

  sink += Section(reader, path, [&]() -> uint64_t {
    char text[RSFileHeader::kMaxDescription + 1];
    return static_cast<uint64_t>(reader.IsValidFile()) + static_cast<uint64_t>(reader.GetStateKind()) +
           static_cast<uint64_t>(reader.GetDescription(text, sizeof text));
  });

  // The disk of a Partition Recovery: a listed disk without hardware to compare, and
  // images, of which a reopened one is appended and then belongs to the caller.
  sink += Section(reader, path, [&]() -> uint64_t {
    std::list<DiskDeviceEntry> disks(1);
    std::vector<DiskDeviceEntry*> images;
    DiskDeviceEntry* found = nullptr;
    try {
      found = LoadDiskSelectionSection(images, &reader, disks);
    } catch (...) {
      for (DiskDeviceEntry* e : images) {
        delete e->device;
        delete e;
      }
      throw;
    }
    const uint64_t sum = found ? found->sectorCount + static_cast<uint64_t>(found->kind) : 0;
    for (DiskDeviceEntry* e : images) {
      delete e->device;
      delete e;
    }
    return sum;
  });

  // The volume or image of a Complete Recovery, looked for among one live volume with
  // no members (every stored field and identity is still read and compared).
  sink += Section(reader, path, [&]() -> uint64_t {
    VolumeDeviceList volumes(1);
    std::vector<ImageDeviceEntry*> images;
    auto release = [&] {
      for (ImageDeviceEntry* e : images) {
        delete e->device;
        delete e;
      }
    };
    VolumeSelection found;
    try {
      found = LoadVolumeSelectionSection(volumes, images, &reader);
    } catch (...) {
      release();
      throw;
    }
    const uint64_t sum = found.image ? found.image->sectorCount : found.volume ? 1 : 0;
    release();
    return sum;
  });

  sink += Section(reader, path, [&]() -> uint64_t {
    std::list<FoundPartitionInfo*> partitions{new FoundPartitionInfo()};
    FoundPartitionInfo* selected = nullptr;
    uint64_t sum = 0;
    try {
      LoadLostPartitionListSection(partitions, &selected, &disk, &reader);
      uint8_t sector[kSectorSize];
      for (FoundPartitionInfo* p : partitions) {
        sum += p->startSector + p->sectorCount + static_cast<uint64_t>(p->fileSystemType) + std::strlen(p->label);
        if (p->device == nullptr) __builtin_trap();
        // A window past the disk's end must refuse the read, never reach past it.
        const uint64_t count = p->device->GetSectorCount();
        for (uint64_t at : {uint64_t{0}, count - 1})
          if (p->device->ReadSectors(sector, at, 1)) sum += sector[0];
      }
      if (selected) sum += selected->startSector;
    } catch (...) {
      for (FoundPartitionInfo* p : partitions) delete p;
      throw;
    }
    for (FoundPartitionInfo* p : partitions) delete p;
    return sum;
  });

  // Found file systems stay for the controllers to build their trees from.
  struct FoundList {
    std::list<CSearchedPartitionInfo*> list{new CSearchedPartitionInfo()};  // replaced by the load
    ~FoundList() {
      for (CSearchedPartitionInfo* p : list) DeleteSearchedPartitionInfo(p);
    }
  } found;
  sink += Section(reader, path, [&]() -> uint64_t {
    LoadSearchedPartitionsSection(found.list, &reader);
    uint64_t sum = 0;
    for (CSearchedPartitionInfo* p : found.list)
      sum += static_cast<uint64_t>(p->GetKind()) + p->GetSectorCount() + p->i64PartitionStartSector;
    return sum;
  });

  // The carved files, then the controllers that get them, as the scan page sets them up
  // after a restore.
  std::unique_ptr<CRawFileInfoList> raw;
  sink += Section(reader, path, [&]() -> uint64_t {
    raw.reset(LoadRawFileInfoListSection(&reader));
    uint64_t sum = 0;
    IIterator<CRawFileInfo*>* it = raw->GetIterator();
    for (it->First(); !it->IsDone(); it->Next()) {
      CRawFileInfo* file = it->CurrentItem();
      sum += file->GetFileSize() + static_cast<uint64_t>(file->GetFileTypeId());
      if (raw->FindByStartPosition(file->GetStartPosition()) == nullptr) __builtin_trap();
    }
    return sum;
  });
  sink += Section(reader, path, [&]() -> uint64_t {
    std::list<IFileSystemSearchController*> controllers;
    LoadSearchControllersSection(controllers, &reader);
    uint64_t sum = 0;
    for (IFileSystemSearchController* c : controllers) {
      c->SetResultSink(raw.get());
      c->SetDevice(&disk);
      sum += static_cast<uint64_t>(c->GetControllerType());
      // The tree of a chosen file system, built from the restored evidence.
      int index = 0;
      for (CSearchedPartitionInfo* p : found.list) {
        if (index == 3) break;
        fuzzsupport::BoundedCallback cancel(2000);
        CFileSystemNode* tree = c->BuildFileTree(p, &disk, index++, &cancel);
        if (tree) sum += WalkTree(tree);
        FreeLoadedFileTree(tree);
      }
      delete c;
    }
    return sum;
  });

  sink += Section(reader, path, [&]() -> uint64_t {
    fuzzsupport::BoundedCallback progress(1 << 30);  // the load only reports to it
    CFileSystemNode* root = LoadFileTreeSection(&reader, &progress);
    if (root == nullptr) return 0;
    const uint64_t sum = WalkTree(root);
    FreeLoadedFileTree(root);
    return sum;
  });
  return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 512 * 1024) return 0;
  const std::string path = fuzzsupport::ScratchFolder() + "/state.rdf";
  fuzzsupport::WriteFile(path, data + 1, size - 1);
  // One reader of each kind for every file, as the program keeps one: opening a file
  // must forget whatever the previous one left behind.
  static CRSDataEx blocks(CRSData::kReader);
  static CRSData plain(CRSData::kReader);
  fuzzsupport::Keep(Restore(data[0] % 2 == 0 ? static_cast<CRSData&>(blocks) : plain, path));
  return 0;
}
