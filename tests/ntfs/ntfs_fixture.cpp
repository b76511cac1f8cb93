// Populates an NTFS image made by mkntfs through libntfs-3g, without mounting it: folders,
// files written in pieces (so their runs interleave and fragment), sparse files, files in
// folders flagged compressed, hard links, and deletions done the way Windows leaves them
// (index entry gone, in-use flag and both bitmap bits clear, the record's attributes and
// runs kept). Prints a manifest of what it wrote so tests can compare recovered content.
//
// Usage: ntfs_fixture IMAGE < SCRIPT
// Script lines (paths absolute inside the volume, '#' starts a comment):
//   mkdir PATH              make a folder
//   compress PATH           flag a folder compressed: files created in it afterwards are
//   write PATH SIZE SEED    append SIZE pseudo-random bytes (made from SEED); creates the file
//   text PATH SIZE SEED     the same with text that compresses well
//   hole PATH SIZE          extend the file by SIZE bytes of hole (sparse)
//   link PATH NEWPATH       add a hard link
//   reparse PATH            a file that is a reparse point (a relative symbolic link) and
//                           has no unnamed $DATA at all
//   delete PATH             delete; done after every other line, in script order
//   system PATH             flag the file or folder hidden and system, as the volume's own are
//   stream PATH NAME SIZE SEED   append SIZE pseudo-random bytes to the named stream NAME
//   streamhole PATH NAME SIZE    extend the named stream NAME by SIZE bytes of hole
//   dosname PATH DOSNAME    give the name PATH a DOS short name, as Windows does: a long name
//                           becomes Win32 with a DOS twin, a name that fits 8.3 Win32-and-DOS
//   logcopy PATH            write copies of the file's record into $LogFile's pages, as the
//                           log keeps them: the image as it is in memory (its sector ends
//                           restored), the image as it is on disk, and that image cut
//                           after its first sector
//   mftlist                 give $MFT an attribute list and move its $FILE_NAME into an
//                           extension record, as the library does once $MFT's record is full
// Manifest lines on stdout: STATE SIZE SHA256 RECORD PATH, STATE being "live", "deleted",
// or "unlinked" for a name removed from a file that keeps other names (files only; a
// deleted file keeps the content it had before the deletion).
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/mft.h>
#include <ntfs-3g/mst.h>
#include <ntfs-3g/reparse.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}

#include "ntfs_fixture_model.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "ntfs_fixture: " << what << ": " << std::strerror(errno) << "\n";
  std::exit(1);
}

struct Split {
  std::string parent, leaf;
};

Split SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) Fail("bad path " + path);
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

struct UName {
  ntfschar* chars = nullptr;
  int length = 0;
  explicit UName(const std::string& s) {
    length = ntfs_mbstoucs(s.c_str(), &chars);
    if (length < 0) Fail("name " + s);
  }
  ~UName() { free(chars); }
};

ntfs_inode* Open(ntfs_volume* vol, const std::string& path) {
  ntfs_inode* ni = ntfs_pathname_to_inode(vol, nullptr, path.c_str());
  if (!ni) Fail("open " + path);
  return ni;
}

using ntfstest::Pattern;
using ntfstest::Text;

ntfs_inode* Create(ntfs_volume* vol, const std::string& path, mode_t type) {
  const Split s = SplitPath(path);
  ntfs_inode* dir = Open(vol, s.parent);
  UName name(s.leaf);
  ntfs_inode* ni = ntfs_create(dir, const_cpu_to_le32(0), name.chars, name.length, type);
  if (!ni) Fail("create " + path);
  ntfs_inode_close(dir);
  return ni;
}

void Append(ntfs_volume* vol, const std::string& path, uint64_t size, const uint64_t* seed,
            bool text, const std::string& stream = {}) {
  ntfs_inode* ni = ntfs_pathname_to_inode(vol, nullptr, path.c_str());
  if (!ni) ni = Create(vol, path, S_IFREG);
  ntfs_attr* na = nullptr;
  if (stream.empty()) {
    na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  } else {
    UName name(stream);
    if (ntfs_attr_exist(ni, AT_DATA, name.chars, name.length) == 0 &&
        ntfs_attr_add(ni, AT_DATA, name.chars, name.length, nullptr, 0))
      Fail("stream " + stream + " of " + path);
    na = ntfs_attr_open(ni, AT_DATA, name.chars, name.length);
  }
  if (!na) Fail("data of " + path);
  const s64 end = na->data_size;
  if (seed) {
    const std::vector<uint8_t> bytes = text ? Text(size, *seed, static_cast<uint64_t>(end))
                                           : Pattern(size, *seed, static_cast<uint64_t>(end));
    s64 done = 0;
    while (done < static_cast<s64>(size)) {
      s64 n = ntfs_attr_pwrite(na, end + done, static_cast<s64>(size) - done, bytes.data() + done);
      if (n <= 0) Fail("write " + path);
      done += n;
    }
  } else if (ntfs_attr_truncate(na, end + static_cast<s64>(size))) {
    Fail("extend " + path);
  }
  ntfs_attr_close(na);
  if (ntfs_inode_close(ni)) Fail("close " + path);
}

struct Content {
  uint64_t size = 0;
  std::string sha256;
  uint64_t record = 0;
};

// A file that is only a reparse point has no data: it measures as empty.
Content Measure(ntfs_volume* vol, const std::string& path, bool noData) {
  ntfs_inode* ni = Open(vol, path);
  Content c;
  c.record = ni->mft_no;
  ntfs_attr* na = noData ? nullptr : ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  if (!na && !noData) Fail("data of " + path);
  c.size = na ? static_cast<uint64_t>(na->data_size) : 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  std::vector<uint8_t> buf(1 << 16);
  for (s64 pos = 0; na && pos < na->data_size;) {
    s64 n = ntfs_attr_pread(na, pos, static_cast<s64>(buf.size()), buf.data());
    if (n <= 0) Fail("read " + path);
    EVP_DigestUpdate(md, buf.data(), static_cast<size_t>(n));
    pos += n;
  }
  unsigned char digest[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  static const char* hex = "0123456789abcdef";
  for (unsigned i = 0; i < len; ++i) {
    c.sha256 += hex[digest[i] >> 4];
    c.sha256 += hex[digest[i] & 15];
  }
  if (na) ntfs_attr_close(na);
  ntfs_inode_close(ni);
  return c;
}

// A relative symbolic link to "t.txt" as its reparse point, and the unnamed $DATA taken
// away: a file that stands for another holds no data of its own.
void MakeReparsePoint(ntfs_volume* vol, const std::string& path) {
  ntfs_inode* ni = Create(vol, path, S_IFREG);
  const char16_t target[] = u"t.txt";
  const uint16_t nameBytes = 10;
  std::vector<uint8_t> value(8 + 12 + 2 * nameBytes, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    value[at] = static_cast<uint8_t>(v);
    value[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const uint32_t tag = 0xA000000C;  // symbolic link
  for (int i = 0; i < 4; ++i) value[static_cast<size_t>(i)] = static_cast<uint8_t>(tag >> (8 * i));
  put16(4, static_cast<uint16_t>(value.size() - 8));
  put16(8, 0);           // substitute name offset
  put16(10, nameBytes);  // substitute name length
  put16(12, nameBytes);  // print name offset
  put16(14, nameBytes);
  value[16] = 1;  // relative
  for (size_t i = 0; i < 2 * 5; ++i) {
    put16(20 + 2 * i, static_cast<uint16_t>(target[i % 5]));
  }
  if (ntfs_set_ntfs_reparse_data(ni, reinterpret_cast<const char*>(value.data()), value.size(), 0))
    Fail("reparse point of " + path);
  ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  if (!na || ntfs_attr_rm(na)) Fail("taking the data of " + path);
  ntfs_attr_close(na);
  if (ntfs_inode_close(ni)) Fail("close " + path);
}

// ntfs_delete takes the name out of the record and frees it; Windows leaves the record
// as it was apart from the in-use flag and a new sequence number. Keep the record, let
// the library do the index and the bitmaps, then put the record back that way, and so
// the extension records (which keep naming the base record). A name of a file with other
// names left is only unlinked, as Windows does. Returns whether the file itself was
// deleted.
bool Delete(ntfs_volume* vol, const std::string& path) {
  ntfs_inode* ni = Open(vol, path);
  if (ntfs_inode_attach_all_extents(ni)) Fail("extension records of " + path);
  std::vector<u64> numbers{ni->mft_no};
  for (s32 i = 0; i < ni->nr_extents; ++i) numbers.push_back(ni->extent_nis[i]->mft_no);
  std::vector<std::vector<uint8_t>> saved;
  for (u64 number : numbers) {
    saved.emplace_back(vol->mft_record_size);
    if (ntfs_mft_record_read(vol, number, reinterpret_cast<MFT_RECORD*>(saved.back().data())))
      Fail("read record of " + path);
  }
  const bool lastName = le16_to_cpu(reinterpret_cast<MFT_RECORD*>(saved[0].data())->link_count) <= 1;
  const Split s = SplitPath(path);
  ntfs_inode* dir = Open(vol, s.parent);
  UName name(s.leaf);
  if (ntfs_delete(vol, path.c_str(), ni, dir, name.chars, name.length)) Fail("delete " + path);
  if (!lastName) return false;
  for (size_t i = 0; i < numbers.size(); ++i) {
    auto* rec = reinterpret_cast<MFT_RECORD*>(saved[i].data());
    rec->flags = static_cast<MFT_RECORD_FLAGS>(rec->flags & ~MFT_RECORD_IN_USE);
    u16 sequence = static_cast<u16>(le16_to_cpu(rec->sequence_number) + 1);
    rec->sequence_number = cpu_to_le16(sequence ? sequence : 1);
    if (ntfs_mft_record_write(vol, numbers[i], rec)) Fail("write record of " + path);
  }
  return true;
}


// The log keeps records in its pages: a copy may lie at a sector's start. Three copies
// are written, each at the start of a sector of a page of its own past the restart area.
void CopyRecordIntoLog(ntfs_volume* vol, const std::string& path) {
  static s64 nextPage = 4;
  ntfs_inode* ni = Open(vol, path);
  std::vector<uint8_t> memory(vol->mft_record_size);
  if (ntfs_mft_record_read(vol, ni->mft_no, reinterpret_cast<MFT_RECORD*>(memory.data())))
    Fail("read record of " + path);
  ntfs_inode_close(ni);
  std::vector<uint8_t> disk = memory;
  if (ntfs_mst_pre_write_fixup(reinterpret_cast<NTFS_RECORD*>(disk.data()), vol->mft_record_size))
    Fail("protect record of " + path);
  ntfs_inode* log = ntfs_inode_open(vol, FILE_LogFile);
  if (!log) Fail("open $LogFile");
  ntfs_attr* na = ntfs_attr_open(log, AT_DATA, AT_UNNAMED, 0);
  if (!na) Fail("data of $LogFile");
  // A copy cut short by the log data after it: its first sector passes its check, the
  // rest does not.
  std::vector<uint8_t> cut = disk;
  std::fill(cut.begin() + 512, cut.end(), uint8_t{0x5A});
  for (const auto* image : {&memory, &disk, &cut}) {
    const s64 at = nextPage++ * 4096 + 512;
    if (at + static_cast<s64>(image->size()) > na->data_size) Fail("$LogFile is full");
    if (ntfs_attr_pwrite(na, at, static_cast<s64>(image->size()), image->data()) != static_cast<s64>(image->size()))
      Fail("write $LogFile");
  }
  ntfs_attr_close(na);
  if (ntfs_inode_close(log)) Fail("close $LogFile");
}

// What the library does when $MFT's own record runs out of room: an attribute list, and
// the first attributes after it (the name first) moved into an extension record.
void MoveMftNameAway(ntfs_volume* vol) {
  ntfs_inode* mft = vol->mft_ni;
  if (!NInoAttrList(mft) && ntfs_inode_add_attrlist(mft)) Fail("attribute list of $MFT");
  const int free = static_cast<int>(le32_to_cpu(mft->mrec->bytes_allocated) - le32_to_cpu(mft->mrec->bytes_in_use));
  if (ntfs_inode_free_space(mft, free + 1)) Fail("moving $MFT's name");
  ntfs_inode_mark_dirty(mft);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ntfs_fixture IMAGE < SCRIPT\n";
    return 2;
  }
  ntfs_volume* vol = ntfs_mount(argv[1], NTFS_MNT_NONE);
  if (!vol) Fail(std::string("mount ") + argv[1]);
  // Without this the library writes files in compressed folders uncompressed.
  NVolSetCompression(vol);

  std::vector<std::string> files, deletes, dataless;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string op, path;
    if (!(in >> op)) continue;
    if (op != "mftlist" && !(in >> path)) Fail("missing path in: " + line);
    if (op == "mkdir") {
      ntfs_inode_close(Create(vol, path, S_IFDIR));
    } else if (op == "compress") {
      ntfs_inode* ni = Open(vol, path);
      ni->flags = static_cast<FILE_ATTR_FLAGS>(ni->flags | FILE_ATTR_COMPRESSED);
      ntfs_inode_mark_dirty(ni);
      ntfs_inode_close(ni);
    } else if (op == "write" || op == "text" || op == "hole") {
      uint64_t size = 0, seed = 0;
      if (!(in >> size) || (op != "hole" && !(in >> seed))) Fail("bad line: " + line);
      Append(vol, path, size, op != "hole" ? &seed : nullptr, op == "text");
      bool known = false;
      for (const auto& f : files) known |= f == path;
      if (!known) files.push_back(path);
    } else if (op == "link") {
      std::string target;
      if (!(in >> target)) Fail("bad line: " + line);
      ntfs_inode* ni = Open(vol, path);
      const Split s = SplitPath(target);
      ntfs_inode* dir = Open(vol, s.parent);
      UName name(s.leaf);
      if (ntfs_link(ni, dir, name.chars, name.length)) Fail("link " + target);
      ntfs_inode_close(dir);
      ntfs_inode_close(ni);
      files.push_back(target);
    } else if (op == "reparse") {
      MakeReparsePoint(vol, path);
      files.push_back(path);
      dataless.push_back(path);
    } else if (op == "system") {
      ntfs_inode* ni = Open(vol, path);
      ni->flags = static_cast<FILE_ATTR_FLAGS>(ni->flags | FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM);
      ntfs_inode_mark_dirty(ni);
      if (ntfs_inode_close(ni)) Fail("close " + path);
    } else if (op == "stream" || op == "streamhole") {
      std::string stream;
      uint64_t size = 0, seed = 0;
      if (!(in >> stream >> size) || (op == "stream" && !(in >> seed))) Fail("bad line: " + line);
      Append(vol, path, size, op == "stream" ? &seed : nullptr, false, stream);
    } else if (op == "dosname") {
      std::string dos;
      if (!(in >> dos)) Fail("bad line: " + line);
      ntfs_inode* ni = Open(vol, path);
      ntfs_inode* dir = Open(vol, SplitPath(path).parent);
      // Closes both inodes.
      if (ntfs_set_ntfs_dos_name(ni, dir, dos.c_str(), dos.size(), 0)) Fail("DOS name of " + path);
    } else if (op == "logcopy") {
      CopyRecordIntoLog(vol, path);
    } else if (op == "mftlist") {
      MoveMftNameAway(vol);
    } else if (op == "delete") {
      deletes.push_back(path);
    } else {
      Fail("unknown operation: " + line);
    }
  }

  std::map<std::string, Content> content;
  for (const auto& f : files)
    content[f] = Measure(vol, f, std::find(dataless.begin(), dataless.end(), f) != dataless.end());
  std::map<std::string, const char*> state;
  for (const auto& d : deletes) state[d] = Delete(vol, d) ? "deleted" : "unlinked";
  for (const auto& f : files) {
    const Content& c = content[f];
    std::printf("%s %llu %s %llu %s\n", state.count(f) ? state[f] : "live",
                static_cast<unsigned long long>(c.size), c.sha256.c_str(),
                static_cast<unsigned long long>(c.record), f.c_str());
  }
  if (ntfs_umount(vol, FALSE)) Fail("unmount");
  return 0;
}
