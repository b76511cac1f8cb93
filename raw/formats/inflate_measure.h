// Measures a deflate stream (gzip member or zlib stream) by decoding it: only the
// decoder knows where such a stream ends.
#pragma once

#include <zlib.h>

#include <cstdint>

class CRawReadWindow;
class CWalkPump;

// A zlib inflate state for one kind of wrapper: 16 + MAX_WBITS for gzip, MAX_WBITS for
// zlib.
class CStreamInflater {
 public:
  explicit CStreamInflater(int windowBits);
  ~CStreamInflater();
  CStreamInflater(const CStreamInflater&) = delete;
  CStreamInflater& operator=(const CStreamInflater&) = delete;
  bool Ready() const { return m_bReady; }
  bool Reset();

  enum class Outcome {
    kEnded,     // the stream ended, its trailer checked
    kBroken,    // the data stopped decoding: damage, or no stream at all
    kBound,     // it reached `end`, or inflated past the output cap
    kNoData,    // the window could not supply a byte (the ring's end, for one)
  };
  // Inflates the stream at `start` of the window up to, at most, offset `end`, stopping
  // when more than `outputCap` bytes came out. `*stop` is the offset one past the last
  // byte the decoder consumed (on kBound, the offset where it stopped).
  Outcome Inflate(CRawReadWindow& window, uint64_t start, uint64_t end, uint64_t outputCap, CWalkPump& pump,
                  uint64_t* stop);

 private:
  z_stream m_stream{};
  bool m_bReady = false;
};

// The end of a stream that stopped decoding at `stop`: the rest of its sector belongs to
// it, and what follows is not known to.
inline uint64_t RoundUpToSector(uint64_t stop) { return stop > UINT64_MAX - 511 ? stop : (stop + 511) / 512 * 512; }
