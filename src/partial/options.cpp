/*
 * Answers OPTIONS with one fixed set of DAV headers and status 200, varying only Allow.
 * handleOptions picks the Allow list from a stat of the target, and handleServerOptions always
 * sends the server-wide list.
 */
#include "partial/options.h"

#include "partial/update_range.h"

namespace quillon::partial {
namespace {

void writeOptions(http::ResponseWriter& w, std::string_view allow) {
  http::Headers& h = w.header();
  h.Set("Allow", allow);
  h.Set("DAV", "1, 2, sabredav-partialupdate");
  h.Set("MS-Author-Via", "DAV");
  h.Set("Accept-Patch", kPartialUpdateType);
  w.WriteHeader(200);
}

}  // namespace

void handleOptions(http::ResponseWriter& w, const http::Request& r, std::string_view path,
                   webdav::EngineFileSystem& storage) {
  webdav::Context empty;
  webdav::Context& ctx = r.context ? *r.context : empty;
  std::string_view allow = kAllowMissing;
  // A failed stat keeps kAllowMissing; a directory gets a list without PATCH, a file one with it.
  if (auto st = storage.Stat(ctx, path)) allow = (*st)->is_dir ? kAllowCollection : kAllowFile;
  writeOptions(w, allow);
}

void handleServerOptions(http::ResponseWriter& w) { writeOptions(w, kAllowServer); }

}  // namespace quillon::partial
