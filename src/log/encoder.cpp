/*
 * Turns one log entry into a single line, either tab-separated console text or a JSON object,
 * appending to the caller's string. EncodeEntry writes the level, time and message, then the
 * context fields followed by the entry's own fields through AppendMembers, then any stack trace.
 * AppendJsonString and AppendTime serve both layouts, and nothing is kept between calls.
 */
#include "log/encoder.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/quote.h"
#include "common/utf8.h"

namespace quillon::log {

Result<Encoding> EncodingByName(std::string_view name) {
  // An empty name gets its own message rather than being reported as an unknown quoted name.
  if (name.empty()) return Fail("no encoder name specified");
  if (name == "console") return Encoding::kConsole;
  if (name == "json") return Encoding::kJson;
  return Fail("no encoder registered for name " + QuoteString(name));
}

void AppendTime(std::chrono::system_clock::time_point time, std::string& out) {
  using namespace std::chrono;
  auto since_epoch = time.time_since_epoch();
  // Flooring rather than truncating keeps the millisecond remainder non-negative for times before
  // the epoch: -0.25 s gives -1 s and 750 ms.
  auto secs = floor<seconds>(since_epoch);
  auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  // localtime_r also fills tm_gmtoff, the zone's offset east of UTC in seconds, which drives the
  // suffix below.
  localtime_r(&t, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  out.append(buf, static_cast<std::size_t>(n));
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out.push_back('Z');
    return;
  }
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // An offset of -25200 s writes -0700 (25200/3600 = 7 hours, 0 minutes); +19800 s gives +0530.
  n = std::snprintf(buf, sizeof buf, "%c%02ld%02ld", sign, offset / 3600, (offset % 3600) / 60);
  out.append(buf, static_cast<std::size_t>(n));
}

namespace {

void AppendDouble(double value, std::string& out) {
  // Non-finite values are no JSON numbers; write them as strings.
  if (std::isnan(value)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "\"+Inf\"" : "\"-Inf\"";
    return;
  }
  char buf[400];
  // Fixed notation avoids exponents, so 1e-3 prints as 0.001. If the buffer is too small, the
  // shortest round-trip form, which may use an exponent, is written instead.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) {
    auto [end2, ec2] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end2);
    return;
  }
  out.append(buf, end);
}

void AppendFieldValue(const Field& f, std::string& out) {
  switch (f.type) {
    case Field::Type::kString: AppendJsonString(f.text, out); return;
    case Field::Type::kInt: out += std::to_string(f.i); return;
    case Field::Type::kUint: out += std::to_string(f.u); return;
    case Field::Type::kDouble:
    // Durations share the double member and hold seconds, so they print like any float.
    case Field::Type::kDuration: AppendDouble(f.d, out); return;
    case Field::Type::kBool: out += f.b ? "true" : "false"; return;
  }
}

// Appends `"key":value` members; `spaced` puts a blank after ':' and ','.
void AppendMembers(std::span<const Field> fields, bool spaced, bool& first, std::string& out) {
  // `first` is shared across consecutive calls, so context and entry fields form one
  // comma-separated list. A caller that has already written members passes false to get a leading
  // comma.
  for (const Field& f : fields) {
    if (!first) out += spaced ? ", " : ",";
    first = false;
    AppendJsonString(f.key, out);
    out += spaced ? ": " : ":";
    AppendFieldValue(f, out);
  }
}

std::string_view LevelText(const EncoderOptions& options, Level level) {
  return options.color_levels ? ColoredLevelName(level) : LevelName(level);
}

}  // namespace

void AppendJsonString(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up are checked as a whole UTF-8 sequence. A valid sequence is copied as is.
    // A byte for which the length is 0 becomes one U+FFFD, and scanning resumes at the next byte.
    if (c >= 0x80) {
      std::size_t n = Utf8SequenceLength(text.substr(i));
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void EncodeEntry(const EncoderOptions& options, const Entry& entry, std::string& out) {
  if (options.encoding == Encoding::kJson) {
    out += "{\"level\":";
    AppendJsonString(LevelText(options, entry.level), out);
    out += ",\"ts\":\"";
    AppendTime(entry.time, out);
    out += "\",\"msg\":";
    AppendJsonString(entry.message, out);
    // This starts as false because level, ts and msg already precede the fields, so every field
    // gets a leading comma.
    bool first = false;
    AppendMembers(entry.context, false, first, out);
    AppendMembers(entry.fields, false, first, out);
    if (!entry.stacktrace.empty()) {
      out += ",\"stacktrace\":";
      AppendJsonString(entry.stacktrace, out);
    }
    out += "}\n";
    return;
  }
  AppendTime(entry.time, out);
  out.push_back('\t');
  out += LevelText(options, entry.level);
  out.push_back('\t');
  // The console layout writes the message unescaped; only field keys and string values are
  // JSON-quoted.
  out += entry.message;
  if (!entry.context.empty() || !entry.fields.empty()) {
    out += "\t{";
    bool first = true;
    AppendMembers(entry.context, true, first, out);
    AppendMembers(entry.fields, true, first, out);
    out.push_back('}');
  }
  if (!entry.stacktrace.empty()) {
    out.push_back('\n');
    out += entry.stacktrace;
  }
  out.push_back('\n');
}

}  // namespace quillon::log
