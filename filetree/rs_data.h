// The recovery-state stream as the engine's savers see it: GUID-tagged sections into
// which objects write and from which they read their fields. The stream itself (file
// layout, blocks, compression) is implemented with the other stored formats in output/.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// The 124-byte header at the start of a stream file, in memory; the stream encodes it
// field by field.
struct RSFileHeader {
  static constexpr int kMaxDescription = 100;
  GUID magic{};
  int32_t stateKind = 0;          // 1 to 4 in a valid file
  int32_t descriptionLength = 0;  // 0 to 100
  char description[kMaxDescription] = {};
};

class IRSException {
 public:
  virtual int GetErrorCode() const = 0;

 protected:
  ~IRSException() = default;
};

// Thrown by value, caught as IRSException&.
class CRSException final : public IRSException {
 public:
  // 2 header out of range, 3 wrong direction, 5 data missing, 6 write failed,
  // 7 section not found, 8 no section open.
  enum Code : int {
    kHeaderOutOfRange = 2,
    kWrongDirection = 3,
    kDataMissing = 5,
    kWriteFailed = 6,
    kSectionNotFound = 7,
    kNoSectionOpen = 8,
  };
  explicit CRSException(int code) : m_iCode(code) {}
  int GetErrorCode() const override { return m_iCode; }

 private:
  int m_iCode;
};

class IRSData {
 public:
  virtual ~IRSData() = default;
  virtual BOOL IsValidFile() = 0;
  virtual BOOL Open(const char* path, BOOL createNew) = 0;
  virtual BOOL Close() = 0;
  virtual BOOL WriteHeader(const RSFileHeader* header) = 0;
  virtual BOOL ReadHeader(RSFileHeader* header) = 0;
  virtual int GetStateKind() = 0;
  virtual BOOL SetStateKind(int kind) = 0;
  virtual BOOL SetDescription(const char* text) = 0;
  virtual BOOL GetDescription(char* buffer, int size) = 0;
  virtual BOOL BeginSection(const GUID& id) = 0;
  virtual BOOL EndSection() = 0;
  virtual uint32_t GetSectionLength() = 0;
  // An upper bound of the plain bytes that Read can still deliver from the open section,
  // for loaders to check a stored size before they make room for it; 0 without a
  // section. Streams that cannot tell answer the largest value.
  virtual uint64_t GetSectionRemaining() { return UINT64_MAX; }
  // Fills dst with the next len bytes of the open section; throws CRSException.
  virtual void Read(void* dst, unsigned len) = 0;
  // Appends len bytes to the open section; throws CRSException.
  virtual void Write(const void* data, unsigned len) = 0;
};

// One field in its own width, little-endian, through the stream. Savers and loaders
// use these instead of writing raw struct bytes.
namespace rs {
void WriteU8(IRSData& s, uint8_t v);
void WriteU16(IRSData& s, uint16_t v);
void WriteU32(IRSData& s, uint32_t v);
void WriteU64(IRSData& s, uint64_t v);
inline void WriteI32(IRSData& s, int32_t v) { WriteU32(s, static_cast<uint32_t>(v)); }
inline void WriteI64(IRSData& s, int64_t v) { WriteU64(s, static_cast<uint64_t>(v)); }
void WriteGuid(IRSData& s, const GUID& g);
void WriteFileTime(IRSData& s, const FILETIME& ft);

uint8_t ReadU8(IRSData& s);
uint16_t ReadU16(IRSData& s);
uint32_t ReadU32(IRSData& s);
uint64_t ReadU64(IRSData& s);
inline int32_t ReadI32(IRSData& s) { return static_cast<int32_t>(ReadU32(s)); }
inline int64_t ReadI64(IRSData& s) { return static_cast<int64_t>(ReadU64(s)); }
GUID ReadGuid(IRSData& s);
FILETIME ReadFileTime(IRSData& s);
}  // namespace rs

// The 16-byte stored form of a GUID (Data1..Data3 little-endian, then Data4).
void EncodeGuid(const GUID& g, uint8_t out[16]);
GUID DecodeGuid(const uint8_t in[16]);
