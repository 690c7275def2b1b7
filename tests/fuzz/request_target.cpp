// Request target and Destination normalisation (newRequest, cleanPath,
// localPath) with the invariants every input must keep:
// - cleaning is idempotent and leaves no "." or ".." segment and no "//";
// - an accepted path is clean, rooted and a local path, so it cannot leave the
//   served tree below the prefix;
// - one path spelled differently (percent-encoded, lenient raw characters,
//   extra "." and "x/.." segments, absolute form, as a Destination) is
//   accepted or refused alike, and accepted as the same path.
//
// Input: byte 0 picks the prefix and where the extra segments go, the rest is
// used twice: as a raw request target and Destination, and as a decoded path
// that is spelled several ways.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "handler/request.h"

namespace {

using quillon::handler::cleanPath;
using quillon::handler::localPath;
using quillon::handler::newRequest;

[[noreturn]] void Fail(const char* what, std::string_view in, std::string_view out) {
  std::fprintf(stderr, "invariant broken: %s\n  input:  \"%.*s\"\n  result: \"%.*s\"\n", what,
               static_cast<int>(in.size()), in.data(), static_cast<int>(out.size()), out.data());
  std::abort();
}

// Rooted, no empty, "." or ".." segment; a trailing "/" is allowed.
bool IsClean(std::string_view p) {
  if (!p.starts_with('/')) return false;
  if (p == "/") return true;
  std::string_view rest = p.substr(1);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

void CheckCleanPath(std::string_view in) {
  const std::string once = cleanPath(in);
  if (!IsClean(once)) Fail("cleanPath result not clean", in, once);
  const std::string twice = cleanPath(once);
  if (twice != once) Fail("cleanPath not idempotent", once, twice);
}

void CheckAccepted(std::string_view in, const std::string& path) {
  if (!IsClean(path)) Fail("accepted path not clean", in, path);
  if (cleanPath(path) != path) Fail("accepted path changes when cleaned again", in, path);
  if (!localPath(path)) Fail("accepted path is no local path", in, path);
}

struct Outcome {
  std::string input;
  bool ok = false;
  std::string path;
};

Outcome Target(std::string target, std::string_view prefix) {
  quillon::http::Request r;
  r.method = "GET";
  r.target = std::move(target);
  auto req = newRequest(r, prefix);
  if (!req) return {r.target};
  CheckAccepted(r.target, req->path);
  return {r.target, true, req->path};
}

Outcome Destination(std::string destination, std::string_view prefix) {
  quillon::http::Request r;
  r.method = "COPY";
  // A target the prefix accepts, so that only the Destination can fail.
  r.target = prefix.empty() ? "/" : std::string(prefix);
  r.headers.Add("Destination", destination);
  auto req = newRequest(r, prefix);
  if (!req) return {destination};
  if (!req->destination.empty()) CheckAccepted(destination, req->destination);
  return {destination, true, req->destination};
}

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Characters clients send raw although URLs forbid them, and the server
// accepts raw.
bool LenientRaw(unsigned char c) {
  switch (c) {
    case ' ':
    case '"':
    case '<':
    case '>':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return c >= 0x80;
  }
}

enum class Style { kAll, kMinimal, kLenient };

std::string Spell(std::string_view path, Style style) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    bool raw = c == '/';
    if (style == Style::kMinimal) raw = raw || Unreserved(c);
    if (style == Style::kLenient) raw = raw || Unreserved(c) || LenientRaw(c);
    if (raw) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// `path` with "./" and "x/../" inserted after the `at`-th "/" (or at the end).
std::string WithDetours(std::string_view path, unsigned at) {
  std::size_t pos = 0;
  for (unsigned i = 0; i <= at; ++i) {
    const auto slash = path.find('/', pos);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  // Only where a segment begins, so the detour is a segment of its own.
  if (pos == 0 || path[pos - 1] != '/') return std::string(path);
  std::string out(path.substr(0, pos));
  out += "./x/..//";
  out += path.substr(pos);
  return out;
}

void Same(const Outcome& a, const Outcome& b, std::string_view what) {
  const std::string both = a.input + " vs " + std::string(what) + " " + b.input;
  if (a.ok != b.ok) Fail(a.ok ? "spelling refused although another is accepted" : "spelling accepted although another is refused", both, b.path);
  if (a.ok && a.path != b.path) Fail("spellings map to different paths", both, a.path + " vs " + b.path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::string_view kPrefixes[] = {"", "/dav", "/dav/", "/a/b"};
  const std::uint8_t control = data[0];
  const std::string_view prefix = kPrefixes[control & 3];
  const unsigned detour_at = control >> 2;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  CheckCleanPath(text);
  (void)localPath(text);
  (void)quillon::handler::windowsAlias(text);
  (void)Target(std::string(text), prefix);
  (void)Destination(std::string(text), prefix);

  // The same decoded path, spelled in several ways. The prefix is matched
  // after decoding, so it is spelled along; detours go below it.
  std::string rest;
  if (!text.starts_with('/') && !prefix.ends_with('/')) rest.push_back('/');
  rest += text;
  const std::string path = std::string(prefix) + rest;
  const Outcome base = Target(Spell(path, Style::kAll), prefix);
  const struct {
    std::string_view name;
    std::string target;
  } spellings[] = {
      {"minimal", Spell(path, Style::kMinimal)},
      {"lenient", Spell(path, Style::kLenient)},
      {"detour", Spell(std::string(prefix) + WithDetours(rest, detour_at), Style::kMinimal)},
      {"absolute", "http://example.com" + Spell(path, Style::kMinimal)},
  };
  for (const auto& s : spellings) Same(base, Target(s.target, prefix), s.name);
  // A Destination takes the same path through the same rules; a relative
  // one starting with "//" would name a host instead.
  Same(base, Destination("http://example.com" + Spell(path, Style::kAll), prefix), "destination");
  if (!path.starts_with("//")) {
    Same(base, Destination(Spell(path, Style::kLenient), prefix), "relative destination");
  }
  return 0;
}
