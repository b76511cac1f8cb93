// Application data recognised by their first sector: finance and Jet databases, early
// word-processor documents, HTML pages, FreeHand, DXF and DWG drawings, mail-store files
// and 3D Studio meshes. Some take their length from the header, the others walk database
// pages, search a closing text or read a drawing's section map.
#pragma once

#include <cstdint>
#include <string_view>

#include "raw/raw_file_analyser.h"

class CRawReadWindow;

class FileMNYAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 38;
  static constexpr uint64_t kAssumedLength = 1'048'576;
  FileMNYAnalyser() { m_iAnalyserId = kTypeId; }
  // Only cuts what Match stored to the device end.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  KeyBytes GetKeyBytes() const override { return {4, {"M", 1}}; }
};

class FileMDBAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 37;
  static constexpr uint64_t kPageBytes = 2048;
  static constexpr uint64_t kMaxWalk = 104'857'600;
  FileMDBAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x00", 1}; }
};

class FileLowDocAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 21;
  FileLowDocAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\xDB\x94", 2}; }
};

class FileHTMAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 31;
  static constexpr uint64_t kSearchLimit = 1'048'576;
  FileHTMAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x3C", 1}; }
};

class FileFH11Analyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 27;
  FileFH11Analyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x1C", 1}; }
};

class FileDXFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 23;
  FileDXFAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x20", 1}; }
};

class FileDWGAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 22;
  static constexpr uint32_t kMaxLocators = 100;
  static constexpr uint64_t kMaxHeaderSearch = 524'288'000;
  FileDWGAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x41", 1}; }

  // The end of the farthest section of the locator table (the versions before 2004).
  BOOL WalkSectionLocators(CRawFileInfo* file, CRawReadWindow* window);
  // The end of the copy of the file header that closes the 2004 version.
  BOOL SearchHeaderCopy(CRawFileInfo* file, CRawReadWindow* window);
};

class FileDBXAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 19;
  FileDBXAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\xCF\x4A", 2}; }
};

class File3DSAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 1;
  File3DSAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x4D", 1}; }
};
