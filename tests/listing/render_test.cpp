// The listing page as a whole: compiling the template, reading the members
// through the filesystem it is given, and the page written from them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "listing/listing.h"
#include "log/log_test_util.h"
#include "webdav/fakes.h"

namespace quillon::listing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::seconds;
using webdav::Clock;
using webdav::testing::MemFS;

// Stands in for the permission-enforcing filesystem: members named in
// `hidden` are left out of every directory read, and Readdir can be made to fail.
class filteringFS final : public webdav::EngineFileSystem {
 public:
  // Keeps a reference to the MemFS, not a copy. The fixture declares mem_ before fs_, so the MemFS
  // is built first and outlives this object.
  explicit filteringFS(MemFS& inner) : inner_(inner) {}

  // Compared with each stat's name field, so entries are plain member names rather than paths;
  // SetUp puts secret.txt here.
  std::set<std::string> hidden;
  // When set, every Readdir on a file opened through this filesystem fails with kPermissionDenied
  // before reaching MemFS.
  bool fail_readdir = false;

  Status Mkdir(webdav::Context& ctx, std::string_view n, std::uint32_t p) override { return inner_.Mkdir(ctx, n, p); }
  // Each successful open is wrapped, so directory reads go through the filtering file below.
  Result<webdav::EngineFilePtr> OpenFile(webdav::Context& ctx, std::string_view n, int flags,
                                         std::uint32_t perm) override {
    auto f = inner_.OpenFile(ctx, n, flags, perm);
    // An open failure, such as kNotFound for a missing directory, is returned unchanged.
    if (!f) return f;
    return webdav::EngineFilePtr(std::make_unique<file>(*this, std::move(*f)));
  }
  Status RemoveAll(webdav::Context& ctx, std::string_view n) override { return inner_.RemoveAll(ctx, n); }
  Status Rename(webdav::Context& ctx, std::string_view a, std::string_view b) override {
    return inner_.Rename(ctx, a, b);
  }
  Result<webdav::FileStatPtr> Stat(webdav::Context& ctx, std::string_view n) override { return inner_.Stat(ctx, n); }

 private:
  // Forwards every call to the MemFS file except Readdir. It refers back to the filesystem, so
  // setting hidden or fail_readdir after opening still applies.
  class file final : public webdav::EngineFile {
   public:
    file(filteringFS& fs, webdav::EngineFilePtr inner) : fs_(fs), inner_(std::move(inner)) {}
    Status Close() override { return inner_->Close(); }
    Result<std::size_t> Read(std::span<char> b) override { return inner_->Read(b); }
    Result<std::int64_t> Seek(std::int64_t o, webdav::Whence w) override { return inner_->Seek(o, w); }
    Result<std::size_t> Write(std::span<const char> b) override { return inner_->Write(b); }
    Result<webdav::FileStatPtr> Stat() override { return inner_->Stat(); }
    Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override {
      // Returns before calling the inner file, so MemFS records no Readdir; the failure test
      // expects only OpenFile and Close.
      if (fs_.fail_readdir) return Fail(ErrorKind::kPermissionDenied, "readdir refused");
      auto all = inner_->Readdir(count);
      if (!all) return all;
      // Entries are removed after the read, so a read can return fewer than count entries.
      std::erase_if(*all, [&](const webdav::FileStatPtr& st) { return fs_.hidden.contains(st->name); });
      return all;
    }

   private:
    filteringFS& fs_;
    webdav::EngineFilePtr inner_;
  };

  MemFS& inner_;
};

// Turns seconds since the epoch into a Clock time, for the fixture's mtimes.
Clock::time_point at(std::int64_t unix_seconds) { return Clock::time_point(seconds(unix_seconds)); }

// The /docs directory holds one subdirectory and four visible files: two plain names, one that
// looks like markup and one that looks like a script URL. A fifth file is hidden by fs_. Every
// render reads through fs_.
class RenderListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.AddDir("/docs");
    // Known mtimes give a fixed date column and a fixed date order; three files share one time so
    // ties can be seen.
    mem_.nodes["/docs"].mtime = at(1'700'000'000);
    mem_.AddDir("/docs/sub");
    mem_.nodes["/docs/sub"].mtime = at(1'600'000'000);
    // 2048 bytes is shown as 2.0 KiB, which is 2048 / 1024.
    mem_.AddFile("/docs/a.txt", std::string(2048, 'a'));
    mem_.nodes["/docs/a.txt"].mtime = at(1'136'214'245);  // 02-Jan-2006 15:04
    mem_.AddFile("/docs/B.txt", std::string(100, 'b'));
    mem_.nodes["/docs/B.txt"].mtime = at(1'700'000'000);  // 14-Nov-2023 22:13
    // A name that would become markup if written unescaped.
    mem_.AddFile("/docs/<img src=x onerror=alert(1)>", "x");
    mem_.nodes["/docs/<img src=x onerror=alert(1)>"].mtime = at(1'136'214'245);
    // A name that reads as a URL with a scheme if used directly as an href.
    mem_.AddFile("/docs/javascript:alert(1)", "");
    mem_.nodes["/docs/javascript:alert(1)"].mtime = at(1'136'214'245);
    // This file gets no mtime because it is hidden and never rendered.
    mem_.AddFile("/docs/secret.txt", "s");
    fs_.hidden = {"secret.txt"};

    // Compile with no argument builds the default template. A failed ASSERT here ends the test
    // before any render.
    auto tmpl = listingTemplate::Compile();
    ASSERT_TRUE(tmpl.has_value()) << tmpl.error().message();
    tmpl_ = *tmpl;
  }
  // Renders path with the sort parsed from query and returns the page text. On failure it records
  // a non-fatal error and returns "", so loops over cases keep going.
  std::string page(std::string_view path, std::string_view query, const config::Listing& settings = {}) {
    auto p = RenderListing(ctx_, fs_, path, ParseListingSortQuery(query), settings, tmpl_);
    EXPECT_TRUE(p.has_value()) << p.error().message();
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions that
    // return void.
    if (!p) return {};
    // Text builds the whole page in one string, and can itself fail.
    auto text = p->Text();
    EXPECT_TRUE(text.has_value()) << text.error().message();
    return text.value_or("");
  }

  // The link texts of the rows, in page order.
  static std::vector<std::string> rowNames(const std::string& html) {
    std::vector<std::string> out;
    const std::string open = "<td colspan=\"2\" class=\"link\"><a href=\"";
    for (std::size_t i = html.find(open); i != std::string::npos; i = html.find(open, i + 1)) {
      // The link text starts after the "> that follows title=, and runs up to </a>. So
      // title="sub">sub/</a> gives sub/, and names come back escaped just as the page has them.
      const std::size_t text = html.find("\">", html.find("title=", i)) + 2;
      out.push_back(html.substr(text, html.find("</a>", text) - text));
    }
    return out;
  }

  http::RequestContext ctx_;
  MemFS mem_;
  filteringFS fs_{mem_};
  std::shared_ptr<const listingTemplate> tmpl_;
  log::testing::ScopedTimeZone utc_{"UTC0"};
};

TEST_F(RenderListingTest, WholePage) {
  // The markup-like name is percent-encoded in the href and entity-escaped in the title and text.
  // The script-like name gets a ./ prefix, so the part before the colon is read as a path, not a
  // scheme. Directories and the parent row show - for size.
  const std::string want = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Index of /docs/</title>
<style>
body { font-family: sans-serif; margin: 1rem; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; }
th, td { padding: 0.2rem 0.6rem; text-align: left; white-space: nowrap; }
td.link { width: 100%; white-space: nowrap; text-overflow: ellipsis; overflow: hidden; }
</style>
</head>
<body>
<h1>Index of /docs/</h1>
<table id="list">
<thead><tr><th colspan="2"><a href="?C=N&amp;O=A">File Name</a></th><th class="size"><a href="?C=S&amp;O=A">File Size</a></th><th class="date"><a href="?C=M&amp;O=A">Date ↓</a></th></tr></thead>
<tbody>
<tr><td colspan="2" class="link"><a href="../" title="..">../</a></td><td class="size">-</td><td class="date">-</td></tr>
<tr><td colspan="2" class="link"><a href="sub/" title="sub">sub/</a></td><td class="size">-</td><td class="date">13-Sep-2020 12:26</td></tr>
<tr><td colspan="2" class="link"><a href="B.txt" title="B.txt">B.txt</a></td><td class="size">100 B</td><td class="date">14-Nov-2023 22:13</td></tr>
<tr><td colspan="2" class="link"><a href="%3Cimg%20src=x%20onerror=alert%281%29%3E" title="&lt;img src=x onerror=alert(1)&gt;">&lt;img src=x onerror=alert(1)&gt;</a></td><td class="size">1 B</td><td class="date">02-Jan-2006 15:04</td></tr>
<tr><td colspan="2" class="link"><a href="a.txt" title="a.txt">a.txt</a></td><td class="size">2.0 KiB</td><td class="date">02-Jan-2006 15:04</td></tr>
<tr><td colspan="2" class="link"><a href="./javascript:alert%281%29" title="javascript:alert(1)">javascript:alert(1)</a></td><td class="size">0 B</td><td class="date">02-Jan-2006 15:04</td></tr>
</tbody>
</table>
</body>
</html>
)html";
  // An empty query gives the default sort.
  EXPECT_EQ(page("/docs/", ""), want);
  // Opened once, read once, closed once; no member is looked at on its own.
  EXPECT_THAT(mem_.calls, ::testing::ElementsAre("OpenFile /docs/", "Readdir /docs/", "Close /docs/"));
}

// Each case gives a query, the expected row order, and parts of the heading that must appear. The
// heading for the current key links to the opposite order and shows an arrow; the other headings
// link to O=A with no arrow. The parent row and directories stay first in every order.
TEST_F(RenderListingTest, SortLinksAndArrows) {
  const struct {
    const char* query;
    std::vector<std::string> rows;
    std::vector<std::string> heads;
  } cases[] = {
      {"C=S&O=A",
       {"../", "sub/", "javascript:alert(1)", "&lt;img src=x onerror=alert(1)&gt;", "B.txt", "a.txt"},
       {"<a href=\"?C=N&amp;O=A\">File Name</a>", "<a href=\"?C=S&amp;O=D\">File Size ↑</a>",
        "<a href=\"?C=M&amp;O=A\">Date</a>"}},
      {"C=N&O=D",
       {"../", "sub/", "javascript:alert(1)", "B.txt", "a.txt", "&lt;img src=x onerror=alert(1)&gt;"},
       {"<a href=\"?C=N&amp;O=A\">File Name ↓</a>", "<a href=\"?C=S&amp;O=A\">File Size</a>"}},
      {"C=M&O=A",
       {"../", "sub/", "&lt;img src=x onerror=alert(1)&gt;", "a.txt", "javascript:alert(1)", "B.txt"},
       {"<a href=\"?C=M&amp;O=D\">Date ↑</a>"}},
  };
  // C=S&O=A orders files by size: 0, 1, 100, then 2048 bytes. In C=N&O=D, B.txt lands between
  // javascript and a.txt, so names compare without regard to case. In C=M&O=A, the three files
  // with the same time keep ascending name order before the newer B.txt.
  for (const auto& c : cases) {
    // The path has no trailing slash here, yet the parent row still appears first.
    const std::string html = page("/docs", c.query);
    EXPECT_EQ(rowNames(html), c.rows) << c.query;
    for (const auto& head : c.heads) EXPECT_THAT(html, HasSubstr(head)) << c.query;
  }
}

// Header and footer replace the whole page frame: no doctype, title, heading or closing body tag.
// They are written exactly as given, so {{Path}} in the header stays as typed.
TEST_F(RenderListingTest, SettingsShapeThePage) {
  config::Listing custom;
  // The template-like text is there to show the header is not expanded.
  custom.Header = "<header>Welcome {{Path}}</header>";
  custom.Footer = "<footer>Bye</footer>";
  config::Listing no_path;
  // Removes only the h1 heading; the title still shows the path.
  no_path.ShowPath = false;
  config::Listing no_parent;
  // Drops the ../ row even where a parent exists.
  no_parent.HideParentDir = true;

  // The root case shows that / gets no parent row at all, even with default settings.
  const struct {
    const char* label;
    const char* path;
    const config::Listing& settings;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"defaults", "/docs/", {}, {"<h1>Index of /docs/</h1>", "title=\"..\">../</a>"}, {}},
      {"root has no parent", "/", {}, {"<title>Index of /</title>", "<h1>Index of /</h1>", "docs/</a>"}, {"../"}},
      {"hidden parent", "/docs/", no_parent, {"sub/</a>"}, {"../"}},
      {"no heading, same title", "/docs/", no_path, {"<title>Index of /docs/</title>"}, {"<h1>"}},
      {"header and footer verbatim",
       "/docs/",
       custom,
       {"<header>Welcome {{Path}}</header><table id=\"list\">", "</table>\n<footer>Bye</footer>"},
       {"<!DOCTYPE html>", "<title>", "<h1>", "</body>", "</html>"}},
  };
  // Every case also checks that the hidden file and the markup-like name never appear unescaped.
  for (const auto& c : cases) {
    const std::string html = page(c.path, "", c.settings);
    for (const auto& s : c.present) EXPECT_THAT(html, HasSubstr(s)) << c.label;
    for (const auto& s : c.absent) EXPECT_THAT(html, Not(HasSubstr(s))) << c.label;
    // Hidden members never show, and no name turns into markup.
    EXPECT_THAT(html, Not(HasSubstr("secret"))) << c.label;
    // Only the escaped &lt;img form is allowed on the page.
    EXPECT_THAT(html, Not(HasSubstr("<img"))) << c.label;
  }
  // Nothing is written before the header or after the footer.
  EXPECT_THAT(page("/docs/", "", custom), ::testing::StartsWith("<header>"));
  EXPECT_THAT(page("/docs/", "", custom), ::testing::EndsWith("<footer>Bye</footer>"));
}

// The directory name itself looks like markup, so the path in the title and heading must be
// escaped too.
TEST_F(RenderListingTest, HostilePathStaysText) {
  mem_.AddDir("/<script>alert(1)<");
  // The request adds a trailing slash to the directory made above.
  const std::string html = page("/<script>alert(1)</", "");
  EXPECT_THAT(html, HasSubstr("<title>Index of /&lt;script&gt;alert(1)&lt;/</title>"));
  // No unescaped opening script tag appears anywhere: not in the title, the heading or any href.
  EXPECT_THAT(html, Not(HasSubstr("<script")));
}

// A failed open is wrapped with "failed to open directory: " and keeps its kind, here kNotFound.
TEST_F(RenderListingTest, ReadFailuresAreWrappedAndTheCollectionClosed) {
  // Default sort and default settings; only the missing directory matters here.
  auto missing = RenderListing(ctx_, fs_, "/nope/", {}, {}, tmpl_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("failed to open directory: "));
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));

  // From here on, the directory opens but every read fails.
  fs_.fail_readdir = true;
  // Cleared so that only this render's calls are checked.
  mem_.calls.clear();
  auto refused = RenderListing(ctx_, fs_, "/docs/", {}, {}, tmpl_);
  ASSERT_FALSE(refused.has_value());
  // The read error keeps its message after the prefix and keeps kPermissionDenied.
  EXPECT_EQ(refused.error().message(), "failed to read directory: readdir refused");
  EXPECT_TRUE(refused.error().Is(ErrorKind::kPermissionDenied));
  // Close follows the failed read, so the directory is closed on this path too, and no Readdir
  // reached MemFS.
  EXPECT_THAT(mem_.calls, ::testing::ElementsAre("OpenFile /docs/", "Close /docs/"));
}

// A page of 3000 empty files is passed to the callback in several pieces rather than as one
// string.
TEST_F(RenderListingTest, LargeFolderIsWrittenInPieces) {
  mem_.AddDir("/big");
  for (int i = 0; i < 3000; ++i) mem_.AddFile("/big/file-" + std::to_string(i) + ".txt", "");
  // Sorted by name ascending, so the order is known.
  auto p = RenderListing(ctx_, fs_, "/big/", {SortKey::kName, SortOrder::kAsc}, {}, tmpl_);
  ASSERT_TRUE(p.has_value());

  std::vector<std::size_t> pieces;
  std::string streamed;
  // Each piece's size is recorded and its text appended, to compare with Text afterwards.
  ASSERT_TRUE(p->WriteTo([&](std::string_view piece) -> Status {
    pieces.push_back(piece.size());
    streamed.append(piece);
    return {};
  }));
  // More than two pieces shows the page was not handed over in one call.
  EXPECT_GT(pieces.size(), 2u);
  // No piece is larger than kChunk plus 1024 bytes.
  for (std::size_t n : pieces) EXPECT_LE(n, ListingPage::kChunk + 1024);
  // Streaming and Text give the same bytes.
  EXPECT_EQ(streamed, p->Text().value());
  // 3000 files plus the ../ row gives 3001 rows.
  EXPECT_EQ(rowNames(streamed).size(), 3001u);

  // A failing write ends the page with that write's error.
  int calls = 0;
  // The same page is written a second time, so WriteTo can be called more than once.
  auto broken = p->WriteTo([&](std::string_view) -> Status {
    ++calls;
    return Fail(ErrorKind::kCancelled);
  });
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().Is(ErrorKind::kCancelled));
  // The first failing write stops the page; no further pieces are passed.
  EXPECT_EQ(calls, 1);
}

// Errors start with "template: listing: ". Parse errors of the whole source add "page:", and rules
// on the row section add "entries:". A template needs exactly one Entries section, and Name and
// Href inside it may not be raw. The \x01 case is built as two strings, because in C++ a hex
// escape takes every hex digit after it, so "\x010" would be one byte, not \x01 followed by '0'.
TEST(ListingTemplate, CompileRefusesBrokenTemplates) {
  const struct {
    const char* label;
    std::string source;
    const char* message;
  } cases[] = {
      {"unclosed section", "{{#Entries}}{{Name}}", "template: listing: page: Unclosed section"},
      {"unclosed tag", "{{#Entries}}{{/Entries}}{{Path", "template: listing: page: Unclosed tag"},
      {"no rows", "<p>{{Path}}</p>", "template: listing: needs exactly one"},
      {"two row sections", "{{#Entries}}a{{/Entries}}{{#Entries}}b{{/Entries}}", "template: listing: needs exactly one"},
      {"section across the rows", "{{#ShowPath}}{{#Entries}}{{/ShowPath}}{{/Entries}}",
       "template: listing: page: Unclosed section"},
      {"raw name in a row", "{{#Entries}}{{{Name}}}{{/Entries}}", "template: listing: entries: Name must be escaped"},
      {"raw href in a row", "{{#Entries}}{{&Href}}{{/Entries}}", "template: listing: entries: Href must be escaped"},
      {"marker byte", std::string("{{#Entries}}\x01") + "0{{/Entries}}", "template: listing: control byte"},
  };
  // The section opened outside Entries and closed inside it is reported as an unclosed section of
  // the page.
  for (const auto& c : cases) {
    // Compile with a source string uses that text in place of the default template.
    auto t = listingTemplate::Compile(c.source);
    ASSERT_FALSE(t.has_value()) << c.label;
    // StartsWith lets the messages carry more detail after the part checked here.
    EXPECT_THAT(t.error().message(), ::testing::StartsWith(c.message)) << c.label;
  }
}

// Each AppendRow renders only the Entries section, appending to out. The values go in as name,
// href, is-dir, size and time.
TEST(ListingTemplate, RowsFollowTheTemplate) {
  // The IsDir section adds the class only for directories.
  auto t = listingTemplate::Compile(
      "<ul>{{#Entries}}<li{{#IsDir}} class=\"dir\"{{/IsDir}}><a href=\"{{Href}}\">{{Name}}</a> {{Size}} {{ModTime}}</li>"
      "{{/Entries}}</ul>");
  ASSERT_TRUE(t.has_value()) << t.error().message();
  std::string out;
  (*t)->AppendRow(out, {"a&b", "?x=1&y=\"2\"", false, "1 B", "now"});
  (*t)->AppendRow(out, {"d", "javascript:x", true, "-", "then"});
  // The name is entity-escaped. The href escapes & as &amp; and percent-encodes the quote as %22.
  // The javascript: href is replaced by #blocked-url.
  EXPECT_EQ(out,
            "<li><a href=\"?x=1&amp;y=%222%22\">a&amp;b</a> 1 B now</li>"
            "<li class=\"dir\"><a href=\"#blocked-url\">d</a> - then</li>");
}

}  // namespace
}  // namespace quillon::listing
