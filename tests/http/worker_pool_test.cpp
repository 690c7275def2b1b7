/*
 * Tests WorkerPool in three ways. A new task still runs while every earlier task blocks. Idle
 * threads are reused, and idle threads beyond the kept reserve exit after the idle timeout. The
 * pool's destructor waits for submitted tasks to finish.
 */
#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace quillon::http {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, BlockedTasksNeverDelayNewOnes) {
  WorkerPool pool;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  constexpr int kBlocked = 20;
  std::atomic<int> started{0};
  for (int i = 0; i < kBlocked; ++i) {
    // All twenty tasks wait on one shared_future, so a single set_value releases them together.
    pool.Submit([&] {
      ++started;
      released.wait();
    });
  }
  // With every earlier task blocked, one more still runs.
  std::promise<void> ran;
  pool.Submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
  pool.WaitIdle();
  EXPECT_EQ(started, kBlocked);
}

TEST(WorkerPool, ReusesIdleThreadsAndRetiresSurplus) {
  // The pool keeps 2 idle threads, and surplus threads leave after 50ms idle. Further down, a loop
  // polls up to 400 × 10ms = 4s for threads() to fall back to 2.
  WorkerPool pool(/*keep_idle=*/2, /*idle_exit=*/50ms);
  std::atomic<int> count{0};
  // Sequential tasks need one thread only.
  for (int i = 0; i < 100; ++i) {
    pool.Submit([&] { ++count; });
    pool.WaitIdle();
  }
  EXPECT_EQ(count, 100);
  EXPECT_LE(pool.threads(), 2U);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Eight tasks blocked at once need eight threads at the same time, hence threads() of at least
  // 8.
  for (int i = 0; i < 8; ++i) pool.Submit([&] { released.wait(); });
  release.set_value();
  pool.WaitIdle();
  EXPECT_GE(pool.threads(), 8U);
  // Beyond the reserve, idle threads leave.
  for (int i = 0; i < 400 && pool.threads() > 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 2U);
  // And the pool still works.
  std::promise<void> ran;
  pool.Submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, DestructorWaitsForTasks) {
  std::atomic<int> done{0};
  {
    WorkerPool pool;
    for (int i = 0; i < 10; ++i) {
      pool.Submit([&] {
        std::this_thread::sleep_for(10ms);
        ++done;
      });
    }
  }
  // done can only be 10 here if the pool's destructor let every task finish before returning.
  EXPECT_EQ(done, 10);
}

}  // namespace
}  // namespace quillon::http
