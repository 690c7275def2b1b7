/*
 * Tests the MIME helpers. Extension and TypeByExtension look only at the last path element.
 * SniffContentType guesses a type from the leading bytes, within the first kSniffLength bytes.
 * Each test is a table of inputs and expected results, and every failure message names its case.
 */
#include "webdav/mime.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::webdav {
namespace {

TEST(Mime, ExtensionOfLastElement) {
  struct Case {
    std::string_view name, want;
  };
  // The extension keeps its dot and case and starts at the last dot of the last element. A name
  // that begins with a dot, such as ".hidden", is taken whole, and a name with no dot gives an
  // empty result; a dot in a directory name does not count.
  const Case cases[] = {
      {"a.b.html", ".html"}, {"/dir.d/README", ""}, {"photo.JPG", ".JPG"}, {"noext", ""},
      {".hidden", ".hidden"}, {"trailing.", "."},   {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Extension(c.name), c.want) << c.name;
}

TEST(Mime, TypeByExtension) {
  struct Case {
    std::string_view name, want;
  };
  // The lookup ignores case, so .PNG and .JPG map like their lower-case forms; unknown or missing
  // extensions give an empty string.
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a.b.html", "text/html; charset=utf-8"},
      {"photo.png", "image/png"},
      {"photo.PNG", "image/png"},
      {"photo.JPG", "image/jpeg"},
      {"doc.pdf", "application/pdf"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"/dir/style.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"README", ""},
      {"archive.unknownext", ""},
      {"/dir.png/file", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeByExtension(c.name), c.want) << c.name;
}

// Wraps the view in a span of its exact length, so embedded zero bytes reach the sniffer.
std::string sniff(std::string_view data) { return SniffContentType(std::span<const char>(data.data(), data.size())); }

TEST(Mime, Sniff) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view label, data, want;
  };
  // Leading whitespace is skipped before the HTML and XML checks, and an HTML tag must be followed
  // by a terminator. Byte order marks choose the UTF-16 or UTF-8 charset. Data with no recognised
  // signature is text/plain unless it contains a control byte such as the 0x01 in the binary case;
  // ESC, CR and LF still count as text.
  const Case cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"html doctype", "<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"html after whitespace", " \n\t<HtMl><body>", "text/html; charset=utf-8"},
      {"html needs a terminator", "<htmlx", "text/plain; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"paragraph", "<p>hi", "text/html; charset=utf-8"},
      {"xml", "  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"sv, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"sv, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"ico", "\x00\x00\x01\x00\x01\x00"sv, "image/x-icon"},
      {"bmp", "BM\x00\x00"sv, "image/bmp"},
      {"gif", "GIF89a\x01\x00"sv, "image/gif"},
      {"webp", "RIFF\x10\x00\x00\x00WEBPVP8 "sv, "image/webp"},
      {"png", "\x89PNG\x0D\x0A\x1A\x0A\x00"sv, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0"sv, "image/jpeg"},
      {"mp3", "ID3\x03\x00"sv, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"sv, "application/ogg"},
      {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "sv, "audio/wave"},
      {"avi", "RIFF\x24\x00\x00\x00" "AVI LIST"sv, "video/avi"},
      {"midi", "MThd\x00\x00\x00\x06\x00"sv, "audio/midi"},
      {"mp4", "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "isommp42"sv, "video/mp4"},
      {"mp4 brand only in version slot", "\x00\x00\x00\x10" "ftypisommp4 "sv, "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x01"sv, "video/webm"},
      {"woff2", "wOF2\x00\x01"sv, "font/woff2"},
      {"ttf", "\x00\x01\x00\x00\x00"sv, "font/ttf"},
      {"gzip", "\x1F\x8B\x08\x00"sv, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"sv, "application/zip"},
      {"rar5", "Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"7z", "7z\xBC\xAF\x27\x1C\x00"sv, "application/x-7z-compressed"},
      {"wasm", "\x00" "asm\x01\x00\x00\x00"sv, "application/wasm"},
      {"text", "hello, world\r\n\x1B[0m", "text/plain; charset=utf-8"},
      {"utf-8 text", "gr\xC3\xBC\xC3\x9F" "e", "text/plain; charset=utf-8"},
      {"binary", "abc\x01" "def", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(c.data), c.want) << c.label;
}

TEST(Mime, SniffLooksAtTheFirst512BytesOnly) {
  // kSniffLength text bytes followed by a control byte just outside the window still sniff as
  // text; moving that byte to the last position inside the window makes the data binary.
  std::string data(kSniffLength, 'a');
  data += '\x01';
  EXPECT_EQ(sniff(data), "text/plain; charset=utf-8");
  data[kSniffLength - 1] = '\x01';
  EXPECT_EQ(sniff(data), "application/octet-stream");
}

}  // namespace
}  // namespace quillon::webdav
