#pragma once

// Media types of resources: by file-name extension, and sniffed from content.

#include <span>
#include <string>
#include <string_view>

namespace quillon::webdav {

// The extension of `name`: from the last "." to the end, dot included; empty
// when there is no "." in the last path element.
std::string_view Extension(std::string_view name);

// The media type for the extension of `name` ("photo.JPG" -> "image/jpeg"),
// looked up without regard to letter case in a built-in table merged with
// /etc/mime.types; text types carry "; charset=utf-8". "" when unknown.
std::string TypeByExtension(std::string_view name);

// The media type of content that starts with `data`, by the WHATWG
// MIME-sniffing rules over at most its first 512 bytes. Never empty:
// "application/octet-stream" when nothing matches.
std::string SniffContentType(std::span<const char> data);

// How many leading bytes SniffContentType looks at.
inline constexpr std::size_t kSniffLength = 512;

}  // namespace quillon::webdav
