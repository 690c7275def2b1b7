/*
 * Tests put a CORS filter made by newCORSFilter in front of a handler that counts its calls and
 * answers 200. They check the status, the response headers, and whether the request got through.
 * Send builds a new filter and a new handler for every request, so no case sees state left by
 * another. The preflight cases use OPTIONS with Access-Control-Request-Method against a fixed list
 * of origins, methods and headers. The other tests cover ordinary requests, the defaults that
 * empty lists give, and the credentials and private-network switches.
 */
#include "handler/cors.h"

#include <gtest/gtest.h>

#include "webdav/fakes.h"

namespace quillon::handler {
namespace {

// Records whether a request got through the filter.
class Next final : public http::Handler {
 public:
  // The 200 tells a passed request apart from the filter's own 204 preflight answer, and calls is
  // how Send sees that the request got through.
  void ServeHTTP(http::ResponseWriter& w, http::Request&) override {
    ++calls;
    w.WriteHeader(200);
  }
  int calls = 0;
};

struct Reply {
  int status;
  http::Headers headers;
  bool passed;
};

// A new Next is made for each call, so passed only reflects this one request.
Reply Send(const corsOptions& options, const std::string& method,
           const std::vector<std::pair<std::string, std::string>>& headers) {
  auto next = std::make_shared<Next>();
  auto filter = newCORSFilter(options, next);
  http::Request r;
  r.method = method;
  r.target = "/x";
  for (const auto& [k, v] : headers) r.headers.Add(k, v);
  webdav::testing::RecordingWriter w;
  filter->ServeHTTP(w, r);
  // passed needs exactly one call. A request that reached the handler twice counts as not passed.
  return {w.status(), w.headers_, next->calls == 1};
}

corsOptions Configured() {
  corsOptions o;
  o.allowedOrigins = {"https://app.example.org", "https://*.Example.com"};
  o.allowedMethods = {"GET", "PUT", "PROPFIND"};
  o.allowedHeaders = {"Authorization", "Depth"};
  o.exposedHeaders = {"ETag", "DAV"};
  return o;
}

TEST(CORS, Preflights) {
  struct Case {
    std::string label, origin, method, headers;
    bool allowed;
  };
  const Case cases[] = {
      {"listed origin", "https://app.example.org", "PUT", "", true},
      {"origin in another case", "HTTPS://APP.example.org", "PUT", "", true},
      {"wildcard origin", "https://files.example.com", "PROPFIND", "depth, authorization", true},
      {"wildcard needs its prefix and suffix", "http://files.example.com", "PUT", "", false},
      {"unlisted origin", "https://evil.example.net", "PUT", "", false},
      {"unlisted method", "https://app.example.org", "DELETE", "", false},
      {"method in lower case", "https://app.example.org", "put", "", true},
      {"unlisted header", "https://app.example.org", "PUT", "Depth, X-Secret", false},
      {"no origin", "", "PUT", "", false},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h = {{"Access-Control-Request-Method", c.method}};
    // Origin is left out when empty, so "no origin" checks a preflight with no Origin header at
    // all, not one with an empty value.
    if (!c.origin.empty()) h.emplace_back("Origin", c.origin);
    if (!c.headers.empty()) h.emplace_back("Access-Control-Request-Headers", c.headers);
    auto reply = Send(Configured(), "OPTIONS", h);
    // Allowed and refused preflights both answer 204. A refusal shows only as a missing
    // Allow-Origin header.
    EXPECT_EQ(reply.status, 204) << c.label;
    EXPECT_FALSE(reply.passed) << c.label << ": a preflight never reaches the handler";
    EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Origin"), c.allowed ? c.origin : "") << c.label;
    // Vary must be set on every preflight, refused ones included.
    EXPECT_NE(reply.headers.Get("Vary"), "") << c.label;
    if (c.allowed && !c.headers.empty()) {
      // The allowed header list comes back as the client sent it, in lower case and in its order,
      // not as configured.
      EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Headers"), c.headers) << c.label;
    }
  }
}

TEST(CORS, ActualRequests) {
  auto reply = Send(Configured(), "GET", {{"Origin", "https://app.example.org"}});
  EXPECT_TRUE(reply.passed);
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Origin"), "https://app.example.org");
  EXPECT_EQ(reply.headers.Get("Access-Control-Expose-Headers"), "ETag, DAV");
  // The answer depends on the origin when a list is configured, so caches are told to key on
  // Origin.
  EXPECT_EQ(reply.headers.Get("Vary"), "Origin");
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Credentials"), "");

  reply = Send(Configured(), "GET", {{"Origin", "https://evil.example.net"}});
  // For an unlisted origin the request still reaches the handler; only the CORS headers are left
  // out.
  EXPECT_TRUE(reply.passed) << "the filter only withholds its headers";
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Origin"), "");

  // A plain OPTIONS is no preflight: it goes on to authentication.
  reply = Send(Configured(), "OPTIONS", {{"Origin", "https://app.example.org"}});
  // Without Access-Control-Request-Method, OPTIONS is passed on like any other method.
  EXPECT_TRUE(reply.passed);
}

TEST(CORS, DefaultsAndOptions) {
  corsOptions all;  // empty lists: every origin; GET, POST, HEAD; simple headers
  auto reply = Send(all, "OPTIONS", {{"Origin", "https://any.where"}, {"Access-Control-Request-Method", "POST"}});
  // With empty lists, any origin gets "*", but only for the default methods. PUT on the next
  // request gets no Allow-Origin.
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Origin"), "*");
  reply = Send(all, "OPTIONS", {{"Origin", "https://any.where"}, {"Access-Control-Request-Method", "PUT"}});
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Origin"), "");
  reply = Send(all, "GET", {{"Origin", "https://any.where"}});
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.headers.Get("Vary"), "") << "the same answer for every origin";

  corsOptions creds;
  creds.allowedOrigins = {"*"};
  creds.allowedHeaders = {"*"};
  creds.allowCredentials = true;
  creds.allowPrivateNetwork = true;
  reply = Send(creds, "OPTIONS",
               {{"Origin", "https://a.b"},
                {"Access-Control-Request-Method", "GET"},
                {"Access-Control-Request-Headers", "X-Anything"},
                {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Origin"), "https://a.b") << "never * with credentials";
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Credentials"), "true");
  // The "*" header entry lets any requested header through, and the request's own list is echoed
  // back.
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Headers"), "X-Anything");
  EXPECT_EQ(reply.headers.Get("Access-Control-Allow-Private-Network"), "true");
}

}  // namespace
}  // namespace quillon::handler
