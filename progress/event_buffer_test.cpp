/*
 * Checks that a buffer holds messages and counts until SendTo, delivers them once in their order,
 * and drops them for a null hub.
 */
#include "progress/event_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelofs {
namespace {

TEST(EventBuffer, SendsMessagesAndCountsInTheirOrderOnce) {
  TEventer hub;
  std::vector<std::string> seen;
  // Each line notes whether there was a sender, the level and the text, then the
  // NotCarriedOut/Extracted counts at the moment the message arrives.
  hub.OnEvent = [&](const void* sender, TLevel level, const std::string& text) {
    seen.push_back((sender ? "s" : "-") + std::to_string(level) + " " + text + " " +
                   std::to_string(hub.Counted(TOutcome::NotCarriedOut)) + "/" +
                   std::to_string(hub.Counted(TOutcome::Extracted)));
  };
  const int sender = 0;
  TEventBuffer buffer;
  EXPECT_TRUE(buffer.Empty());
  buffer.Event(&sender, lvNote, "first");
  buffer.Count(TOutcome::Extracted, 2);
  // The warning (level 4) comes before its count, so "second" sees 0/2 and "third" sees 1/2.
  buffer.NotCarriedOut(nullptr, "second");
  buffer.Event(&sender, lvDetail, "third");
  EXPECT_FALSE(buffer.Empty());
  EXPECT_TRUE(seen.empty());
  buffer.SendTo(&hub);
  // Each message sees the counts made before it, and no later one.
  EXPECT_EQ(seen, (std::vector<std::string>{"s2 first 0/0", "-4 second 0/2", "s1 third 1/2"}));
  EXPECT_EQ(hub.Counted(TOutcome::NotCarriedOut), 1);
  EXPECT_EQ(hub.Counted(TOutcome::Extracted), 2);
  EXPECT_TRUE(buffer.Empty());
  // A second send finds nothing left.
  buffer.SendTo(&hub);
  EXPECT_EQ(seen.size(), 3u);
  buffer.Event(nullptr, lvWarning, "dropped");
  buffer.SendTo(nullptr);
  EXPECT_TRUE(buffer.Empty());
}

}  // namespace
}  // namespace kelofs
