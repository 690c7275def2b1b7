// What a crash may leave behind (a named temporary of an upload on a file
// system without unnamed files, a COPY's half-built tree) is never listed or
// served, by any route of the pipeline; and "OPTIONS *" describes the server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handler/pipeline_fixture.h"

namespace quillon::handler {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::PipelineTest;

TEST_F(PipelineTest, LeftoverTemporariesAreNeitherListedNorServed) {
  cfg.Listing.Enabled = true;
  dir.Write("/.quillon-put-0123456789ab", "half an upload");
  dir.Write("/.quillon-copy-0123456789ab/x.txt", "half a copy");
  dir.Write("/f.txt", "f");
  const struct {
    const char* method;
    const char* target;
    testing::HeaderList headers;
  } cases[] = {
      {"GET", "/.quillon-put-0123456789ab", {}},
      {"GET", "/.quillon-copy-0123456789ab/", {}},
      {"GET", "/.quillon-copy-0123456789ab/x.txt", {}},
      {"PROPFIND", "/.quillon-copy-0123456789ab/", {}},
      {"DELETE", "/.quillon-put-0123456789ab", {}},
      {"PUT", "/.quillon-put-0123456789ab", {}},
      {"COPY", "/f.txt", {{"Destination", "/.quillon-old-0123456789ab"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Do(c.method, c.target, c.headers).status, 404) << c.method << " " << c.target;
  }
  EXPECT_THAT(Do("GET", "/").body, Not(HasSubstr("quillon-")));
  EXPECT_THAT(Do("PROPFIND", "/", {{"Depth", "infinity"}}).body, Not(HasSubstr("quillon-")));
  EXPECT_EQ(Do("GET", "/f.txt").status, 200);
}

TEST_F(PipelineTest, OptionsOfTheServerAsAWhole) {
  const testing::Response r = Do("OPTIONS", "*");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.Get("Allow"),
            "OPTIONS, LOCK, GET, HEAD, POST, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND, PUT, MKCOL, PATCH");
  EXPECT_EQ(r.headers.Get("DAV"), "1, 2, sabredav-partialupdate");
}

}  // namespace
}  // namespace quillon::handler
