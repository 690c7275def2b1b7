/*
 * Drives the HTTP/2 session through Http2TestServer with the H2Client, each test building a fresh
 * handler and server, submitting streams and pumping the client until a stream closes or a
 * condition holds. The handler keeps an outcome per target (error seen, bytes moved) that tests
 * wait on with WaitOutcome or HasOutcome, and its /wait targets block until Release. The cases
 * cover request fields, response framing, flow control with stalled readers, client resets in each
 * stream state, header limits, malformed bytes, connection loss, shutdown and idle timeout.
 * Http2IdleTest reuses the fixture with a 300 ms idle timeout passed through the constructor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include "http/http2_test_client.h"
#include "http/http2_test_handler.h"
#include "http/http2_test_server.h"

namespace quillon::http {
namespace {

using namespace std::chrono_literals;
using testing::H2Client;
using testing::Http2TestHandler;
using testing::Http2TestServer;
using testing::Pattern;

class Http2SessionTest : public ::testing::Test {
 protected:
  // The default argument lets gtest build the fixture with no arguments, while Http2IdleTest
  // passes its own options.
  explicit Http2SessionTest(Http2Options options = DefaultOptions())
      : handler_(std::make_shared<Http2TestHandler>()), server_(handler_, options) {}

  static Http2Options DefaultOptions() {
    Http2Options o;
    // This fixed address appears word for word in the /info body, so RequestCarriesStreamFields
    // can compare the body exactly.
    o.remote_address = "127.0.0.1:4242";
    // 16 KiB is the limit that the 20 KiB header in OversizedHeaderListGets431 goes over.
    o.max_header_list_size = 16 * 1024;
    return o;
  }

  std::unique_ptr<H2Client> Connect(H2Client::Options options = {}) {
    auto c = std::make_unique<H2Client>(server_.port(), options);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A client that failed to connect is still returned, and its first Pump marks it eof.
    EXPECT_TRUE(c->connected());
    return c;
  }

  std::shared_ptr<Http2TestHandler> handler_;
  Http2TestServer server_;
};

TEST_F(Http2SessionTest, RequestCarriesStreamFields) {
  auto c = Connect();
  EXPECT_EQ(c->alpn(), "h2");
  // The two cookie fields go out separately; the handler sees them joined as "a=1; b=2".
  const auto id =
      c->Submit("POST", "/info?x=1", {{"cookie", "a=1"}, {"cookie", "b=2"}, {"x-test", "yes"}}, std::string("abc"));
  ASSERT_TRUE(c->RunUntilClosed(id));
  const auto& r = c->response(id);
  EXPECT_EQ(r.status, 200);
  // length=unknown: the POST has body data but no content-length, and its HEADERS did not end the
  // stream.
  EXPECT_EQ(r.body,
            "method=POST\ntarget=/info?x=1\nhost=localhost\nproto=2.0\ntls=1\nremote=127.0.0.1:4242\n"
            "length=unknown\ncookie=a=1; b=2\nx-test=yes\n");
  EXPECT_FALSE(r.Header("date").empty());

  // A request whose HEADERS end the stream has an empty body of known length.
  const auto get = c->Submit("GET", "/info");
  ASSERT_TRUE(c->RunUntilClosed(get));
  EXPECT_NE(c->response(get).body.find("length=0\n"), std::string::npos);
}

TEST_F(Http2SessionTest, ResponseFraming) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string content_length;  // "" when the header must be absent
    std::string body;
    std::uint32_t reset = 0;  // RST_STREAM code expected instead of a clean end
  };
  // For /declared?A&B the cases show that A is the announced length and B the bytes written. 5&5
  // ends cleanly. With 3&5 the client gets only "abc". With 10&5 the body falls short, so the
  // stream is reset with INTERNAL_ERROR and no status reaches the client.
  const Case cases[] = {
      {"GET", "/hello", 200, "6", "hello\n"},
      {"HEAD", "/hello", 200, "6", ""},
      {"GET", "/no-content", 204, "", ""},
      {"GET", "/missing", 404, "0", ""},
      {"GET", "/flushed", 200, "", "first\nsecond\n"},
      {"GET", "/bytes?1000000", 200, "", Pattern(1000000)},
      {"GET", "/throw", 500, "22", "internal server error\n"},
      {"GET", "/late-header", 202, "1", "x"},
      {"GET", "/declared?5&5", 200, "5", "abcde"},
      {"HEAD", "/declared?5&5", 200, "5", ""},
      {"GET", "/declared?3&5", 200, "3", "abc"},
      {"GET", "/declared?10&5", 0, "", "", NGHTTP2_INTERNAL_ERROR},
  };
  // All cases share one connection, so each one also shows that the connection survived the cases
  // before it, including the reset.
  auto c = Connect();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.path);
    const auto id = c->Submit(tc.method, tc.path);
    ASSERT_TRUE(c->RunUntilClosed(id));
    const auto& r = c->response(id);
    EXPECT_EQ(r.error_code, tc.reset);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.Header("content-length"), tc.content_length);
    // A header set after the body has started, as /late-header does, must never reach the client.
    EXPECT_EQ(r.Header("x-late"), "");
    EXPECT_EQ(r.body.size(), tc.body.size());
    EXPECT_TRUE(r.body == tc.body);
  }
  // Writing past the announced length fails in the handler.
  const auto outcome = handler_->WaitOutcome("/declared?3&5");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->error.has_value());
}

TEST_F(Http2SessionTest, EchoesLargeBodyStreamedBothWays) {
  // Far beyond both the receive window and the response buffer.
  const std::string body = Pattern(6 * 1024 * 1024 + 123);
  auto c = Connect();
  const auto id = c->Submit("PUT", "/echo", {{"content-length", std::to_string(body.size())}}, body);
  // A longer timeout, since the body crosses the connection twice.
  ASSERT_TRUE(c->RunUntilClosed(id, 60s));
  EXPECT_EQ(c->response(id).status, 200);
  EXPECT_EQ(c->response(id).body.size(), body.size());
  EXPECT_TRUE(c->response(id).body == body);
}

TEST_F(Http2SessionTest, StalledReaderDoesNotHoldUpOtherStreams) {
  auto c = Connect();
  const std::string big = "/bytes?100000000";
  const auto stalled = c->Submit("GET", big);
  c->Stall(stalled);
  // The stream's window (64 KiB by default) fills and stays full.
  ASSERT_TRUE(c->RunUntil([&] { return c->response(stalled).body.size() >= 60000; }));

  std::vector<std::int32_t> others;
  // Each of the 30 responses is larger than one stream window. They finish only if the stalled
  // stream's bytes do not block the connection window, which OnData keeps crediting.
  for (int i = 0; i < 30; ++i) others.push_back(c->Submit("GET", "/bytes?100000"));
  ASSERT_TRUE(c->RunUntil([&] {
    for (auto id : others) {
      if (!c->response(id).closed) return false;
    }
    return true;
  }));
  for (auto id : others) {
    EXPECT_EQ(c->response(id).status, 200);
    EXPECT_EQ(c->response(id).body.size(), 100000u);
  }
  EXPECT_FALSE(c->response(stalled).closed);
  EXPECT_FALSE(handler_->HasOutcome(big));  // its handler is blocked in Write

  // The RST_STREAM must wake the Write that is blocked on the zero window. The handler then sees
  // kCancelled after fewer than the full 100000000 bytes.
  c->Reset(stalled);
  ASSERT_TRUE(c->RunUntil([&] { return handler_->HasOutcome(big); }));
  const auto outcome = handler_->WaitOutcome(big);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, ErrorKind::kCancelled);
  EXPECT_LT(outcome->bytes, 100000000u);
}

TEST_F(Http2SessionTest, SlowHandlerDoesNotHoldUpOtherStreams) {
  auto c = Connect();
  // The /wait handler occupies a thread with no end in sight; the 50 /hello streams must still all
  // complete around it.
  const auto waiting = c->Submit("GET", "/wait");
  std::vector<std::int32_t> others;
  for (int i = 0; i < 50; ++i) others.push_back(c->Submit("GET", "/hello"));
  ASSERT_TRUE(c->RunUntil([&] {
    for (auto id : others) {
      if (!c->response(id).closed) return false;
    }
    return true;
  }));
  for (auto id : others) EXPECT_EQ(c->response(id).body, "hello\n");
  EXPECT_FALSE(c->response(waiting).closed);
  handler_->Release();
  ASSERT_TRUE(c->RunUntilClosed(waiting));
  EXPECT_EQ(c->response(waiting).body, "released\n");
}

TEST_F(Http2SessionTest, ClientResetInEachStreamState) {
  struct Case {
    std::string name;
    std::string target;  // unique per case: the handler's outcome is kept under it
    // Opens the stream and drives the client until the stream is in the
    // state under test.
    std::function<std::int32_t(H2Client&, const std::string&)> reach;
    std::optional<ErrorKind> handler_error;  // what the handler's reads or writes returned
  };
  // Pumps the client until the handler reports it has started on `target`, so the reset cannot
  // arrive before the handler runs.
  const auto started = [this](H2Client& c, const std::string& target) {
    return c.RunUntil([&] { return handler_->Started(target); });
  };
  const Case cases[] = {
      {"just after the head", "/upload?head",
       [](H2Client& c, const std::string& target) {
         // HEADERS go out without END_STREAM, and the reset follows as soon as they are sent,
         // possibly before any handler runs.
         const auto id = c.SubmitOpen("POST", target);
         EXPECT_TRUE(c.RunUntil([&] { return c.HeadSent(id); }));
         return id;
       },
       ErrorKind::kCancelled},
      {"handler waits for body bytes", "/upload?waiting",
       [&](H2Client& c, const std::string& target) {
         const auto id = c.SubmitOpen("POST", target);
         EXPECT_TRUE(started(c, target));
         return id;
       },
       ErrorKind::kCancelled},
      {"handler reads a flowing body", "/upload?flowing",
       [](H2Client& c, const std::string& target) {
         const auto id = c.Submit("POST", target, {}, std::nullopt, /*endless=*/true);
         // Beyond one window: the handler has been reading.
         EXPECT_TRUE(c.RunUntil([&] { return c.uploaded(id) > 2 * 1024 * 1024; }));
         return id;
       },
       ErrorKind::kCancelled},
      {"after 100-continue", "/upload?continued",
       [](H2Client& c, const std::string& target) {
         const auto id = c.SubmitOpen("PUT", target, {{"expect", "100-continue"}});
         // OnHeader keeps the latest :status, so 100 is visible here before any final status.
         EXPECT_TRUE(c.RunUntil([&] { return c.response(id).status == 100; }));
         return id;
       },
       ErrorKind::kCancelled},
      {"handler busy, stream untouched", "/wait?busy",
       [&](H2Client& c, const std::string& target) {
         const auto id = c.Submit("GET", target);
         EXPECT_TRUE(started(c, target));
         return id;
       },
       ErrorKind::kCancelled},
      {"handler blocked writing into a zero window", "/bytes?100000000",
       [](H2Client& c, const std::string& target) {
         const auto id = c.Submit("GET", target);
         c.Stall(id);
         EXPECT_TRUE(c.RunUntil([&] { return c.response(id).body.size() >= 60000; }));
         return id;
       },
       ErrorKind::kCancelled},
      {"response complete, not yet delivered", "/bytes?200000",
       [this](H2Client& c, const std::string& target) {
         const auto id = c.Submit("GET", target);
         c.Stall(id);
         EXPECT_TRUE(c.RunUntil([&] { return handler_->HasOutcome(target); }));
         EXPECT_FALSE(c.response(id).closed);
         return id;
       },
       std::nullopt},
      {"answered, upload still arriving", "/hello?uploading",
       [](H2Client& c, const std::string& target) {
         const auto id = c.Submit("PUT", target, {}, std::nullopt, /*endless=*/true);
         // The server may already have closed the stream after answering, so reaching `closed` is
         // accepted too. The reset then lands on a stream the handler has left, and the handler
         // reports no error.
         EXPECT_TRUE(c.RunUntil([&] { return c.response(id).body == "hello\n" || c.response(id).closed; }));
         return id;
       },
       std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case gets a new connection, so a case that goes wrong cannot affect the next one.
    auto c = Connect();
    const auto id = tc.reach(*c, tc.target);
    c->Reset(id);
    ASSERT_TRUE(c->RunUntilClosed(id));
    // The handler's reads and writes fail at once, and its thread is free.
    ASSERT_TRUE(c->RunUntil([&] { return handler_->HasOutcome(tc.target); }));
    const auto outcome = handler_->WaitOutcome(tc.target);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, tc.handler_error);
    // The connection carries on.
    const auto next = c->Submit("GET", "/hello");
    ASSERT_TRUE(c->RunUntilClosed(next));
    EXPECT_EQ(c->response(next).body, "hello\n");
  }
  // Each case's client was destroyed at the end of its iteration, so by now every connection
  // should have closed on the server.
  EXPECT_TRUE(server_.WaitAllClosed(10s));
}

TEST_F(Http2SessionTest, UnreadUploadIsBoundedByTheWindow) {
  auto c = Connect();
  const auto id = c->Submit("PUT", "/wait", {}, std::nullopt, /*endless=*/true);
  // Give the client every chance to push more than it may.
  c->RunUntil([] { return false; }, 500ms);
  EXPECT_GT(c->uploaded(id), 0u);
  // Nothing reads the upload, so the bytes accepted stay at most 256 KiB rather than growing for
  // as long as the client pushes.
  EXPECT_LE(c->uploaded(id), 256u * 1024);
  handler_->Release();
  // The handler answers without reading; the rest of the upload is refused
  // with a NO_ERROR reset and the connection stays usable.
  ASSERT_TRUE(c->RunUntilClosed(id));
  EXPECT_EQ(c->response(id).status, 200);
  EXPECT_EQ(c->response(id).body, "released\n");
  // A full 1 MiB upload on the same connection shows that the earlier stream's unread data left no
  // window owed.
  const auto next = c->Submit("POST", "/upload", {}, Pattern(1024 * 1024));
  ASSERT_TRUE(c->RunUntilClosed(next));
  EXPECT_EQ(c->response(next).body, "got 1048576\n");
}

TEST_F(Http2SessionTest, OversizedHeaderListGets431) {
  H2Client::Options options;
  // Raises the client's own limit on header blocks it sends, so nghttp2 lets the 20 KiB header out
  // and the server's 16 KiB limit is what gets tested.
  options.max_send_header_block = 1024 * 1024;
  auto c = Connect(options);
  const auto id = c->Submit("GET", "/hello", {{"x-big", std::string(20 * 1024, 'x')}});
  ASSERT_TRUE(c->RunUntilClosed(id));
  EXPECT_EQ(c->response(id).status, 431);
  // The session answers 431 by itself; no handler ever sees the request.
  EXPECT_FALSE(handler_->HasOutcome("/hello"));
  const auto next = c->Submit("GET", "/hello");
  ASSERT_TRUE(c->RunUntilClosed(next));
  EXPECT_EQ(c->response(next).body, "hello\n");
}

TEST_F(Http2SessionTest, MalformedInputClosesTheConnection) {
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const std::string settings("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9);
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"http/1.1 instead of the preface", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"truncated preface then garbage", "PRI * HTTP/2.0\r\n\xff\xff\xff\xff\xff\xff\xff\xff\xff"},
      {"data frame on stream 0", preface + settings + std::string("\x00\x00\x04\x00\x00\x00\x00\x00\x00xxxx", 13)},
      {"frame larger than allowed", preface + settings + std::string("\xff\xff\xff\x00\x00\x00\x00\x00\x01", 9) +
                                        std::string(1000, 'g')},
      {"random bytes after the preface", preface + std::string(4096, '\x7f')},
      {"headers with broken hpack", preface + settings + std::string("\x00\x00\x03\x01\x05\x00\x00\x00\x01\xff\xff\xff", 12)},
      // A header block must not be interrupted, not even by a reset of its
      // own stream.
      {"reset inside a header block",
       preface + settings + std::string("\x00\x00\x0e\x01\x00\x00\x00\x00\x01\x82\x87\x84\x41\x09localhost", 23) +
           std::string("\x00\x00\x04\x03\x00\x00\x00\x00\x01\x00\x00\x00\x08", 13)},
  };
  // Counts closed connections, so each case waits for exactly one more server-side close.
  int closed_before = server_.closed();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    H2Client::Options options;
    // Raw mode has no nghttp2 session, so only the bytes given to SendRaw reach the server.
    options.raw = true;
    auto c = Connect(options);
    c->SendRaw(tc.bytes);
    EXPECT_TRUE(c->RunUntil([&] { return c->eof(); }));
    // Destroying the client closes its socket before the wait, so the close count does not depend
    // on the client lingering.
    c.reset();
    EXPECT_TRUE(server_.WaitClosedCount(closed_before + 1, 10s));
    closed_before = server_.closed();
  }
}

TEST_F(Http2SessionTest, ConnectionLossCancelsEveryHandler) {
  const std::string big = "/bytes?100000000";
  {
    auto c = Connect();
    c->Submit("GET", "/wait");
    const auto stalled = c->Submit("GET", big);
    c->Stall(stalled);
    c->Submit("POST", "/upload", {}, std::nullopt, /*endless=*/true);
    // Client streams take odd ids in submit order: 1, 3, 5. Id 5 is therefore the endless upload,
    // which must have pushed over 300000 bytes.
    ASSERT_TRUE(c->RunUntil([&] { return c->response(stalled).body.size() >= 60000 && c->uploaded(5) > 300000; }));
  }  // the client vanishes without a word
  // Each element is a copy; big.c_str() gives the braced list a single element type.
  for (const std::string target : {"/wait", big.c_str(), "/upload"}) {
    SCOPED_TRACE(target);
    const auto outcome = handler_->WaitOutcome(target);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, ErrorKind::kCancelled);
  }
  EXPECT_TRUE(server_.WaitAllClosed(10s));
}

TEST_F(Http2SessionTest, ShutdownLetsOpenStreamsFinish) {
  auto c = Connect();
  const auto waiting = c->Submit("GET", "/wait");
  ASSERT_TRUE(c->RunUntil([&] { return handler_->Started("/wait"); }));
  // A graceful shutdown must send GOAWAY with NO_ERROR and still let the /wait stream finish
  // before the connection closes.
  server_.ShutdownAll();
  ASSERT_TRUE(c->RunUntil([&] { return c->goaway(); }));
  EXPECT_EQ(c->goaway_error(), 0u);
  EXPECT_FALSE(c->response(waiting).closed);
  handler_->Release();
  ASSERT_TRUE(c->RunUntilClosed(waiting));
  EXPECT_EQ(c->response(waiting).body, "released\n");
  EXPECT_TRUE(c->RunUntil([&] { return c->eof(); }));
  EXPECT_TRUE(server_.WaitAllClosed(10s));
}

class Http2IdleTest : public Http2SessionTest {
 protected:
  Http2IdleTest() : Http2SessionTest(IdleOptions()) {}
  static Http2Options IdleOptions() {
    Http2Options o = DefaultOptions();
    o.idle_timeout = 300ms;
    return o;
  }
};

TEST_F(Http2IdleTest, IdleConnectionGetsGoawayAndCloses) {
  auto c = Connect();
  const auto id = c->Submit("GET", "/hello");
  ASSERT_TRUE(c->RunUntilClosed(id));
  // Once the one request has ended, the connection is idle for 300 ms and should get a NO_ERROR
  // GOAWAY, then a close.
  EXPECT_TRUE(c->RunUntil([&] { return c->goaway() && c->eof(); }, 10s));
  EXPECT_EQ(c->goaway_error(), 0u);
  EXPECT_TRUE(server_.WaitAllClosed(10s));
}

TEST_F(Http2IdleTest, OpenStreamKeepsConnectionAlive) {
  auto c = Connect();
  const auto waiting = c->Submit("GET", "/wait");
  // 800 ms is well past the 300 ms timeout; the open /wait stream should keep the idle timer from
  // firing.
  c->RunUntil([] { return false; }, 800ms);
  EXPECT_FALSE(c->goaway());
  handler_->Release();
  ASSERT_TRUE(c->RunUntilClosed(waiting));
  EXPECT_EQ(c->response(waiting).body, "released\n");
}

}  // namespace
}  // namespace quillon::http
