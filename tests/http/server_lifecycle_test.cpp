// Timeouts, concurrency, cancellation and graceful shutdown.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "test_support.h"

namespace quillon::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::TestServer;

// Blocks "/block" until released; answers everything else at once.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> cancelled{false};

  void Serve(ResponseWriter& w, Request& r) {
    if (r.target == "/block") {
      entered.set_value();
      released.wait();
      cancelled = r.context->Cancelled();
    }
    (void)w.WriteString("done");
  }
};

TEST(ServerLifecycle, SlowHandlerDoesNotStallOtherConnections) {
  Gate gate;
  TestServer server([&](ResponseWriter& w, Request& r) { gate.Serve(w, r); });
  Client slow(server.address());
  ASSERT_TRUE(slow.Send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n"));
  gate.entered.get_future().wait();
  for (int i = 0; i < 3; ++i) {
    auto r = testing::Get(server.address(), "/quick");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "done");
  }
  gate.release.set_value();
  EXPECT_EQ(slow.Read()->body, "done");
}

TEST(ServerLifecycle, Timeouts) {
  ServerOptions options;
  options.read_header_timeout = 200ms;
  options.idle_timeout = 300ms;
  TestServer server([](ResponseWriter& w, Request&) { (void)w.WriteString("ok"); }, options);
  {
    // Nothing sent at all.
    Client c(server.address());
    EXPECT_TRUE(c.WaitClosed());
  }
  {
    // A head that trickles in too slowly.
    Client c(server.address());
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(c.WaitClosed());
  }
  {
    // A keep-alive connection gets the idle time, then a fresh head timeout.
    Client c(server.address());
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(c.Read());
    std::this_thread::sleep_for(150ms);  // within idle, beyond nothing
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(c.Read());
    EXPECT_TRUE(c.WaitClosed());
  }
  // A slow handler is not cut off: neither timeout covers a running request.
  TestServer slow(
      [](ResponseWriter& w, Request&) {
        std::this_thread::sleep_for(500ms);
        (void)w.WriteString("late");
      },
      options);
  auto r = testing::Get(slow.address(), "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "late");
}

TEST(ServerLifecycle, GracefulShutdownFinishesRequestsInFlight) {
  Gate gate;
  TestServer server([&](ResponseWriter& w, Request& r) { gate.Serve(w, r); });
  Client busy(server.address());
  ASSERT_TRUE(busy.Send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n"));
  Client idle(server.address());
  ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(idle.Read());
  gate.entered.get_future().wait();

  auto stopped = std::async(std::launch::async, [&] { return server.Stop(); });
  // The idle connection goes at once, new ones are refused...
  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  // ...and the request in flight still gets its answer, with "close".
  gate.release.set_value();
  auto r = busy.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(r->Header("connection"), "close");
  EXPECT_TRUE(busy.WaitClosed());
  EXPECT_TRUE(stopped.get().has_value());
  EXPECT_FALSE(Client(server.address()).connected());
}

TEST(ServerLifecycle, ClientGoneCancelsRequest) {
  Gate gate;
  ServerOptions options;
  options.read_header_timeout = 100ms;  // also makes the hang-up check frequent
  TestServer server([&](ResponseWriter& w, Request& r) { gate.Serve(w, r); }, options);
  {
    Client c(server.address());
    ASSERT_TRUE(c.Send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n"));
    gate.entered.get_future().wait();
  }
  // The handler sees the cancellation while it is still running.
  std::this_thread::sleep_for(300ms);
  gate.release.set_value();
  ASSERT_TRUE(server.Stop());
  EXPECT_TRUE(gate.cancelled);
}

TEST(ServerLifecycle, BodyReadFailsWhenClientLeaves) {
  std::promise<quillon::Error> got;
  TestServer server([&](ResponseWriter&, Request& r) {
    char buf[64];
    for (;;) {
      auto n = r.body->Read(buf);
      if (!n) {
        got.set_value(n.error());
        return;
      }
      if (*n == 0) {
        got.set_value(quillon::Error("complete"));
        return;
      }
    }
  });
  {
    Client c(server.address());
    ASSERT_TRUE(c.Send("PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\npartial"));
  }
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get().Is(ErrorKind::kCancelled));
}

TEST(ServerLifecycle, ShutdownBeforeServeReturnsAtOnce) {
  Server server(std::make_shared<testing::FuncHandler>([](ResponseWriter&, Request&) {}), {});
  server.Shutdown();
  auto l = ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(l);
  EXPECT_TRUE(server.Serve(std::move(*l)));
}

}  // namespace
}  // namespace quillon::http
