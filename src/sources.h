// The sources of generator steps, header-only so that the draws inline them:
// the plain rand() source, a copy of glibc's additive state that steps the
// same recurrence without rand()'s lock, and R's generator. No globals live
// here.
#ifndef VANTRIL_SOURCES_H
#define VANTRIL_SOURCES_H

#include <R_ext/Random.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace vantril {

// Every draw takes one or more steps of the C library's generator, and that
// generator is the only source: seeding with srand() and every other user of
// rand() in the process see the sequence they would see without this
// library.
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

// On glibc, rand() is random(): an additive feedback generator whose default
// state (TYPE_3) is 31 words and a rear index r. A step adds the rear word to
// the front word at f = r + 3 (mod 31), returns the new front word shifted
// right by one bit, and moves both indices on. rand() takes a lock on every
// call, and the lock costs more than the rest of a draw. So a simulation takes
// the process's state out through setstate(), steps the same recurrence in its
// own loop, and writes the state back before anything else can call rand()
// (state.cpp). setstate() records the rear index and the type in the word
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
