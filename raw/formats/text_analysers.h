// Documents that are text at heart, measured by scanning their bytes: rich text by its
// brace depth, PDF by its last end-of-file marker, HTML pages stored as UTF-16 by their
// closing tag.
#pragma once

#include <cstdint>
#include <string_view>

#include "raw/raw_file_analyser.h"

class FileRTFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 56;
  FileRTFAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x7B", 1}; }
};

class FilePDFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 46;
  // Drawings that carry a PostScript header comment.
  static constexpr int kDrawingTypeId = 5;
  FilePDFAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x25", 1}; }
};

class FileUnicodeHTMAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 31;
  // The page scan keeps its own limit instead of the settings'.
  static constexpr uint64_t kScanLimit = 1'048'576;
  FileUnicodeHTMAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\xFF", 1}; }
};
