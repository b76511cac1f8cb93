// A real NTFS image with every kind of file whose properties and tree the tests check,
// and the reading of a file's content through the runs its properties hold.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filetree/data_runs.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_file_properties.h"
#include "ntfs/ntfs_record_infos.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs_image.h"
#include "support/memory_device.h"

namespace ntfstest {

using Bytes = std::vector<uint8_t>;

inline int Len(const Bytes& b) { return static_cast<int>(b.size()); }

// Applies `edit` to the fixed-up form of a record and returns it to its on-disk form.
inline Bytes EditedRecord(const Bytes& record, const std::function<void(Bytes&)>& edit) {
  Bytes copy = record;
  // Whether the fixup applied decides the way back: the undo runs only after a successful apply,
  // so a record that never had its sector ends restored is returned with nothing but the edit
  // changed.
  const bool applied = ApplyUpdateSequence(copy.data(), Len(copy));
  edit(copy);
  if (applied) UndoUpdateSequence(copy.data(), Len(copy));
  return copy;
}

// Offset of the index-th attribute of a type in the fixed-up form of a record; -1 without.
inline int AttributeAt(const Bytes& record, uint32_t type, int index = 0) {
  // The search runs on a copy, so the caller's record stays in its on-disk form. The offset also
  // fits the buffer that EditedRecord hands to `edit`, until an edit moves attributes.
  Bytes copy = record;
  ApplyUpdateSequence(copy.data(), Len(copy));
  const BYTE* attr = FindNTFSAttribute(copy.data(), type, index, Len(copy));
  return attr ? static_cast<int>(attr - copy.data()) : -1;
}

// The string is static, so the returned pointer stays valid after the call. Order matters in the
// script: other.bin is written between the two halves of big.bin to break up its runs, and
// sparse.bin has its hole between data while tail.bin ends in one (4096 + 8192 = 12288 bytes).
inline const char* FilesImageScript() {
  static const std::string script = [] {
    std::string s =
        "mkdir /docs\n"
        "mkdir /docs/zip\n"
        "compress /docs/zip\n"
        "write /docs/a.txt 300 1\n"
        "write /docs/big.bin 20000 2\n"
        "write /docs/other.bin 8192 3\n"
        "write /docs/big.bin 20000 4\n"
        "text /docs/zip/c.txt 100000 5\n"
        "write /sparse.bin 4096 6\n"
        "hole /sparse.bin 100000\n"
        "write /sparse.bin 4096 7\n"
        "write /tail.bin 4096 12\n"
        "hole /tail.bin 8192\n"
        "write /\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt 100 13\n"
        "write /Gr\xC3\xBC\xC3\x9F" "e.txt 5000 14\n"
        "write /many.bin 5000 8\n";
    // Each link adds a name of 41 or 42 UTF-16 characters to the same file. With their headers the
    // 30 names take over 5000 bytes, too much for one record, so extension records are needed.
    for (int i = 1; i <= 30; ++i)
      s += "link /many.bin /a_rather_long_hard_link_name_number_" + std::to_string(i) + ".bin\n";
    s += "mkdir /big\n";
    // Sixty index entries outgrow the folder's own record. Seeds 101 to 160 stay clear of those
    // used by the other files.
    for (int i = 1; i <= 60; ++i) s += "write /big/file_" + std::to_string(i) + ".dat 10 " + std::to_string(100 + i) + "\n";
    s +=
        "write /gone.bin 12288 9\n"
        "mkdir /olddir\n"
        "write /olddir/inner.bin 5000 10\n"
        "mkdir /olddir/sub\n"
        "write /olddir/sub/deep.bin 3000 11\n"
        "delete /gone.bin\n"
        "delete /olddir/sub/deep.bin\n"
        "delete /olddir/sub\n"
        "delete /olddir/inner.bin\n"
        "delete /olddir\n";
    // Deletions go from the inside out, because a folder must be empty before the library deletes
    // it.
    return s;
  }();
  return script.c_str();
}

// Built on the first call and shared by all later ones, so a change to the image would show in
// other tests. A failure is kept as well: each later call returns null with the same reason. `why`
// is written only on failure.
inline NtfsImage* FilesImage(std::string* why) {
  static std::string reason;
  static const std::unique_ptr<NtfsImage> image = NtfsImage::Make(16, 4096, FilesImageScript(), &reason);
  if (!image) *why = reason;
  return image.get();
}

// Expands to several statements, so it can't be the sole body of an `if`. FAIL returns from the
// enclosing function, which must therefore return void.
#define FILES_NTFS_IMAGE_OR_FAIL(var)                             \
  std::string var##_why;                                          \
  ntfstest::NtfsImage* var = ntfstest::FilesImage(&var##_why);    \
  if (!var) FAIL() << var##_why

// Reads records of an image the way the tree builder does: with the MFT's runs, so
// that extension records are found.
class RecordReader {
 public:
  explicit RecordReader(NtfsImage& image) : image_(image), device_(image.Bytes()) {
    spc_ = image.BootSector()[0x0D];
    spr_ = static_cast<uint8_t>(image.RecordBytes() / 512);
    Bytes mft = image.Record(0);
    CNTFSFileRecord view(mft.data(), Len(mft), false);
    // Record 0 describes the MFT itself. If no info can be made from it, the run list stays empty.
    if (auto info = MakeMFTFileInfo(view, 0)) info->CopyRuns(mftRuns_);
  }

  uint64_t SectorOf(uint64_t number) const { return image_.RecordOffset(number) / 512; }
  testsupport::MemoryDevice& Device() { return device_; }

  // The properties of record `number`, after `edit` changed its fixed-up form.
  std::unique_ptr<CNTFSFileProperties> Build(uint64_t number, uint64_t* parent = nullptr,
                                             const std::function<void(Bytes&)>& edit = {}) {
    Bytes record = image_.Record(number);
    if (edit) record = EditedRecord(record, edit);
    const uint64_t sector = SectorOf(number);
    // Collected from the edited bytes, so an edit to the attribute list takes effect here. The set
    // only borrows the result, which moves into the properties once they are built.
    auto ext = CollectExtensionRecords(record.data(), Len(record), sector, spc_, 0, &device_, mftRuns_, spr_);
    CNTFSFileRecordSet set(record.data(), Len(record), sector, &device_, ext.get(), number);
    uint64_t p = kNTFSNoRecord;
    auto props = BuildNTFSFileProperties(sector, set, &p, spc_);
    if (props) props->SetExtensionRecords(std::move(ext));
    if (parent) *parent = p;
    return props;
  }

  uint64_t InitializedSize(CNTFSFileProperties& p) {
    Bytes record(image_.RecordBytes());
    const uint64_t sector = p.GetFileRecordSector();
    // Reads the record from the image again, so an edit passed to Build isn't seen here.
    std::memcpy(record.data(), image_.Bytes().data() + sector * 512, record.size());
    CNTFSFileRecordSet set(record.data(), Len(record), sector, &device_, p.GetExtensionRecords(),
                           GetRecordNumberField(record.data()));
    return GetNTFSInitializedSize(set, p.GetSize());
  }

  // The content the runs give, bytes past the initialized size as zeros.
  Bytes Content(CNTFSFileProperties& p) {
    std::unique_ptr<IDataRunList> runs(p.CreateDataRunList());
    Bytes out;
    if (!runs) return out;
    const uint8_t* disk = image_.Bytes().data();
    if (runs->IsResident()) {
      Bytes record(image_.RecordBytes());
      std::memcpy(record.data(), disk + runs->RunAt(0).start * 512, record.size());
      // On disk the last two bytes of each sector hold the sequence number, so resident data
      // crossing them would be wrong without this.
      ApplyUpdateSequence(record.data(), Len(record));
      const auto offset = static_cast<size_t>(runs->GetResidentDataOffset());
      if (offset + p.GetSize() > record.size()) return out;
      return Bytes(record.begin() + static_cast<ptrdiff_t>(offset),
                   record.begin() + static_cast<ptrdiff_t>(offset + p.GetSize()));
    }
    const size_t cluster = image_.ClusterBytes();
    for (size_t i = 0; i < runs->GetRunCount(); ++i) {
      const DataRun& r = runs->RunAt(i);
      // A negative start marks a hole, which has no clusters to read and yields zeros.
      if (r.start < 0) {
        out.resize(out.size() + r.length * cluster, 0);
      } else {
        const size_t from = static_cast<size_t>(r.start) * cluster;
        if (from + r.length * cluster > image_.Bytes().size()) return {};
        out.insert(out.end(), disk + from, disk + from + r.length * cluster);
      }
    }
    // Runs that cover less than the file size give an empty result, as does a run past the image's
    // end. Otherwise the slack is cut: with 4096-byte clusters, a 5000-byte file shrinks from
    // 8192.
    if (out.size() < p.GetSize()) return {};
    out.resize(p.GetSize());
    const uint64_t initialized = InitializedSize(p);
    std::fill(out.begin() + static_cast<ptrdiff_t>(initialized), out.end(), 0);
    return out;
  }

 private:
  // Held by reference, so the image must outlive the reader.
  NtfsImage& image_;
  testsupport::MemoryDevice device_;
  NTFSRunList mftRuns_;
  uint8_t spc_ = 0;
  uint8_t spr_ = 2;
};

}  // namespace ntfstest
