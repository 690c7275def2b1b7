#pragma once

// Threads for request handlers. A handler may block for as long as its request
// lasts (a long upload, a deep COPY), so the pool never queues work behind a
// busy thread: when no thread is idle it starts another one. Idle threads
// beyond a small reserve exit after a while.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quillon::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t keep_idle = 16);
  ~WorkerPool();  // waits for every submitted task to finish
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void WaitIdle();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t keep_idle_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

}  // namespace quillon::http
