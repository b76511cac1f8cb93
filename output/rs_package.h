// The ".rsf" package: every recovery-state file ("*.rdf") of the home folder packed into
// one file with a checksum, so a saved recovery can be moved to another machine, and
// unpacked there again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/wintypes.h"

// The checksum of the package: CRC-32 over the polynomial 0x1770, most significant bit
// first, initial value 0, no reflection and no final XOR. "abc" gives 0x226B8FC0.
uint32_t ComputeRsfChecksum(const void* data, unsigned length);

struct RsfPartEntry {
  static constexpr size_t kSize = 280;
  static constexpr size_t kNameSize = 260;
  std::string name;
  uint64_t size = 0;
  uint64_t offset = 0;
};

class CRecoveryStatePackage {
 public:
  static constexpr uint32_t kMagic = 0x4B424D43;  // "CMBK"
  static constexpr uint64_t kHeaderSize = 24;
  static constexpr uint64_t kPieceSize = 4096;
  static constexpr int kMaxParts = 10;
  static constexpr const char* kBadPackageText = "CRC check failed,invalid rsf file!";

  // Shows a text to the user; the interface passes its message box.
  using Notify = std::function<void(const char* text)>;

  // With collectParts the "*.rdf" files of the home folder become the parts.
  CRecoveryStatePackage(BOOL collectParts, Notify notify);

  // Writes the package; on any failure it is deleted and FALSE returned.
  BOOL Pack(const char* rsfPath);
  // Checks the whole package, then re-creates its parts in the home folder (replacing
  // files of the same names). A foreign or damaged package writes nothing; it is
  // reported through the notifier when its magic, count, layout or checksum is wrong.
  BOOL Unpack(const char* rsfPath);

  const std::vector<RsfPartEntry>& Parts() const { return m_parts; }
  uint64_t TotalSize() const { return m_u64TotalSize; }

  static uint64_t HeaderBlockSize(uint64_t count) { return kHeaderSize + RsfPartEntry::kSize * (count + 1); }

 private:
  void CollectParts(const std::filesystem::path& folder);
  void Report() const;

  Notify m_notify;
  std::filesystem::path m_folder;
  uint64_t m_u64TotalSize = 0;
  std::vector<RsfPartEntry> m_parts;
};
