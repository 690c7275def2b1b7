// HTTP/1.x behaviour of the server as a client on the wire sees it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace quillon::http {
namespace {

using testing::Client;
using testing::TestServer;

// Answers "/echo" with the request body, "/size/N" with N bytes, "/info" with
// request fields, "/flush" with a flushed body, "/len" with a declared length.
void Routes(ResponseWriter& w, Request& r) {
  if (r.target == "/echo") {
    std::string body = testing::ReadAll(r);
    w.header().Set("X-Body-Length", std::to_string(body.size()));
    (void)w.WriteString(body);
  } else if (r.target.starts_with("/size/")) {
    const std::size_t n = std::stoul(r.target.substr(6));
    (void)w.WriteString(std::string(n, 'x'));
  } else if (r.target == "/info") {
    (void)w.WriteString(r.method + " " + r.host + " " + std::string(r.headers.Get("X-Test")) + " " +
                        std::to_string(r.protocol_minor) + " " + (r.remote_address.starts_with("127.0.0.1:") ? "ok" : r.remote_address));
  } else if (r.target == "/flush") {
    (void)w.WriteString("abc");
    (void)w.Flush();
    (void)w.WriteString("def");
  } else if (r.target == "/len") {
    w.header().Set("Content-Length", "5");
    (void)w.WriteString("hello");
  } else if (r.target == "/nocontent") {
    w.WriteHeader(204);
    (void)w.WriteString("dropped");
  } else if (r.target == "/error") {
    Error(w, "nope", 400);
  } else {
    w.WriteHeader(404);
  }
}

class Http1Test : public ::testing::Test {
 protected:
  TestServer server_{Routes};
};

TEST_F(Http1Test, KeepAliveServesManyRequestsOnOneConnection) {
  Client c(server_.address());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(c.Send("GET /info HTTP/1.1\r\nHost: h\r\nX-Test: t" + std::to_string(i) + "\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "GET h t" + std::to_string(i) + " 1 ok");
    EXPECT_FALSE(r->Header("date").empty());
  }
  // Pipelined requests are answered in order.
  ASSERT_TRUE(c.Send("GET /size/3 HTTP/1.1\r\nHost: h\r\n\r\nGET /size/4 HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(c.Read()->body, "xxx");
  EXPECT_EQ(c.Read()->body, "xxxx");
}

TEST_F(Http1Test, ResponseFraming) {
  struct Case {
    std::string request;
    int status;
    std::string content_length;  // "" = absent
    bool chunked;
    std::size_t body_size;
    bool head = false;
  };
  const Case cases[] = {
      {"GET /size/10 HTTP/1.1", 200, "10", false, 10},
      {"GET /size/0 HTTP/1.1", 200, "0", false, 0},
      {"GET /size/16384 HTTP/1.1", 200, "16384", false, 16384},
      {"GET /size/100000 HTTP/1.1", 200, "", true, 100000},
      {"GET /flush HTTP/1.1", 200, "", true, 6},
      {"GET /len HTTP/1.1", 200, "5", false, 5},
      {"GET /nocontent HTTP/1.1", 204, "", false, 0},
      {"HEAD /size/10 HTTP/1.1", 200, "10", false, 0, true},
      {"HEAD /size/0 HTTP/1.1", 200, "", false, 0, true},
      {"GET /missing HTTP/1.1", 404, "0", false, 0},
  };
  Client c(server_.address());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.request);
    ASSERT_TRUE(c.Send(tc.request + "\r\nHost: h\r\n\r\n"));
    auto r = c.Read(tc.head);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(r->Header("content-length"), tc.content_length);
    EXPECT_EQ(r->chunked, tc.chunked);
    EXPECT_EQ(r->body.size(), tc.body_size);
  }
  // The connection is still in step after all of them.
  ASSERT_TRUE(c.Send("GET /size/2 HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(c.Read()->body, "xx");
}

TEST_F(Http1Test, PlainTextErrorReply) {
  auto r = testing::Get(server_.address(), "/error");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "nope\n");
  EXPECT_EQ(r->Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->Header("x-content-type-options"), "nosniff");
}

TEST_F(Http1Test, RequestBodies) {
  Client c(server_.address());
  // Content-Length body, then a chunked one on the same connection.
  ASSERT_TRUE(c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"));
  EXPECT_EQ(c.Read()->body, "hello");
  ASSERT_TRUE(c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\nTrailer: x\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abcdefg");
  // A body the handler ignores is read away and the connection goes on.
  ASSERT_TRUE(c.Send("POST /size/1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_EQ(c.Read()->body, "x");
  ASSERT_TRUE(c.Send("GET /size/2 HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(c.Read()->body, "xx");
}

TEST_F(Http1Test, LargeBodyEndsExactlyWhereTheNextRequestBegins) {
  // A large fixed-length body is read from the socket in big pieces; none
  // may take bytes of the request behind it, whether the body comes with the
  // head, apart from it, or in the same write as the next request.
  std::string body(200000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string head = "PUT /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const std::string next = "GET /size/3 HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"head, body and next request in one write", {head + body + next}},
      {"body apart from its head", {head, body + next}},
      {"head with a little body, rest with the next request", {head + body.substr(0, 100), body.substr(100) + next}},
      {"body in three writes", {head + body.substr(0, 70000), body.substr(70000, 70000), body.substr(140000) + next}},
  };
  Client c(server_.address());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (const std::string& w : tc.writes) ASSERT_TRUE(c.Send(w));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), body.size());
    EXPECT_TRUE(r->body == body);
    auto n = c.Read();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->body, "xxx");
  }
}

TEST_F(Http1Test, ExpectContinue) {
  {
    // "100 Continue" comes when the handler reads, before the final answer.
    Client c(server_.address());
    ASSERT_TRUE(c.Send("PUT /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_EQ(c.ReadLine().value_or(""), "HTTP/1.1 100 Continue");
    EXPECT_EQ(c.ReadLine().value_or("x"), "");
    ASSERT_TRUE(c.Send("data"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "data");
  }
  {
    // A handler that never reads: no 100, and the connection closes after.
    Client c(server_.address());
    ASSERT_TRUE(c.Send("PUT /size/1 HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(c.WaitClosed());
  }
}

TEST_F(Http1Test, Http10Clients) {
  {
    Client c(server_.address());
    ASSERT_TRUE(c.Send("GET /info HTTP/1.0\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "HTTP/1.0");
    EXPECT_EQ(r->body, "GET   0 ok");
    EXPECT_TRUE(c.WaitClosed());
  }
  {
    // Keep-alive on request; a long body is delimited by closing instead.
    Client c(server_.address());
    ASSERT_TRUE(c.Send("GET /size/3 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("connection"), "keep-alive");
    ASSERT_TRUE(c.Send("GET /size/50000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("content-length"), "");
    EXPECT_EQ(r->body.size(), 50000U);
  }
}

TEST_F(Http1Test, ConnectionCloseRequested) {
  Client c(server_.address());
  ASSERT_TRUE(c.Send("GET /size/1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("connection"), "close");
  EXPECT_TRUE(c.WaitClosed());
}

TEST(Http1BadInput, AnsweredAndClosed) {
  ServerOptions options;
  options.max_header_bytes = 4096;
  TestServer server(Routes, options);
  struct Case {
    std::string name;
    std::string bytes;
    int status;  // 0: closed without an answer
  };
  const Case cases[] = {
      {"garbage request line", "HELLO\r\n\r\n", 400},
      {"bad version", "GET / HTTP/x.y\r\nHost: h\r\n\r\n", 400},
      {"space in header name", "GET / HTTP/1.1\r\nHost: h\r\nBad Name: v\r\n\r\n", 400},
      {"control byte in value", std::string("GET / HTTP/1.1\r\nHost: h\r\nX: a\x01" "b\r\n\r\n"), 400},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad content length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", 400},
      {"head too large", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n", 431},
      {"unknown expectation", "GET / HTTP/1.1\r\nHost: h\r\nExpect: magic\r\n\r\n", 417},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Client c(server.address());
    ASSERT_TRUE(c.Send(tc.bytes));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    EXPECT_TRUE(c.WaitClosed());
  }
  {
    // A broken chunked body fails the handler's read, is answered 400 and
    // ends the connection.
    Client c(server.address());
    ASSERT_TRUE(c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(c.WaitClosed());
  }
  // The server is unharmed.
  auto r = testing::Get(server.address(), "/size/1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "x");
}

}  // namespace
}  // namespace quillon::http
