// The handler pool on its own: tasks that block still all get a thread of
// their own, past the eager threads only a little later; the bound holds.

#include "http/handler_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillon::http {
namespace {

using namespace std::chrono_literals;

// An event loop on a thread of its own, for the pool's timer and rejections.
class HandlerPoolTest : public ::testing::Test {
 protected:
  ~HandlerPoolTest() override {
    work_.reset();
    loop_.join();
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::thread loop_{[this] { io_.run(); }};
};

TEST_F(HandlerPoolTest, BlockingTasksGetThreadsPastTheEagerOnesAndTheBoundHolds) {
  struct Case {
    const char* name;
    std::size_t tasks;
    std::size_t max_threads;
    std::size_t want_running;
    std::size_t want_rejected;
  };
  const Case cases[] = {
      {"under the bound: every task runs at once", 8, 16, 8, 0},
      {"past the bound: the rest are rejected", 8, 5, 5, 3},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    HandlerPoolOptions options;
    options.max_threads = tc.max_threads;
    options.eager_threads = 1;
    options.queue_wait = 300ms;
    HandlerPool pool(io_.get_executor(), options);
    std::mutex mu;
    std::condition_variable cv;
    std::size_t running = 0;
    std::size_t rejected = 0;
    bool release = false;
    for (std::size_t i = 0; i < tc.tasks; ++i) {
      pool.Submit(
          [&] {
            std::unique_lock lock(mu);
            ++running;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
          },
          [&] {
            std::lock_guard lock(mu);
            ++rejected;
            cv.notify_all();
          });
    }
    {
      std::unique_lock lock(mu);
      // All blocked at once: none can wait for another to finish.
      EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return running + rejected == tc.tasks; }));
      EXPECT_EQ(running, tc.want_running);
      EXPECT_EQ(rejected, tc.want_rejected);
      release = true;
    }
    cv.notify_all();
    pool.WaitIdle();
    EXPECT_LE(pool.threads(), tc.max_threads);
    pool.Stop();
  }
}

TEST_F(HandlerPoolTest, ShortTasksAreTakenByRunningThreads) {
  // A stream of short tasks needs about as many threads as run at once, not
  // one per task submitted while the others were busy.
  HandlerPoolOptions options;
  options.eager_threads = 2;
  options.grow_delay = 1s;
  HandlerPool pool(io_.get_executor(), options);
  std::atomic<int> done{0};
  for (int i = 0; i < 2000; ++i) {
    pool.Submit([&] { done.fetch_add(1); }, [] {});
  }
  pool.WaitIdle();
  EXPECT_EQ(done.load(), 2000);
  EXPECT_LE(pool.threads(), 4U);
  pool.Stop();
}

}  // namespace
}  // namespace quillon::http
