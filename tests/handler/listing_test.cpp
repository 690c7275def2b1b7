// GET and HEAD of a collection while the listing page is enabled.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "handler/pipeline_fixture.h"

namespace quillon::handler {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::PipelineTest;

// cfg must be changed before the first Do, because Do builds the handler from cfg only when none
// exists yet.
TEST_F(PipelineTest, CollectionReadWithListingIsThePage) {
  cfg.Listing.Enabled = true;
  dir.Write("/docs/a.txt", "a");
  dir.Mkdir("/docs/sub");

  // Without a trailing slash, a collection redirects to the relative "./docs/" and keeps the query
  // string. With the slash, it gets the listing page. The expected pages show that the default
  // page puts the arrow on Date, while C=N&O=D puts it on File Name.
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* location;
    std::vector<std::string> page;  // pieces the body holds, in this order
  } cases[] = {
      {"GET", "/docs", 301, "./docs/", {}},
      {"GET", "/docs?C=S&O=A", 301, "./docs/?C=S&O=A", {}},
      {"HEAD", "/docs", 301, "./docs/", {}},
      {"GET", "/docs/", 200, "", {"<title>Index of /docs/</title>", "Date \u2193", "../", "sub/", "a.txt"}},
      {"GET", "/docs/?C=N&O=D", 200, "", {"File Name \u2193", "../", "sub/", "a.txt"}},
      {"GET", "/", 200, "", {"<title>Index of /</title>", "docs/"}},
      {"HEAD", "/docs/", 200, "", {}},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.method) + " " + c.target;
    auto res = Do(c.method, c.target);
    EXPECT_EQ(res.status, c.status) << label;
    EXPECT_EQ(res.headers.Get("Location"), c.location) << label;
    if (c.status != 200) continue;
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8") << label;
    EXPECT_EQ(res.headers.Get("Content-Security-Policy"), "") << label;
    // at moves forward, so the pieces must appear in the listed order. After one miss, at is npos
    // and every later find misses too.
    std::size_t at = 0;
    for (const auto& piece : c.page) {
      at = res.body.find(piece, at);
      EXPECT_NE(at, std::string::npos) << label << ": " << piece;
    }
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_EQ(res.body, "") << label;
    }
  }
  // The root listing has no link to a parent.
  EXPECT_THAT(Do("GET", "/").body, Not(HasSubstr("../")));

  // Files and missing names still go to the engine.
  EXPECT_EQ(Do("GET", "/docs/a.txt").body, "a");
  EXPECT_EQ(Do("GET", "/nope/").status, 404);
}

TEST_F(PipelineTest, ListingHeadersMatchBetweenGetAndHead) {
  cfg.Listing.Enabled = true;
  dir.Write("/docs/a.txt", "a");
  auto get = Do("GET", "/docs/");
  auto head = Do("HEAD", "/docs/");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(head.status, 200);
  // HEAD must give the same header fields as GET, differing only in the empty body.
  EXPECT_EQ(head.headers.fields(), get.headers.fields());
  EXPECT_NE(get.body, "");
  EXPECT_EQ(head.body, "");
}

TEST_F(PipelineTest, ListingShowsOnlyWhatTheUserMaySee) {
  cfg.Listing.Enabled = true;
  // The pattern "secret" matches both secret.txt and the secrets directory. With permission
  // "none", the word must not appear anywhere in the page.
  cfg.Rules = {testing::RegexRule("secret", "none")};
  dir.Write("/docs/a.txt", "a");
  dir.Write("/docs/secret.txt", "s");
  dir.Write("/docs/secrets/x.txt", "x");
  auto res = Do("GET", "/docs/");
  ASSERT_EQ(res.status, 200);
  EXPECT_THAT(res.body, HasSubstr(">a.txt</a>"));
  EXPECT_THAT(res.body, Not(HasSubstr("secret")));
}

TEST_F(PipelineTest, MountRootListingShowsAnUnreachableMountWithTheZeroInstant) {
  cfg.Listing.Enabled = true;
  cfg.useDirectories = true;
  dir.Write("/docs/a.txt", "a");
  dir.Mkdir("/gone");
  cfg.Directories = {{"docs", dir.Path("/docs")}, {"gone", dir.Path("/gone")}};
  // Build runs while /gone still exists. The directory is removed afterwards, so the mount fails
  // only when the request is served.
  Build();
  std::filesystem::remove(dir.Path("/gone"));
  auto res = Do("GET", "/");
  ASSERT_EQ(res.status, 200);
  EXPECT_THAT(res.body, HasSubstr(">docs/</a>"));
  // An unreachable mount is still listed, with "-" for size and the zero instant as its date.
  EXPECT_THAT(res.body, HasSubstr(">gone/</a></td><td class=\"size\">-</td><td class=\"date\">01-Jan-0001 00:00</td>"));
  EXPECT_THAT(res.body, Not(HasSubstr("../")));
}

}  // namespace
}  // namespace quillon::handler
