// LZH archives measured by their member headers, gzip files by inflating their members,
// and cabinets, compiled help and WinHelp files whose headers tell their length (Match
// stores it).
#pragma once

#include <cstdint>
#include <string_view>

#include "raw/raw_file_analyser.h"

class FileLZHAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 34;
  FileLZHAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  KeyBytes GetKeyBytes() const override { return {2, {"-", 1}}; }
};

class FileGZAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 29;
  FileGZAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x1F", 1}; }
};

class FileCABAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 10;
  FileCABAnalyser() { m_iAnalyserId = kTypeId; }
  // Cuts the length the header claims at the end of the device.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x4D", 1}; }
};

class FileCHMAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 12;
  FileCHMAnalyser() { m_iAnalyserId = kTypeId; }
  // Cuts the length the header claims at the end of the device.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x49", 1}; }
};

class FileHLPAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 30;
  FileHLPAnalyser() { m_iAnalyserId = kTypeId; }
  // Cuts the length the header claims at the end of the device.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x3F", 1}; }
};
