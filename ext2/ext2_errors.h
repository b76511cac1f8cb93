// How the Ext2 reader reports damage: exception types that the scan and tree builders
// catch at a few fixed places, the "Ext2Error.log" those places write, and the
// conversion of on-disk UTF-8 names.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/wintypes.h"

// Invalid superblock, or a file system that does not fit on its device.
class CExt2BadSuperBlock : public std::exception {};
// No usable group-descriptor table.
class CExt2BadGroupDescriptor : public std::exception {};
// A device read failed; a block read zero-filled its buffer first.
class CExt2ReadSectorError : public std::exception {};

// Appends `text` and a line end to "Ext2Error.log" in the home folder; nothing for null.
// The file is opened and closed for every line, so concurrent writers may interleave.
void AppendExt2ErrorLog(const char* text);
// The two lines every catching handler writes: the exception's class name, then what().
void LogExt2Exception(const std::exception& e);

namespace dnc {
// UTF-8 to UTF-16 in the classic table-driven form: units written, 0 on a malformed
// sequence. Input that ends inside a sequence converts up to that sequence.
int ConvertUtf8ToUtf16(const uint8_t* src, unsigned srcLen, char16_t* dst, int dstUnits);
// UTF-8 to the ANSI code page, which is UTF-8 here, so every character survives a
// round trip through UTF-16; at most dstCapacity bytes, never half a sequence. Bytes
// written, 0 on failure (the caller then keeps the raw bytes).
int ConvertUtf8ToAnsi(const uint8_t* src, int srcLen, char* dst, int dstCapacity);
}  // namespace dnc
