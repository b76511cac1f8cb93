// Raster and vector images measured by their own structure: PNG by its chunks, the
// "8BPS" layered format by its sections and pixel data, the paint program's layered
// format by its blocks, and Windows metafiles by the size in their header.
#pragma once

#include "raw/raw_file_analyser.h"

class FilePNGAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 47;
  // The chunk walk's own bound, in place of the settings' limit.
  static constexpr uint64_t kMaxWalk = 20'971'520;
  FilePNGAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x89", 1}; }
};

class FilePSDAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 50;
  FilePSDAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x38", 1}; }
};

class FilePSPAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 51;
  FilePSPAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x50", 1}; }
};

// The header tells the length, so Match stores it.
class FileWMFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 66;
  FileWMFAnalyser() { m_iAnalyserId = kTypeId; }
  // Cuts the length the header claims at the end of the device.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x01\xD7", 2}; }
};
