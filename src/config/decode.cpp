/*
 * Turns the merged settings into a Config record, converting each field with the lenient
 * converters and collecting every failure instead of stopping at the first. Top-level fields are
 * read through Layers::Get, so flags, environment, file and defaults all apply. List elements such
 * as users and rules are mappings read through a Lookup over that mapping. A Decoder carries the
 * error list through the whole pass, and DecodeConfig turns a non-empty list into one failure.
 */
#include "config/decode.h"

#include <functional>

#include "config/convert.h"
#include "config/directory_mounts.h"

namespace quillon::config {

namespace {

// Where a record's fields come from: the layers (top level) or a mapping
// taken from the file (list elements).
using Lookup = std::function<std::optional<Value>(std::string_view key)>;

// The returned lookup keeps a reference to `map`, so it is usable only while that value lives.
// Null entries count as absent, matching Layers::FromFile.
Lookup FromMap(const Value& map) {
  return [&map](std::string_view key) -> std::optional<Value> {
    const Value* v = map.Find(key);
    if (v == nullptr || v->IsNull()) return std::nullopt;
    return *v;
  };
}

// A single value where a list is expected is a list of that one value; an
// empty mapping is an empty list.
std::vector<Value> AsList(Value v) {
  if (v.IsList()) return std::move(v.list);
  // Null also gives an empty list.
  if (v.IsNull() || (v.IsMap() && v.map.empty())) return {};
  std::vector<Value> one;
  one.push_back(std::move(v));
  return one;
}

// Holds the field failures. Each method records its problems and carries on, so one pass reports
// every bad field.
class Decoder {
 public:
  std::vector<std::string> errors;

  template <typename T, typename Convert>
  void Field(const Lookup& lookup, std::string_view key, const std::string& name, T& out, Convert convert) {
    // An absent key leaves `out` unchanged. A failed conversion also leaves it unchanged and is
    // only recorded.
    auto v = lookup(key);
    if (!v) return;
    auto converted = convert(*v);
    if (!converted) {
      Note(name, converted.error());
      return;
    }
    out = std::move(*converted);
  }

  void Note(const std::string& name, const Error& e) { errors.push_back("'" + name + "' " + e.message()); }

  void UserPermissionsFields(const Lookup& lookup, const std::string& prefix, UserPermissions& out) {
    Field(lookup, "directory", prefix + "Directory", out.Directory, ToText);
    Field(lookup, "directories", prefix + "Directories", out.Directories, decodeDirectoryMounts);
    Field(lookup, "permissions", prefix + "Permissions", out.Permissions, ToPermissions);
    // Rules are not read through Field: Rules reports its own per-element errors and always yields
    // a list.
    if (auto rules = lookup("rules")) out.Rules = Rules(std::move(*rules), prefix + "Rules");
    Field(lookup, "rulesbehavior", prefix + "RulesBehavior", out.RulesBehavior, ToText);
  }

  std::vector<auth::RulePtr> Rules(Value v, const std::string& name) {
    std::vector<auth::RulePtr> out;
    auto elements = AsList(std::move(v));
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const std::string elem = name + "[" + std::to_string(i) + "]";
      const Value& e = elements[i];
      // A non-map element is reported and dropped. Later rules shift down one place in the result,
      // while their error names keep the original index, e.g. "Users[0].Rules[2].Path".
      if (!e.IsMap()) {
        NotMap(elem, e);
        continue;
      }
      auth::Rule rule;
      const Lookup lookup = FromMap(e);
      Field(lookup, "permissions", elem + ".Permissions", rule.Permissions, ToPermissions);
      Field(lookup, "path", elem + ".Path", rule.Path, ToText);
      // The regex value is converted to text first and then compiled, so a non-text value and a
      // bad pattern both become field errors.
      Field(lookup, "regex", elem + ".Regex", rule.Regex, [](const Value& r) -> Result<std::shared_ptr<const RE2>> {
        auto text = ToText(r);
        if (!text) return Fail(text.error());
        return auth::CompileRegex(*text);
      });
      // A rule whose fields failed is still added; the recorded errors make the whole decode fail
      // anyway.
      out.push_back(std::make_shared<const auth::Rule>(std::move(rule)));
    }
    return out;
  }

  std::vector<User> Users(Value v) {
    std::vector<User> out;
    auto elements = AsList(std::move(v));
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const std::string elem = "Users[" + std::to_string(i) + "]";
      const Value& e = elements[i];
      User user;
      // Unlike Rules, a non-map user still gets a default User, so each element keeps its index.
      // ApplyUser later uses that index to build keys such as "Users.1.Directory".
      if (!e.IsMap()) {
        NotMap(elem, e);
      } else {
        const Lookup lookup = FromMap(e);
        UserPermissionsFields(lookup, elem + ".", user);
        Field(lookup, "username", elem + ".Username", user.Username, ToText);
        Field(lookup, "password", elem + ".Password", user.Password, ToText);
      }
      out.push_back(std::move(user));
    }
    return out;
  }

  void NotMap(const std::string& name, const Value& v) {
    errors.push_back("'" + name + "' expected a map, got '" + KindName(v) + "'");
  }
};

}  // namespace

Result<Config> DecodeConfig(const Layers& layers) {
  Decoder d;
  Config c;
  // Top-level keys resolve through every layer by precedence. They are written in lower case, the
  // form in which Layers compares keys.
  const Lookup top = [&layers](std::string_view key) { return layers.Get(key); };

  // The empty prefix gives field names such as "Directory" for the global settings.
  d.UserPermissionsFields(top, "", c);
  d.Field(top, "debug", "Debug", c.Debug, ToBool);
  d.Field(top, "address", "Address", c.Address, ToText);
  d.Field(top, "port", "Port", c.Port, ToInt);
  d.Field(top, "tls", "TLS", c.TLS, ToBool);
  d.Field(top, "cert", "Cert", c.Cert, ToText);
  d.Field(top, "key", "Key", c.Key, ToText);
  d.Field(top, "prefix", "Prefix", c.Prefix, ToText);
  d.Field(top, "nosniff", "NoSniff", c.NoSniff, ToBool);
  d.Field(top, "nopassword", "NoPassword", c.NoPassword, ToBool);
  d.Field(top, "behindproxy", "BehindProxy", c.BehindProxy, ToBool);
  d.Field(top, "hsts", "HSTS", c.HSTS, ToText);

  // A nested record given as anything but a mapping is refused rather than
  // silently ignored.
  for (const auto& [key, name] : {std::pair{"log", "Log"}, {"cors", "CORS"}, {"listing", "Listing"}}) {
    // Only the file layer is checked here. A null entry counts as absent and passes.
    if (const Value* v = layers.FromFile(key); v != nullptr && !v->IsMap()) d.NotMap(name, *v);
  }
  d.Field(top, "log.format", "Log.Format", c.Log.Format, ToText);
  d.Field(top, "log.colors", "Log.Colors", c.Log.Colors, ToBool);
  d.Field(top, "log.outputs", "Log.Outputs", c.Log.Outputs, ToTextList);

  d.Field(top, "cors.enabled", "CORS.Enabled", c.CORS.Enabled, ToBool);
  d.Field(top, "cors.credentials", "CORS.Credentials", c.CORS.Credentials, ToBool);
  d.Field(top, "cors.allow_private_network", "CORS.allow_private_network", c.CORS.AllowPrivateNetwork, ToBool);
  d.Field(top, "cors.allowed_headers", "CORS.allowed_headers", c.CORS.AllowedHeaders, ToTextList);
  d.Field(top, "cors.allowed_hosts", "CORS.allowed_hosts", c.CORS.AllowedHosts, ToTextList);
  d.Field(top, "cors.allowed_methods", "CORS.allowed_methods", c.CORS.AllowedMethods, ToTextList);
  d.Field(top, "cors.exposed_headers", "CORS.exposed_headers", c.CORS.ExposedHeaders, ToTextList);

  d.Field(top, "listing.enabled", "Listing.Enabled", c.Listing.Enabled, ToBool);
  d.Field(top, "listing.hide_parent_dir", "Listing.hide_parent_dir", c.Listing.HideParentDir, ToBool);
  d.Field(top, "listing.show_path", "Listing.show_path", c.Listing.ShowPath, ToBool);
  d.Field(top, "listing.header", "Listing.Header", c.Listing.Header, ToText);
  d.Field(top, "listing.header_file", "Listing.header_file", c.Listing.HeaderFile, ToText);
  d.Field(top, "listing.footer", "Listing.Footer", c.Listing.Footer, ToText);
  d.Field(top, "listing.footer_file", "Listing.footer_file", c.Listing.FooterFile, ToText);

  // Users are not read through Field because Users reports per-element errors itself. A single
  // mapping becomes a one-user list through AsList.
  if (auto users = layers.Get("users")) c.Users = d.Users(std::move(*users));

  if (!d.errors.empty()) {
    std::string msg = "decoding failed due to the following error(s):\n";
    for (const auto& line : d.errors) msg += "\n" + line;
    return Fail(ErrorKind::kInvalidArgument, std::move(msg));
  }
  return c;
}

}  // namespace quillon::config
