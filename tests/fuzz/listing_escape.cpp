// The listing page's escaping of names and URLs. The invariant: whatever a
// file name or configured URL holds, the escaped output never carries markup
// from it (no "<", ">", quote or apostrophe; every "&" starts an entity), a
// link never starts with a scheme other than http, https or mailto, and an
// href made from a name never reads as a scheme at all.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "listing/escape.h"

namespace {

using namespace quillon::listing;

bool HasMarkup(std::string_view s) { return s.find_first_of("<>\"'") != std::string_view::npos; }

// Every "&" starts "&amp;", "&lt;", "&gt;", "&quot;" or a numeric entity.
bool EntitiesOnly(std::string_view s) {
  for (auto at = s.find('&'); at != std::string_view::npos; at = s.find('&', at + 1)) {
    const std::string_view rest = s.substr(at);
    if (rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
        rest.starts_with("&quot;")) {
      continue;
    }
    if (!rest.starts_with("&#")) return false;
    const auto semi = rest.find(';');
    if (semi == std::string_view::npos || semi < 3) return false;
    for (char c : rest.substr(2, semi - 2)) {
      if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
  }
  return true;
}

bool HasControlOrSpace(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F) return true;
  }
  return false;
}

// The scheme of a URL: the text before a ":" that comes before any "/", "?"
// or "#"; empty when there is none.
std::string Scheme(std::string_view url) {
  const auto end = url.find_first_of(":/?#");
  if (end == std::string_view::npos || url[end] != ':') return {};
  std::string s(url.substr(0, end));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string html = htmlEscape(text);
  if (HasMarkup(html) || !EntitiesOnly(html)) std::abort();

  std::string attr;
  appendURLAttribute(attr, text);
  if (HasMarkup(attr) || !EntitiesOnly(attr) || HasControlOrSpace(attr)) std::abort();
  std::string url;
  appendURLFiltered(url, text);
  if (HasMarkup(url) || HasControlOrSpace(url)) std::abort();
  if (const std::string scheme = Scheme(url); !scheme.empty() && scheme != "http" && scheme != "https" &&
                                              scheme != "mailto") {
    std::abort();
  }

  for (bool is_dir : {false, true}) {
    const std::string href = listingHref(text, is_dir);
    if (HasMarkup(href) || HasControlOrSpace(href)) {
      std::abort();
    }
    if (!Scheme(href).empty()) std::abort();
  }
  return 0;
}
