// Office data: compound files (the structured-storage container of many office
// formats), measured by their allocation tables and sorted into their document kinds by
// the names of the first directory entries; note-book sections, mail stores and the
// word-processing family with its own prefix, whose first sector tells type and length.
#pragma once

#include <cstdint>
#include <string_view>

#include "raw/raw_file_analyser.h"

class FileOLEAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 44;
  // Without a readable directory a container this long is not measured.
  static constexpr uint64_t kMaxLengthWithoutDirectory = 10'485'760;

  FileOLEAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\xD0", 1}; }

  // The document kind told by the first four entries of the first directory sector
  // (`directory` holds at least 512 bytes); `*extra` receives the bytes the kind's files
  // carry past what their allocation table covers.
  static int KindFromDirectory(const BYTE* directory, uint64_t* extra);
};

class FileONEAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 45;
  static constexpr uint64_t kAssumedLength = 1'048'576;
  FileONEAnalyser() { m_iAnalyserId = kTypeId; }
  // Only cuts what Match stored to the device end.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\xE4", 1}; }
};

class FilePSTAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 52;
  static constexpr uint64_t kAssumedLength = 1'048'576;
  FilePSTAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x21", 1}; }
};

class FileWPDAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 64;
  FileWPDAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\xFF", 1}; }
};
