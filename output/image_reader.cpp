#include "output/image_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>


namespace {

constexpr uint32_t kBlockBytes = CImageFile::kBlockBytes;
constexpr uint32_t kSectorsPerBlock = CImageFile::kSectorsPerBlock;

}  // namespace

CImageFileDeviceWithDecompress::CImageFileDeviceWithDecompress(const char* descriptionPath)
    : m_strDescriptionPath(descriptionPath ? descriptionPath : "") {
  m_pImage = std::make_unique<CImageFile>(m_strDescriptionPath.c_str(), static_cast<int>(m_strDescriptionPath.size()));
  if (!m_pImage->OpenDescription(CFileWrapper::kRead)) return;
  uint8_t header[CImageFile::kHeaderSize];
  if (m_pImage->ReadAt(header, 0, sizeof header, CImageFile::kDescriptionFile) != static_cast<int>(sizeof header))
    return;
  m_u32PartCount = m_pImage->GetPartCount();
  // The header cannot give the block counts of further parts, so their blocks could
  // not be found: such a description is not one this format can hold.
  if (m_u32PartCount > CImageFile::kMaxParts) {
    m_u32PartCount = 0;
    return;
  }
  m_pImage->ReadBlocksPerPart(m_au32BlocksPerPart, m_u32PartCount);
  m_pDecompressor = CreateDecompressor(static_cast<int>(m_pImage->GetKind()));
  m_u32TotalBlocks = m_pImage->GetTotalBlocks();
  m_u64SectorCount = uint64_t{m_u32TotalBlocks} * kSectorsPerBlock;
  m_vecStored.resize(CImageFile::kMaxStoredBlock);
  m_vecBlock.resize(kBlockBytes);
  m_bValid = true;
}

CImageFileDeviceWithDecompress::~CImageFileDeviceWithDecompress() = default;

BOOL CImageFileDeviceWithDecompress::CheckImageFiles() {
  if (!m_bValid || m_u32PartCount == 0) return FALSE;
  std::string listName = MakePartListName(m_strDescriptionPath);
  if (listName.empty()) return FALSE;
  CFileWrapper list;
  if (!list.Open(listName.c_str(), CFileWrapper::kRead)) return FALSE;
  std::lock_guard<std::mutex> lock(m_lock);
  for (uint32_t part = 0; part < m_u32PartCount; ++part)
    if (m_pImage->FindPartFile(part).empty()) return FALSE;
  return TRUE;
}

int CImageFileDeviceWithDecompress::GetSourceHeads() { return static_cast<int>(m_pImage->GetSourceHeads()); }

void CImageFileDeviceWithDecompress::GetSourceDescription(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  char text[CImageFile::kSourceTextSize];
  m_pImage->GetSourceDescription(text);
  // The text comes from the file: it is handed out terminated within the caller's
  // buffer even when the stored field holds no terminator.
  const size_t n = strnlen(text, std::min<size_t>(static_cast<size_t>(length) - 1, sizeof text));
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

int CImageFileDeviceWithDecompress::PartOfBlock(uint32_t block, uint32_t* firstOfPart) const {
  uint64_t first = 0;
  for (uint32_t i = 0; i < m_u32PartCount; ++i) {
    uint64_t n = m_au32BlocksPerPart[i];
    if (block < first + n) {
      *firstOfPart = static_cast<uint32_t>(first);
      return static_cast<int>(i);
    }
    first += n;
  }
  return -1;
}

BOOL CImageFileDeviceWithDecompress::ReadBlock(int part, uint32_t block, bool firstOfPart, uint8_t* dst, int* medium,
                                               bool uncached) {
  *medium = -1;
  std::memset(dst, 0, kBlockBytes);
  errno = 0;
  if (!m_pImage->OpenPart(m_strDescriptionPath.c_str(), static_cast<int>(m_strDescriptionPath.size()), part,
                          CFileWrapper::kRead)) {
    // A part that is not there is a missing part; one the medium refuses to open is a read
    // of it that failed.
    if (errno == EIO || IsGoneDeviceError(errno)) *medium = errno;
    return FALSE;
  }
  uint32_t length = 0;
  errno = 0;
  int64_t offset = m_pImage->GetBlockLocation(block, firstOfPart, &length);
  if (offset < 0 && (errno == EIO || IsGoneDeviceError(errno))) *medium = errno;  // the description's medium
  if (offset < 0 || length == 0 || length > CImageFile::kMaxStoredBlock) return FALSE;
  uint8_t* stored = m_vecStored.data();
  if (uncached) m_pImage->DropCached(static_cast<uint64_t>(offset), length, CImageFile::kCurrentPart);
  errno = 0;
  const int got =
      m_pImage->ReadAt(stored, static_cast<uint64_t>(offset), static_cast<int>(length), CImageFile::kCurrentPart);
  if (got != static_cast<int>(length)) {
    // A part cut short ends without an error: damage of the image, not a failing medium.
    *medium = errno;
    if (*medium == 0) *medium = -1;
    return FALSE;
  }
  *medium = 0;
  if (m_pDecompressor) {
    IDecompressor& codec = *m_pDecompressor;
    int rc = codec.Init();
    if (rc >= 0) {
      codec.SetInput(stored, length);
      codec.SetOutput(dst, kBlockBytes);
      rc = codec.Decompress();
    }
    codec.End();
    // Only a stream that ended inside the block is one; anything else was stored as it
    // stands.
    if (rc > 0) return TRUE;
    std::memset(dst, 0, kBlockBytes);
  }
  // Both writers of the format store a block as it stands only in whole sectors, and
  // every block but the last holds 256 of them: anything else that does not decode is a
  // damaged block, not sector data.
  bool last = uint64_t{block} + 1 >= m_u32TotalBlocks;
  if (length % kSectorSize != 0 || length > kBlockBytes || (!last && length != kBlockBytes)) return FALSE;
  std::memcpy(dst, stored, length);
  return TRUE;
}

void CImageFileDeviceWithDecompress::NoteMediumFailure(uint64_t sector, int error) {
  const std::vector<uint64_t> places = m_watch.Failed(sector, error);
  if (places.empty()) return;
  bool answered = false;
  for (const uint64_t place : places) {
    if (answered) break;
    const uint64_t block = place / kSectorsPerBlock;
    uint32_t firstOfPart = 0;
    const int part = block <= UINT32_MAX ? PartOfBlock(static_cast<uint32_t>(block), &firstOfPart) : -1;
    int medium = -1;
    if (part >= 0) ReadBlock(part, static_cast<uint32_t>(block), block == firstOfPart, m_vecBlock.data(), &medium, true);
    answered = medium == 0;
  }
  m_watch.Confirm(answered);
}

BOOL CImageFileDeviceWithDecompress::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (buffer == nullptr || first > m_u64SectorCount || count > m_u64SectorCount) return FALSE;
  uint64_t available = std::min(count, m_u64SectorCount - first);
  std::lock_guard<std::mutex> lock(m_lock);
  auto* out = static_cast<uint8_t*>(buffer);
  BOOL ok = TRUE;
  uint64_t sector = first;
  uint64_t left = available;
  while (left > 0) {
    uint64_t block = sector / kSectorsPerBlock;
    uint32_t within = static_cast<uint32_t>(sector % kSectorsPerBlock);
    uint64_t piece = std::min<uint64_t>(kSectorsPerBlock - within, left);
    size_t pieceBytes = static_cast<size_t>(piece) * kSectorSize;
    uint32_t firstOfPart = 0;
    int part = block <= UINT32_MAX ? PartOfBlock(static_cast<uint32_t>(block), &firstOfPart) : -1;
    int medium = -1;
    if (!m_watch.Stopped() && part >= 0 &&
        ReadBlock(part, static_cast<uint32_t>(block), block == firstOfPart, m_vecBlock.data(), &medium)) {
      std::memcpy(out, m_vecBlock.data() + size_t{within} * kSectorSize, pieceBytes);
    } else {
      std::memset(out, 0, pieceBytes);
      ok = FALSE;
    }
    // A block that did not decode was still delivered by the medium.
    if (medium == 0) m_watch.Delivered(block * kSectorsPerBlock);
    if (medium > 0) NoteMediumFailure(block * kSectorsPerBlock, medium);
    out += pieceBytes;
    sector += piece;
    left -= piece;
  }
  if (count > available) std::memset(out, 0, static_cast<size_t>(count - available) * kSectorSize);
  return ok;
}
