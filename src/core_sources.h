// The sources of generator steps, header-only so that the draws inline them:
// the plain rand() source, a copy of glibc's additive state that steps the
// same recurrence without rand()'s lock, R's generator, and a copy of the
// state of R's default generator that steps it in the library's own loop. No
// globals live here.
#ifndef VANTRIL_CORE_SOURCES_H
#define VANTRIL_CORE_SOURCES_H

#include <R_ext/Random.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace vantril {

// Every draw takes one or more steps of the chosen generator, the C
// library's (the default) or R's. The C library's is stepped in its own
// sequence: seeding with srand() and every other user of rand() in the
// process see the sequence they would see without this library.
//
// A source makes n accepted draws with draws(n, step): step(r) is given the
// generator's values r in order and returns whether r made a draw (false: r
// was discarded, and another value follows). It returns the number of
// values used.

// The plain source calls rand() for each step.
struct c_library_rand {
  template <class Step> long long draws(int n, Step& step) {
    long long used = 0;
    for (int i = 0; i < n; ++used) i += step(std::rand());
    return used;
  }
};

// R's generator, while a simulation holds its state (GetRNGstate). A step is
// R_unif_index(9999), an index uniform on 0..9998 drawn as sample.int()
// draws it, under the kinds that RNGkind() set. The steps take it as a value
// r whose remainder r mod 10000 is the index itself, so the grid, the
// Bernoulli thresholds and the pick tables are used unchanged and no value
// is discarded.
struct r_generator {
  template <class Step> long long draws(int n, Step& step) {
    for (int i = 0; i < n; ++i) step(static_cast<int>(R_unif_index(9999.0)));
    return n;
  }
};

// R's default generator (Mersenne-Twister, with the "Rejection" sample kind)
// on a copy of its state, taken from .Random.seed and written back to it
// (core_state.cpp); the results are those of the r_generator source. unif_rand()
// costs a call through R's dispatch on the kind for every word, and
// R_unif_index() more on top (log2 and a 64-bit loop for one 14-bit chunk).
// What R computes for a step: a word y of the generator gives unif_rand() =
// y / 2^32 (0 moved just above 0, which changes nothing here), its 16-bit
// chunk floor(unif_rand() * 65536) is y >> 16, the 14 bits that index 9999
// values need are its lower 14, and a chunk of 9999 or more is rejected and
// another word taken.
const int twister_words = 624, twister_shift = 397;

// The copy, one block at a time: the candidate indices of the block's words
// are computed, and those of the words from `start` on screened branch-free
// into the accepted indices, `used` of which are drawn. R's position is the
// word after the last one drawn.
struct twister_state {
  std::uint32_t mt[624];
  int start;  // the first word screened (R's position when the copy was taken)
  int accepted, used;
  std::uint16_t candidate[624], index[624];
  int position() const {
    if (used == 0) return start;
    int seen = 0, i = start;
    while (!(candidate[i] < 9999u && ++seen == used)) ++i;
    return i + 1;
  }
};

// The next block of 624 words, in place.
inline void next_block(std::uint32_t* mt) {
  const std::uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix = 0x9908b0dfu;
  auto twist = [&](std::uint32_t a, std::uint32_t b, std::uint32_t m) {
    std::uint32_t y = (a & upper) | (b & lower);
    return m ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
  };
  int k = 0;
  for (; k < twister_words - twister_shift; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + twister_shift]);
  for (; k < twister_words - 1; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + twister_shift - twister_words]);
  mt[twister_words - 1] = twist(mt[twister_words - 1], mt[0], mt[twister_shift - 1]);
}

inline std::uint32_t tempered(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

// The copy taken at R's position `mti` (1..624).
inline void load(twister_state& s, int mti) {
  s.start = mti;
  s.accepted = s.used = 0;
}

// The accepted candidates c[from..623] into out, in order; returns their
// number. Unrolled by four, the dependency on m being the one chain.
inline int accepted_of(const std::uint16_t* __restrict c, int from, std::uint16_t* __restrict out) {
  int m = 0, i = from;
  for (; i % 4 != 0; ++i) {
    out[m] = c[i];
    m += c[i] < 9999u;
  }
  for (; i < twister_words; i += 4) {
    std::uint16_t k0 = c[i], k1 = c[i + 1], k2 = c[i + 2], k3 = c[i + 3];
    out[m] = k0;
    m += k0 < 9999u;
    out[m] = k1;
    m += k1 < 9999u;
    out[m] = k2;
    m += k2 < 9999u;
    out[m] = k3;
    m += k3 < 9999u;
  }
  return m;
}

// The candidate index of a word is the lower 14 bits of its 16-bit chunk.
// Two passes: the candidates of all words of the block, which the compiler
// can vectorise, then the screening of the words from `start` on.
inline void screen(twister_state& s) {
  for (int i = 0; i < twister_words; ++i)
    s.candidate[i] = static_cast<std::uint16_t>((tempered(s.mt[i]) >> 16) & 0x3fffu);
  s.accepted = accepted_of(s.candidate, s.start, s.index);
  s.used = 0;
}

struct twister_cursor {
  twister_state& s;
  explicit twister_cursor(twister_state& state) : s(state) {}
  // Another block once every accepted index of this one is drawn (R would
  // pass the rejected words after the last one and make the next block).
  void refill() {
    if (s.start < twister_words && s.accepted == 0) {
      screen(s);
      if (s.accepted > 0) return;
    }
    do {
      next_block(s.mt);
      s.start = 0;
      screen(s);
    } while (s.accepted == 0);
  }
  unsigned next_index() {
    if (s.used == s.accepted) refill();
    return s.index[s.used++];
  }
  template <class Step> long long draws(int n, Step& step) {
    for (int left = n; left > 0;) {
      if (s.used == s.accepted) refill();
      int m = std::min(left, s.accepted - s.used);
      const std::uint16_t* k = s.index + s.used;
      for (int j = 0; j < m; ++j) step(static_cast<int>(k[j]));
      s.used += m;
      left -= m;
    }
    return n;
  }
};

// On glibc, rand() is random(): an additive feedback generator whose default
// state (TYPE_3) is 31 words and a rear index r. A step adds the rear word to
// the front word at f = r + 3 (mod 31), returns the new front word shifted
// right by one bit, and moves both indices on. rand() takes a lock on every
// call, and the lock costs more than the rest of a draw. So a simulation takes
// the process's state out through setstate(), steps the same recurrence in its
// own loop, and writes the state back before anything else can call rand()
// (core_state.cpp). setstate() records the rear index and the type in the word
// before the state, as 5 * r + type.
#if defined(__GLIBC__) && RAND_MAX == 2147483647
#define VANTRIL_ADDITIVE 1

const int lag = 31, separation = 3, default_type = 3, state_types = 5;

// The copy of the state, one lap of 31 steps at a time: word i of a lap is the
// front word of the lap's step i, whose rear word is word i - 3 of the same
// lap or, for i < 3, word i + 28 of the lap before. The whole lap is computed
// ahead; `front` is the number of its words already used.
struct additive_state {
  std::uint32_t word[31];
  int front;
};

// Three interleaved chains: a, b and c carry the words of steps i, i + 1 and
// i + 2, each the rear word three steps later.
inline void next_lap(std::uint32_t* w) {
  std::uint32_t a = w[28], b = w[29], c = w[30];
  for (int i = 0; i < 30; i += 3) {
    w[i] = a += w[i];
    w[i + 1] = b += w[i + 1];
    w[i + 2] = c += w[i + 2];
  }
  w[30] = a + w[30];
}

// From the C library's layout (31 words and the rear index) to a lap: the
// steps from the front index to the end of the lap are computed ahead.
inline void load(additive_state& s, const std::int32_t* words, int rear) {
  for (int i = 0; i < lag; ++i) s.word[i] = static_cast<std::uint32_t>(words[i]);
  int front = (rear + separation) % lag;
  for (int i = front; i < lag; ++i) s.word[i] += s.word[(i + lag - separation) % lag];
  s.front = front;
}

// Back to the C library's layout: the steps computed ahead are undone, last
// first. Returns the rear index.
inline int store(const additive_state& s, std::int32_t* words) {
  std::uint32_t w[31];
  std::copy(s.word, s.word + lag, w);
  for (int i = lag - 1; i >= s.front; --i) w[i] -= w[(i + lag - separation) % lag];
  for (int i = 0; i < lag; ++i) words[i] = static_cast<std::int32_t>(w[i]);
  return (s.front + lag - separation) % lag;
}

// The word before a state, 5 * r + type: a default (TYPE_3) state.
inline bool default_info(std::int32_t info) {
  return info >= 0 && info % state_types == default_type && info / state_types < lag;
}

// The fast source: steps a copy with the position kept in a register, and
// saves the position back into the copy when a slice of draws ends.
struct additive_cursor {
  std::uint32_t* w;
  int front;
  explicit additive_cursor(additive_state& s) : w(s.word), front(s.front) {}
  void save(additive_state& s) const { s.front = front; }
  int next() {
    if (front == lag) {
      next_lap(w);
      front = 0;
    }
    return static_cast<int>(w[front++] >> 1);
  }
  // The rest of the lap at a time; a discarded value makes one more round.
  template <class Step> long long draws(int n, Step& step) {
    long long used = 0;
    while (n > 0) {
      if (front == lag) {
        next_lap(w);
        front = 0;
      }
      int m = std::min(n, lag - front);
      const std::uint32_t* lap = w + front;
      int made = 0;
      for (int j = 0; j < m; ++j) made += step(static_cast<int>(lap[j] >> 1));
      front += m;
      used += m;
      n -= made;
    }
    return used;
  }
};
#endif

}  // namespace vantril

#endif
