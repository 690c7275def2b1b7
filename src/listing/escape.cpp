/*
 * Appends text, URLs and member links to the listing's output, escaped for where each stands. HTML
 * text gets character entities. A URL is first checked for a scheme and then percent-encoded byte
 * by byte against a table of kept bytes, doing the attribute's "&" escaping in the same pass. A
 * member link is encoded against a narrower table and prefixed with "./" when it holds a ":". All
 * tables are built at compile time from letters, digits and a list of extra characters.
 */
#include "listing/escape.h"

#include <array>

namespace quillon::listing {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// High nibble, then low nibble: byte 0x20 gives "%20".
void appendPercent(std::string& out, unsigned char b) {
  const char esc[3] = {'%', kHex[b >> 4], kHex[b & 15]};
  out.append(esc, 3);
}

constexpr bool isAlnum(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A byte table built at compile time from the characters it names.
constexpr std::array<bool, 256> byteSet(std::string_view extra) {
  std::array<bool, 256> set{};
  for (int b = 0; b < 256; ++b) set[b] = isAlnum(static_cast<unsigned char>(b));
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// What a link to a member keeps of its name.
constexpr auto kHrefKept = byteSet("-._~$&+,/:;=@");
// What a URL attribute keeps as it is: unreserved and reserved characters.
constexpr auto kURLKept = byteSet("-._~!#$&*+,/:;=?@[]");

// Only `a` is folded to lower case, so `b` must already be lower case, as the literals in
// safeScheme are.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool safeScheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view scheme = url.substr(0, colon);
  if (scheme.find('/') != std::string_view::npos) return true;  // the ":" sits in a path
  return asciiEqualFold(scheme, "http") || asciiEqualFold(scheme, "https") || asciiEqualFold(scheme, "mailto");
}

// The filtered URL holds no markup character but "&", so the attribute
// escaping happens in the same pass.
void appendURL(std::string& out, std::string_view url, bool attribute) {
  // The replacement is filtered like any other value; all of its bytes are kept.
  if (!safeScheme(url)) url = kBlockedURL;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto b = static_cast<unsigned char>(url[i]);
    if (b == '&' && attribute) {
      out.append("&amp;");
    } else if (kURLKept[b]) {
      out.push_back(static_cast<char>(b));
    } else if (b == '%' && i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2])) {
      out.push_back('%');
    } else {
      appendPercent(out, b);
    }
  }
}

}  // namespace

void appendHTMLEscaped(std::string& out, std::string_view text) {
  // Names seldom hold markup characters: copied in runs.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&#34;"; break;
      case '\'': entity = "&#39;"; break;
      default: continue;
    }
    // Flushes the unescaped run that ends before the markup character.
    out.append(text.data() + run, i - run);
    out.append(entity);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendHTMLEscaped(out, text);
  return out;
}

void appendURLFiltered(std::string& out, std::string_view url) { appendURL(out, url, false); }

void appendURLAttribute(std::string& out, std::string_view url) { appendURL(out, url, true); }

void appendListingHref(std::string& out, std::string_view name, bool is_dir) {
  const std::size_t start = out.size();
  bool colon = false;
  // Without this case "*" would become "%2A", since kHrefKept does not hold "*".
  if (name == "*") {
    out.push_back('*');
  } else {
    for (char c : name) {
      const auto b = static_cast<unsigned char>(c);
      if (kHrefKept[b]) {
        out.push_back(c);
        colon = colon || c == ':';
      } else {
        appendPercent(out, b);
      }
    }
  }
  // Inserted at `start`, so text already in `out` stays untouched: "a:b" gives "./a:b", and "a:b"
  // as a collection gives "./a:b/".
  if (colon) out.insert(start, "./");
  // The "/" is added after the "./" check; it is not a name byte and is never encoded.
  if (is_dir) out.push_back('/');
}

std::string listingHref(std::string_view name, bool is_dir) {
  std::string out;
  out.reserve(name.size() + 3);
  appendListingHref(out, name, is_dir);
  return out;
}

}  // namespace quillon::listing
