#include "config/directory_mounts.h"

#include "common/trim.h"

namespace quillon::config {

namespace {

std::unexpected<Error> Invalid(const std::string& reason) {
  return Fail(ErrorKind::kInvalidArgument, "invalid directories: " + reason);
}


}  // namespace

Result<std::pair<std::string, std::string>> decodeDirectoryMountMap(const Value& v) {
  for (const auto& [k, _] : v.map) {
    if (!k.IsString()) return Invalid("mount keys must be strings");
  }
  const Value* name = v.Find("name");
  const Value* path = v.Find("path");
  if (name != nullptr || path != nullptr) {
    if (v.map.size() != 2 || name == nullptr || path == nullptr || !name->IsString() || !path->IsString())
      return Invalid("explicit mount objects must define name and path");
    return std::pair{name->s, path->s};
  }
  if (v.map.size() != 1) return Invalid("mapped mount entries must have exactly one key");
  const auto& [key, value] = v.map.front();
  if (!value.IsString()) return Invalid("mapped mount paths must be strings");
  return std::pair{key.s, value.s};
}

Result<std::pair<std::string, std::string>> decodeDirectoryMount(const Value& v) {
  if (v.IsString()) return std::pair{std::string(), v.s};
  if (v.IsMap()) return decodeDirectoryMountMap(v);
  return Invalid("unsupported mount entry " + KindName(v));
}

Result<DirectoryMounts> decodeDirectoryMounts(const Value& v) {
  DirectoryMounts out;
  switch (v.kind) {
    case Value::Kind::kNull: return out;
    case Value::Kind::kString: {
      std::string_view rest = v.s;
      for (;;) {
        const auto comma = rest.find(',');
        const auto part = TrimSpace(rest.substr(0, comma));
        if (!part.empty()) out.push_back({.Name = "", .Path = std::string(part)});
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      return out;
    }
    case Value::Kind::kList:
      for (const auto& e : v.list) {
        auto m = decodeDirectoryMount(e);
        if (!m) return Fail(m.error());
        out.push_back({.Name = std::move(m->first), .Path = std::move(m->second)});
      }
      return out;
    default: return Invalid("unsupported value " + KindName(v));
  }
}

}  // namespace quillon::config
