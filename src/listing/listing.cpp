/*
 * Builds a collection's listing page. The sort choice comes from the raw query string.
 * RenderListing opens and reads the collection, copies the members into FileEntry values, closes
 * it, sorts them, and fills the page values (path, header, footer, the three sortable column
 * headings). ListingPage::WriteTo then has the template write the head, formats each member into
 * one reused row, flushes the buffer to the sink whenever it reaches kChunk, and writes the tail.
 * Text runs WriteTo twice: once to measure the page, once to fill it.
 */
#include "listing/listing.h"

#include <fcntl.h>
#include <utf8proc.h>

#include <algorithm>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <optional>

#include "config/value.h"
#include "listing/escape.h"
#include "webdav/path.h"

namespace quillon::listing {
namespace {

// Go-style query decoding of one name or value: "+" is a blank, "%XX" a byte;
// nullopt for a malformed escape, which drops the pair.
std::optional<std::string> decodeQueryPart(std::string_view part) {
  // Fails for a "%" that is not followed by two hex digits, which is what makes the caller drop
  // the pair.
  auto pct = boost::urls::make_pct_string_view(part);
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return pct->decode(opts);
}

// The Unicode upper case of `text`, when it is a single character.
std::optional<char32_t> upperChar(std::string_view text) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &cp);
  // The character must fill all of `text`: "n" gives 'N', while "Na" or an invalid byte gives
  // nullopt.
  if (n <= 0 || static_cast<std::size_t>(n) != text.size()) return std::nullopt;
  return static_cast<char32_t>(utf8proc_toupper(cp));
}

// White space as Unicode defines it: the ASCII controls \t to \r, and the
// space, line and paragraph separators (blank, NEL, no-break space, ...).
bool isSpace(utf8proc_int32_t cp) {
  // 0x85 is NEL. The other controls in the range are \t, \n, \v, \f and \r.
  if ((cp >= '\t' && cp <= '\r') || cp == 0x85) return true;
  const auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::string_view trimSpace(std::string_view s) {
  std::size_t first = s.size();  // start of the first character that is not white space
  std::size_t last = 0;          // end of the last one
  std::size_t i = 0;
  // Steps one code point at a time, remembering where the first non-space character starts and
  // where the last one ends: "  a b  " gives "a b".
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    const bool space = n > 0 && isSpace(cp);
    // Counting an invalid byte as one non-space byte keeps the loop moving and keeps that byte in
    // the result.
    if (n <= 0) n = 1;  // an invalid byte is not white space
    if (!space) {
      first = std::min(first, i);
      last = i + static_cast<std::size_t>(n);
    }
    i += static_cast<std::size_t>(n);
  }
  // Text that is all white space, or empty, leaves first >= last and gives an empty view.
  return first >= last ? std::string_view{} : s.substr(first, last - first);
}

char columnLetter(SortKey column) {
  switch (column) {
    case SortKey::kDate: return 'M';
    case SortKey::kSize: return 'S';
    case SortKey::kName: return 'N';
  }
  return 'N';
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void fillEntry(listingEntry& row, const FileEntry& e) {
  row.Name = e.Name;
  row.IsDir = e.IsDir;
  // appendListingHref appends, so the reused text is cleared first; clearing keeps its capacity.
  row.Href.clear();
  appendListingHref(row.Href, e.Name, e.IsDir);
  row.Size = e.IsDir ? "-" : formatSize(e.Size);
  row.ModTime = formatModTime(e.ModTime);
}

// Closes the opened collection on every way out; a read-only close has
// nothing to report.
struct closeOnExit {
  webdav::EngineFile& f;
  // Runs when the block in RenderListing ends, after a Readdir failure too, and before the members
  // are sorted.
  ~closeOnExit() { (void)f.Close(); }
};

}  // namespace

SortChoice ParseListingSortQuery(std::string_view raw_query) {
  std::optional<std::string> c, o;
  // Stops once both parameters are found; later values of the same name are ignored.
  while (!raw_query.empty() && !(c && o)) {
    const std::size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view raw_name = pair.substr(0, eq);
    const std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    // A name holding ";" drops its pair, as Go's query parser does.
    if (raw_name.find(';') != std::string_view::npos) continue;
    auto name = decodeQueryPart(raw_name);
    auto value = decodeQueryPart(raw_value);
    if (!name || !value) continue;
    if (*name == "C" && !c) c = std::move(*value);
    if (*name == "O" && !o) o = std::move(*value);
  }
  SortChoice choice;
  if (c) {
    // "M", any other letter or a multi-character value gives 0 and keeps the date default; "n"
    // works like "N".
    switch (upperChar(*c).value_or(0)) {
      case U'N': choice.key = SortKey::kName; break;
      case U'S': choice.key = SortKey::kSize; break;
      default: break;
    }
  }
  // Only "A" (or "a") switches to ascending; every other value keeps descending.
  if (o && upperChar(*o) == U'A') choice.order = SortOrder::kAsc;
  return choice;
}

void sortFileEntries(std::vector<FileEntry>& entries, SortKey key, SortOrder order) {
  // The lower-cased names are made once, not at every comparison.
  std::vector<std::string> lower;
  lower.reserve(entries.size());
  for (const auto& e : entries) lower.push_back(config::LowerText(e.Name));

  std::vector<std::uint32_t> idx(entries.size());
  std::iota(idx.begin(), idx.end(), 0u);
  const bool asc = order == SortOrder::kAsc;
  std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t ia, std::uint32_t ib) {
    const FileEntry& a = entries[ia];
    const FileEntry& b = entries[ib];
    // Directories go first whatever the order, because this test comes before `asc` is used.
    if (a.IsDir != b.IsDir) return a.IsDir;
    int cmp = 0;
    switch (key) {
      case SortKey::kDate: cmp = a.ModTime < b.ModTime ? -1 : (b.ModTime < a.ModTime ? 1 : 0); break;
      case SortKey::kSize: cmp = a.Size < b.Size ? -1 : (b.Size < a.Size ? 1 : 0); break;
      case SortKey::kName: cmp = lower[ia].compare(lower[ib]); break;
    }
    if (cmp != 0) return asc ? cmp < 0 : cmp > 0;
    // The tie-break is ascending even when the key is descending. Names with equal lower case
    // compare equal, so stable_sort keeps them in read order.
    return lower[ia] < lower[ib];
  });

  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  for (std::uint32_t i : idx) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

std::string listingSortLink(SortKey column, SortChoice current) {
  // With the current choice date descending: the date column links "?C=M&O=A", and so do name and
  // size. With date ascending, the date column links "?C=M&O=D".
  const bool desc = column == current.key && current.order == SortOrder::kAsc;
  return std::string("?C=") + columnLetter(column) + "&O=" + (desc ? 'D' : 'A');
}

listingColumn listingSortColumn(std::string_view label, SortKey column, SortChoice current) {
  listingColumn c{listingSortLink(column, current), std::string(label)};
  // The arrow shows the current order: " ↓" for descending, " ↑" for ascending.
  if (column == current.key) c.Label += current.order == SortOrder::kDesc ? " \u2193" : " \u2191";
  return c;
}

std::string normalizeCollectionPath(std::string_view path) {
  std::string p = webdav::CleanName(trimSpace(path));
  // The root keeps its single "/"; every other cleaned path gets a trailing "/".
  if (p != "/") p.push_back('/');
  return p;
}

std::string formatSize(std::int64_t n) {
  // Negative sizes take this branch too and print as, for example, "-5 B".
  if (n < 1024) return std::to_string(n) + " B";
  int k = 0;
  // k counts the 10-bit shifts needed to get below 1024. For 1536, one shift gives k = 1 and
  // 1536/1024 prints "1.5 KiB". For 1048575, k is also 1, and 1023.999 rounds to "1024.0 KiB".
  for (std::int64_t u = n; u >= 1024; u >>= 10) ++k;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %ciB", static_cast<double>(n) / static_cast<double>(std::int64_t{1} << (10 * k)),
                "KMGTPE"[k - 1]);
  return buf;
}

std::string formatModTime(webdav::Clock::time_point t) {
  if (t == webdav::kZeroTime) return "01-Jan-0001 00:00";
  // Floored to whole seconds, so a time before the epoch moves to the earlier second.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // A time that localtime_r cannot convert shows the same text as the zero instant.
  if (::localtime_r(&tt, &tm) == nullptr) return "01-Jan-0001 00:00";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02d:%02d", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min);
  return buf;
}

ListingPage::ListingPage(std::shared_ptr<const listingTemplate> tmpl, listingPage page, std::vector<FileEntry> entries)
    : tmpl_(std::move(tmpl)), page_(std::move(page)), entries_(std::move(entries)) {}

Status ListingPage::WriteTo(const PageSink& sink) const {
  std::string buf;
  // The quarter extra leaves room for the row that pushes the buffer past kChunk, so that row
  // rarely makes it grow.
  buf.reserve(kChunk + kChunk / 4);
  const auto flush = [&]() -> Status {
    if (buf.empty()) return {};
    auto ok = sink(buf);
    buf.clear();
    return ok;
  };
  const auto rendered = [](Status ok) -> Status {
    // Only template failures are wrapped; a sink's error comes back from flush as it is.
    if (!ok) return Fail(Error::Wrap("failed to render directory listing", std::move(ok.error())));
    return {};
  };
  if (auto ok = rendered(tmpl_->AppendHead(buf, page_)); !ok) return ok;
  // AppendRow cannot fail, so rows are not checked, and only a row can cause a flush before the
  // tail.
  listingEntry row;  // reused, so its texts keep their capacity
  for (const FileEntry& e : entries_) {
    fillEntry(row, e);
    tmpl_->AppendRow(buf, row);
    if (buf.size() >= kChunk) {
      if (auto ok = flush(); !ok) return ok;
    }
  }
  if (auto ok = rendered(tmpl_->AppendTail(buf, page_)); !ok) return ok;
  return flush();
}

Result<std::string> ListingPage::Text() const {
  std::size_t size = 0;
  (void)WriteTo([&size](std::string_view piece) -> Status {
    size += piece.size();
    return {};
  });
  std::string out;
  out.reserve(size);
  auto ok = WriteTo([&out](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  if (!ok) return Fail(std::move(ok.error()));
  return out;
}

Result<ListingPage> RenderListing(webdav::Context& ctx, webdav::EngineFileSystem& fs, std::string_view path,
                                  SortChoice sort, const config::Listing& settings,
                                  std::shared_ptr<const listingTemplate> tmpl) {
  // The file is opened through `fs`, so its permission rules decide what can be opened and read.
  auto f = fs.OpenFile(ctx, path, O_RDONLY, 0);
  if (!f) return Fail(Error::Wrap("failed to open directory", std::move(f.error())));
  std::vector<FileEntry> entries;
  {
    // This block ends before sorting, so the collection is closed while the members are sorted and
    // the page is built.
    closeOnExit closer{**f};
    auto stats = (*f)->Readdir(0);
    if (!stats) return Fail(Error::Wrap("failed to read directory", std::move(stats.error())));
    entries.reserve(stats->size());
    // Each stat is let go once copied, so the two lists are never both whole.
    for (auto& st : *stats) {
      entries.push_back(FileEntry{st->name, st->is_dir, st->size, st->modified});
      // Each stat is released as soon as it is copied, which keeps peak memory near one list.
      st.reset();
    }
  }
  sortFileEntries(entries, sort.key, sort.order);

  listingPage page;
  page.Path = normalizeCollectionPath(path);
  page.ShowPath = settings.ShowPath;
  // Compares the raw `path`, not the normalised one, with "/".
  page.ShowParent = path != "/" && !settings.HideParentDir;
  page.Header = settings.Header;
  page.Footer = settings.Footer;
  page.NameColumn = listingSortColumn("File Name", SortKey::kName, sort);
  page.SizeColumn = listingSortColumn("File Size", SortKey::kSize, sort);
  page.DateColumn = listingSortColumn("Date", SortKey::kDate, sort);
  return ListingPage(std::move(tmpl), std::move(page), std::move(entries));
}

}  // namespace quillon::listing
