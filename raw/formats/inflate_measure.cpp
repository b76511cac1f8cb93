/*
 * Finds where a deflate stream ends by decoding it and discarding the output. The z_stream lives
 * as long as the object and carries its byte counters from call to call, so Reset has to come
 * before another stream is measured with the same object.
 */
#include "raw/formats/inflate_measure.h"

#include <algorithm>
#include <memory>

#include "raw/formats/read_window.h"

CStreamInflater::CStreamInflater(int windowBits) { m_bReady = inflateInit2(&m_stream, windowBits) == Z_OK; }

CStreamInflater::~CStreamInflater() {
  if (m_bReady) inflateEnd(&m_stream);
}

bool CStreamInflater::Reset() { return m_bReady && inflateReset(&m_stream) == Z_OK; }

CStreamInflater::Outcome CStreamInflater::Inflate(CRawReadWindow& window, uint64_t start, uint64_t end,
                                                  uint64_t outputCap, CWalkPump& pump, uint64_t* stop) {
  z_stream& zs = m_stream;
  *stop = start;
  if (!m_bReady) return Outcome::kBroken;
  constexpr uInt kOutBytes = 64 * 1024;
  const auto out = std::make_unique<Bytef[]>(kOutBytes);
  uint64_t produced = 0;
  for (;;) {
    pump.Round();
    const uint64_t pos = start + zs.total_in;
    *stop = pos;
    if (pos >= end) return Outcome::kBound;
    uint64_t run = 0;
    const BYTE* p = window.GetRun(pos, &run);
    if (!p || run == 0) return Outcome::kNoData;
    // The cap of 1 GiB keeps n within zlib's 32-bit avail_in.
    const uint64_t n = std::min<uint64_t>({run, end - pos, uint64_t{1} << 30});
    zs.next_in = const_cast<Bytef*>(p);
    zs.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    // A completely filled output buffer may mean more output is pending, so the same input is
    // drained before new input is fetched; Z_BUF_ERROR then only says nothing was left to do.
    do {
      zs.next_out = out.get();
      zs.avail_out = kOutBytes;
      rc = inflate(&zs, Z_NO_FLUSH);
      produced += kOutBytes - zs.avail_out;
      *stop = start + zs.total_in;
      if (rc == Z_STREAM_END) return Outcome::kEnded;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Outcome::kBroken;
      if (produced > outputCap) return Outcome::kBound;
    } while (zs.avail_out == 0);
    if (zs.avail_in != 0) return Outcome::kBroken;  // it stopped without wanting more input
  }
}
