// SplitMix64: a 64-bit counter passed through a strong mixing function. Small,
// portable and good enough for labels; the clock is read through <chrono>, so
// no OS header is needed.
#include "base/random.h"

#include <chrono>

namespace kelofs {

namespace {

constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;

uint64_t state = 0;

uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t Next64() {
  state += kGoldenGamma;
  return Mix(state);
}

}  // namespace

void RandomizeFromClock() {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const auto mono = std::chrono::steady_clock::now().time_since_epoch();
  const uint64_t wallNs =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
  const uint64_t monoNs =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(mono).count());
  state = Mix(state ^ wallNs) ^ Mix(monoNs + kGoldenGamma);
}

void RandomSeed(uint64_t seed) {
  state = seed;
}

uint32_t Random32() {
  return static_cast<uint32_t>(Next64() >> 32);
}

uint32_t RandomBelow(uint32_t range) {
  // Multiply-shift maps a 32-bit draw onto [0, range) without division; its
  // bias is below range / 2^32, far under anything a label could notice.
  return static_cast<uint32_t>((uint64_t{Random32()} * range) >> 32);
}

}  // namespace kelofs
