// Worker threads for independent items whose results must come out in
// order: each item is started on the calling thread in order, worked on by
// any worker, and finished on the calling thread in order. With one thread
// everything runs on the calling thread, item after item, exactly as a plain
// loop would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelofs {

// The number of threads the machine runs at once; at least 1.
size_t MachineThreads();

// Items started and not yet finished hold at most this many bytes together,
// by their own estimates (the item that is next to finish excepted).
inline constexpr size_t kMaxWaitingBytes = size_t{256} << 20;

struct TOrderedWork {
  size_t Count = 0;
  // Calling thread, item by item in order, before the item's Work: whatever
  // must happen in item order (random draws, names of files). Returns the
  // most bytes the item will hold until its Finish. May be empty (0 bytes).
  std::function<size_t(size_t index)> Start;
  // Any worker thread (worker is 0 .. Threads()-1, one item at a time per
  // worker, so per-worker scratch space needs no lock).
  std::function<void(size_t index, size_t worker)> Work;
  // Calling thread, right after the item's Start: false when the item has
  // nothing for a worker to do. Such an item skips the hand-off to a worker
  // and back (which costs more than a small item's whole work): its Work is
  // not called, its Finish runs at its turn. May be empty (every item works).
  std::function<bool(size_t index)> HasWork;
  // Calling thread, in order, after the item's Work.
  std::function<void(size_t index)> Finish;
};

class TWorkerPool {
 public:
  // threads 0 means MachineThreads().
  explicit TWorkerPool(size_t threads = 0, size_t maxWaitingBytes = kMaxWaitingBytes);

  size_t Threads() const { return threads_; }
  // The most items started and not yet finished at any time: one being
  // worked on per thread and two per thread done and waiting for their
  // Finish, so that a large item at the head of the line leaves the other
  // threads room to go on.
  size_t Window() const { return 3 * threads_; }

  // Runs every item. A new item is started only while fewer than Window()
  // are started and not finished, and while those hold less than
  // maxWaitingBytes: at most maxWaitingBytes plus one item's bytes are held
  // at any time. The threads live for this call only.
  // An exception from Work is rethrown on the calling thread at the item's
  // turn, after the Finish of every item before it; an exception from Start,
  // Work or Finish ends the call once the workers have stopped, and no
  // further Start, Work or Finish runs.
  void RunOrdered(const TOrderedWork& work) const;

 private:
  size_t threads_;
  size_t maxWaitingBytes_;
};

}  // namespace kelofs
