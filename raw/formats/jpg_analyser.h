// JPEG images: recognised by the start-of-image marker and a JFIF or Exif identifier,
// measured by walking the marker segments to the start of scan and then searching for
// the end-of-image marker.
#pragma once

#include "raw/raw_file_analyser.h"

class CRawReadWindow;

class FileJPGAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 33;
  FileJPGAnalyser() { m_iAnalyserId = kTypeId; }

  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;
  std::string_view FirstBytes() const override { return {"\xFF", 1}; }

  // The three variants of the walk, chosen by the identifier of the first segment: the
  // JFIF and plain walks accept three-component images only, the Exif walk any.
  BOOL WalkJFIF(CRawFileInfo* file, CRawReadWindow* window);
  BOOL WalkExif(CRawFileInfo* file, CRawReadWindow* window);
  BOOL WalkPlain(CRawFileInfo* file, CRawReadWindow* window);

 private:
  enum class Variant { kJfif, kExif, kPlain };
  BOOL Walk(CRawFileInfo* file, CRawReadWindow* window, Variant variant);
};
