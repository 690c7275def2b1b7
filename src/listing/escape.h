#pragma once

// Escaping of the listing page's values for the place where each one stands,
// so that a file name shows as its literal text and can never form markup or
// a script link: element text and quoted attribute values, URL attribute
// values, and the relative link to a member made from its name.

#include <string>
#include <string_view>

namespace quillon::listing {

// Appends `text` with "&", "<", ">", '"' and "'" written as character
// entities; everything else, invalid UTF-8 included, is copied. Safe as
// element text and inside a quoted attribute value.
void appendHTMLEscaped(std::string& out, std::string_view text);
std::string htmlEscape(std::string_view text);

// Replaces a URL whose scheme could run something in the browser.
inline constexpr std::string_view kBlockedURL = "#blocked-url";

// Appends `url` made safe to follow:
// - a value with ":" before any "/" names a scheme; unless that scheme is
//   http, https or mailto (in any letter case) the whole value becomes
//   kBlockedURL;
// - bytes a URL may hold as they are (letters, digits, "-._~" and
//   "!#$&*+,/:;=?@[]") are kept, a "%" that starts an escape of two
//   hexadecimal digits is kept, every other byte is percent-encoded.
void appendURLFiltered(std::string& out, std::string_view url);
// appendURLFiltered, then escaped as an attribute value ("&" becomes "&amp;"):
// what a quoted href or src attribute holds.
void appendURLAttribute(std::string& out, std::string_view url);

// The relative link to the member `name` of the listed collection: the name
// percent-encoded as a URL path (letters, digits and "-._~$&+,/:;=@" kept,
// every other byte as "%" and two upper-case hexadecimal digits), then "/"
// for a collection. A name that is exactly "*" stays "*"; a link holding ":"
// gets "./" in front so that its first part cannot read as a scheme.
void appendListingHref(std::string& out, std::string_view name, bool is_dir);
std::string listingHref(std::string_view name, bool is_dir);

}  // namespace quillon::listing
