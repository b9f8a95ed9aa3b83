#include "base/random.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kelofs {
namespace {

std::vector<uint32_t> Draws(int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i)
    out.push_back(Random32());
  return out;
}

TEST(Random, SameSeedSameSequence) {
  RandomSeed(7);
  const std::vector<uint32_t> a = Draws(50);
  RandomSeed(7);
  EXPECT_EQ(Draws(50), a);
  RandomSeed(8);
  EXPECT_NE(Draws(50), a);
  EXPECT_GT(std::set<uint32_t>(a.begin(), a.end()).size(), 45u);
}

TEST(Random, ClockSeedingNeverRepeatsASequence) {
  // The old state takes part in the mix, so seeding again, however soon
  // (even within one tick of a coarse clock), gives a new sequence.
  RandomizeFromClock();
  const std::vector<uint32_t> a = Draws(4);
  RandomizeFromClock();
  EXPECT_NE(Draws(4), a);
}

TEST(Random, BelowStaysInRangeAndCoversIt) {
  RandomSeed(3);
  EXPECT_EQ(RandomBelow(0), 0u);
  EXPECT_EQ(RandomBelow(1), 0u);
  for (uint32_t range : {2u, 10u, 1000u, 65535u, 0xFFFFFFFFu}) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 5000; ++i) {
      const uint32_t v = RandomBelow(range);
      ASSERT_LT(v, range);
      seen.insert(v);
    }
    if (range <= 10) {
      EXPECT_EQ(seen.size(), range) << range;
    }
    // 5,000 draws from 65,535 values repeat about 190 of them (birthday
    // bound); from 2^32 values hardly any.
    if (range == 65535u) {
      EXPECT_GT(seen.size(), 4700u);
    }
    if (range == 0xFFFFFFFFu) {
      EXPECT_GT(seen.size(), 4990u);
    }
  }
}

}  // namespace
}  // namespace kelofs
