#pragma once

// Threads for request handlers. A handler may block for as long as its request
// lasts (a long upload, a deep COPY), so the pool never queues work behind a
// busy thread: when no thread is idle it starts another one. Idle threads
// beyond a small reserve exit after a while.
//
// Handing a task over is the hot path of every request: the most recently idle
// thread (the one with the warmest cache) gets the task in its own slot and is
// woken alone, so a hand-over costs one lock and one targeted wake-up.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace quillon::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t keep_idle = 16,
                      std::chrono::milliseconds idle_exit = std::chrono::seconds(30));
  ~WorkerPool();  // waits for every submitted task to finish
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void WaitIdle();

  // Threads alive right now (busy or idle).
  std::size_t threads() const;

 private:
  struct Worker;
  void Run(Worker* self);
  // Starts a thread for `task`; leaves `task` in place when that fails.
  bool StartThread(std::function<void()>& task);

  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  std::vector<Worker*> idle_;  // used as a stack
  // Tasks that found no thread (only when a thread could not be started).
  std::deque<std::function<void()>> backlog_;
  std::size_t keep_idle_;
  std::chrono::milliseconds idle_exit_;
  std::size_t threads_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

}  // namespace quillon::http
