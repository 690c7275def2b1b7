// What a hostile or broken client can do to the server: smuggle a request
// through a body it frames differently, stall, flood the handler threads,
// leave mid-request. Timeouts are shortened so that each case ends quickly.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "test_support.h"

namespace quillon::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::TestServer;

TEST(Framing, RefusesBodiesItCannotDelimit) {
  // Each head is followed by a body that is itself a request; it must never
  // run as one. The connection closes after the 400.
  const std::string smuggled = "DELETE /victim HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Case {
    const char* name;
    std::string fields;
  };
  const Case cases[] = {
      {"unknown coding", "Transfer-Encoding: xchunked\r\n"},
      {"chunked not last", "Transfer-Encoding: chunked, identity\r\n"},
      {"coding before chunked", "Transfer-Encoding: gzip, chunked\r\n"},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
      {"identity", "Transfer-Encoding: identity\r\n"},
      {"folded coding", "Transfer-Encoding: identity\r\n chunked\r\n"},
      {"folded other field", "X-Pad: a\r\n\tb\r\nContent-Length: 0\r\n"},
      {"with Content-Length", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"},
      {"empty coding", "Transfer-Encoding: \r\n"},
  };
  std::atomic<int> victims{0};
  TestServer server([&](ResponseWriter& w, Request& r) {
    if (r.target == "/victim") ++victims;
    (void)testing::ReadAll(r);
    (void)w.WriteString("ok");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.address());
    ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: h\r\n" + c.fields + "\r\n" + smuggled));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(client.WaitClosed());
  }
  EXPECT_EQ(victims.load(), 0);

  // The one framing that is accepted still works, in any letter case.
  Client ok(server.address());
  ASSERT_TRUE(ok.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
  auto r = ok.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Framing, MalformedChunkedBodyIsABadRequest) {
  // Whatever the handler makes of the failed read, the answer is 400.
  TestServer server([](ResponseWriter& w, Request& r) {
    char buf[64];
    for (;;) {
      auto n = r.body->Read(buf);
      if (!n) {
        Error(w, "method not allowed", 405);
        return;
      }
      if (*n == 0) break;
    }
    (void)w.WriteString("ok");
  });
  for (const std::string body : {"zz\r\nabc\r\n0\r\n\r\n", "3\r\nabcdef\r\n0\r\n\r\n", "3 x\r\nabc\r\n0\r\n\r\n"}) {
    SCOPED_TRACE(body);
    Client c(server.address());
    ASSERT_TRUE(c.Send("PUT / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + body));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(c.WaitClosed());
  }
}

// A resource that "/hold" locks while its handler runs; "/probe" answers 423
// while it is locked.
struct Resource {
  std::mutex mu;
  std::promise<quillon::Error> ended;

  void Serve(ResponseWriter& w, Request& r) {
    if (r.target == "/probe") {
      if (!mu.try_lock()) {
        w.WriteHeader(423);
        return;
      }
      mu.unlock();
      (void)w.WriteString("free");
      return;
    }
    std::lock_guard lock(mu);
    if (r.target == "/hold/upload") {
      char buf[64];
      for (;;) {
        auto n = r.body->Read(buf);
        if (!n) {
          ended.set_value(n.error());
          return;
        }
        if (*n == 0) break;
      }
      ended.set_value(quillon::Error("complete"));
    } else if (r.target == "/hold/download") {
      const std::string chunk(64 * 1024, 'x');
      for (;;) {
        auto n = w.WriteString(chunk);
        if (!n) {
          ended.set_value(n.error());
          return;
        }
      }
    }
  }

  // Probes until the lock is free again.
  static bool Released(const std::string& address) {
    for (int i = 0; i < 100; ++i) {
      auto r = testing::Get(address, "/probe");
      if (r && r->status == 200) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST(ProgressTimeout, StalledClientEndsItsRequestAndFreesWhatItHeld) {
  Resource res;
  ServerOptions options;
  options.idle_timeout = 300ms;
  TestServer server([&](ResponseWriter& w, Request& r) { res.Serve(w, r); }, options);
  struct Case {
    const char* name;
    const char* request;
  };
  for (const Case c : {Case{"body stops halfway", "PUT /hold/upload HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n12345"},
                       Case{"answer never read", "GET /hold/download HTTP/1.1\r\nHost: h\r\n\r\n"}}) {
    SCOPED_TRACE(c.name);
    res.ended = {};
    Client client(server.address());
    const int small = 4096;
    ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(client.Send(c.request));
    auto ended = res.ended.get_future();
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(ended.get().Is(ErrorKind::kCancelled));
    EXPECT_TRUE(Resource::Released(server.address()));
  }
  // A body announced and never begun takes no handler (nor its lock), also
  // when its head came right behind another request; the connection closes
  // after the idle time.
  constexpr std::string_view kUnbegun = "PUT /hold/upload HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n";
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "behind another request" : "alone");
    Client client(server.address());
    ASSERT_TRUE(client.Send(pipelined ? "GET /probe HTTP/1.1\r\nHost: h\r\n\r\n" + std::string(kUnbegun)
                                      : std::string(kUnbegun)));
    if (pipelined) {
      auto first = client.Read();
      ASSERT_TRUE(first);
      EXPECT_EQ(first->status, 200);
    }
    // Probed more than once: a handler started for the upload would hold the
    // lock until the idle time ends it.
    for (int i = 0; i < 3; ++i) {
      auto r = testing::Get(server.address(), "/probe");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      std::this_thread::sleep_for(30ms);
    }
    EXPECT_TRUE(client.WaitClosed());
  }
}

TEST(HandlerBound, BusyServerAnswers503AndServesAgainAfterwards) {
  // Two event-loop threads, one of which may serve a request itself, and one
  // handler thread: two blocked requests take every thread that may block,
  // a third is answered 503, and the loop still answers meanwhile.
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool release = false;
  ServerOptions options;
  options.io_threads = 2;
  options.max_handlers = 1;
  options.queue_wait = 100ms;
  TestServer server(
      [&](ResponseWriter& w, Request& r) {
        if (r.target == "/block") {
          std::unique_lock lock(mu);
          ++entered;
          cv.notify_all();
          cv.wait(lock, [&] { return release; });
        }
        (void)w.WriteString("done");
      },
      options);
  auto wait_entered = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return entered >= n; });
  };
  Client first(server.address());
  ASSERT_TRUE(first.Send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(wait_entered(1));
  // One loop thread is blocked, the other runs the loop: the handler thread
  // serves this one.
  auto r = testing::Get(server.address(), "/quick");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  Client second(server.address());
  ASSERT_TRUE(second.Send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(wait_entered(2));
  r = testing::Get(server.address(), "/quick");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_FALSE(r->Header("retry-after").empty());

  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(first.Read()->body, "done");
  EXPECT_EQ(second.Read()->body, "done");
  r = testing::Get(server.address(), "/quick");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(SlowHeads, HoldNoHandlerThread) {
  // Many clients that never finish their head leave the one handler thread
  // free for a client that does.
  ServerOptions options;
  options.max_handlers = 1;
  options.queue_wait = 100ms;
  TestServer server([](ResponseWriter& w, Request&) { (void)w.WriteString("ok"); }, options);
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Client>(server.address()));
    ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\nHost: h\r\n"));
  }
  auto r = testing::Get(server.address(), "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace quillon::http
