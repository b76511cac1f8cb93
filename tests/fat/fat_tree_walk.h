// Reading back a built FAT tree in tests: every node by its path with the bytes its
// runs lead to, and a progress sink that records stages and cancels on request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/storage_device.h"
#include "fat/fat_file_properties.h"
#include "filetree/build_callbacks.h"
#include "filetree/file_node.h"

namespace fattest {

// Counts what the builder reports and cancels from the n-th cancel point on.
class RecordingCallback : public IDIRBuildCallback {
 public:
  explicit RecordingCallback(int cancelAfter = -1) : cancelAfter_(cancelAfter) {}
  int Begin(const char* text, int) override {
    stages.push_back(text);
    return Answer();
  }
  int Step(int) override { return Answer(); }
  int SetPos(int) override { return Answer(); }
  int End() override { return Answer(); }
  int IsCancelled() override { return Answer(); }
  std::vector<std::string> stages;
  // How many calls were answered.
  int Calls() const { return calls_; }

 private:
  int Answer() { return calls_++ >= cancelAfter_ && cancelAfter_ >= 0 ? -1 : 0; }
  int cancelAfter_;
  int calls_ = 0;
};

struct Seen {
  uint64_t size = 0;
  WORD state = 0;
  bool folder = false;
  std::vector<uint8_t> content;  // files only: the bytes their runs lead to
  bool operator==(const Seen&) const = default;
};

// Every node below the root by its path, with what its runs read from the volume. Runs
// count in the clusters of the nearest file-system node above (the carved files bring
// their own).
inline std::map<std::string, Seen> Flatten(CFileNode* root, IStorageDevice& device) {
  std::map<std::string, Seen> out;
  std::function<void(CFileNode*, const std::string&, uint64_t, int)> walk = [&](CFileNode* node,
                                                                               const std::string& path,
                                                                               uint64_t base, int spc) {
    if (node->IsFileSystemNode()) node->GetClusterGeometry(&base, &spc);
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      IFileProperties* p = c->GetProperties();
      std::string name = path + "/" + p->GetName();
      Seen& s = out[name];
      s.size = p->GetSize();
      s.state = p->GetFileState();
      s.folder = (p->GetAttributes() & 0x10) != 0;
      if (!s.folder) {
        std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
        for (size_t i = 0; runs && i < runs->GetRunCount() && s.content.size() < s.size; ++i) {
          const DataRun& r = runs->RunAt(i);
          std::vector<uint8_t> buf(r.length * spc * kSectorSize);
          device.ReadSectors(buf.data(), base + r.start * spc, r.length * spc);
          s.content.insert(s.content.end(), buf.begin(), buf.end());
        }
        if (s.content.size() > s.size) s.content.resize(s.size);
      }
      walk(c, name, base, spc);
    }
  };
  walk(root, "", 0, 0);
  return out;
}

// The bytes FatImage::AddFile writes.
inline std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i * 7 + size) & 0xFF);
  return v;
}

}  // namespace fattest
