/*
 * Unit tests for the request-parsing helpers. They check path cleaning, the detection of name
 * segments Windows treats as aliases, and the check that a path is already in its local canonical
 * form. They also cover how newRequest turns a target and Destination header into a cleaned path
 * and destination under a URL prefix. Each error's exact message is pinned as well.
 */
#include "handler/request.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::handler {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    std::string_view in, want;
  };
  // cleanPath always yields a leading slash, collapses repeated slashes, drops "." and resolves
  // ".." without climbing above the root. A trailing slash, or a trailing dot segment, leaves a
  // trailing slash: "/a/./b/." gives "/a/b/" and "/a/b/.." gives "/a/".
  const Case cases[] = {
      {"", "/"},           {"/", "/"},         {"a/b", "/a/b"},     {"/a//b/", "/a/b/"}, {"/a/./b/.", "/a/b/"},
      {"/a/b/..", "/a/"},  {"/../x", "/x"},    {"/..", "/"},        {"/.", "/"},         {"//", "/"},
      {"/a/../..", "/"},   {"x", "/x"},        {"/a/b/../c", "/a/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(WindowsAlias, Table) {
  struct Case {
    std::string_view segment;
    bool want;
  };
  // A segment counts as an alias when it ends in a dot or a space. It also counts when its part
  // before the first dot ends in a tilde followed only by digits, as in PROGRA~1, REPORT~2.TXT or
  // a~12.tar.gz. It does not count with no digits ("~", "a~b"), with other characters after the
  // digits ("a~1b") or with the tilde after the dot ("x.y~1").
  const Case cases[] = {
      {"file.txt.", true}, {"file ", true},     {"PROGRA~1", true}, {"REPORT~2.TXT", true}, {"docs~1", true},
      {"a~b", false},      {"x.y~1", false},    {"~1", true},       {"a~1b", false},        {"file.txt", false},
      {"~", false},        {"a~12.tar.gz", true},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsAlias(c.segment), c.want) << c.segment;
}

TEST(LocalPath, Table) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view path;
    bool want;
  };
  // localPath accepts only paths already in clean form: no "//", "." or "..", no backslash or NUL,
  // no invalid byte sequences and no segment windowsAlias flags. Windows device names pass as
  // ordinary names.
  const Case cases[] = {
      {"/", true},
      {"", true},
      {"/a/b/", true},
      {"/gr\xC3\xBC\xC3\x9F" "e", true},
      {"/\xFF", false},
      {"/\xC0\xAF", false},      // overlong "/"
      {"/\xED\xA0\x80", false},  // surrogate
      {"/a//b", false},
      {"/a/./b", false},
      {"/a/../b", false},
      {"/a\\b", false},
      {"/a\0b"sv, false},
      // Ordinary names on this platform, whatever Windows makes of them.
      {"/meeting 10:30.txt", true},
      {"/con", true},
      {"/Aux/x", true},
      {"/com\xC2\xB2", true},
      {"/nul.txt", true},
      {"/nul  ", false},  // trailing spaces are another name of "nul" on Windows
      {"/file.txt.", false},
      {"/docs~1/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(localPath(c.path), c.want) << c.path;
}

// Builds a PROPFIND with the given target. A Destination header is added when one is given, or
// when withDestination forces an empty one.
http::Request makeRequest(std::string target, std::string destination = {}, bool withDestination = false) {
  http::Request r;
  r.method = "PROPFIND";
  r.target = std::move(target);
  if (withDestination || !destination.empty()) r.headers.Add("Destination", destination);
  return r;
}

TEST(NewRequest, Table) {
  struct Case {
    std::string label;
    std::string prefix, target, destination;
    std::string wantPath, wantDestination;
    const Error* wantError;
  };
  // The query is dropped, escapes are decoded and the path is cleaned, then rejected if localPath
  // refuses it. The prefix is compared as case-sensitive text, so "/dav" takes "/davx" to "/x",
  // while "/dav/" requires its slash. Only a destination's path counts, whatever its host. A
  // destination that cannot be decoded, or holds a control character, is a header error. One that
  // decodes but is not local is an invalid destination, and it is reported before an invalid path.
  const Case cases[] = {
      {"climbs no higher than the root", "/", "/a/../../b", "", "/b", "", nullptr},
      {"keeps the trailing slash", "/", "/a/b/", "", "/a/b/", "", nullptr},
      {"query is not part of the path", "/", "/a%20b?x=1", "", "/a b", "", nullptr},
      {"escaped slash decodes", "/", "/a%2Fb", "", "/a/b", "", nullptr},
      {"double slash is a path", "/", "//a/b", "", "/a/b", "", nullptr},
      {"absolute-form target", "/dav", "http://h/dav/x?q", "", "/x", "", nullptr},
      {"no prefix", "", "/x", "", "/x", "", nullptr},
      {"prefix with slash needs it", "/dav/", "/dav", "", "", "", &errInvalidURLPrefix},
      {"prefix with slash, root", "/dav/", "/dav/", "", "/", "", nullptr},
      {"prefix without slash", "/dav", "/dav", "", "/", "", nullptr},
      {"prefix compared as text", "/dav", "/davx", "", "/x", "", nullptr},
      {"outside the prefix", "/dav", "/other/x", "", "", "", &errInvalidURLPrefix},
      {"prefix is case-sensitive", "/dav", "/DAV/x", "", "", "", &errInvalidURLPrefix},
      {"trailing dot", "/", "/file.txt.", "", "", "", &errInvalidPath},
      {"trailing escaped space", "/", "/file%20", "", "", "", &errInvalidPath},
      {"short name directory", "/", "/docs~1/a", "", "", "", &errInvalidPath},
      {"short name file", "/", "/DOCUME~1.TXT", "", "", "", &errInvalidPath},
      {"tilde without digits", "/", "/a~b", "", "/a~b", "", nullptr},
      {"tilde after the dot", "/", "/x.y~1", "", "/x.y~1", "", nullptr},
      {"device name", "/", "/con", "", "/con", "", nullptr},
      {"colon", "/", "/meeting%2010:30.txt", "", "/meeting 10:30.txt", "", nullptr},
      {"raw brackets", "/", "/dir/br[ack]et.txt", "", "/dir/br[ack]et.txt", "", nullptr},
      {"raw characters urls forbid", "/", "/a{b}|c^d`e\"f<g>", "", "/a{b}|c^d`e\"f<g>", "", nullptr},
      {"raw brackets in destination", "/", "/a", "http://h/x[1].txt", "/a", "/x[1].txt", nullptr},
      {"ipv6 destination host", "/", "/a", "http://[::1]:8080/x[1]", "/a", "/x[1]", nullptr},
      {"escaped backslash", "/", "/a%5Cb", "", "", "", &errInvalidPath},
      {"escaped nul", "/", "/a%00b", "", "", "", &errInvalidPath},
      {"invalid utf-8", "/", "/a%FFb", "", "", "", &errInvalidPath},
      {"bad escape", "/", "/a%zz", "", "", "", &errInvalidPath},
      {"raw utf-8 and space", "/", "/gr\xC3\xBC\xC3\x9F" "e x", "", "/gr\xC3\xBC\xC3\x9F" "e x", "", nullptr},
      {"foreign host destination", "/dav", "/dav/a", "http://elsewhere:8080/dav/b", "/a", "/b", nullptr},
      {"bare path destination", "/dav", "/dav/a", "/dav/c/./d/", "/a", "/c/d/", nullptr},
      {"escaped destination", "/", "/a", "https://h/new%20name", "/a", "/new name", nullptr},
      {"destination outside the prefix", "/dav", "/dav/a", "http://h/other/b", "", "", &errInvalidURLPrefix},
      {"unparsable destination", "/", "/a", "http://h/%zz", "", "", &errInvalidDestinationHeader},
      {"control character in destination", "/", "/a", "/b\x01", "", "", &errInvalidDestinationHeader},
      {"bad destination", "/", "/a", "/b/c~1", "", "", &errInvalidDestination},
      {"destination reported first", "/", "/x.", "/y.", "", "", &errInvalidDestination},
  };
  for (const auto& c : cases) {
    auto got = newRequest(makeRequest(c.target, c.destination), c.prefix);
    if (c.wantError != nullptr) {
      ASSERT_FALSE(got) << c.label;
      // Is identifies the error value, and the message must equal that error's own text exactly,
      // with nothing added.
      EXPECT_TRUE(got.error().Is(*c.wantError)) << c.label << ": " << got.error().message();
      EXPECT_EQ(got.error().message(), c.wantError->message()) << c.label;
      continue;
    }
    ASSERT_TRUE(got) << c.label << ": " << got.error().message();
    // The method passes through unchanged.
    EXPECT_EQ(got->method, "PROPFIND") << c.label;
    EXPECT_EQ(got->path, c.wantPath) << c.label;
    EXPECT_EQ(got->destination, c.wantDestination) << c.label;
  }
}

TEST(NewRequest, Messages) {
  EXPECT_EQ(errInvalidDestinationHeader.message(), "invalid destination header");
  EXPECT_EQ(errInvalidURLPrefix.message(), "invalid url prefix");
  EXPECT_EQ(errInvalidDestination.message(), "invalid destination");
  EXPECT_EQ(errInvalidPath.message(), "invalid path");
}

TEST(NewRequest, EmptyDestinationCountsAsAbsent) {
  // A Destination header that is present but empty is treated like no header: the destination
  // stays empty and no error arises.
  auto got = newRequest(makeRequest("/a", "", true), "/");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->destination, "");
}

}  // namespace
}  // namespace quillon::handler
