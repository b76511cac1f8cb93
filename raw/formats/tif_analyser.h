// TIFF images of both byte orders, measured from their image file directories: the file
// ends where the farthest of its strips, tiles, JPEG streams, directories and out-of-line
// values ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "raw/raw_file_analyser.h"

class FileTIFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 60;
  // Directories followed from the first one (next-directory links and sub-directories).
  static constexpr int kMaxDirectories = 64;
  // Entries a directory may have; one with more is taken for damage.
  static constexpr uint32_t kMaxEntries = 512;

  FileTIFAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x49\x4D", 2}; }

  // The length from the directories, starting at the first; 0 when the header or the
  // first directory cannot be read or is damaged.
  uint64_t WalkFirstIFD(CRawFileInfo* file, IStorageDevice* device);
};
