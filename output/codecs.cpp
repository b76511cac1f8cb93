#include "output/codecs.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// zlib, bzip2 and liblzma name a stream's windows alike (next_in, avail_in, next_out,
// avail_out), each with its own byte type.
template <class Stream>
void SetStreamInput(Stream& stream, const void* data, unsigned len) {
  stream.next_in = static_cast<decltype(stream.next_in)>(const_cast<void*>(data));
  stream.avail_in = len;
}

template <class Stream>
void SetStreamOutput(Stream& stream, void* buffer, unsigned len) {
  stream.next_out = static_cast<decltype(stream.next_out)>(buffer);
  stream.avail_out = len;
}

// A compressor whose stream lives only between Init and End: without one the windows
// are ignored and report nothing.
template <class Stream>
class CStreamCompressor : public ICompressor {
 public:
  void SetInput(const void* data, unsigned len) override {
    if (m_stream) SetStreamInput(*m_stream, data, len);
  }
  void SetOutput(void* buffer, unsigned len) override {
    if (m_stream) SetStreamOutput(*m_stream, buffer, len);
  }
  void* GetNextOut() override { return m_stream ? m_stream->next_out : nullptr; }
  unsigned GetAvailIn() override { return m_stream ? m_stream->avail_in : 0; }
  unsigned GetAvailOut() override { return m_stream ? m_stream->avail_out : 0; }

 protected:
  std::unique_ptr<Stream> m_stream;
};

// A decompressor whose stream record outlives its coder, so that the windows stay
// readable after End.
template <class Stream>
class CStreamDecompressor : public IDecompressor {
 public:
  void SetInput(const void* data, unsigned len) override { SetStreamInput(m_stream, data, len); }
  void SetOutput(void* buffer, unsigned len) override { SetStreamOutput(m_stream, buffer, len); }
  unsigned GetAvailOut() override { return static_cast<unsigned>(m_stream.avail_out); }

 protected:
  Stream m_stream{};
};

// ---- zlib ----

class CZlibCompressor final : public CStreamCompressor<z_stream> {
 public:
  ~CZlibCompressor() override { End(); }
  int Init(int level, int) override {
    End();
    m_stream.reset(new (std::nothrow) z_stream{});
    if (!m_stream) return -4;
    const int rc = deflateInit(m_stream.get(), level);
    if (rc != Z_OK) m_stream.reset();
    return rc;
  }
  int End() override {
    if (!m_stream) return 0;
    const int rc = deflateEnd(m_stream.get());
    m_stream.reset();
    return rc;
  }
  int Compress(bool finish) override {
    if (!m_stream) return Z_STREAM_ERROR;
    return deflate(m_stream.get(), finish ? Z_FINISH : Z_NO_FLUSH);
  }
  const char* GetName() override { return "zlib"; }
  const char* GetErrorText(int code) override {
    switch (code) {
      case -2: return "invalid stream - bad call";
      case -3: return "data error";
      case -4: return "not enough memory";
      case -5: return "buffer error - bad call";
      case -6: return "version error";
      default: return "unknown error";
    }
  }
};

class CZlibDecompressor final : public CStreamDecompressor<z_stream> {
 public:
  ~CZlibDecompressor() override { End(); }
  int Init() override {
    End();
    m_stream = z_stream{};
    const int rc = inflateInit(&m_stream);
    m_bInit = rc == Z_OK;
    return rc;
  }
  int Decompress() override {
    if (!m_bInit) return Z_STREAM_ERROR;
    const int rc = inflate(&m_stream, Z_NO_FLUSH);
    // A stream that asks for a preset dictionary is not one of ours.
    if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
    return rc == Z_BUF_ERROR ? Z_OK : rc;
  }
  int End() override {
    if (!m_bInit) return 0;
    m_bInit = false;
    return inflateEnd(&m_stream);
  }

 private:
  bool m_bInit = false;
};

// ---- bzip2 ----

class CBzip2Compressor final : public CStreamCompressor<bz_stream> {
 public:
  ~CBzip2Compressor() override { End(); }
  int Init(int level, int) override {
    End();
    m_iLastResult = 0;
    m_stream.reset(new (std::nothrow) bz_stream{});
    if (!m_stream) return BZ_MEM_ERROR;
    const int rc = BZ2_bzCompressInit(m_stream.get(), level, 0, 30);
    if (rc != BZ_OK) m_stream.reset();
    return rc;
  }
  int End() override {
    if (!m_stream) return 0;
    const int rc = BZ2_bzCompressEnd(m_stream.get());
    m_stream.reset();
    return rc;
  }
  int Compress(bool finish) override {
    if (finish && m_iLastResult == BZ_STREAM_END) return 1;
    if (!m_stream) return BZ_SEQUENCE_ERROR;
    m_iLastResult = BZ2_bzCompress(m_stream.get(), finish ? BZ_FINISH : BZ_RUN);
    if (m_iLastResult < 0) return m_iLastResult;
    // The call that writes the end of the stream says so, as zlib does, so that callers
    // can tell a finished block from one cut short by a full output buffer.
    return m_iLastResult == BZ_STREAM_END ? 1 : 0;
  }
  const char* GetName() override { return "bzip2"; }
  const char* GetErrorText(int code) override {
    switch (code) {
      case -1: return "sequence error - bad call";
      case -2: return "parameter error - bad call";
      case -3: return "not enough memory";
      case -9: return "config error";
      default: return "unknown error";
    }
  }

 private:
  int m_iLastResult = 0;
};

class CBzip2Decompressor final : public CStreamDecompressor<bz_stream> {
 public:
  ~CBzip2Decompressor() override { End(); }
  int Init() override {
    End();
    m_stream = bz_stream{};
    const int rc = BZ2_bzDecompressInit(&m_stream, 0, 0);
    m_bInit = rc == BZ_OK;
    return rc;
  }
  int Decompress() override {
    if (!m_bInit) return BZ_SEQUENCE_ERROR;
    return BZ2_bzDecompress(&m_stream);
  }
  int End() override {
    if (!m_bInit) return 0;
    m_bInit = false;
    return BZ2_bzDecompressEnd(&m_stream);
  }

 private:
  bool m_bInit = false;
};

// ---- LZMA ----

constexpr unsigned kLzmaHeaderSize = 5;
constexpr int kLc = 3, kLp = 0, kPb = 2;
// The largest dictionary a decoder reserves, whatever a block's header claims. A block
// decodes to 128 KiB at most, so no stream can reach back further than that: reserving
// more only costs time for each block of a damaged image.
constexpr uint32_t kLzmaMaxDictionary = 1u << 20;

int MapLzmaError(lzma_ret rc) { return rc == LZMA_MEM_ERROR ? -5 : -4; }

// liblzma's raw LZMA1 coder with end marker; the properties header in front of the
// stream is written and read here, in the layout other LZMA coders use.
class CLZMACompressor final : public ICompressor {
 public:
  ~CLZMACompressor() override { End(); }
  int Init(int, int dictionarySize) override {
    End();
    m_bDone = false;
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 6)) return Fail(-2);
    options.dict_size = static_cast<uint32_t>(dictionarySize);
    options.lc = kLc;
    options.lp = kLp;
    options.pb = kPb;
    options.mode = LZMA_MODE_NORMAL;
    options.nice_len = 64;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(&m_stream, filters) != LZMA_OK) return Fail(-2);
    m_bStreamLive = true;
    m_header[0] = static_cast<uint8_t>((kPb * 5 + kLp) * 9 + kLc);
    for (int i = 0; i < 4; ++i) m_header[1 + i] = static_cast<uint8_t>(options.dict_size >> (8 * i));
    m_nHeaderSent = 0;
    return 0;
  }
  int End() override {
    if (m_bStreamLive) lzma_end(&m_stream);
    m_bStreamLive = false;
    m_stream = LZMA_STREAM_INIT;
    m_bDone = true;
    return 0;
  }
  int Compress(bool finish) override {
    if (m_bDone) return finish ? 0 : -1;
    while (m_nHeaderSent < kLzmaHeaderSize && m_stream.avail_out > 0) {
      *m_stream.next_out++ = m_header[m_nHeaderSent++];
      --m_stream.avail_out;
    }
    if (m_nHeaderSent < kLzmaHeaderSize) return 0;
    const lzma_ret rc = lzma_code(&m_stream, finish ? LZMA_FINISH : LZMA_RUN);
    if (rc == LZMA_STREAM_END) {
      m_bDone = true;
      return 1;
    }
    if (rc == LZMA_OK || rc == LZMA_BUF_ERROR) return 0;
    m_bDone = true;
    return MapLzmaError(rc);
  }
  void SetInput(const void* data, unsigned len) override { SetStreamInput(m_stream, data, len); }
  void SetOutput(void* buffer, unsigned len) override { SetStreamOutput(m_stream, buffer, len); }
  void* GetNextOut() override { return m_stream.next_out; }
  unsigned GetAvailIn() override { return static_cast<unsigned>(m_stream.avail_in); }
  unsigned GetAvailOut() override { return static_cast<unsigned>(m_stream.avail_out); }
  const char* GetName() override { return "lzma"; }
  const char* GetErrorText(int code) override {
    switch (code) {
      case -1: return "bad call";
      case -2: return "initialization failed";
      case -3: return "thread synchronization error";
      case -4: return "input/output error";
      case -5: return "not enough memory";
      default: return "unknown error";
    }
  }

 private:
  int Fail(int code) {
    m_bDone = true;
    return code;
  }

  lzma_stream m_stream = LZMA_STREAM_INIT;
  bool m_bStreamLive = false;
  bool m_bDone = true;  // nothing to compress until Init
  uint8_t m_header[kLzmaHeaderSize] = {};
  unsigned m_nHeaderSent = 0;
};

class CLZMADecompressor final : public CStreamDecompressor<lzma_stream> {
 public:
  CLZMADecompressor() { m_stream = LZMA_STREAM_INIT; }
  ~CLZMADecompressor() override { End(); }
  int Init() override {
    End();
    m_nHeader = 0;
    m_bEnded = false;
    return 0;
  }
  int Decompress() override {
    if (m_bEnded) return 1;
    while (m_nHeader < kLzmaHeaderSize && m_stream.avail_in > 0) {
      m_header[m_nHeader++] = *m_stream.next_in++;
      --m_stream.avail_in;
      if (m_nHeader == kLzmaHeaderSize) {
        const int rc = StartDecoder();
        if (rc < 0) return rc;
      }
    }
    if (m_nHeader < kLzmaHeaderSize) return 0;
    const lzma_ret rc = lzma_code(&m_stream, LZMA_RUN);
    if (rc == LZMA_STREAM_END) {
      m_bEnded = true;
      return 1;
    }
    if (rc == LZMA_OK || rc == LZMA_BUF_ERROR) return 0;
    return rc == LZMA_MEM_ERROR ? -5 : -3;
  }
  int End() override {
    if (m_bStreamLive) {
      // Keep the caller's window: End may come before GetAvailOut is asked.
      const auto* nextIn = m_stream.next_in;
      const size_t availIn = m_stream.avail_in;
      auto* nextOut = m_stream.next_out;
      const size_t availOut = m_stream.avail_out;
      lzma_end(&m_stream);
      m_stream = LZMA_STREAM_INIT;
      m_stream.next_in = nextIn, m_stream.avail_in = availIn;
      m_stream.next_out = nextOut, m_stream.avail_out = availOut;
    }
    m_bStreamLive = false;
    return 0;
  }

 private:
  int StartDecoder() {
    const unsigned props = m_header[0];
    if (props >= 9 * 5 * 5) return -3;
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 6)) return -2;
    options.lc = props % 9;
    options.lp = (props / 9) % 5;
    options.pb = props / 45;
    uint32_t dict = 0;
    for (int i = 0; i < 4; ++i) dict |= uint32_t{m_header[1 + i]} << (8 * i);
    // Smaller dictionaries decode in the smallest one the coder supports, as elsewhere.
    // The size comes from the stored block and the coder reserves all of it, so a
    // damaged header must not reserve gigabytes for each block: the blocks decoded here
    // are far smaller than the cap, and no stream can reach back further than it wrote.
    options.dict_size = std::clamp<uint32_t>(dict, LZMA_DICT_SIZE_MIN, kLzmaMaxDictionary);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret rc = lzma_raw_decoder(&m_stream, filters);
    if (rc != LZMA_OK) return rc == LZMA_MEM_ERROR ? -5 : -3;
    m_bStreamLive = true;
    return 0;
  }

  bool m_bStreamLive = false;
  bool m_bEnded = false;
  uint8_t m_header[kLzmaHeaderSize] = {};
  unsigned m_nHeader = 0;
};

}  // namespace

std::unique_ptr<ICompressor> CreateCompressor(int kind) {
  switch (kind) {
    case kCodecBzip2: return std::make_unique<CBzip2Compressor>();
    case kCodecZlib: return std::make_unique<CZlibCompressor>();
    case kCodecLZMA: return std::make_unique<CLZMACompressor>();
    default: return nullptr;
  }
}

std::unique_ptr<IDecompressor> CreateDecompressor(int kind) {
  switch (kind) {
    case kCodecBzip2: return std::make_unique<CBzip2Decompressor>();
    case kCodecZlib: return std::make_unique<CZlibDecompressor>();
    case kCodecLZMA: return std::make_unique<CLZMADecompressor>();
    default: return nullptr;
  }
}

size_t CompressBlock(ICompressor& codec, int level, int dictionarySize, const void* src, size_t n,
                     void* dst, size_t dstSize) {
  if (n > UINT32_MAX || dstSize > UINT32_MAX) return n;
  if (codec.Init(level, dictionarySize) < 0) {
    codec.End();
    return n;
  }
  codec.SetInput(src, static_cast<unsigned>(n));
  codec.SetOutput(dst, static_cast<unsigned>(dstSize));
  bool failed = false;
  while (codec.GetAvailIn() != 0) {
    const unsigned inBefore = codec.GetAvailIn();
    const unsigned outBefore = codec.GetAvailOut();
    // A call that takes no input and gives no output would repeat forever.
    if (codec.Compress(false) < 0 ||
        (codec.GetAvailIn() == inBefore && codec.GetAvailOut() == outBefore)) {
      failed = true;
      break;
    }
  }
  const bool ended = !failed && codec.Compress(true) == 1;
  const size_t produced = dstSize - codec.GetAvailOut();
  codec.End();
  return ended && produced < n ? produced : n;
}

long DecompressBlock(IDecompressor& codec, const void* src, size_t n, void* dst, size_t dstSize) {
  if (n > UINT32_MAX || dstSize > UINT32_MAX) return -1;
  if (codec.Init() < 0) {
    codec.End();
    return -1;
  }
  codec.SetInput(src, static_cast<unsigned>(n));
  codec.SetOutput(dst, static_cast<unsigned>(dstSize));
  const int rc = codec.Decompress();
  const unsigned left = codec.GetAvailOut();
  codec.End();
  if (rc <= 0) return -1;
  return static_cast<long>(dstSize - left);
}
