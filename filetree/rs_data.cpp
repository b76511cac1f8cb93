/*
 * Turns integers, GUIDs and file times into fixed little-endian bytes and back, passing them
 * through an IRSData section. No field carries a tag or width of its own, so a loader must read in
 * the order and widths the saver wrote. A CRSException from the stream passes straight to the
 * caller.
 */
#include "filetree/rs_data.h"

#include <cstring>

#include "platform/endian.h"

using platform::LoadLE;
using platform::StoreLE;

// Data1 0x11223344 becomes 44 33 22 11; Data4 is already a byte array and keeps its order.
void EncodeGuid(const GUID& g, uint8_t out[16]) {
  StoreLE<uint32_t>(out, g.Data1);
  StoreLE<uint16_t>(out + 4, g.Data2);
  StoreLE<uint16_t>(out + 6, g.Data3);
  std::memcpy(out + 8, g.Data4, 8);
}

GUID DecodeGuid(const uint8_t in[16]) {
  GUID g{};
  g.Data1 = LoadLE<uint32_t>(in);
  g.Data2 = LoadLE<uint16_t>(in + 4);
  g.Data3 = LoadLE<uint16_t>(in + 6);
  std::memcpy(g.Data4, in + 8, 8);
  return g;
}

namespace rs {
namespace {
// T comes from the caller's parameter type, so changing that type changes the stored width.
template <class T>
void Put(IRSData& s, T v) {
  uint8_t b[sizeof(T)];
  StoreLE<T>(b, v);
  s.Write(b, sizeof b);
}
template <class T>
T Get(IRSData& s) {
  uint8_t b[sizeof(T)];
  s.Read(b, sizeof b);
  return LoadLE<T>(b);
}
}  // namespace

void WriteU8(IRSData& s, uint8_t v) { Put(s, v); }
void WriteU16(IRSData& s, uint16_t v) { Put(s, v); }
void WriteU32(IRSData& s, uint32_t v) { Put(s, v); }
void WriteU64(IRSData& s, uint64_t v) { Put(s, v); }
void WriteGuid(IRSData& s, const GUID& g) {
  uint8_t b[16];
  EncodeGuid(g, b);
  s.Write(b, sizeof b);
}
// Low half first, which gives the same eight bytes as one little-endian 64-bit value.
void WriteFileTime(IRSData& s, const FILETIME& ft) {
  WriteU32(s, ft.dwLowDateTime);
  WriteU32(s, ft.dwHighDateTime);
}

uint8_t ReadU8(IRSData& s) { return Get<uint8_t>(s); }
uint16_t ReadU16(IRSData& s) { return Get<uint16_t>(s); }
uint32_t ReadU32(IRSData& s) { return Get<uint32_t>(s); }
uint64_t ReadU64(IRSData& s) { return Get<uint64_t>(s); }
GUID ReadGuid(IRSData& s) {
  uint8_t b[16];
  s.Read(b, sizeof b);
  return DecodeGuid(b);
}
FILETIME ReadFileTime(IRSData& s) {
  FILETIME ft{};
  ft.dwLowDateTime = ReadU32(s);
  ft.dwHighDateTime = ReadU32(s);
  return ft;
}
}  // namespace rs
