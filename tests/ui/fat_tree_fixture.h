// A FAT16 volume written by mkfs.fat and mtools (modification times set by touch), its tree
// rebuilt by the FAT builder and hung below a "Root" folder, as the file-selection page and
// the complete recovery show it. Shared by the view and dialog tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace uitest {

struct FatFixtureFile {
  std::string dosPath;  // "::/Docs/Report.TXT"
  size_t size;
  std::string modified;  // "2019-05-01 10:00:00", for touch -d
};

class FatTree {
 public:
  // Makes the folders Photos, Docs, Docs/Old and Trash, copies `files` in, then deletes
  // Trash/Gone.bin (which `files` must hold) and the Trash folder, so the tree holds deleted
  // entries. `rootProperties` names the root; the fixture keeps it alive.
  FatTree(const std::vector<FatFixtureFile>& files, std::unique_ptr<IFileProperties> rootProperties)
      : rootProps_(std::move(rootProperties)) {
    fattest::FatImage img;
    ok_ = img.Make(16, 8192, "-s 1") && img.Label("RESCUE") && img.MakeDir("::/Photos") && img.MakeDir("::/Docs") &&
          img.MakeDir("::/Docs/Old") && img.MakeDir("::/Trash");
    for (const FatFixtureFile& f : files)
      if (ok_) ok_ = AddTimed(img, f.dosPath, f.size, f.modified);
    ok_ = ok_ && img.Delete("::/Trash/Gone.bin") && img.DeleteTree("::/Trash");
    if (!ok_) return;
    bytes_ = img.Bytes();
    device_ = std::make_unique<testsupport::MemoryDevice>(bytes_);
    CFATSearchedPartitionInfo job;
    job.AddFlags(kFATFlagBootFAT12 | kFATFlagBootFAT16 | kFATFlagUseFAT1 | kFATFlagFAT1Seen | kFATFlagUseFAT2 |
                 kFATFlagFAT2Seen);
    CFATDirectoryTreeBuilder builder;
    volume_ = builder.RunQuickBuild(nullptr, &job, device_.get(), 1);
    ok_ = volume_ != nullptr && volume_->IsFileSystemNode();
    if (!ok_) return;
    root_->SetProperties(rootProps_.get());
    root_->AddChild(volume_);
  }
  ~FatTree() {
    if (volume_ != nullptr) {
      if (ok_) root_->RemoveChild(volume_);
      DeleteFileTree(volume_);
    }
  }
  FatTree(const FatTree&) = delete;
  FatTree& operator=(const FatTree&) = delete;

  bool ok() const { return ok_; }
  CFileSystemNode* Root() { return root_.get(); }
  CFileSystemNode* Volume() { return static_cast<CFileSystemNode*>(volume_); }
  // The node at a path below the volume ("Docs/Old"), or null.
  CFileNode* At(const std::string& path) {
    CFileNode* node = volume_;
    size_t from = 0;
    while (node != nullptr && from <= path.size()) {
      const size_t slash = path.find('/', from);
      const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      CFileNode* found = nullptr;
      for (CFileNode* c = node->GetFirstChild(); c && !found; c = c->GetNextSibling())
        if (std::string(c->GetProperties()->GetName()) == part) found = c;
      node = found;
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    if (node == nullptr) ADD_FAILURE() << "no node at " << path;
    return node;
  }

 private:
  static bool AddTimed(fattest::FatImage& img, const std::string& dosPath, size_t size, const std::string& when) {
    testsupport::TempDir dir;
    const std::string host = dir / "host.bin";
    {
      std::ofstream out(host, std::ios::binary);
      for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 31 + size));
    }
    return fattest::Run("touch -d " + fattest::Quote(when) + " " + fattest::Quote(host)) &&
           fattest::Run("mcopy -m -i " + fattest::Quote(img.path()) + " " + fattest::Quote(host) + " " +
                        fattest::Quote(dosPath));
  }

  bool ok_ = false;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<testsupport::MemoryDevice> device_;
  std::unique_ptr<IFileProperties> rootProps_;
  std::unique_ptr<CFileSystemNode> root_{NewFileSystemNode()};
  CFileNode* volume_ = nullptr;
};

}  // namespace uitest
