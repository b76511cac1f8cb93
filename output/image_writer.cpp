#include "output/image_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"

namespace {

constexpr uint32_t kBlockBytes = CImageFile::kBlockBytes;
constexpr uint32_t kOutputBytes = CImageFile::kMaxStoredBlock;
// End offsets are u32: no part may grow to 4 GiB.
constexpr uint64_t kPartByteLimit = uint64_t{1} << 32;

std::string CutText(const char* text, int length, size_t limit) {
  if (text == nullptr) return {};
  size_t n = strnlen(text, length >= 0 ? static_cast<size_t>(length) : SIZE_MAX);
  return std::string(CutUtf8(std::string_view(text, n), limit));
}

}  // namespace

CCompressController::CCompressController() = default;
CCompressController::~CCompressController() = default;

void CCompressController::SetSource(IStorageDevice* source, const char* description, uint64_t firstSector,
                                    uint64_t sectorCount, int heads) {
  m_pSource = source;
  m_strSourceDescription = CutText(description, -1, CImageFile::kSourceTextSize - 1);
  m_u64FirstSector = firstSector;
  m_u64SectorCount = sectorCount;
  m_iHeads = heads;
}

int CCompressController::SetCompression(int kind, int level, int partSizeSectors) {
  m_pCompressor = CreateCompressor(kind);
  // The header names the codec the blocks really went through.
  m_iKind = m_pCompressor ? kind : 0;
  m_iLevel = level;
  m_iPartSize = partSizeSectors;
  return 1;
}

void CCompressController::SetDestination(const char* path, int length) {
  // Kept whole: a path the image files cannot take is refused when they are made, never
  // cut to the name of some other file.
  m_strDestination = CutText(path, length, SIZE_MAX);
}

void CCompressController::ReadSource(uint8_t* buffer, uint64_t first, uint32_t count) {
  std::memset(buffer, 0, size_t{count} * kSectorSize);
  if (m_pSource->ReadSectors(buffer, first, count)) return;
  // A failed read may leave anything in the buffer: take the sectors one by one so that
  // every readable sector is kept and every unreadable one is zeros.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* sector = buffer + size_t{i} * kSectorSize;
    if (!m_pSource->ReadSectors(sector, first + i, 1)) std::memset(sector, 0, kSectorSize);
  }
}

uint32_t CCompressController::CompressBlock(const uint8_t* in, uint32_t length, uint8_t* out) {
  std::memset(out, 0, kOutputBytes);
  // The block's stored length: compressed only when the codec finished its stream and
  // made the block smaller, otherwise the sectors as they stand.
  size_t stored = m_pCompressor ? ::CompressBlock(*m_pCompressor, m_iLevel, kDictionarySize, in, length, out,
                                                  kOutputBytes)
                                : length;
  if (stored >= length) {
    std::memcpy(out, in, length);
    return length;
  }
  return static_cast<uint32_t>(stored);
}

BOOL CCompressController::WriteBlock(const uint8_t* data, uint32_t length) {
  uint64_t limit = kPartByteLimit;
  if (m_iPartSize > 0) limit = std::min<uint64_t>(limit, uint64_t(m_iPartSize) * kSectorSize);
  bool full = uint64_t{m_u32BytesInPart} + length + CImageFile::kHeaderSize >= limit;
  // A block too large for any part still goes alone into one, rather than leaving a
  // trail of empty parts.
  if ((full && m_u32BlocksInPart > 0) || m_bNewPartRequest) {
    if (m_u32PartCount >= CImageFile::kMaxParts) return FALSE;
    if (!m_pImage->UpdateHeader(m_u32PartCount, m_u32BlocksInPart)) return FALSE;
    m_pImage->ClosePart();
    // Counted before the new part holds anything, so that the header stays in step with
    // the parts that exist even if this one cannot be made.
    m_u32BlocksInPart = 0;
    m_u32BytesInPart = 0;
    if (!m_pImage->OpenPart(m_strDestination.c_str(), static_cast<int>(m_strDestination.size()),
                            static_cast<int>(m_u32PartCount), CFileWrapper::kCreateAlways))
      return FALSE;
    m_u32PartCount += 1;
    m_bNewPartRequest = FALSE;
  }
  if (!m_pImage->WriteAt(data, uint64_t{CImageFile::kHeaderSize} + m_u32BytesInPart, static_cast<int>(length),
                         CImageFile::kCurrentPart))
    return FALSE;
  uint8_t end[4];
  platform::StoreLE<uint32_t>(end, m_u32BytesInPart + length);
  if (!m_pImage->WriteAt(end, uint64_t{CImageFile::kHeaderSize} + 4 * uint64_t{m_u32TotalBlocks}, 4,
                         CImageFile::kDescriptionFile))
    return FALSE;
  m_u32BlocksInPart += 1;
  m_u64BytesWritten += length;
  m_u32BytesInPart += length;
  return TRUE;
}

BOOL CCompressController::Run(ICompressCallBack* callback) {
  ICompressCallBack none;
  ICompressCallBack& cb = callback ? *callback : none;
  if (m_pSource == nullptr || m_u64FirstSector == kUnset || m_u64SectorCount == kUnset) return FALSE;
  uint64_t blocks = m_u64SectorCount / CImageFile::kSectorsPerBlock +
                    (m_u64SectorCount % CImageFile::kSectorsPerBlock != 0 ? 1 : 0);
  if (blocks > UINT32_MAX || m_u64SectorCount > UINT64_MAX - m_u64FirstSector) return FALSE;

  m_u32BlocksInPart = 0;
  m_u64BytesWritten = 0;
  m_u32BytesInPart = 0;
  m_u32PartCount = 0;
  m_u32TotalBlocks = 0;
  m_bNewPartRequest = FALSE;
  m_pImage = std::make_unique<CImageFile>(m_strDestination.c_str(), static_cast<int>(m_strDestination.size()));
  const char* dest = m_strDestination.c_str();
  int destLength = static_cast<int>(m_strDestination.size());
  if (!m_pImage->OpenDescription(CFileWrapper::kCreateAlways) ||
      !m_pImage->WriteHeaderStart(m_strSourceDescription.c_str(), static_cast<uint32_t>(m_iKind),
                                  static_cast<uint32_t>(m_iHeads)) ||
      !m_pImage->OpenPartList(dest, destLength, CFileWrapper::kCreateAlways) ||
      !m_pImage->OpenPart(dest, destLength, 0, CFileWrapper::kCreateAlways))
    return FALSE;
  m_u32PartCount = 1;

  std::vector<uint8_t> input(kBlockBytes);
  std::vector<uint8_t> output(kOutputBytes);
  cb.SetRange(0, blocks);
  uint64_t sector = m_u64FirstSector;
  uint64_t remaining = m_u64SectorCount;
  BOOL ok = TRUE;
  for (uint64_t i = 0; i < blocks; ++i) {
    if (cb.IsCancelled()) break;
    if (cb.IsNewDestinationRequested()) m_bNewPartRequest = TRUE;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(remaining, CImageFile::kSectorsPerBlock));
    ReadSource(input.data(), sector, n);
    uint32_t stored = CompressBlock(input.data(), n * kSectorSize, output.data());
    if (!WriteBlock(output.data(), stored)) {
      ok = FALSE;
      break;
    }
    remaining -= n;
    sector += n;
    m_u32TotalBlocks += 1;
    cb.OnBlockWritten(stored);
    cb.OnBlockDone(i);
    cb.PumpMessages();
  }
  // Describe the blocks that were written in full, also after a cancel or a failure, so
  // that what is on disk can still be read.
  if (!m_pImage->UpdateHeader(m_u32PartCount, m_u32BlocksInPart)) ok = FALSE;
  m_pImage->ClosePart();
  return ok;
}
