// Bitmaps, GIF, icons and cursors, enhanced metafiles, EPS files with a preview header,
// Canon CRW raw images and Photo-Paint images. BMP, ICO, EMF and EPS headers tell the
// length, so their Match stores it; a header may claim more than the device holds.
#pragma once

#include <cstdint>
#include <string_view>

#include "raw/raw_file_analyser.h"

class FileBMPAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 9;
  FileBMPAnalyser() { m_iAnalyserId = kTypeId; }
  // Cuts the length the header claims at the end of the device.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x42", 1}; }
};

class FileGIFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 28;
  // Bytes searched for the next image separator after the extensions before an image.
  static constexpr uint64_t kSeparatorSearch = 512;
  FileGIFAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x47", 1}; }
};

// Icons and cursors; registered for both types, always with the icon's analyser id.
class FileICOAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 32;
  static constexpr int kCursorTypeId = 18;
  static constexpr uint32_t kMaxImageBytes = 10'485'760;
  static constexpr uint64_t kMaxFileBytes = 1'048'576;
  FileICOAnalyser() { m_iAnalyserId = kTypeId; }
  // Cuts the length the header claims at the end of the device.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x00", 1}; }
};

class FileEMFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 24;
  FileEMFAnalyser() { m_iAnalyserId = kTypeId; }
  // Cuts the length the header claims at the end of the device.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  KeyBytes GetKeyBytes() const override { return {40, {" ", 1}}; }
};

class FileEPSAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 25;
  FileEPSAnalyser() { m_iAnalyserId = kTypeId; }
  // Cuts the length the header claims at the end of the device.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\xC5", 1}; }
};

class FileCRWAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 16;
  static constexpr uint64_t kSearchLimit = 20'971'520;
  // The camera's text block: four strings at fixed places within 143 bytes.
  static constexpr uint64_t kBlockBytes = 143;
  FileCRWAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x49", 1}; }

 private:
  // Two consecutive sectors of the device, so a block that crosses a sector boundary
  // is tested without a second read.
  BYTE m_sectors[1024] = {};
};

class FileCPTAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 15;
  static constexpr uint32_t kTableOffset = 316;
  FileCPTAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x43", 1}; }
};
