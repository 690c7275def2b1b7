#pragma once

// HTTP dates as responses carry them (Date, Last-Modified, getlastmodified):
// the IMF-fixdate form "Sun, 06 Nov 1994 08:49:37 GMT", always in English
// and in UTC whatever the process locale and time zone.

#include <cstdint>
#include <string_view>

namespace quillon {

// Room for any formatted date, the sign and a five-digit year included.
inline constexpr std::size_t kHttpDateBuffer = 40;

// Writes the IMF-fixdate of `unix_seconds` into `out` and answers its length
// (0 only when the time is beyond what the calendar functions can break up).
std::size_t FormatHttpDate(std::int64_t unix_seconds, char (&out)[kHttpDateBuffer]);

// The current time as an IMF-fixdate. The text is formatted at most once a
// second per thread and stays valid until the thread's next call.
std::string_view CurrentHttpDate();

}  // namespace quillon
