// Writes a range of a device's sectors as a compressed disk image (see image_file.h):
// block by block of 256 sectors, each compressed on its own or stored, split into part
// files that may move to a new destination while the image is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/storage_device.h"
#include "output/codecs.h"
#include "output/image_file.h"
#include "platform/wintypes.h"

// The progress sink of one imaging run; the user interface implements it and keeps
// itself responsive in PumpMessages, which the writer calls after every block.
class ICompressCallBack {
 public:
  virtual ~ICompressCallBack() = default;
  virtual void PumpMessages() {}
  virtual void StepIt() {}
  // Asked before every block; non-zero ends the run (the image is still finished).
  virtual BOOL IsCancelled() { return FALSE; }
  virtual void SetStep(int) {}
  virtual void OnBlockDone(uint64_t /*block*/) {}
  // Once, before the first block: 0 and the number of blocks.
  virtual void SetRange(uint64_t /*first*/, uint64_t /*count*/) {}
  virtual void SetPos(int) {}
  // The block is on disk, `bytes` long as stored.
  virtual void OnBlockWritten(uint32_t /*bytes*/) {}
  // Asked before every block; non-zero starts a new part at the destination set since.
  virtual BOOL IsNewDestinationRequested() { return FALSE; }
};

class CCompressController {
 public:
  static constexpr int kDictionarySize = 0x800000;
  static constexpr uint64_t kUnset = ~uint64_t{0};

  CCompressController();
  virtual ~CCompressController();
  CCompressController(const CCompressController&) = delete;
  CCompressController& operator=(const CCompressController&) = delete;

  // The source is not owned. The description is kept (at most 259 bytes) for the header.
  void SetSource(IStorageDevice* source, const char* description, uint64_t firstSector, uint64_t sectorCount,
                 int heads);
  // kind 0 stores every block; 1 bzip2, 2 zlib, 3 LZMA compress them at `level` (-1 the
  // codec's default). A part is closed before a block would bring it, with its 512
  // reserved bytes, to `partSizeSectors` x 512 bytes; 0 or less sets no limit beyond
  // the 4 GiB the format's offsets reach.
  int SetCompression(int kind, int level, int partSizeSectors);
  // The description file's path, and the base of the names of parts made from now on.
  // Paths longer than 259 bytes are refused by Run.
  void SetDestination(const char* path, int length);

  // Writes the whole image: 1 when it ended normally or was cancelled; 0 when a file
  // could not be created or written, or the image would need more parts than the
  // header describes. Whatever was written stays, with a header that describes the
  // blocks written in full.
  BOOL Run(ICompressCallBack* callback);

  uint32_t GetPartCount() const { return m_u32PartCount; }
  uint32_t GetTotalBlocks() const { return m_u32TotalBlocks; }
  uint64_t GetBytesWritten() const { return m_u64BytesWritten; }

 private:
  // The stored length; `out` holds the block, compressed only when that made it smaller.
  uint32_t CompressBlock(const uint8_t* in, uint32_t length, uint8_t* out);
  BOOL WriteBlock(const uint8_t* data, uint32_t length);
  void ReadSource(uint8_t* buffer, uint64_t first, uint32_t count);

  std::unique_ptr<CImageFile> m_pImage;
  std::string m_strDestination;
  uint32_t m_u32BlocksInPart = 0;
  uint64_t m_u64BytesWritten = 0;
  uint32_t m_u32BytesInPart = 0;
  uint32_t m_u32PartCount = 0;
  uint32_t m_u32TotalBlocks = 0;
  IStorageDevice* m_pSource = nullptr;
  std::string m_strSourceDescription;
  int m_iHeads = 255;
  uint64_t m_u64FirstSector = kUnset;
  uint64_t m_u64SectorCount = kUnset;
  std::unique_ptr<ICompressor> m_pCompressor;
  int m_iKind = 0;
  int m_iPartSize = 0;
  int m_iLevel = 1;
  BOOL m_bNewPartRequest = FALSE;
};
