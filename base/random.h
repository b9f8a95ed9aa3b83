// The process's one pseudo-random generator. Not for secrets: it makes FSH
// hashes and similar labels that only need to differ between runs.
//
// The generator is deterministic for a given seed and produces the same
// sequence on every platform. Before any seeding it starts from a fixed seed.
// Single-threaded use only, like the rest of the program.
#pragma once

#include <cstdint>

namespace kelofs {

// Mixes the current clock (nanosecond resolution where the OS has it) into
// the generator's state. Calling it twice within one clock tick still gives
// two different sequences, since the old state takes part in the mix.
void RandomizeFromClock();

// Sets the state from a seed: the same seed always gives the same sequence.
void RandomSeed(uint64_t seed);

// A uniformly distributed 32-bit value.
uint32_t Random32();

// A value in [0, range); 0 when range is 0.
uint32_t RandomBelow(uint32_t range);

}  // namespace kelofs
