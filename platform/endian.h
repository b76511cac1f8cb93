// Little-endian decoding and encoding of on-disk and stored fields.
//
// Unchecked loads take a pointer the caller has already bounds-checked; the span
// forms check the range themselves and answer std::nullopt when it does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace platform {

// True when [offset, offset + length) lies inside a buffer of `size` bytes; never wraps.
constexpr bool InBounds(size_t size, size_t offset, size_t length) {
  return offset <= size && length <= size - offset;
}

template <class T>
inline T LoadLE(const void* p) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  const auto* b = static_cast<const uint8_t*>(p);
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(U{b[i]} << (8 * i));
  return static_cast<T>(v);
}

template <class T>
inline void StoreLE(void* p, T value) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  auto v = static_cast<U>(value);
  auto* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t LoadLE16(const void* p) { return LoadLE<uint16_t>(p); }
inline uint32_t LoadLE32(const void* p) { return LoadLE<uint32_t>(p); }
inline uint64_t LoadLE64(const void* p) { return LoadLE<uint64_t>(p); }

// Loads an unsigned little-endian value of 1 to 8 bytes (48-bit MFT references and the like).
inline uint64_t LoadLEN(const void* p, size_t width) {
  const auto* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (size_t i = 0; i < width && i < 8; ++i) v |= uint64_t{b[i]} << (8 * i);
  return v;
}

template <class T>
inline std::optional<T> ReadLE(std::span<const std::byte> bytes, size_t offset) {
  if (!InBounds(bytes.size(), offset, sizeof(T))) return std::nullopt;
  return LoadLE<T>(bytes.data() + offset);
}

inline std::span<const std::byte> AsBytes(const void* p, size_t n) {
  return {static_cast<const std::byte*>(p), n};
}

// Big-endian loads, for the few on-disk formats stored that way; the pointer is
// bounds-checked by the caller as with the little-endian loads.
template <class T>
inline T LoadBE(const void* p) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  const auto* b = static_cast<const uint8_t*>(p);
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>((v << 8) | U{b[i]});
  return static_cast<T>(v);
}

}  // namespace platform
