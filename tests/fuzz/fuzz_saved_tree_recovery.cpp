// A saved file tree written back: the tree section of a state file restored as a restore
// reads it, and its first files written by the recovery writer from a source of 32 MiB, as
// the recovery of a restored scan writes them. What a saved file may carry beyond its runs
// (an Ext2 file's blocks read from escaped journal copies, an NTFS file's compression) is
// applied to every piece written. The first input byte picks the stream: even for the
// program's block stream, odd for the plain one. A loader that throws CRSException on a
// damaged file gives the documented answer, not a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "devices/storage_device.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "fuzz_file.h"
#include "fuzz_support.h"
#include "output/file_tree_section.h"
#include "output/recovery_writer.h"
#include "output/rs_stream.h"

namespace {

// As large as a file of tens of megabytes needs, so that a cost per piece written shows.
constexpr uint64_t kSourceSectors = 64 * 1024;
// Files written per input, and bytes over all of them before the writer is cancelled.
constexpr int kMostFiles = 16;
constexpr uint64_t kMostBytes = 32ull << 20;

// A source whose sectors begin with their own number, the rest of each filled with its low
// byte, made as they are read.
class NumberedSource : public IStorageDevice {
 public:
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first > kSourceSectors || count > kSourceSectors - first) return FALSE;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t s = 0; s < count; ++s) {
      const uint64_t number = first + s;
      std::memset(out + s * kSectorSize, static_cast<int>(number & 0xFF), kSectorSize);
      std::memcpy(out + s * kSectorSize, &number, sizeof number);
    }
    return TRUE;
  }
  uint64_t GetSectorCount() override { return kSourceSectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
};

// Cancels once the input's files have taken their share of bytes.
class Budget : public IFileRecoverCallback {
 public:
  int Begin(int, uint64_t) override { return 0; }
  int FilesDone(int) override { return 0; }
  int AddBytes(uint64_t bytes) override {
    written_ += bytes;
    return written_ > kMostBytes ? -1 : 0;
  }
  int SubtractBytes(uint32_t) override { return 0; }
  int SetCurrentFile(const char*) override { return written_ > kMostBytes ? -1 : 0; }
  int Poll() override { return written_ > kMostBytes ? -1 : 0; }

 private:
  uint64_t written_ = 0;
};

// The first files of the tree, breadth first, without recursion: a stored tree may be as
// deep as the file is long.
std::vector<CFileNode*> FirstFiles(CFileNode* root) {
  std::vector<CFileNode*> files, pending{root};
  for (size_t i = 0; i < pending.size() && files.size() < kMostFiles; ++i) {
    for (CFileNode* c = pending[i]->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      IFileProperties* p = c->GetProperties();
      if (p != nullptr && (p->GetAttributes() & kFileAttributeDirectory) == 0)
        files.push_back(c);
      else
        pending.push_back(c);
    }
  }
  if (files.size() > kMostFiles) files.resize(kMostFiles);
  return files;
}

uint64_t WriteFiles(CRSData& reader, const std::string& state, const std::string& folder) {
  CFileSystemNode* root = nullptr;
  try {
    if (reader.Open(state.c_str(), FALSE)) root = LoadFileTreeSection(&reader, nullptr);
  } catch (const CRSException&) {
  }
  reader.Close();
  if (root == nullptr) return 0;
  NumberedSource source;
  Budget budget;
  CFileRecoverWriter writer(&budget, &source);
  uint64_t sum = 0;
  int n = 0;
  for (CFileNode* file : FirstFiles(root)) {
    const std::string path = folder + "/" + std::to_string(n++);
    sum += static_cast<uint64_t>(writer.WriteFile(file, path.c_str()));
    std::error_code ec;
    sum += std::filesystem::file_size(path, ec);
  }
  FreeLoadedFileTree(root);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 512 * 1024) return 0;
  const std::string state = fuzzsupport::ScratchFolder() + "/state.rdf";
  const std::string folder = fuzzsupport::ScratchFolder() + "/files";
  fuzzsupport::WriteFile(state, data + 1, size - 1);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  static CRSDataEx blocks(CRSData::kReader);
  static CRSData plain(CRSData::kReader);
  fuzzsupport::Keep(WriteFiles(data[0] % 2 == 0 ? static_cast<CRSData&>(blocks) : plain, state, folder));
  std::filesystem::remove_all(folder, ec);
  return 0;
}
