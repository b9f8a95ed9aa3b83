#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelofs {
namespace {

// What the calling thread saw of one run.

constexpr size_t kThreadCounts[] = {1, 2, 3, 4, 8};

// Every item's Work squares its index into its own slot; Finish reads it.
// With skipping, every third item says it has no work: its Work must not
// run, its Finish still comes at its turn.
TEST(WorkerPool, FinishesEveryItemInOrderWithItsResult) {
  for (const bool skipping : {false, true})
    for (const size_t threads : kThreadCounts) {
      for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{37}, size_t{500}}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + ", items " + std::to_string(count) +
                     (skipping ? ", skipping" : ""));
        auto works = [skipping](size_t i) { return !skipping || i % 3 != 1; };
        std::vector<uint64_t> slots(count, 0);
        std::vector<size_t> finished;
        std::vector<size_t> started;
        TOrderedWork work;
        work.Count = count;
        work.Start = [&](size_t i) {
          started.push_back(i);
          return size_t{0};
        };
        if (skipping) work.HasWork = works;
        work.Work = [&](size_t i, size_t) { slots[i] = uint64_t{i} * i + 1; };
        work.Finish = [&](size_t i) {
          ASSERT_EQ(slots[i], works(i) ? uint64_t{i} * i + 1 : 0) << "Finish before its Work";
          finished.push_back(i);
        };
        TWorkerPool(threads).RunOrdered(work);
        std::vector<size_t> expected(count);
        for (size_t i = 0; i < count; ++i)
          expected[i] = i;
        EXPECT_EQ(started, expected);
        EXPECT_EQ(finished, expected);
      }
    }
}

TEST(WorkerPool, OneThreadRunsEachItemWholeOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> calls;
  TOrderedWork work;
  work.Count = 3;
  work.Start = [&](size_t i) {
    calls.push_back("S" + std::to_string(i));
    return size_t{0};
  };
  work.Work = [&](size_t i, size_t worker) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(worker, 0u);
    calls.push_back("W" + std::to_string(i));
  };
  work.Finish = [&](size_t i) { calls.push_back("F" + std::to_string(i)); };
  TWorkerPool(1).RunOrdered(work);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"S0", "W0", "F0", "S1", "W1", "F1", "S2", "W2", "F2"}));
}

// Each worker index is used by one item at a time and stays below Threads();
// at most Window() items are started and not finished; a byte budget lowers
// that to the items that fit it, plus one.
TEST(WorkerPool, BoundsItemsInFlightByWindowAndBytes) {
  struct TCase {
    size_t Threads;
    size_t ItemBytes;
    size_t Budget;
    size_t MostInFlight;
  };
  const TCase cases[] = {
      {1, 0, kMaxWaitingBytes, 1},  {2, 0, kMaxWaitingBytes, 6},
      {4, 0, kMaxWaitingBytes, 12}, {4, 100, 250, 3},
      {8, 100, 100, 1 + 1},         {4, 100, 50, 1},
      {3, 1, kMaxWaitingBytes, 9},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.Threads) + ", budget " + std::to_string(c.Budget));
    const TWorkerPool pool(c.Threads, c.Budget);
    std::vector<std::atomic<int>> busy(c.Threads);
    std::atomic<bool> sharedWorker{false};
    size_t inFlight = 0;
    size_t most = 0;
    TOrderedWork work;
    work.Count = 200;
    work.Start = [&](size_t) {
      most = std::max(most, ++inFlight);
      return c.ItemBytes;
    };
    work.Work = [&](size_t, size_t worker) {
      ASSERT_LT(worker, c.Threads);
      if (busy[worker].fetch_add(1) != 0) sharedWorker = true;
      std::this_thread::yield();
      busy[worker].fetch_sub(1);
    };
    work.Finish = [&](size_t) { --inFlight; };
    pool.RunOrdered(work);
    EXPECT_FALSE(sharedWorker);
    EXPECT_EQ(inFlight, 0u);
    EXPECT_LE(most, c.MostInFlight);
    EXPECT_LE(most, pool.Window());
  }
}

// A failing item surfaces at its turn: the items before it are finished,
// none after it, whatever the thread count.
TEST(WorkerPool, WorkErrorIsRethrownAtItsTurn) {
  for (const size_t threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<size_t> finished;
    TOrderedWork work;
    work.Count = 50;
    work.Work = [](size_t i, size_t) {
      if (i == 17) throw std::runtime_error("item 17 failed");
    };
    work.Finish = [&](size_t i) { finished.push_back(i); };
    try {
      TWorkerPool(threads).RunOrdered(work);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 17 failed");
    }
    ASSERT_EQ(finished.size(), 17u);
    EXPECT_EQ(finished.back(), 16u);
  }
}

// An error on the calling thread ends the run there: nothing is started or
// finished after it. Start runs ahead of Finish, so a Start error may come
// before earlier items are finished.
TEST(WorkerPool, CallerErrorStopsTheRun) {
  for (const bool inStart : {false, true}) {
    for (const size_t threads : kThreadCounts) {
      SCOPED_TRACE("threads " + std::to_string(threads) + (inStart ? ", Start" : ", Finish"));
      std::atomic<size_t> worked{0};
      size_t finished = 0;
      size_t lastStarted = 0;
      TOrderedWork work;
      work.Count = 1000;
      work.Start = [&](size_t i) {
        lastStarted = i;
        if (inStart && i == 5) throw std::logic_error("stop");
        return size_t{0};
      };
      work.Work = [&](size_t, size_t) { ++worked; };
      work.Finish = [&](size_t i) {
        if (!inStart && i == 5) throw std::logic_error("stop");
        ++finished;
      };
      const TWorkerPool pool(threads);
      EXPECT_THROW(pool.RunOrdered(work), std::logic_error);
      if (inStart) {
        EXPECT_EQ(lastStarted, 5u);
        EXPECT_LE(finished, 5u);
        EXPECT_LE(worked.load(), 5u);
      } else {
        EXPECT_EQ(finished, 5u);
        EXPECT_LE(lastStarted, 5 + pool.Window());
      }
      // No worker is left running after the call.
      const size_t after = worked;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(worked.load(), after);
    }
  }
}

TEST(WorkerPool, DefaultSizeIsTheMachines) {
  EXPECT_GE(MachineThreads(), 1u);
  EXPECT_EQ(TWorkerPool().Threads(), MachineThreads());
  EXPECT_EQ(TWorkerPool(3).Threads(), 3u);
  EXPECT_EQ(TWorkerPool(3).Window(), 9u);
}

}  // namespace
}  // namespace kelofs
