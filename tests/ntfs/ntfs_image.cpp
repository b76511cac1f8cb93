/*
 * Builds NTFS volumes in a temporary folder by running mkntfs and a fixture program through the
 * shell, then keeps the volume's bytes and a manifest of its files in memory. Make formats and
 * hands a script to Continue, which merges the fixture's output into manifest_ and ends with
 * Reload; Reformat goes the same way on an existing image file. The accessors work on bytes_ and
 * read geometry from its boot sector, so edits there reach later lookups but not the image file.
 * SharedImage holds one such volume for the whole program, and AddEfsStream edits a record in
 * place.
 */
#include "ntfs_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "filetree/cluster_size_byte.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_dbr.h"
#include "platform/endian.h"

#if VEMORANT_TEST_SHA256
#include <openssl/evp.h>
#endif

namespace ntfstest {

namespace {

// Tries four fixed folders in order and takes the first hit, so PATH plays no part. An empty
// string means the tool is in none of them.
std::string FindTool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = dir + name;
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

// Keeps blanks and shell characters in a path literal for std::system. The string itself must hold
// no single quote, which would end the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
#if VEMORANT_TEST_SHA256
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // High nibble first: a byte 0xA5 gives "a5".
  for (unsigned i = 0; i < length; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return out;
#else
  (void)bytes;
  return {};
#endif
}

std::unique_ptr<NtfsImage> NtfsImage::Make(int megabytes, int clusterBytes,
                                           const std::string& script, std::string* why, int sectorBytes) {
  const std::string mkntfs = FindTool("mkntfs");
  if (mkntfs.empty()) {
    *why = "mkntfs is not installed (package ntfs-3g)";
    return nullptr;
  }
  // A volume without a script needs mkntfs alone, so the missing fixture program counts as a
  // failure only when there is something to run.
  const std::string fixture = VEMORANT_NTFS_FIXTURE;
  if (!script.empty() && fixture.empty()) {
    *why = "the ntfs_fixture program was not built (libntfs-3g-dev or libssl-dev missing)";
    return nullptr;
  }
  auto image = std::unique_ptr<NtfsImage>(new NtfsImage);
  if (image->dir_.path().empty()) {
    *why = "no temporary folder";
    return nullptr;
  }
  const std::string img = image->dir_ / "ntfs.img";
  { std::ofstream create(img, std::ios::binary); }
  std::error_code ec;
  // The file must exist before it can be resized, hence the empty stream just above. The cast
  // comes before the shift so that sizes from 2,048 MB do not overflow an int; 16 gives 16,777,216
  // bytes.
  std::filesystem::resize_file(img, static_cast<uintmax_t>(megabytes) << 20, ec);
  if (ec) {
    *why = "cannot size the image file: " + ec.message();
    return nullptr;
  }
  const std::string log = image->dir_ / "log.txt";
  std::string cmd = Quote(mkntfs) + " -F -Q -q -s " + std::to_string(sectorBytes) + " -L FIXTURE -c " + std::to_string(clusterBytes) +
                    " " + Quote(img) + " >" + Quote(log) + " 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    *why = "mkntfs failed: " + cmd;
    return nullptr;
  }
  // Continue loads the bytes itself when it succeeds, so only the path without a script has to
  // call Reload.
  if (!script.empty()) {
    if (!image->Continue(script, why)) return nullptr;
  } else {
    image->Reload();
  }
  // The size test comes first because both checks read the first sector. For other sector sizes
  // just the sector-size word at 0x0B is compared, as the volume readers' own check does not take
  // such a boot sector.
  const bool boot = image->bytes_.size() >= 512 &&
                    (sectorBytes == 512 ? IsValidNTFSDBR(image->bytes_.data())
                                        : platform::LoadLE16(image->bytes_.data() + 0x0B) == sectorBytes);
  if (!boot) {
    *why = "the image made has no valid boot sector";
    return nullptr;
  }
  return image;
}

bool NtfsImage::Continue(const std::string& script, std::string* why) {
  const std::string fixture = VEMORANT_NTFS_FIXTURE;
  if (fixture.empty()) {
    *why = "the ntfs_fixture program was not built (libntfs-3g-dev or libssl-dev missing)";
    return false;
  }
  const std::string img = dir_ / "ntfs.img";
  const std::string log = dir_ / "log.txt";
  const std::string scriptPath = dir_ / "script.txt";
  const std::string manifestPath = dir_ / "manifest.txt";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // command below opens the file.
  std::ofstream(scriptPath) << script;
  // Standard output becomes the manifest and standard error the log, so that a failure can be
  // reported with the program's own words and these never mix with manifest lines.
  const std::string cmd = Quote(fixture) + " " + Quote(img) + " <" + Quote(scriptPath) + " >" + Quote(manifestPath) +
                          " 2>" + Quote(log);
  if (std::system(cmd.c_str()) != 0) {
    std::ifstream in(log);
    *why = "ntfs_fixture failed: " + std::string(std::istreambuf_iterator<char>(in), {});
    return false;
  }
  std::ifstream manifest(manifestPath);
  std::string state;
  ManifestEntry e;
  // Five fields parted by white space, in this order: state, size, hash, record, path. A path
  // therefore must not hold a blank, or the fields of the next entry would shift. Any state other
  // than the two tested below leaves both flags false.
  while (manifest >> state >> e.size >> e.sha256 >> e.record >> e.path) {
    e.deleted = state == "deleted";
    e.unlinked = state == "unlinked";
    // One entry per path: a later line replaces the earlier one in its old position, so Find gives
    // the latest state.
    auto same = std::find_if(manifest_.begin(), manifest_.end(), [&](const ManifestEntry& m) { return m.path == e.path; });
    if (same != manifest_.end())
      *same = e;
    else
      manifest_.push_back(e);
  }
  Reload();
  return true;
}

// Sectors are 512 bytes here whatever Make was given. The manifest is cleared only once mkntfs has
// succeeded; if the script then fails, it stays empty while bytes_ still holds the older volume,
// because Continue reloads only on success.
bool NtfsImage::Reformat(int clusterBytes, const std::string& script, std::string* why, bool quick) {
  const std::string img = dir_ / "ntfs.img";
  const std::string cmd = Quote(FindTool("mkntfs")) + (quick ? " -F -Q" : " -F") + " -q -s 512 -L FIXTURE -c " +
                          std::to_string(clusterBytes) +
                          " " + Quote(img) + " >" + Quote(dir_ / "log.txt") + " 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    *why = "mkntfs failed: " + cmd;
    return false;
  }
  manifest_.clear();
  return Continue(script, why);
}

void NtfsImage::Reload() {
  // In one read: byte by byte through a stream iterator takes seconds in the sanitizer builds.
  std::ifstream in(dir_ / "ntfs.img", std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so tellg gives the file size. A file that did not open, or a
  // tellg of -1, counts as zero bytes.
  bytes_.assign(in ? static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)) : 0, 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  // Drops the tail that a short read did not fill, so bytes_ never ends in zeros that are not in
  // the file.
  bytes_.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
}

// The pointer leads into manifest_: a Continue that adds entries or a Reformat can leave it
// dangling. Null when no entry has exactly this path.
const ManifestEntry* NtfsImage::Find(const std::string& path) const {
  for (const auto& e : manifest_)
    if (e.path == path) return &e;
  return nullptr;
}

// Sector size at 0x0B times the decoded sectors-per-cluster byte at 0x0D: 512 times 8 gives 4,096.
// Needs a loaded boot sector, since nothing here tests the size of bytes_.
uint32_t NtfsImage::ClusterBytes() const {
  return platform::LoadLE16(bytes_.data() + 0x0B) * SectorsPerClusterFromByte(bytes_[0x0D]);
}

uint32_t NtfsImage::RecordBytes() const {
  return static_cast<uint32_t>(NTFSBytesPerFileRecord(bytes_.data()));
}

bool NtfsImage::UseSmallSectors(std::string* why) {
  constexpr uint32_t kSmall = 512;
  if (bytes_.size() < kSmall) {
    *why = "no volume";
    return false;
  }
  const uint16_t sectorBytes = platform::LoadLE16(bytes_.data() + 0x0B);
  const uint32_t factor = sectorBytes / kSmall;
  // Total sectors, which times the sector size is also the backup's byte offset. In the condition
  // below the sector size is tested first, which keeps a zero from being divided by, and the total
  // is compared by division so that a huge value cannot overflow a product before it is refused.
  const uint64_t total = platform::LoadLE64(bytes_.data() + 0x28);
  // The backup boot sector lies in the volume's last sector.
  if (sectorBytes != 4096 || total > (bytes_.size() - kSmall) / sectorBytes ||
      std::memcmp(bytes_.data() + total * sectorBytes, bytes_.data(), kSmall) != 0) {
    *why = "the volume has not 4,096-byte sectors with its backup boot sector where expected";
    return false;
  }
  // Counted in 512-byte sectors the backup stays where it was: in the last of them.
  for (uint64_t at : {uint64_t{0}, total * sectorBytes}) {
    platform::StoreLE<uint16_t>(bytes_.data() + at + 0x0B, static_cast<uint16_t>(kSmall));
    // The factor is 8 here, so one sector of 4,096 bytes per cluster becomes eight of 512: the
    // cluster size in bytes, and with it every cluster number on the volume, stays the same.
    bytes_[at + 0x0D] = static_cast<uint8_t>(bytes_[at + 0x0D] * factor);
    platform::StoreLE<uint64_t>(bytes_.data() + at + 0x28, total * factor);
  }
  // By now Bytes() has been rewritten, so a false from here leaves the changed boot sectors in
  // place.
  if (!IsValidNTFSDBR(bytes_.data())) {
    *why = "the rewritten boot sector is not valid";
    return false;
  }
  return true;
}

// The MFT's first cluster is at 0x30. With the MFT at cluster 4, clusters of 4,096 bytes and
// records of 1,024, record 5 lies at 16,384 + 5,120 = 21,504. The result is not checked against
// the image size; Record does that.
uint64_t NtfsImage::RecordOffset(uint64_t number) const {
  return platform::LoadLE64(bytes_.data() + 0x30) * ClusterBytes() + number * RecordBytes();
}

// Empty when the record would reach past the image, which FindRecordByName uses as its end of
// search.
std::vector<uint8_t> NtfsImage::Record(uint64_t number) const {
  const uint64_t offset = RecordOffset(number);
  if (!platform::InBounds(bytes_.size(), offset, RecordBytes())) return {};
  return std::vector<uint8_t>(bytes_.begin() + static_cast<ptrdiff_t>(offset),
                              bytes_.begin() + static_cast<ptrdiff_t>(offset + RecordBytes()));
}

// Looks at record numbers below 4,096 at most and skips those that are not valid. The view works
// on a copy, so Bytes() is untouched.
int64_t NtfsImage::FindRecordByName(const std::u16string& name) const {
  for (uint64_t n = 0; n < 4096; ++n) {
    std::vector<uint8_t> record = Record(n);
    if (record.empty()) break;
    CNTFSFileRecord view(record.data(), static_cast<int>(record.size()), false);
    if (!view.IsValid()) continue;
    const BYTE* fn = view.FindAttribute(kNTFSAttrFileName, 0);
    if (fn && GetFNNameString(fn) == name) return static_cast<int64_t>(n);
  }
  return -1;
}

// The statics are set up on the first call only, and `reason` must come before `image` because the
// lambda writes to it. A failed build is remembered and gives the same reason on later calls. The
// tests share one object, so a change to its Bytes() is seen by those that run afterwards.
NtfsImage* SharedImage(std::string* why) {
  static std::string reason;
  static const std::unique_ptr<NtfsImage> image = [] {
    std::string script =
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
        "write /many.bin 5000 8\n";
    // Each of these names takes over 80 bytes in UTF-16, so thirty of them cannot fit into one
    // record of 1,024 bytes.
    for (int i = 1; i <= 30; ++i)
      script += "link /many.bin /a_rather_long_hard_link_name_number_" + std::to_string(i) + ".bin\n";
    script += "write /few.bin 3000 11\n";
    for (int i = 1; i <= 6; ++i)
      script += "link /few.bin /another_long_name_to_fill_the_record_" + std::to_string(i) + ".bin\n";
    // The deletions come last and in this order: inner.bin before the folder holding it. Link 6 is
    // only one of few.bin's names, so that file lives on, while gone.bin loses its sole name.
    script +=
        "write /gone.bin 12288 9\n"
        "mkdir /olddir\n"
        "write /olddir/inner.bin 5000 10\n"
        "delete /gone.bin\n"
        "delete /another_long_name_to_fill_the_record_6.bin\n"
        "delete /olddir/inner.bin\n"
        "delete /olddir\n";
    return NtfsImage::Make(16, 4096, script, &reason);
  }();
  if (!image) *why = reason;
  return image.get();
}

// Byte i is i * 13 + seed modulo 256. With length 16 and seed 1, byte 8 is 105 and the first eight
// bytes hold the number 16. A length below 8 has no room for the number and keeps the plain
// pattern.
std::vector<uint8_t> EfsValue(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> v(length);
  for (uint32_t i = 0; i < length; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed);
  if (length >= 8) platform::StoreLE<uint64_t>(v.data(), length);
  return v;
}

// Works on the record inside Bytes(): takes it out of its on-disk form, flags the data attribute,
// appends the new attribute where the end marker stood, then restores the on-disk form. `number`
// must lie inside the image, as the offset is not checked.
bool AddEfsStream(NtfsImage& image, uint64_t number, const std::vector<uint8_t>& efs) {
  const uint64_t offset = image.RecordOffset(number);
  const uint32_t length = image.RecordBytes();
  BYTE* rec = image.Bytes().data() + offset;
  if (!ApplyUpdateSequence(rec, static_cast<int>(length))) return false;
  uint32_t at = platform::LoadLE16(rec + 0x14);
  bool flagged = false;
  // Walks by the length at offset 4 of each attribute until the end marker; the 8 bytes asked for
  // cover the type and that length. Afterwards `at` is where the new attribute goes.
  while (at + 8 <= length && platform::LoadLE32(rec + at) != 0xFFFFFFFF) {
    // Type 0x80 is $DATA and byte 9 the name length, so named streams are passed over. Bit 0x4000
    // is the encrypted flag.
    if (platform::LoadLE32(rec + at) == 0x80 && rec[at + 9] == 0) {
      platform::StoreLE<uint16_t>(rec + at + 0x0C, static_cast<uint16_t>(platform::LoadLE16(rec + at + 0x0C) | 0x4000));
      flagged = true;
    }
    at += platform::LoadLE32(rec + at + 4);
  }
  // Header and name take 0x20 bytes, and the sum is rounded up to a multiple of 8: a value of 100
  // bytes gives 132, so 136. The 8 more asked for below are the end marker and the word after it.
  const uint32_t attrLength = (0x20 + static_cast<uint32_t>(efs.size()) + 7) & ~7u;
  if (!flagged || at + attrLength + 8 > length) return false;
  std::vector<uint8_t> attr(attrLength, 0);
  // Attributes are kept in ascending order of type, and 0x100 is the highest of the standard ones,
  // so appending at the end keeps that order.
  platform::StoreLE<uint32_t>(&attr[0], 0x100);
  platform::StoreLE<uint32_t>(&attr[4], attrLength);
  attr[9] = 4;  // name length
  // The name starts right after the 0x18 bytes of a resident header; four UTF-16 characters fill
  // it up to 0x20, where the value begins.
  platform::StoreLE<uint16_t>(&attr[0x0A], 0x18);
  platform::StoreLE<uint16_t>(&attr[0x0E], 9);
  platform::StoreLE<uint32_t>(&attr[0x10], static_cast<uint32_t>(efs.size()));
  platform::StoreLE<uint16_t>(&attr[0x14], 0x20);
  for (int i = 0; i < 4; ++i) platform::StoreLE<uint16_t>(&attr[0x18 + 2 * i], static_cast<uint16_t>("$EFS"[i]));
  std::memcpy(&attr[0x20], efs.data(), efs.size());
  std::memcpy(rec + at, attr.data(), attr.size());
  platform::StoreLE<uint32_t>(rec + at + attrLength, 0xFFFFFFFF);
  platform::StoreLE<uint32_t>(rec + at + attrLength + 4, 0);
  // Bytes in use, which count the end marker's 8 bytes too.
  platform::StoreLE<uint32_t>(rec + 0x18, at + attrLength + 8);
  UndoUpdateSequence(rec, static_cast<int>(length));
  return true;
}

// An unknown path gives an empty vector, just as a record outside the image does.
std::vector<uint8_t> RecordOf(NtfsImage& image, const std::string& path) {
  const ManifestEntry* e = image.Find(path);
  return e ? image.Record(e->record) : std::vector<uint8_t>{};
}

}  // namespace ntfstest
