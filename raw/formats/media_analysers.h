// Audio and video files measured by their containers: MP3 (an ID3 version 2.3 tag, then
// MPEG audio frames), the MP4 family and QuickTime by their top-level boxes, ASF by its
// header, data and index objects, standard MIDI files by their track chunks, and Sun
// audio by its header.
#pragma once

#include <cstdint>
#include <string_view>

#include "raw/raw_file_analyser.h"

class FileMP3Analyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 41;
  // Zero bytes skipped after the tag before the first frame is expected.
  static constexpr uint64_t kMaxPadding = 512;
  static constexpr uint64_t kId3v1Bytes = 128;
  FileMP3Analyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x49", 1}; }
};

class FileMP4Analyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 42;
  FileMP4Analyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  KeyBytes GetKeyBytes() const override { return {4, {"f", 1}}; }
};

class File3GPAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 2;
  File3GPAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  KeyBytes GetKeyBytes() const override { return {4, {"f", 1}}; }
};

class FileMOVAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 40;
  FileMOVAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  KeyBytes GetKeyBytes() const override { return {4, {"md", 2}}; }
};

class FileASFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 6;
  static constexpr uint64_t kObjectHeader = 24;
  FileASFAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x30", 1}; }
};

class FileMIDAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 36;
  FileMIDAnalyser() { m_iAnalyserId = kTypeId; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x4D", 1}; }
};

// The header tells the length, so Match stores it.
class FileAUAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 7;
  FileAUAnalyser() { m_iAnalyserId = kTypeId; }
  // Cuts the length the header claims at the end of the device.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\x2E", 1}; }
};
