/*
 * Drives the WebDAV engine through the EngineTest fixture and checks PROPFIND and PROPPATCH by
 * their response bodies and file-system calls. Do sends a method, target, headers and optional
 * body and returns a Response. fs is the fixture's file system; the tests edit its nodes before a
 * request and inspect its calls log afterwards. Most checks search the XML text for exact
 * fragments, so they depend on the engine's element prefixes and lack of whitespace.
 */
#include <gtest/gtest.h>

#include "webdav/engine_fixture.h"

namespace quillon::webdav::testing {
namespace {

// Counts matches of needle in s. Each search resumes one past the previous match, so overlapping
// matches are counted too.
std::size_t Count(const std::string& s, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

TEST_F(EngineTest, PropfindCallOrder) {
  // Dropping the subcollection leaves a single member, which keeps the expected log short.
  // Clearing calls discards entries from earlier setup, so only this request's calls are compared.
  fs->nodes.erase("/dir/sub");
  fs->calls.clear();
  ASSERT_EQ(Do("PROPFIND", "/dir", {{"Depth", "1"}}).status, 207);
  // The collection is stat'ed, opened, listed and closed before its child is touched. The exact
  // order is asserted, so reordering calls in the engine breaks this test.
  const std::vector<std::string> want = {
      "Stat /dir",           "OpenFile /dir",          "FileStat /dir",         "Readdir /dir",
      "Close /dir",          "Stat /dir/b.txt",        "OpenFile /dir/b.txt",   "FileStat /dir/b.txt",
      "Close /dir/b.txt",
  };
  EXPECT_EQ(fs->calls, want);
}

TEST_F(EngineTest, PropfindDepths) {
  // Depth 0 yields only the root, and 1 adds its direct members. Infinity walks the whole tree,
  // and a missing Depth header yields the same count as infinity.
  const std::pair<const char*, std::size_t> cases[] = {{"0", 1}, {"1", 3}, {"infinity", 5}, {"", 5}};
  for (const auto& [depth, responses] : cases) {
    HeaderList h;
    // An empty depth string means the header is left out entirely, not sent with an empty value.
    if (*depth) h.push_back({"Depth", depth});
    const Response r = Do("PROPFIND", "/", h);
    EXPECT_EQ(Count(r.body, "<D:response>"), responses) << depth << r.body;
  }
}

TEST_F(EngineTest, PropfindAllpropShape) {
  // The name holds characters that must be percent-escaped in the href and entity-escaped in
  // displayname; both forms are checked below.
  fs->AddFile("/dir/x & <y>.txt", "12345");
  const Response r = Do("PROPFIND", "/dir", {{"Depth", "1"}});
  ASSERT_EQ(r.status, 207);
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_TRUE(r.body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">"));
  EXPECT_TRUE(r.body.ends_with("</D:multistatus>\n"));
  // Collection hrefs end in a slash; file hrefs do not.
  EXPECT_NE(r.body.find("<D:href>/dir/</D:href>"), std::string::npos);
  EXPECT_NE(r.body.find("<D:href>/dir/sub/</D:href>"), std::string::npos);
  EXPECT_NE(r.body.find("<D:href>/dir/x%20%26%20%3Cy%3E.txt</D:href>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<D:displayname>x &amp; &lt;y&gt;.txt</D:displayname>"), std::string::npos);
  EXPECT_NE(r.body.find("<D:getcontentlength>5</D:getcontentlength>"), std::string::npos);
  EXPECT_NE(r.body.find("<D:getcontenttype>text/plain; charset=utf-8</D:getcontenttype>"), std::string::npos);
  EXPECT_NE(r.body.find("<D:getlastmodified>Sun, 13 Sep 2020 12:26:40 GMT</D:getlastmodified>"), std::string::npos);
  EXPECT_NE(r.body.find("<D:resourcetype><D:collection/></D:resourcetype>"), std::string::npos);
  // /dir, /dir/sub and the two files give four responses, so every resource reports supportedlock,
  // collections included.
  EXPECT_EQ(Count(r.body, "<D:supportedlock>"), 4u);
  // Collections carry no body properties.
  EXPECT_EQ(Count(r.body, "<D:getcontentlength>"), 2u);
}

TEST_F(EngineTest, PropfindNamedProps) {
  const std::string body =
      "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/><D:lockdiscovery/><z:color xmlns:z=\"urn:z\"/>"
      "<plain xmlns=\"\"/></D:prop></D:propfind>";
  // The lock is taken first so that lockdiscovery has an active lock to report, with the locked
  // file itself as lock root.
  ASSERT_EQ(Do("LOCK", "/a.txt", {{"Depth", "0"}},
               "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/>"
               "</D:locktype></D:lockinfo>")
                .status,
            200);
  const Response r = Do("PROPFIND", "/a.txt", {{"Depth", "0"}}, body);
  ASSERT_EQ(r.status, 207);
  EXPECT_NE(r.body.find("<D:getcontentlength>11</D:getcontentlength>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<D:lockdiscovery><D:activelock>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<D:lockroot><D:href>/a.txt</D:href></D:lockroot>"), std::string::npos) << r.body;
  // Unknown properties share one 404 propstat and are re-emitted with their namespace as a default
  // xmlns, including the empty namespace.
  EXPECT_NE(r.body.find("<D:prop><color xmlns=\"urn:z\"/><plain xmlns=\"\"/></D:prop>"
                        "<D:status>HTTP/1.1 404 Not Found</D:status>"),
            std::string::npos)
      << r.body;
  // Only the requested properties come back, so displayname, which allprop would include, must be
  // absent.
  EXPECT_EQ(r.body.find("displayname"), std::string::npos);
}

TEST_F(EngineTest, PropfindPropname) {
  const Response r = Do("PROPFIND", "/a.txt", {{"Depth", "0"}},
                        "<propfind xmlns=\"DAV:\"><propname/></propfind>");
  ASSERT_EQ(r.status, 207);
  // propname lists empty property elements without values, so no formatted date appears anywhere.
  EXPECT_NE(r.body.find("<D:getetag/>"), std::string::npos);
  EXPECT_EQ(r.body.find("GMT"), std::string::npos);
}

TEST_F(EngineTest, PropfindStreamsLargeCollections) {
  // 3000 files plus the collection itself give 3001 responses. Files are added before the
  // directory, so AddDir must accept a path that already has members.
  for (int i = 0; i < 3000; ++i) fs->AddFile("/big/f" + std::to_string(i) + ".txt", "x");
  fs->AddDir("/big");
  const Response r = Do("PROPFIND", "/big", {{"Depth", "1"}});
  EXPECT_EQ(Count(r.body, "<D:response>"), 3001u);
}

// Member hrefs are built from their collection's href; they must read as if
// each were escaped whole.
TEST_F(EngineTest, PropfindHrefsUnderPrefixes) {
  // These names contain a space, a percent sign, a hash and high bytes, each of which must be
  // percent-escaped in hrefs.
  fs->AddDir("/d ir");
  fs->AddFile("/d ir/%x\xC3\xA9.txt", "1");
  fs->AddDir("/d ir/s#b");
  fs->AddFile("/top.txt", "1");
  struct Case {
    std::string prefix, target, depth;
    std::vector<std::string> hrefs;
  };
  // The cases use a mount prefix with and without a trailing slash, and targets with and without
  // one. Each href must carry the prefix once with single slashes, which the double-slash check
  // below enforces.
  const Case cases[] = {
      {"", "/d%20ir", "1", {"/d%20ir/", "/d%20ir/%25x%C3%A9.txt", "/d%20ir/s%23b/"}},
      {"/dav", "/dav/d%20ir/", "1", {"/dav/d%20ir/", "/dav/d%20ir/%25x%C3%A9.txt", "/dav/d%20ir/s%23b/"}},
      {"/dav/", "/dav/d%20ir", "infinity", {"/dav/d%20ir/", "/dav/d%20ir/%25x%C3%A9.txt", "/dav/d%20ir/s%23b/"}},
      {"/dav/", "/dav/", "1", {"/dav/", "/dav/top.txt", "/dav/d%20ir/"}},
      {"", "/", "1", {"/", "/top.txt", "/d%20ir/"}},
  };
  for (const auto& c : cases) {
    // prefix is a fixture member and is set per case before the request is made.
    prefix = c.prefix;
    const Response r = Do("PROPFIND", c.target, {{"Depth", c.depth}});
    ASSERT_EQ(r.status, 207) << c.prefix << " " << c.target;
    for (const auto& href : c.hrefs) {
      EXPECT_NE(r.body.find("<D:href>" + href + "</D:href>"), std::string::npos) << c.prefix << " " << href;
    }
    EXPECT_EQ(r.body.find("//"), std::string::npos) << r.body;
  }
}

TEST_F(EngineTest, ProppatchRefusesEveryProperty) {
  const std::string body =
      "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><D:getetag>x</D:getetag><x:a xmlns:x=\"urn:x\">1</x:a>"
      "</D:prop></D:set><D:remove><D:prop><x:b xmlns:x=\"urn:x\"/></D:prop></D:remove></D:propertyupdate>";
  // The protected getetag is refused with 403. Every other set and remove entry is then reported
  // together under 424 Failed Dependency rather than on its own.
  const Response r = Do("PROPPATCH", "/dir", {}, body);
  ASSERT_EQ(r.status, 207);
  EXPECT_NE(r.body.find("<D:prop><D:getetag/></D:prop><D:status>HTTP/1.1 403 Forbidden</D:status>"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("<D:prop><a xmlns=\"urn:x\"/><b xmlns=\"urn:x\"/></D:prop>"
                        "<D:status>HTTP/1.1 424 Failed Dependency</D:status>"),
            std::string::npos)
      << r.body;
}

}  // namespace
}  // namespace quillon::webdav::testing
