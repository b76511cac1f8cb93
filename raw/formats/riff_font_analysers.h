// Files whose first sector tells their type and, when the data bears it out, their
// length: RIFF containers (sorted into their kinds by form type and first chunk), Flash
// movies (a compressed one measured by decoding its stream) and TrueType fonts
// (recognised by a plausibility test on their table directory).
#pragma once

#include <cstdint>
#include <string_view>

#include "raw/raw_file_analyser.h"

class FileRIFFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 55;
  FileRIFFAnalyser() { m_iAnalyserId = kTypeId; }
  // Only cuts what Match stored to the device end; a length the first sector's chunks
  // do not bear out stays unknown.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x52", 1}; }
};

class FileSWFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 58;
  FileSWFAnalyser() { m_iAnalyserId = kTypeId; }
  // A plain movie keeps the length Match believed; a compressed one is as long as its
  // zlib stream decodes.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x46\x43", 2}; }
};

class FileTTFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 61;
  static constexpr int kMaxTables = 31;
  FileTTFAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x00", 1}; }
};
