/*
 * Checks getRealRemoteIP. Without a proxy, or when no usable X-Forwarded-For entry exists, it
 * returns the connection's remote_address unchanged. Behind a proxy it takes the last
 * comma-separated entry of the last header line, trimmed of spaces.
 */
#include "handler/request_log.h"

#include <gtest/gtest.h>

namespace quillon::handler {
namespace {

TEST(GetRealRemoteIP, Table) {
  struct Case {
    std::string label;
    bool behindProxy;
    std::vector<std::string> forwarded;  // one entry per header line
    std::string want;
  };
  const Case cases[] = {
      {"not behind a proxy", false, {"203.0.113.9"}, "192.0.2.1:4000"},
      {"no header", true, {}, "192.0.2.1:4000"},
      {"one entry", true, {"203.0.113.9"}, "203.0.113.9"},
      {"last of two", true, {"203.0.113.9, 198.51.100.7"}, "198.51.100.7"},
      {"last line wins", true, {"203.0.113.9", "10.0.0.1,198.51.100.7 "}, "198.51.100.7"},
      {"empty last entry", true, {"203.0.113.9,"}, "192.0.2.1:4000"},
      {"only spaces", true, {"   "}, "192.0.2.1:4000"},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.remote_address = "192.0.2.1:4000";
    // Each string becomes its own header line, so "last line wins" sends two lines.
    for (const auto& line : c.forwarded) r.headers.Add("X-Forwarded-For", line);
    EXPECT_EQ(getRealRemoteIP(r, c.behindProxy), c.want) << c.label;
  }
}

}  // namespace
}  // namespace quillon::handler
