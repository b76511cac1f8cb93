// Real NTFS images for tests: formatted by mkntfs and populated by the ntfs_fixture
// program at test time, with the manifest of what was written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ntfstest {

struct ManifestEntry {
  bool deleted = false;   // the file itself, not only this name
  bool unlinked = false;  // only this name was removed
  uint64_t size = 0;
  std::string sha256;
  uint64_t record = 0;
  std::string path;
};

// Lower-case hex SHA-256, as in the manifest; empty when the tests were built without
// libcrypto (the fixture program needs it too, so the image tests skip then).
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

class NtfsImage {
 public:
  // Formats an image of `megabytes` with clusters of `clusterBytes` and runs `script`
  // through the fixture program (an empty script runs nothing). Null with the reason in
  // `why` when a tool is missing or fails. Sectors of 4,096 bytes give records of 4,096
  // bytes; the boot sector then says so, which the volume readers do not take.
  static std::unique_ptr<NtfsImage> Make(int megabytes, int clusterBytes, const std::string& script,
                                         std::string* why, int sectorBytes = 512);
  // Runs `script` through the fixture program on the volume as Make left it (changes made
  // to Bytes() since are not seen) and takes the bytes again; the manifest gains the files
  // the script names, replacing earlier lines of the same path. What the volume held before
  // stays in the caller's copy of Bytes(): the older versions an interrupted write leaves.
  bool Continue(const std::string& script, std::string* why);
  // Formats the volume again in place with clusters of `clusterBytes` (a quick format: what
  // mkntfs does not write keeps the older volume's bytes; a full one writes zeros over the
  // whole volume first) and runs `script` on the new volume; the manifest then holds the
  // new volume's files only.
  bool Reformat(int clusterBytes, const std::string& script, std::string* why, bool quick = true);

  // Rewrites the boot sector and its backup of a volume made with 4,096-byte sectors for
  // 512-byte sectors, keeping its records of 4,096 bytes (fixed up per 512 bytes as ever):
  // what a volume formatted with large file records on an ordinary disk looks like, which
  // mkntfs makes no other way. Changes Bytes() only. False, with the reason, when the
  // volume has not that layout.
  bool UseSmallSectors(std::string* why);

  std::vector<uint8_t>& Bytes() { return bytes_; }
  const std::vector<ManifestEntry>& Manifest() const { return manifest_; }
  const ManifestEntry* Find(const std::string& path) const;
  const uint8_t* BootSector() const { return bytes_.data(); }
  uint32_t ClusterBytes() const;
  uint32_t RecordBytes() const;
  // Byte offset of MFT record `number`; mkntfs lays the MFT out in one piece, which the
  // tests confirm through each record's own number field.
  uint64_t RecordOffset(uint64_t number) const;
  // A copy of the record in its on-disk form.
  std::vector<uint8_t> Record(uint64_t number) const;
  // The number of the first record whose first $FILE_NAME is `name`, or -1.
  int64_t FindRecordByName(const std::u16string& name) const;

 private:
  void Reload();  // the image file's bytes into Bytes()

  testsupport::TempDir dir_;
  std::vector<uint8_t> bytes_;
  std::vector<ManifestEntry> manifest_;
};

// One image per test program with every kind of file the NTFS readers meet: resident,
// fragmented, compressed, sparse, many hard links (an attribute list with extension
// records), and a deleted file, folder and file inside it.
NtfsImage* SharedImage(std::string* why);

// A $EFS value as the readers expect it: its own length as a u64, then bytes made from
// `seed`.
std::vector<uint8_t> EfsValue(uint32_t length, uint8_t seed);

// Marks the record's unnamed $DATA encrypted and gives the record a resident
// $LOGGED_UTILITY_STREAM named "$EFS" holding `efs`, as Windows leaves an encrypted
// file (no tool on Linux makes one). False when the record has no room.
bool AddEfsStream(NtfsImage& image, uint64_t number, const std::vector<uint8_t>& efs);

// The records of the shared image that the tests look at.
std::vector<uint8_t> RecordOf(NtfsImage& image, const std::string& path);

}  // namespace ntfstest

// Declares `var` as a made image, or fails the test with the reason: `make test`
// installs every tool the images need, so a missing one is a fault of the machine.
#define NTFS_IMAGE_OR_FAIL(var, megabytes, cluster, script)                        \
  std::string var##_why;                                                           \
  auto var = ntfstest::NtfsImage::Make(megabytes, cluster, script, &var##_why);    \
  if (!var) FAIL() << var##_why

// Declares `var` as the shared image, or fails the test with the reason.
#define SHARED_NTFS_IMAGE_OR_FAIL(var)                  \
  std::string var##_why;                                \
  ntfstest::NtfsImage* var = ntfstest::SharedImage(&var##_why); \
  if (!var) FAIL() << var##_why
