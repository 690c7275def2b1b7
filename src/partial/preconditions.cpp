/*
 * Judges the conditional headers of a partial update against the target's entity tag.
 * checkPartialUpdatePreconditions computes the tag only when If-Match is given or the target
 * exists. It checks If-Match, or without it If-Unmodified-Since to the whole second, then
 * If-None-Match. The outcome carries the tag so the caller can send it back.
 */
#include "partial/preconditions.h"

#include <chrono>

#include "common/trim.h"
#include "webdav/conditional.h"

namespace quillon::partial {
namespace {

// `element` with every \" read as ", compared with `tag`.
bool EqualsUnescaped(std::string_view element, std::string_view tag) {
  // Without any \" sequence, the plain comparison the caller already made decides, so no copy is
  // built.
  if (element.find("\\\"") == std::string_view::npos) return false;
  std::string plain;
  plain.reserve(element.size());
  for (std::size_t i = 0; i < element.size(); ++i) {
    // Skipping only the backslash keeps the quote, so \"v1\" reads as "v1".
    if (element[i] == '\\' && i + 1 < element.size() && element[i + 1] == '"') continue;
    plain.push_back(element[i]);
  }
  return plain == tag;
}

PreconditionOutcome Refuse(int status, std::string message, std::string etag = {}) {
  return PreconditionOutcome{std::move(etag), status, Error(std::move(message))};
}

std::int64_t Seconds(webdav::Clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

Result<std::string> findPartialETag(webdav::Context& ctx, const webdav::FileStat& st) {
  auto own = st.ETag(ctx);
  // Only not-implemented falls back to the default tag; any other error is passed on, and the
  // caller turns it into a 500.
  if (own || !own.error().Is(ErrorKind::kNotImplemented)) return own;
  return webdav::DefaultETag(st);
}

bool partialETagHeaderMatches(std::string_view header, std::string_view tag, bool star_matches) {
  for (;;) {
    const auto comma = header.find(',');
    const std::string_view element = TrimSpace(header.substr(0, comma));
    // Checked before comparing tags, so "*" answers star_matches wherever it appears in the list.
    if (element == "*") return star_matches;
    if (element == tag || EqualsUnescaped(element, tag)) return true;
    if (comma == std::string_view::npos) return false;
    header.remove_prefix(comma + 1);
  }
}

PreconditionOutcome checkPartialUpdatePreconditions(const http::Request& r, webdav::Context& ctx,
                                                    const webdav::FileStat* st) {
  const std::string_view if_match = r.headers.Get("If-Match");
  const std::string_view if_none_match = r.headers.Get("If-None-Match");
  const std::string_view if_unmodified_since = r.headers.Get("If-Unmodified-Since");
  // With none of the three headers, no tag is computed and the outcome's etag stays empty.
  if (if_match.empty() && if_none_match.empty() && if_unmodified_since.empty()) return {};
  const bool exists = st != nullptr;

  std::string tag;
  if (!if_match.empty() || exists) {
    // If-Match on a missing target fails here, before any tag is asked for.
    if (!exists) return Refuse(412, "resource does not exist");
    auto found = findPartialETag(ctx, *st);
    if (!found) return PreconditionOutcome{{}, 500, found.error()};
    tag = std::move(*found);
  }
  if (!if_match.empty()) {
    if (!partialETagHeaderMatches(if_match, tag, exists)) return Refuse(412, "etag does not match", tag);
  } else if (exists && !if_unmodified_since.empty()) {
    // A date that does not parse is no condition at all.
    const auto since = webdav::ParseHttpDate(if_unmodified_since);
    // Both times are floored to whole seconds because HTTP dates carry no fractions; e.g. modified
    // at 10.7 s against since 10 s compares 10 with 10 and passes.
    if (since && Seconds(st->modified) > Seconds(*since)) return Refuse(412, "resource has been modified", tag);
  }
  // If-None-Match never refuses a missing target; "*" refuses any existing one.
  if (!if_none_match.empty() && exists && partialETagHeaderMatches(if_none_match, tag, true)) {
    return Refuse(412, "etag matches", tag);
  }
  return PreconditionOutcome{std::move(tag), 0, std::nullopt};
}

}  // namespace quillon::partial
