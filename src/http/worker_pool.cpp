#include "http/worker_pool.h"

#include <chrono>
#include <thread>

namespace quillon::http {

WorkerPool::WorkerPool(std::size_t keep_idle) : keep_idle_(keep_idle) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    work_cv_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { Run(); }).detach();
}

void WorkerPool::WaitIdle() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
}

void WorkerPool::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      const bool woke = work_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke && idle_ >= keep_idle_) break;
    }
    if (queue_.empty()) break;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) done_cv_.notify_all();
  }
  --threads_;
  done_cv_.notify_all();
}

}  // namespace quillon::http
