#include "http/handler_pool.h"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/heap.h"

namespace quillon::http {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

std::size_t DefaultMaxHandlers() {
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(64 * cores, 128, 1024);
}

struct HandlerPool::State : std::enable_shared_from_this<State> {
  struct Worker {
    std::condition_variable cv;
    std::function<void()> task;
    bool exit = false;
  };
  struct Queued {
    std::function<void()> run;
    std::function<void()> reject;
    Clock::time_point grow_at;   // a thread is started for it from then on
    Clock::time_point deadline;  // rejected from then on
  };

  State(boost::asio::any_io_executor executor, HandlerPoolOptions o)
      : options(o),
        eager_threads(std::min<std::size_t>(
            o.eager_threads != 0 ? o.eager_threads : std::max(1U, std::thread::hardware_concurrency()),
            o.max_threads)) {
    timer.emplace(std::move(executor));
  }

  const HandlerPoolOptions options;
  const std::size_t eager_threads;  // never more than max_threads
  std::mutex mu;
  std::condition_variable done_cv;
  std::vector<Worker*> idle;  // used as a stack
  std::deque<Queued> queue;
  // Touched with `mu` held only; gone once stopping, as the event loop may go
  // before the last thread lets go of this state.
  std::optional<boost::asio::steady_timer> timer;
  bool timer_armed = false;
  std::size_t threads = 0;
  std::size_t busy = 0;  // tasks running or queued
  bool stopping = false;

  // Starts a thread for `task`; leaves `task` in place when that fails.
  bool StartThread(std::function<void()>& task) {
    auto w = std::make_unique<Worker>();
    w->task = std::move(task);
    try {
      std::thread([self = shared_from_this(), w = w.get()] { self->Run(w); }).detach();
    } catch (const std::system_error&) {
      task = std::move(w->task);
      return false;
    }
    w.release();  // the thread owns it now
    return true;
  }

  void Run(Worker* self) {
    std::unique_ptr<Worker> owned(self);
    std::unique_lock lock(mu, std::defer_lock);
    bool last_of_burst = false;
    for (;;) {
      std::function<void()> task = std::move(self->task);
      self->task = nullptr;
      task();
      task = nullptr;

      lock.lock();
      --busy;
      if (!queue.empty()) {
        self->task = std::move(queue.front().run);
        queue.pop_front();
        lock.unlock();
        continue;
      }
      if (busy == 0) done_cv.notify_all();
      if (stopping) break;
      idle.push_back(self);
      const bool woke = self->cv.wait_for(lock, options.idle_exit, [&] { return self->task != nullptr || self->exit; });
      if (!woke) {
        // Nobody picked this thread while it waited; it leaves if enough others stay.
        if (idle.size() > options.keep_idle) {
          std::erase(idle, self);
          last_of_burst = idle.size() == options.keep_idle;
          break;
        }
        self->cv.wait(lock, [&] { return self->task != nullptr || self->exit; });
      }
      if (self->exit) break;
      lock.unlock();
    }
    --threads;
    done_cv.notify_all();
    if (last_of_burst) {
      // The burst is over: give back what its requests freed. After 500
      // stalled HTTP/2 streams the process would otherwise stay at six times
      // its idle size.
      lock.unlock();
      ReleaseFreeHeap();
    }
  }

  void ArmLocked() {
    if (timer_armed || queue.empty() || stopping) return;
    timer_armed = true;
    const Queued& front = queue.front();
    timer->expires_at(threads < options.max_threads ? std::min(front.grow_at, front.deadline) : front.deadline);
    timer->async_wait([self = shared_from_this()](const boost::system::error_code&) { self->OnTimer(); });
  }

  // Starts threads for the tasks that waited long enough for one, and rejects
  // those that waited too long.
  void OnTimer() {
    std::vector<std::function<void()>> rejected;
    {
      std::lock_guard lock(mu);
      timer_armed = false;
      const auto now = Clock::now();
      while (!queue.empty()) {
        Queued& front = queue.front();
        if (!stopping && front.grow_at <= now && threads < options.max_threads) {
          ++threads;
          if (StartThread(front.run)) {
            queue.pop_front();
            continue;
          }
          --threads;
        }
        if (!stopping && front.deadline > now) break;
        rejected.push_back(std::move(front.reject));
        queue.pop_front();
      }
      ArmLocked();
    }
    for (auto& r : rejected) r();
    std::lock_guard lock(mu);
    busy -= rejected.size();
    if (busy == 0) done_cv.notify_all();
  }
};

HandlerPool::HandlerPool(boost::asio::any_io_executor executor, HandlerPoolOptions options)
    : state_(std::make_shared<State>(std::move(executor), options)) {}

void HandlerPool::Stop() {
  std::vector<std::function<void()>> rejected;
  {
    std::unique_lock lock(state_->mu);
    state_->stopping = true;
    for (auto& q : state_->queue) rejected.push_back(std::move(q.reject));
    state_->queue.clear();
    state_->timer.reset();
  }
  for (auto& r : rejected) r();
  std::lock_guard lock(state_->mu);
  state_->busy -= rejected.size();
  if (state_->busy == 0) state_->done_cv.notify_all();
}

HandlerPool::~HandlerPool() {
  Stop();
  std::unique_lock lock(state_->mu);
  state_->done_cv.wait(lock, [&] { return state_->busy == 0; });
  for (State::Worker* w : state_->idle) {
    w->exit = true;
    w->cv.notify_one();
  }
  state_->idle.clear();
  state_->done_cv.wait(lock, [&] { return state_->threads == 0; });
}

std::size_t HandlerPool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

std::size_t HandlerPool::queued() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}

void HandlerPool::Submit(std::function<void()> run, std::function<void()> reject) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  ++s.busy;
  if (!s.idle.empty()) {
    State::Worker* w = s.idle.back();
    s.idle.pop_back();
    w->task = std::move(run);
    lock.unlock();
    w->cv.notify_one();
    return;
  }
  if (s.threads < s.eager_threads || s.stopping) {
    ++s.threads;
    lock.unlock();
    if (s.StartThread(run)) return;
    lock.lock();
    --s.threads;
  }
  // Every thread is busy: wait for one to finish, or for a new one.
  const auto now = Clock::now();
  s.queue.push_back({std::move(run), std::move(reject), now + s.options.grow_delay, now + s.options.queue_wait});
  s.ArmLocked();
}

void HandlerPool::WaitIdle() {
  std::unique_lock lock(state_->mu);
  state_->done_cv.wait(lock, [&] { return state_->busy == 0; });
}

}  // namespace quillon::http
