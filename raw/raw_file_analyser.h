// The interface every format analyser of the signature scan implements: recognise a
// file's first sector, then work out its length from the device.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/wintypes.h"

class CRawFileInfo;
class IStorageDevice;

class IRawFileAnalyser {
 public:
  IRawFileAnalyser() = default;
  virtual ~IRawFileAnalyser() = default;
  IRawFileAnalyser(const IRawFileAnalyser&) = delete;
  IRawFileAnalyser& operator=(const IRawFileAnalyser&) = delete;

  // Reads the file from its record's start sector and stores its length in bytes;
  // FALSE when it cannot tell. Analysers whose Match already knows the length keep
  // this one, which stores nothing.
  virtual BOOL FindSize(CRawFileInfo* file, IStorageDevice* device);
  // `sector` is 512 bytes whose first four are not all zero. On TRUE the type id (and,
  // when the first sector tells it, the size) is stored in `file`; the caller fills in
  // the start sector and the analyser.
  virtual BOOL Match(const BYTE* sector, CRawFileInfo* file) = 0;
  // The bytes a sector that Match recognises can begin with; empty when its signature
  // does not fix the first byte. The scan offers a sector only to the analysers that
  // allow its first byte, so a byte left out here is a file never found.
  virtual std::string_view FirstBytes() const { return {}; }
  // For a signature that does not fix the first byte: a place in the sector (below 512)
  // and the bytes Match allows there, with the same promise as FirstBytes; no bytes when
  // no place is fixed either.
  struct KeyBytes {
    uint32_t offset = 0;
    std::string_view bytes;
  };
  virtual KeyBytes GetKeyBytes() const { return {}; }

  int GetAnalyserId() const { return m_iAnalyserId; }

 protected:
  int m_iAnalyserId = -1;
};
