// The recovery-state stream file: a 124-byte header, then GUID-tagged sections back to
// back. CRSData keeps the section data as written; CRSDataEx, the stream the program
// uses, stores it in blocks of at most 4,096 plain bytes, each zlib-compressed when
// that makes it smaller (u16 block header: bit 15 compressed, bits 0..11 payload - 1).
#pragma once

#include <cstdint>
#include <memory>

#include "filetree/file_wrapper.h"
#include "filetree/rs_data.h"
#include "output/codecs.h"

// {1CB3F4EA-4305-4AB6-B4B8-244A33D913BB}: starts the file and every section header.
extern const GUID kRSFileMagic;

class CRSData : public IRSData {
 public:
  enum Mode : int { kReader = 0, kWriter = 1 };
  static constexpr uint32_t kFileHeaderSize = 124;
  static constexpr uint32_t kSectionHeaderSize = 36;
  static constexpr uint32_t kBufferSize = 512 * 1024;

  explicit CRSData(int mode);
  ~CRSData() override;
  CRSData(const CRSData&) = delete;
  CRSData& operator=(const CRSData&) = delete;

  BOOL IsValidFile() override;
  // Also forgets any error and any section a failed save or restore left open, so that
  // one failure does not fail every later file.
  BOOL Open(const char* path, BOOL createNew) override;
  BOOL Close() override;
  BOOL WriteHeader(const RSFileHeader* header) override;
  BOOL ReadHeader(RSFileHeader* header) override;
  int GetStateKind() override;
  BOOL SetStateKind(int kind) override;
  BOOL SetDescription(const char* text) override;
  BOOL GetDescription(char* buffer, int size) override;
  BOOL BeginSection(const GUID& id) override;
  BOOL EndSection() override;
  uint32_t GetSectionLength() override;
  uint64_t GetSectionRemaining() override;
  void Read(void* dst, unsigned len) override;
  void Write(const void* data, unsigned len) override;
  // Stores the buffered bytes; sets code 6 when the file refuses them. Never throws.
  virtual BOOL Flush();

 protected:
  bool IsWriter() const { return m_iMode == kWriter; }
  bool HasSection() const { return m_iSectionOffset >= 0; }
  uint64_t DataOffset() const { return static_cast<uint64_t>(m_iSectionOffset) + kSectionHeaderSize; }
  [[noreturn]] void Fail(int code);
  void ThrowIfFailed();
  // Throws the stored code, the direction error or "no section open".
  void CheckAccess(bool forWriting);
  // Forgets the open section and everything buffered for it.
  virtual void ResetSection();
  // Writes at the end of the section's data and counts the bytes in its length.
  bool AppendToSection(const uint8_t* data, size_t len);
  size_t ReadFileAt(uint64_t offset, void* dst, size_t len);
  bool WriteFileAt(uint64_t offset, const void* src, size_t len);

  int m_iMode;
  CFileWrapper m_file;
  std::unique_ptr<uint8_t[]> m_pBuffer;
  uint32_t m_nBuffered = 0;
  GUID m_sectionId{};
  uint32_t m_nSectionLength = 0;
  int64_t m_iSectionOffset = -1;  // file offset of the open section's header; -1 none
  uint32_t m_nConsumed = 0;       // stored bytes of the section read from the file
  int m_iError = 0;
};

class CRSDataEx final : public CRSData {
 public:
  static constexpr uint32_t kBlockSize = 4096;

  explicit CRSDataEx(int mode) : CRSData(mode) {}
  uint64_t GetSectionRemaining() override;
  void Read(void* dst, unsigned len) override;
  void Write(const void* data, unsigned len) override;
  BOOL Flush() override;

 private:
  void ResetSection() override;
  void ReadNextBlock();
  void Refill();
  uint32_t Unread() const { return m_nBuffered - m_nReadPos; }

  std::unique_ptr<ICompressor> m_pCompressor;
  std::unique_ptr<IDecompressor> m_pDecompressor;
  uint8_t m_plain[kBlockSize] = {};
  uint32_t m_nPlain = 0;    // plain bytes in the current block
  uint32_t m_nPlainPos = 0;  // read position in it
  uint32_t m_nReadPos = 0;   // next unread stored byte in the buffer
};

// The program's one writer and one reader, built on first use.
IRSData* GetRecoveryStateWriter();
IRSData* GetRecoveryStateReader();

// The 4-byte field helpers of the section code.
int ReadInt32(IRSData* reader);
void WriteInt32(int value, IRSData* writer);
