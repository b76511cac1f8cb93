/*
 * Logs exceptions for the Ext2 reader and converts on-disk UTF-8 names. LogExt2Exception turns the
 * exception's dynamic type into a readable name and passes it, then what(), to AppendExt2ErrorLog,
 * which silently drops a line when the folder or file is unavailable. ConvertUtf8ToAnsi copies
 * pure ASCII directly; other input goes through ConvertUtf8ToUtf16, then has its surrogate pairs
 * joined and is re-encoded by EncodeUtf8. The converters write no terminating zero, so callers
 * must use the returned count.
 */
#include "ext2/ext2_errors.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/home.h"

namespace {

std::string ClassName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangler allocates its result with malloc, so std::free must release it; if it fails, the
  // mangled name is used.
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(mangled);
}

// Appends the UTF-8 form of one code point when it fits in the `room` bytes left.
int EncodeUtf8(char32_t v, char* out, int room) {
  if (v < 0x80) {
    if (room < 1) return 0;
    out[0] = static_cast<char>(v);
    return 1;
  }
  if (v < 0x800) {
    if (room < 2) return 0;
    out[0] = static_cast<char>(0xC0 | (v >> 6));
    out[1] = static_cast<char>(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    if (room < 3) return 0;
    out[0] = static_cast<char>(0xE0 | (v >> 12));
    out[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (v & 0x3F));
    return 3;
  }
  if (room < 4) return 0;
  out[0] = static_cast<char>(0xF0 | (v >> 18));
  out[1] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (v & 0x3F));
  return 4;
}

}  // namespace

void AppendExt2ErrorLog(const char* text) {
  if (text == nullptr) return;
  if (!platform::EnsureHomeFolder()) return;
  std::string path = (platform::HomeFolder() / "Ext2Error.log").string();
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return;
  std::fputs(text, f);
  std::fputs("\n", f);
  std::fclose(f);
}

void LogExt2Exception(const std::exception& e) {
  AppendExt2ErrorLog(ClassName(e).c_str());
  AppendExt2ErrorLog(e.what());
}

namespace dnc {

int ConvertUtf8ToUtf16(const uint8_t* src, unsigned srcLen, char16_t* dst, int dstUnits) {
  static constexpr uint8_t kLeadMask[6] = {0x80, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  static constexpr uint8_t kLeadForm[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // The loop below sums the bytes with their marker bits still in, and these offsets remove all of
  // those at once: C3 A9 sums to 0x3169, less 0x3080 gives 0xE9. In the longest form the sum wraps
  // modulo 2^32, as its offset does, so the difference still holds.
  static constexpr uint32_t kOffset[6] = {0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};
  if (src == nullptr || dst == nullptr || srcLen == 0 || dstUnits <= 0) return 0;
  unsigned i = 0;
  int out = 0;
  while (i < srcLen && out < dstUnits) {
    uint8_t lead = src[i];
    if (lead < 0x80) {
      dst[out++] = lead;
      ++i;
      continue;
    }
    unsigned n = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
    if (i + n >= srcLen) break;  // the sequence is cut off by the end of the name
    // Rejects a stray continuation byte (n = 0) and the bytes 0xFE and 0xFF (n = 5).
    if ((lead & kLeadMask[n]) != kLeadForm[n]) return 0;
    uint32_t v = 0;
    for (unsigned k = 0; k <= n; ++k) {
      uint8_t b = src[i + k];
      if (k > 0 && (b & 0xC0) != 0x80) return 0;
      v = (v << 6) + b;
    }
    v -= kOffset[n];
    if (v <= 0xFFFF) {
      dst[out++] = static_cast<char16_t>(v);
    } else if (v > 0x10FFFF) {
      // Past 32 units the part already converted is kept; before that the whole name fails.
      if (out > 32) break;
      return 0;
    } else {
      // A surrogate pair is never split by the end of the buffer.
      if (dstUnits - out < 2) break;
      // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
      v -= 0x10000;
      dst[out++] = static_cast<char16_t>(0xD800 + (v >> 10));
      dst[out++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
    i += n + 1;
  }
  return out;
}

int ConvertUtf8ToAnsi(const uint8_t* src, int srcLen, char* dst, int dstCapacity) {
  if (src == nullptr || dst == nullptr || srcLen <= 0 || dstCapacity <= 0) return 0;
  // Nearly every name is ASCII, which both conversions leave as it is: copied without the
  // round trip, as far as there is room, as the round trip would.
  if (std::all_of(src, src + srcLen, [](uint8_t b) { return b < 0x80; })) {
    const int n = std::min(srcLen, dstCapacity);
    std::memcpy(dst, src, static_cast<size_t>(n));
    return n;
  }
  // Each UTF-16 unit yields at least one output byte, so dstCapacity units are enough to fill dst.
  std::vector<char16_t> wide(static_cast<size_t>(dstCapacity) + 1);
  int units = ConvertUtf8ToUtf16(src, static_cast<unsigned>(srcLen), wide.data(), dstCapacity);
  if (units <= 0) return 0;
  int written = 0;
  for (int k = 0; k < units; ++k) {
    char32_t v = wide[k];
    // Surrogates stored as three-byte sequences pass the first conversion unchecked: ED A0 80
    // arrives as 0xD800. Two matching halves are joined into one character here.
    if (v >= 0xD800 && v <= 0xDBFF && k + 1 < units && wide[k + 1] >= 0xDC00 && wide[k + 1] <= 0xDFFF) {
      v = 0x10000 + ((v - 0xD800) << 10) + (wide[k + 1] - 0xDC00);
      ++k;
    } else if (v >= 0xD800 && v <= 0xDFFF) {
      v = '?';  // a lone surrogate has no UTF-8 form: the code page's default character
    }
    int n = EncodeUtf8(v, dst + written, dstCapacity - written);
    if (n == 0) break;  // no room for the whole character: stop before it
    written += n;
  }
  return written;
}

}  // namespace dnc
