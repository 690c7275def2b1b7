#pragma once

// The HTML index of a collection that browsers get instead of the WebDAV
// engine's answer: the sort choice from the query string, the members read
// through the user's permission-enforcing filesystem (so the page shows
// exactly what that user may see), sorted, formatted and written out through
// the listing template. When the page is sent, and what goes around it, is the
// request pipeline's business.
//
// A page is written in pieces: everything that can fail before the first byte
// (opening and reading the collection) fails in RenderListing, and the rows'
// text is produced while it is written, so a folder of a hundred thousand
// members never has all its rows' text in memory at once; only the members
// themselves, which sorting needs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/config.h"
#include "listing/template.h"
#include "webdav/filesystem.h"

namespace quillon::listing {

enum class SortKey { kName, kSize, kDate };
enum class SortOrder { kAsc, kDesc };

struct SortChoice {
  SortKey key = SortKey::kDate;
  SortOrder order = SortOrder::kDesc;
  bool operator==(const SortChoice&) const = default;
};

// The first values of the parameters "C" ("N" name, "S" size, "M" date) and
// "O" ("A" ascending, "D" descending) of a raw query string (the text after
// "?", still percent-encoded), values in any letter case, names exactly as
// written. Never fails: anything else means date, descending.
SortChoice ParseListingSortQuery(std::string_view raw_query);

// One member as read.
struct FileEntry {
  std::string Name;
  bool IsDir = false;
  std::int64_t Size = 0;
  webdav::Clock::time_point ModTime;
};

// Sorts in place, stably: directories before files whatever the order; then
// by the key in the order; ties by lower-cased name ascending, then read order.
// Names compare as their Unicode lower case, byte by byte.
void sortFileEntries(std::vector<FileEntry>& entries, SortKey key, SortOrder order);

// "?C=%s&O=%s": the column's letter, and "D" when the column is the current
// key in ascending order, else "A"; a click on the active column flips it.
std::string listingSortLink(SortKey column, SortChoice current);
// The link above, and the label with " ↓" or " ↑" when the column is the
// current key.
listingColumn listingSortColumn(std::string_view label, SortKey column, SortChoice current);

// The collection's path for display: white space trimmed, rooted, cleaned,
// and ending in "/" ("/docs" and "/docs/" both give "/docs/").
std::string normalizeCollectionPath(std::string_view path);

// "%d B" below 1024, else one decimal and a binary unit: "1.5 KiB", "1024.0 KiB"
// for 1048575 (the unit is chosen before rounding), up to "EiB".
std::string formatSize(std::int64_t n);

// "02-Jan-2006 15:04" in the server's local time zone; the zero instant
// (webdav::kZeroTime, a mount that cannot be reached) gives "01-Jan-0001 00:00".
std::string formatModTime(webdav::Clock::time_point t);

// Receives the page piece by piece; a failure stops the writing.
using PageSink = std::function<Status(std::string_view)>;

// A collection's page, its members read and sorted, ready to be written.
class ListingPage {
 public:
  ListingPage(std::shared_ptr<const listingTemplate> tmpl, listingPage page, std::vector<FileEntry> entries);

  // Writes the page to `sink` in pieces of about kChunk bytes. A failing
  // sink's error comes back unchanged; a failure of the template engine as
  // "failed to render directory listing: %w", possibly after some pieces.
  Status WriteTo(const PageSink& sink) const;
  // The whole page, built in one buffer reserved once at its exact size.
  Result<std::string> Text() const;

  // Pieces are this large so that writing costs little per byte while the
  // buffer stays small next to the members themselves.
  static constexpr std::size_t kChunk = 64 * 1024;

  const listingPage& page() const { return page_; }
  const std::vector<FileEntry>& entries() const { return entries_; }

 private:
  std::shared_ptr<const listingTemplate> tmpl_;
  listingPage page_;
  std::vector<FileEntry> entries_;
};

// Opens `path` (the normalised request path of a collection in the user's
// namespace) for reading through `fs`, reads all members in one call, closes
// it, and sorts the members. Failures: "failed to open directory: %w",
// "failed to read directory: %w".
Result<ListingPage> RenderListing(webdav::Context& ctx, webdav::EngineFileSystem& fs, std::string_view path,
                                  SortChoice sort, const config::Listing& settings,
                                  std::shared_ptr<const listingTemplate> tmpl);

}  // namespace quillon::listing
