// Block codecs behind one streaming interface, chosen by the kind number that disk
// images store: 0 stored (no codec), 1 bzip2, 2 zlib, 3 LZMA.
//
// An LZMA block is the 5-byte properties header (properties byte, u32 dictionary size)
// followed by the LZMA stream with its end marker and no size field. Decoding reserves at
// most a 64 MiB dictionary, whatever size the header claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

enum CodecKind : int { kCodecStored = 0, kCodecBzip2 = 1, kCodecZlib = 2, kCodecLZMA = 3 };

// Every failure is a negative result; nothing throws.
class ICompressor {
 public:
  virtual ~ICompressor() = default;
  // Prepares a new stream: 0, or a negative error. The dictionary size is LZMA's only.
  virtual int Init(int level, int dictionarySize) = 0;
  virtual int End() = 0;
  // Consumes input and produces output; finish flushes the end of the stream. 1 when the
  // stream's end has been written, 0 while more is to come, negative on an error.
  virtual int Compress(bool finish) = 0;
  virtual void SetInput(const void* data, unsigned len) = 0;
  virtual void SetOutput(void* buffer, unsigned len) = 0;
  virtual void* GetNextOut() = 0;
  virtual unsigned GetAvailIn() = 0;
  virtual unsigned GetAvailOut() = 0;
  virtual const char* GetName() = 0;
  virtual const char* GetErrorText(int code) = 0;
};

class IDecompressor {
 public:
  virtual ~IDecompressor() = default;
  virtual int Init() = 0;
  virtual void SetInput(const void* data, unsigned len) = 0;
  virtual void SetOutput(void* buffer, unsigned len) = 0;
  virtual unsigned GetAvailOut() = 0;
  // Negative on an error; otherwise 0 while the stream goes on, or a positive value once
  // its end was reached.
  virtual int Decompress() = 0;
  virtual int End() = 0;
};

// Null for kinds without a codec (0 and any unknown number).
std::unique_ptr<ICompressor> CreateCompressor(int kind);
std::unique_ptr<IDecompressor> CreateDecompressor(int kind);

// Compresses one whole block into dst and answers its size. A block counts as
// compressed only when the codec reached the end of its stream and the result is
// smaller than the block: otherwise n is answered and the caller stores it raw.
size_t CompressBlock(ICompressor& codec, int level, int dictionarySize, const void* src,
                     size_t n, void* dst, size_t dstSize);
// Decompresses one whole block into dst: the size produced, or -1 unless the stream
// ended inside dst.
long DecompressBlock(IDecompressor& codec, const void* src, size_t n, void* dst, size_t dstSize);
