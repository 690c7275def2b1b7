/*
 * Runs every submitted task at once: it goes to the most recently idled worker if there is one,
 * otherwise to a newly started detached thread, and into the backlog only when no thread can be
 * started. All counters, the idle stack and the backlog are guarded by mu_. Each worker drains the
 * backlog before going idle, and done_cv_ is signalled whenever busy_ reaches zero and whenever a
 * thread exits, which is what WaitIdle and the destructor wait for.
 */
#include "http/worker_pool.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

namespace quillon::http {

// One thread's hand-over slot, owned by that thread once Run starts; a non-null task or a set exit
// is what wakes it.
struct WorkerPool::Worker {
  std::condition_variable cv;
  std::function<void()> task;
  bool exit = false;
};

WorkerPool::WorkerPool(std::size_t keep_idle, std::chrono::milliseconds idle_exit)
    : keep_idle_(keep_idle), idle_exit_(idle_exit) {}

// Running and backlogged tasks finish first. Only then is stopping_ set, so a busy worker that
// finishes afterwards breaks out instead of going idle. Idle workers are told to exit, and the
// destructor returns once every thread has counted itself out.
WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return backlog_.empty() && busy_ == 0; });
  stopping_ = true;
  for (Worker* w : idle_) {
    w->exit = true;
    w->cv.notify_one();
  }
  idle_.clear();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  // Counted before the hand-over, so WaitIdle cannot see zero between this call and the task
  // starting.
  ++busy_;
  if (!idle_.empty()) {
    Worker* w = idle_.back();
    idle_.pop_back();
    w->task = std::move(task);
    lock.unlock();
    w->cv.notify_one();
    return;
  }
  // The new thread is counted under the lock before it exists; the failure path takes the count
  // back.
  ++threads_;
  lock.unlock();
  if (!StartThread(task)) {
    lock.lock();
    --threads_;
    // Out of threads: the task waits for the next thread that comes free.
    backlog_.push_back(std::move(task));
  }
}

bool WorkerPool::StartThread(std::function<void()>& task) {
  auto w = std::make_unique<Worker>();
  w->task = std::move(task);
  try {
    std::thread([this, w = w.get()] { Run(w); }).detach();
  } catch (const std::system_error&) {
    task = std::move(w->task);
    return false;
  }
  w.release();  // the thread owns it now
  return true;
}

void WorkerPool::WaitIdle() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return backlog_.empty() && busy_ == 0; });
}

void WorkerPool::Run(Worker* self) {
  // Takes over the Worker that StartThread released.
  std::unique_ptr<Worker> owned(self);
  std::unique_lock lock(mu_, std::defer_lock);
  for (;;) {
    std::function<void()> task = std::move(self->task);
    self->task = nullptr;
    task();
    task = nullptr;

    lock.lock();
    // A backlogged task is taken without touching busy_, because this thread stays busy.
    if (!backlog_.empty()) {
      self->task = std::move(backlog_.front());
      backlog_.pop_front();
      lock.unlock();
      continue;
    }
    --busy_;
    if (busy_ == 0) done_cv_.notify_all();
    if (stopping_) break;
    idle_.push_back(self);
    const bool woke = self->cv.wait_for(lock, idle_exit_, [&] { return self->task != nullptr || self->exit; });
    // wait_for returns false only when the timeout passed with neither a task nor exit set.
    if (!woke) {
      // Nobody picked this thread while it waited; it leaves if enough others stay.
      if (idle_.size() > keep_idle_) {
        std::erase(idle_, self);
        break;
      }
      // Kept as part of the reserve, it now waits with no timeout.
      self->cv.wait(lock, [&] { return self->task != nullptr || self->exit; });
    }
    if (self->exit) break;
    lock.unlock();
  }
  --threads_;
  done_cv_.notify_all();
}

}  // namespace quillon::http
