// A compressed disk image (see image_file.h) read as a sector device: every read finds
// the blocks that hold the sectors, reads them from their part files and decompresses
// them with the codec the header names.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/answer_watch.h"
#include "devices/storage_device.h"
#include "output/codecs.h"
#include "output/image_file.h"
#include "platform/wintypes.h"

class CImageFileDeviceWithDecompress : public IStorageDevice {
 public:
  // Opens the description and takes in its header. A description that cannot be read,
  // or that claims more parts than its header holds, makes a device of 0 sectors.
  explicit CImageFileDeviceWithDecompress(const char* descriptionPath);
  ~CImageFileDeviceWithDecompress() override;

  // Whether the description, the part list and every part it names are there.
  BOOL CheckImageFiles();
  // The heads of the imaged disk (255 when unknown).
  int GetSourceHeads();
  // The header's source text, cut to fit `length` bytes with its terminator.
  void GetSourceDescription(char* buffer, int length);

  // Refuses (0) a first sector beyond the end or a count larger than the image.
  // Sectors past the end read as zeros. Sectors of a block that cannot be read (a
  // missing part, a block no part holds, damaged offsets, a block that neither decodes
  // nor has the size of stored sectors) read as zeros and make the result 0; the other
  // sectors are still delivered.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  // The first sector of the block whose read the medium holding the parts stopped answering
  // at: from there on no part is read, and every sector reads as unreadable.
  std::optional<uint64_t> StoppedAnsweringAt() override { return m_watch.StoppedAt(); }
  // 256 sectors per block of the image (a short last block counts in full).
  uint64_t GetSectorCount() override { return m_u64SectorCount; }
  // A copy of a disk, which may have been taken of a disk that failed part way.
  bool IsImageFile() override { return true; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  // The part holding `block` and the first block of that part; -1 when none does.
  int PartOfBlock(uint32_t block, uint32_t* firstOfPart) const;
  // Fills `dst` (one block, 131,072 bytes) with the block's sectors. `*medium` tells how the
  // part file's read ended: 0 delivered, else its errno; -1 when no read was made (the block
  // lies in no part, or its place cannot be had). With `uncached` the read goes past the
  // page cache to the medium.
  BOOL ReadBlock(int part, uint32_t block, bool firstOfPart, uint8_t* dst, int* medium, bool uncached = false);
  // After a failed read of the medium: counts it and, when the run is long, asks the medium
  // for a block it delivered before, which tells a dead medium from a bad stretch.
  void NoteMediumFailure(uint64_t sector, int error);

  std::unique_ptr<CImageFile> m_pImage;
  std::unique_ptr<IDecompressor> m_pDecompressor;
  uint64_t m_u64SectorCount = 0;
  std::string m_strDescriptionPath;
  uint32_t m_u32PartCount = 0;
  uint32_t m_u32TotalBlocks = 0;
  uint32_t m_au32BlocksPerPart[CImageFile::kMaxParts] = {};
  bool m_bValid = false;
  // A scan and a preview may read the same image at once: the open part, the block
  // buffers and the decompressor serve one read at a time.
  std::mutex m_lock;
  std::vector<uint8_t> m_vecStored;
  std::vector<uint8_t> m_vecBlock;
  CAnswerWatch m_watch;  // in the image's sectors
};
