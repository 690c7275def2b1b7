#include "partial/media_type.h"

#include "common/ascii.h"
#include "common/trim.h"

namespace quillon::partial {
namespace {

constexpr std::string_view kTSpecials = "()<>@,;:\\\"/[]?=";

bool IsTokenChar(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  return b > 0x20 && b < 0x7f && kTSpecials.find(ch) == std::string_view::npos;
}

// Splits the leading token off `v`; an empty token when `v` starts with
// anything else.
std::string_view ConsumeToken(std::string_view& v) {
  std::size_t n = 0;
  while (n < v.size() && IsTokenChar(v[n])) ++n;
  const std::string_view token = v.substr(0, n);
  v.remove_prefix(n);
  return token;
}

// A token or a quoted string. On failure `v` stays as it was and the answer
// is nullopt.
std::optional<std::string> ConsumeValue(std::string_view& v) {
  if (v.empty()) return std::nullopt;
  if (v.front() != '"') {
    const std::string_view token = ConsumeToken(v);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char ch = v[i];
    if (ch == '"') {
      v.remove_prefix(i + 1);
      return out;
    }
    // A backslash escapes only a special character; before anything else it
    // is taken literally (unescaped Windows paths in file names).
    if (ch == '\\' && i + 1 < v.size() && kTSpecials.find(v[i + 1]) != std::string_view::npos) {
      out.push_back(v[++i]);
      continue;
    }
    if (ch == '\r' || ch == '\n') return std::nullopt;
    out.push_back(ch);
  }
  return std::nullopt;  // no closing quote
}

Status CheckType(std::string_view type) {
  std::string_view rest = type;
  if (ConsumeToken(rest).empty()) return Fail("mime: no media type");
  if (rest.empty()) return {};
  if (rest.front() != '/') return Fail("mime: expected slash after first token");
  rest.remove_prefix(1);
  if (ConsumeToken(rest).empty()) return Fail("mime: expected token after slash");
  if (!rest.empty()) return Fail("mime: unexpected content after media subtype");
  return {};
}

struct Param {
  std::string name;
  std::string value;
};

// "; name=value" at the front of `v`; on failure `v` stays as it was.
std::optional<Param> ConsumeParam(std::string_view& v) {
  std::string_view rest = TrimLeftSpace(v);
  if (!rest.starts_with(';')) return std::nullopt;
  rest = TrimLeftSpace(rest.substr(1));
  const std::string_view name = ConsumeToken(rest);
  if (name.empty()) return std::nullopt;
  rest = TrimLeftSpace(rest);
  if (!rest.starts_with('=')) return std::nullopt;
  rest = TrimLeftSpace(rest.substr(1));
  auto value = ConsumeValue(rest);
  if (!value) return std::nullopt;
  v = rest;
  return Param{AsciiLowered(name), std::move(*value)};
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view value) {
  const auto semicolon = value.find(';');
  const std::string_view base = value.substr(0, semicolon);
  MediaType out;
  out.type = AsciiLowered(TrimSpace(base));
  if (auto ok = CheckType(out.type); !ok) return Fail(ok.error());

  std::string_view v = value.substr(base.size());
  while (!v.empty()) {
    v = TrimLeftSpace(v);
    if (v.empty()) break;
    auto param = ConsumeParam(v);
    if (!param) {
      if (TrimSpace(v) == ";") break;  // a trailing ";" is no parameter, and no error
      return Fail("mime: invalid media parameter");
    }
    auto [it, inserted] = out.params.try_emplace(param->name, param->value);
    if (!inserted && it->second != param->value) return Fail("mime: duplicate parameter name");
  }
  return out;
}

}  // namespace quillon::partial
