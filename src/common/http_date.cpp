/*
 * Formats Unix times as HTTP dates using fixed English names, and caches the current date per
 * thread so that calls within the same second reuse the same text.
 */
#include "common/http_date.h"

#include <cstdio>
#include <ctime>

namespace quillon {

std::size_t FormatHttpDate(std::int64_t unix_seconds, char (&out)[kHttpDateBuffer]) {
  // Spelled out rather than strftime's %a and %b, which follow the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r fails when the year cannot be held in the broken-down form. 0 then means no date was
  // written.
  if (gmtime_r(&t, &tm) == nullptr) return 0;
  // The % 7 and % 12 keep each table index inside its array.
  const int n = std::snprintf(out, sizeof out, "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                              tm.tm_mday, kMonths[tm.tm_mon % 12], static_cast<long long>(tm.tm_year) + 1900,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n <= 0) return 0;
  // snprintf answers the length it wanted. If the output was cut short, the length actually
  // written (the buffer size minus the terminator) is answered instead.
  return static_cast<std::size_t>(n) < sizeof out ? static_cast<std::size_t>(n) : sizeof out - 1;
}

std::string_view CurrentHttpDate() {
  // Starts at -1 so that the first call on each thread formats a date rather than returning an
  // empty text.
  thread_local std::time_t formatted_at = -1;
  thread_local char text[kHttpDateBuffer];
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    length = FormatHttpDate(now, text);
    formatted_at = now;
  }
  return {text, length};
}

}  // namespace quillon
