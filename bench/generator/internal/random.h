// A small seeded random source (SplitMix64). Fully specified arithmetic, unlike the standard
// distributions, so a seed gives the same guide on every compiler and library.
#pragma once

#include <cstdint>

namespace quillmoor::bench::internal {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  // A seed for an independent stream, from a parent seed and a label.
  static uint64_t derive(uint64_t seed, uint64_t label) {
    Random r(seed ^ (label * 0xD6E8FEB86659FD93ULL));
    r.next();
    return r.next();
  }

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, n). REQUIRES: 0 < n < 2^32.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }

  // Uniform in [lo, hi]. REQUIRES: lo <= hi, hi - lo < 2^32 - 1.
  int64_t between(int64_t lo, int64_t hi) { return lo + below(static_cast<uint32_t>(hi - lo + 1)); }

  // True with the probability threshold / 2^32 (see shareThreshold).
  bool chance(uint64_t threshold) { return (next() >> 32) < threshold; }

 private:
  uint64_t state_;
};

// A share in [0, 1] as a threshold for Random::chance.
inline uint64_t shareThreshold(double share) {
  if (share <= 0) return 0;
  if (share >= 1) return uint64_t{1} << 32;
  return static_cast<uint64_t>(share * 4294967296.0);
}

}  // namespace quillmoor::bench::internal
