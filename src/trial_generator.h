// The random generator of the trial simulations: xoshiro256++ seeded from one
// L'Ecuyer-CMRG stream of R, with exact uniform doubles and unbiased bounded
// integers.
#ifndef VANTRIL_TRIAL_GENERATOR_H
#define VANTRIL_TRIAL_GENERATOR_H

#include <cstdint>

namespace vantril {

// R's L'Ecuyer-CMRG generator (MRG32k3a) on the six integers of a stream
// seed. next() returns the integer whose product with 2^-32 (nearly) is R's
// unif_rand(): the same first values as runif() under that seed.
class mrg32k3a {
 public:
  static constexpr int64_t m1 = 4294967087LL, m2 = 4294944443LL;
  explicit mrg32k3a(const uint32_t seed[6]) {
    for (int i = 0; i < 6; ++i) s_[i] = seed[i];
  }
  uint32_t next() {
    int64_t p1 = 1403580LL * s_[1] - 810728LL * s_[0];
    p1 %= m1;
    if (p1 < 0) p1 += m1;
    s_[0] = s_[1]; s_[1] = s_[2]; s_[2] = p1;
    int64_t p2 = 527612LL * s_[5] - 1370589LL * s_[3];
    p2 %= m2;
    if (p2 < 0) p2 += m2;
    s_[3] = s_[4]; s_[4] = s_[5]; s_[5] = p2;
    return static_cast<uint32_t>(p1 > p2 ? p1 - p2 : p1 - p2 + m1);
  }
  // R's scaling of next() to (0, 1).
  static double unit(uint32_t x) { return x * 2.328306549295727688e-10; }

 private:
  int64_t s_[6];
};

inline uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// xoshiro256++: the fast generator every draw of a trial run comes from.
class trial_generator {
 public:
  // The first four outputs of the stream, two per 64-bit word, mixed by
  // splitmix64 into the state (never all zero).
  explicit trial_generator(const uint32_t stream_seed[6]) {
    mrg32k3a stream(stream_seed);
    uint64_t mix = 0;
    for (int i = 0; i < 2; ++i) {
      uint64_t hi = stream.next(), lo = stream.next();
      mix ^= ((hi << 32) | lo) * (i ? 0xd1342543de82ef95ULL : 1ULL);
    }
    for (auto& word : s_) word = splitmix64(mix);
  }

  uint64_t next64() {
    uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // A uniform double strictly inside (0, 1) on the grid of 2^52 points
  // (k + 1/2) 2^-52: with 52 bits k + 1/2 is exact, so the largest value is
  // 1 - 2^-53 and never rounds up to 1.
  // (The shifted value fits a signed integer, whose conversion is one
  // instruction.)
  double uniform() { return (static_cast<double>(static_cast<int64_t>(next64() >> 12)) + 0.5) * 0x1.0p-52; }

  // An integer uniform on 0..range-1 (1 <= range <= 2^32), without bias
  // (Lemire's multiply-and-reject method).
  uint32_t bounded(uint64_t range) {
    uint64_t x = next64() >> 32;
    uint64_t m = x * range;
    uint64_t low = m & 0xffffffffULL;
    if (low < range) {
      uint64_t threshold = (0x100000000ULL - range) % range;
      while (low < threshold) {
        x = next64() >> 32;
        m = x * range;
        low = m & 0xffffffffULL;
      }
    }
    return static_cast<uint32_t>(m >> 32);
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

}  // namespace vantril

#endif
