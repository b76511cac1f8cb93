// The EFS backup stream of an encrypted NTFS file: the form in which Windows re-creates
// an encrypted file from its raw ciphertext and its $EFS key stream.
//
// The recovery writer first writes a staging file (file header, the $EFS bytes, then the
// raw data rounded up to whole sectors) and converts it here into the stream: file
// header, $EFS bytes, data stream header, then the data in blocks of up to 64 KiB, each
// behind a 512-byte block header.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

class IFileRecoverCallback;

inline constexpr uint32_t kEfsFileHeaderSize = 66;
inline constexpr uint32_t kEfsDataStreamHeaderSize = 42;
inline constexpr uint32_t kEfsBlockHeaderSize = 512;
inline constexpr uint32_t kEfsBlockDataSize = 65536;
inline constexpr uint32_t kEfsMaxStreamSize = 65536;

void BuildEfsFileHeader(BYTE* out66, uint32_t efsLength);
void BuildEfsDataStreamHeader(BYTE* out42);
void BuildEfsBlockHeader(BYTE* out512, uint32_t dataBytes, uint16_t blockNumber, uint32_t validBytes);

enum EfsConvertResult : int { kEfsConverted = 0, kEfsFailed = 1, kEfsCancelled = 2 };

// Reads the staging file from the start of `stagingFd` and appends the stream to
// `streamFd`. Fails on a header whose $EFS length is out of range and on any short read
// or write; `callback` (may be null) is polled after every block, -1 cancels.
int ConvertEfsStagingFile(int stagingFd, int streamFd, uint64_t fileSize, IFileRecoverCallback* callback);
