/*
 * Answers a Content-Type in two ways: by file extension, from a table built once from built-in
 * entries and then the host's /etc/mime.types, and by sniffing the first bytes of content.
 * Sniffing tries signature groups in a fixed order and returns the first match: HTML tags and XML
 * after leading white space, then document, byte-order-mark, image, audio and video, font and
 * archive signatures from the first byte, falling back to plain text or application/octet-stream.
 * Text types from the file get a UTF-8 charset unless they already name one.
 */
#include "webdav/mime.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "common/ascii.h"

namespace quillon::webdav {
namespace {

// Wins over /etc/mime.types, so that the common web types do not depend on
// how the host's table happens to spell them.
constexpr std::pair<std::string_view, std::string_view> kBuiltinTypes[] = {
    {".7z", "application/x-7z-compressed"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".rar", "application/vnd.rar"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

// A text type without a charset parameter gets "; charset=utf-8".
std::string withCharset(std::string type) {
  // Only a lowercase "text/" prefix qualifies, while "charset=" is found in any case; example:
  // "text/x-foo" gains the parameter, "text/x-foo; Charset=latin1" does not.
  if (type.starts_with("text/") && AsciiLowered(type).find("charset=") == std::string::npos) {
    type += "; charset=utf-8";
  }
  return type;
}

using TypeTable = std::unordered_map<std::string, std::string>;

// Lines of "type ext1 ext2 ..."; "#" starts a comment.
void loadMimeTypes(const char* path, TypeTable& table) {
  // A missing or unreadable file adds nothing, since the first getline fails.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string type;
    if (!(fields >> type)) continue;
    std::string ext;
    while (fields >> ext) {
      // try_emplace keeps the first type for an extension, so built-ins and earlier lines win;
      // example: "text/plain txt asc" leaves .txt as built in and maps .asc to "text/plain;
      // charset=utf-8".
      table.try_emplace("." + AsciiLowered(ext), withCharset(type));
    }
  }
}

const TypeTable& typeTable() {
  // Built once on the first call, with the language making that start-up thread-safe; built-ins go
  // in first so the file cannot replace them.
  static const TypeTable table = [] {
    TypeTable t;
    for (const auto& [ext, type] : kBuiltinTypes) t.emplace(ext, type);
    loadMimeTypes("/etc/mime.types", t);
    return t;
  }();
  return table;
}

// --- sniffing -------------------------------------------------------------

using Bytes = std::span<const unsigned char>;

bool isWhitespace(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
bool isTagTerminator(unsigned char b) { return b == ' ' || b == '>'; }

bool hasPrefix(Bytes data, std::string_view sig) {
  if (data.size() < sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    if (data[i] != static_cast<unsigned char>(sig[i])) return false;
  }
  return true;
}

struct ExactSig {
  std::string_view sig;
  std::string_view type;
};

struct MaskedSig {
  std::string_view mask;
  std::string_view pattern;
  std::string_view type;
  bool skipWhitespace = false;
};

// Each data byte is ANDed with its mask byte before comparing, so a 0x00 mask byte accepts any
// data byte wherever the pattern byte is 0x00.
bool matchMasked(Bytes data, const MaskedSig& m) {
  if (m.mask.size() != m.pattern.size() || data.size() < m.pattern.size()) return false;
  for (std::size_t i = 0; i < m.pattern.size(); ++i) {
    if ((data[i] & static_cast<unsigned char>(m.mask[i])) != static_cast<unsigned char>(m.pattern[i])) return false;
  }
  return true;
}

// An HTML tag name: case-insensitive, then a space or ">".
bool matchHtml(Bytes data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char want = static_cast<unsigned char>(tag[i]);
    unsigned char got = data[i];
    // Clearing bit 5 folds a lowercase ASCII letter to uppercase; only letters of the tag are
    // folded, so "<" and "!" compare exactly.
    if (want >= 'A' && want <= 'Z') got &= 0xDF;
    if (got != want) return false;
  }
  // Example: "<a href" matches "<A", while "<abbr>" does not because "b" follows the tag.
  return isTagTerminator(data[tag.size()]);
}

// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool matchMp4(Bytes data) {
  if (data.size() < 12) return false;
  // The first four bytes are read big-endian as the box size.
  std::uint32_t box = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) |
                      std::uint32_t{data[3]};
  // The whole box must lie within the sniffed bytes, and its size must be a multiple of four.
  if (data.size() < box || box % 4 != 0) return false;
  if (!hasPrefix(data.subspan(4), "ftyp")) return false;
  // Example: a 24-byte box is checked for "mp4" at offsets 8, 16 and 20.
  for (std::uint32_t at = 8; at < box; at += 4) {
    if (at == 12) continue;  // the major brand's version
    if (hasPrefix(data.subspan(at), "mp4")) return true;
  }
  return false;
}

// Plain text has none of the bytes that mark binary content.
bool isText(Bytes data) {
  for (unsigned char b : data) {
    // Tab, line feed, form feed, carriage return and 0x1B pass, as does every byte from 0x20 up;
    // empty input counts as text.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
  }
  return true;
}

// Compared case-insensitively after leading white space, each needing a space or ">" right after
// it.
constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                          "<DIV",           "<FONT", "<TABLE", "<A",     "<STYLE",  "<TITLE",
                                          "<B",             "<BODY", "<BR",    "<P",     "<!--"};

using namespace std::string_view_literals;

// Checked in order after HTML and XML; the first match wins.
constexpr MaskedSig kMaskedBeforeImages[] = {
    {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"},
};

// Exact prefixes of the untrimmed data, tried in order.
constexpr ExactSig kImages[] = {
    {"\x00\x00\x01\x00"sv, "image/x-icon"}, {"\x00\x00\x02\x00"sv, "image/x-icon"}, {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},                {"GIF89a", "image/gif"},
};

constexpr MaskedSig kWebp = {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
                             "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"};

constexpr ExactSig kImagesAfterWebp[] = {
    {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
};

// Tried in order; as with the other tables, the first match wins.
constexpr MaskedSig kAudioVideo[] = {
    {"\xFF\xFF\xFF\xFF", ".snd", "audio/basic"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00" "AIFF"sv, "audio/aiff"},
    {"\xFF\xFF\xFF", "ID3", "audio/mpeg"},
    {"\xFF\xFF\xFF\xFF\xFF", "OggS\x00"sv, "application/ogg"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00" "AVI "sv, "video/avi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00" "WAVE"sv, "audio/wave"},
};

// Embedded OpenType: 34 bytes of anything, then "LP".
constexpr MaskedSig kEot = {
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00LP"sv,
    "application/vnd.ms-fontobject"};

constexpr ExactSig kFontsAndArchives[] = {
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO", "font/otf"},
    {"ttcf", "font/collection"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    // RAR Labs' signatures (1.5 to 4.0, and 5 on), not the sniffing standard's.
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"7z\xBC\xAF\x27\x1C", "application/x-7z-compressed"},
    {"\x00\x61\x73\x6D"sv, "application/wasm"},
};

}  // namespace

// Scans back from the end for the last "." before any "/", so a dot in a directory name is
// ignored; example: "/x/a.tar.gz" gives ".gz", "/a.b/c" gives "", and "/x/.rc" gives ".rc".
std::string_view Extension(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

std::string TypeByExtension(std::string_view name) {
  std::string_view ext = Extension(name);
  // No extension means no type, without touching the table.
  if (ext.empty()) return {};
  const TypeTable& table = typeTable();
  // Lowercased so ".JPG" finds ".jpg"; an unknown extension answers an empty string.
  auto it = table.find(AsciiLowered(ext));
  return it == table.end() ? std::string() : it->second;
}

std::string SniffContentType(std::span<const char> raw) {
  // Only the first kSniffLength bytes are examined.
  Bytes data(reinterpret_cast<const unsigned char*>(raw.data()), std::min(raw.size(), kSniffLength));
  std::size_t firstNonWs = 0;
  while (firstNonWs < data.size() && isWhitespace(data[firstNonWs])) ++firstNonWs;
  // Only the HTML, XML and final text checks use the trimmed bytes; every other signature must
  // start at the first byte.
  Bytes trimmed = data.subspan(firstNonWs);

  for (std::string_view tag : kHtmlTags) {
    if (matchHtml(trimmed, tag)) return "text/html; charset=utf-8";
  }
  if (hasPrefix(trimmed, "<?xml")) return "text/xml; charset=utf-8";
  if (hasPrefix(data, "%PDF-")) return "application/pdf";
  if (hasPrefix(data, "%!PS-Adobe-")) return "application/postscript";
  // The byte-order-mark checks run before the image and audio tables; reordering these groups
  // changes the answer for input that fits two signatures.
  for (const auto& m : kMaskedBeforeImages) {
    if (matchMasked(data, m)) return std::string(m.type);
  }
  for (const auto& e : kImages) {
    if (hasPrefix(data, e.sig)) return std::string(e.type);
  }
  if (matchMasked(data, kWebp)) return std::string(kWebp.type);
  for (const auto& e : kImagesAfterWebp) {
    if (hasPrefix(data, e.sig)) return std::string(e.type);
  }
  for (const auto& m : kAudioVideo) {
    if (matchMasked(data, m)) return std::string(m.type);
  }
  if (matchMp4(data)) return "video/mp4";
  if (hasPrefix(data, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (matchMasked(data, kEot)) return std::string(kEot.type);
  for (const auto& e : kFontsAndArchives) {
    if (hasPrefix(data, e.sig)) return std::string(e.type);
  }
  // Empty or all-white-space input also ends here as plain text.
  if (isText(trimmed)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace quillon::webdav
