#include "base/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kelofs {

namespace {

struct TItemState {
  bool Done = false;
  std::exception_ptr Error;
};

// What the calling thread and the workers share, under one lock.
class TOrderedRun {
 public:
  TOrderedRun(const TOrderedWork& work, size_t threads) : work_(work), items_(work.Count) {
    workers_.reserve(threads);
    for (size_t w = 0; w < threads; ++w)
      workers_.emplace_back([this, w] { WorkerLoop(w); });
  }
  // Also on the way out by an exception: no worker outlives the call.
  ~TOrderedRun() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : workers_)
      t.join();
  }
  TOrderedRun(const TOrderedRun&) = delete;
  TOrderedRun& operator=(const TOrderedRun&) = delete;

  void Queue(size_t index) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(index);
    }
    queued_.notify_one();
  }
  // An item without work is done as soon as it is started.
  void MarkDone(size_t index) {
    std::lock_guard lock(mutex_);
    items_[index].Done = true;
  }
  // Waits for item index's Work; rethrows its exception.
  void AwaitDone(size_t index) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return items_[index].Done; });
    if (items_[index].Error) std::rethrow_exception(items_[index].Error);
  }

 private:
  void WorkerLoop(size_t worker) {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        index = queue_.front();
        queue_.pop_front();
      }
      std::exception_ptr error;
      try {
        work_.Work(index, worker);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        items_[index] = {true, error};
      }
      done_.notify_all();
    }
  }

  const TOrderedWork& work_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<size_t> queue_;
  std::vector<TItemState> items_;
  bool stop_ = false;
  std::vector<std::thread> workers_;  // last: started once the rest exists
};

}  // namespace

size_t MachineThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

TWorkerPool::TWorkerPool(size_t threads, size_t maxWaitingBytes)
    : threads_(threads == 0 ? MachineThreads() : threads), maxWaitingBytes_(maxWaitingBytes) {}

void TWorkerPool::RunOrdered(const TOrderedWork& work) const {
  if (threads_ <= 1 || work.Count <= 1) {
    for (size_t i = 0; i < work.Count; ++i) {
      if (work.Start) (void)work.Start(i);
      if (!work.HasWork || work.HasWork(i)) work.Work(i, 0);
      work.Finish(i);
    }
    return;
  }
  TOrderedRun run(work, std::min(threads_, work.Count));
  // Only a Finish frees a place, so starting is decided here alone. The
  // next item to finish is always started, whatever its bytes.
  std::vector<size_t> bytes(work.Count);
  size_t held = 0;
  size_t started = 0;
  for (size_t i = 0; i < work.Count; ++i) {
    while (started < work.Count && started - i < Window() &&
           (started == i || held < maxWaitingBytes_)) {
      bytes[started] = work.Start ? work.Start(started) : 0;
      held += bytes[started];
      if (!work.HasWork || work.HasWork(started))
        run.Queue(started);
      else
        run.MarkDone(started);
      ++started;
    }
    run.AwaitDone(i);
    work.Finish(i);
    held -= bytes[i];
  }
}

}  // namespace kelofs
