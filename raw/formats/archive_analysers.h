// ZIP, RAR (the block format with the 7-byte marker) and ustar archives: recognised by
// their first record, measured by walking their record chains.
#pragma once

#include <cstdint>
#include <string_view>

#include "raw/raw_file_analyser.h"

class FileZIPAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 68;
  FileZIPAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x50", 1}; }
};

class FileRARAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 54;
  FileRARAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x52", 1}; }
};

class FileTARAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 59;
  FileTARAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  KeyBytes GetKeyBytes() const override { return {257, {"u", 1}}; }
};

// Record helpers; each takes a pointer with at least 512 readable bytes behind it.
inline constexpr uint32_t kZipLocalHeader = 0x04034B50;
inline constexpr uint32_t kZipCentralHeader = 0x02014B50;
inline constexpr uint32_t kZipEndRecord = 0x06054B50;

BOOL IsZipLocalHeader(const BYTE* p);
BOOL IsZipCentralHeader(const BYTE* p);
BOOL IsZipEndRecord(const BYTE* p);
BOOL IsZipRecord(const BYTE* p);
// The whole record: fixed part, name, extra field, comment and, for a local header, the
// compressed data that its header announces. FALSE for an unknown signature.
BOOL GetZipRecordLength(const BYTE* p, uint64_t* length);

// `length` is how many bytes of the block may be looked at; both are FALSE below 7.
BOOL IsRarBlockValid(const BYTE* block, int length);
// The whole block, header and data; FALSE for a block IsRarBlockValid refuses or one
// whose header is too short for its type.
BOOL GetRarBlockSize(const BYTE* block, int length, uint32_t* low, uint32_t* high);

// The eleven characters of a tar number field read as octal digits.
uint64_t ParseTarOctal(const char* field);
