#pragma once

// Threads for request handlers, bounded. A handler may block for as long as
// its request lasts (a long upload, a deep COPY), so a task never waits behind
// a busy thread while the pool may still grow; past `max_threads` a task waits
// in a queue for at most `queue_wait` and is then rejected, which lets the
// server answer 503 instead of growing without limit.
//
// Small tasks are the common case: when every thread is busy, one of them is
// usually done within microseconds and takes the next task without sleeping,
// so past a few threads a task waits `grow_delay` before a thread is started
// for it. Tasks that block get their threads that much later, all at once.
//
// Contract: every submitted task ends in exactly one of its two functions:
// `run` on a pool thread, or `reject` on the executor given at construction
// (the event loop) when it waited too long or the pool is stopping. `reject`
// must not block. Handing a task to an idle thread costs one lock and one
// targeted wake-up; the most recently idle thread (the warmest) goes first.
// Idle threads beyond a small reserve exit after a while; the last of them to
// leave returns the freed heap to the system.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quillon::http {

struct HandlerPoolOptions {
  // Most handler threads alive at once.
  std::size_t max_threads = 256;
  // How long a task may wait for a thread before it is rejected.
  std::chrono::milliseconds queue_wait = std::chrono::seconds(2);
  // Threads started as soon as a task finds none idle; past these a task
  // first waits `grow_delay` for a running thread to finish (0: the cores).
  std::size_t eager_threads = 0;
  std::chrono::microseconds grow_delay = std::chrono::milliseconds(1);
  // Idle threads kept around; more than these exit after `idle_exit`.
  std::size_t keep_idle = 16;
  std::chrono::milliseconds idle_exit = std::chrono::seconds(30);
};

// A default bound for the machine: handlers mostly wait on disks and clients,
// so many more than the cores, but not so many that a flood of stalled
// requests could take the memory of thousands of stacks.
std::size_t DefaultMaxHandlers();

class HandlerPool {
 public:
  HandlerPool(boost::asio::any_io_executor executor, HandlerPoolOptions options = {});
  ~HandlerPool();  // Stop, then waits for every running task

  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  void Submit(std::function<void()> run, std::function<void()> reject);
  // Blocks until no task is queued or running.
  void WaitIdle();
  // Rejects queued tasks and lets go of the executor's timer; later tasks
  // still run but are never rejected. Call before the event loop goes.
  void Stop();

  // Threads alive right now (busy or idle), and tasks waiting for one.
  std::size_t threads() const;
  std::size_t queued() const;

 private:
  // Shared with the threads and the timer's completion, so that neither can
  // outlive what it uses.
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillon::http
