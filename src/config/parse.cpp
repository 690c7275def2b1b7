/*
 * Builds the final Config. Flags are bound, built-in defaults registered and the file read into
 * one Layers, which DecodeConfig turns into a record. Directory settings and each user's inherited
 * fields are then resolved against the layers, because whether a key was set explicitly, not just
 * its value, decides between a user's own value and the global one. Users inherit from the global
 * settings, so those are finished first, and validation runs last on the complete record.
 */
#include "config/parse.h"

#include "common/quote.h"
#include "config/config_file.h"
#include "config/convert.h"
#include "config/decode.h"
#include "config/directory_mounts.h"

namespace quillon::config {

namespace {

void SetDefaults(Layers& layers) {
  const auto list = [](const std::vector<std::string>& items) {
    Value v = Value::List();
    for (const auto& s : items) v.list.push_back(Value::String(s));
    return v;
  };
  // Defaults come from Config::Defaults and are stored as Values, so they pass through the same
  // converters as the other layers. SetDefault lower-cases each key.
  const Config c = Config::Defaults();
  layers.SetDefault("TLS", Value::Bool(c.TLS));
  layers.SetDefault("Cert", Value::String(c.Cert));
  layers.SetDefault("Key", Value::String(c.Key));
  layers.SetDefault("Address", Value::String(c.Address));
  layers.SetDefault("Port", Value::Int(c.Port));
  layers.SetDefault("Prefix", Value::String(c.Prefix));
  layers.SetDefault("RulesBehavior", Value::String(c.RulesBehavior));
  layers.SetDefault("Directory", Value::String(c.Directory));
  // Permissions default to text, which ToPermissions parses like any other text form.
  layers.SetDefault("Permissions", Value::String("R"));
  layers.SetDefault("Debug", Value::Bool(c.Debug));
  layers.SetDefault("NoSniff", Value::Bool(c.NoSniff));
  layers.SetDefault("NoPassword", Value::Bool(c.NoPassword));
  layers.SetDefault("HSTS", Value::String(c.HSTS));
  layers.SetDefault("Log.Format", Value::String(c.Log.Format));
  layers.SetDefault("Log.Outputs", list(c.Log.Outputs));
  layers.SetDefault("Log.Colors", Value::Bool(c.Log.Colors));
  layers.SetDefault("CORS.Allowed_Hosts", list(c.CORS.AllowedHosts));
  layers.SetDefault("CORS.Allowed_Headers", list(c.CORS.AllowedHeaders));
  layers.SetDefault("CORS.Allowed_Methods", list(c.CORS.AllowedMethods));
  layers.SetDefault("Listing.Enabled", Value::Bool(c.Listing.Enabled));
  layers.SetDefault("Listing.Hide_Parent_Dir", Value::Bool(c.Listing.HideParentDir));
  layers.SetDefault("Listing.Show_Path", Value::Bool(c.Listing.ShowPath));
  layers.SetDefault("Listing.Header", Value::String(c.Listing.Header));
  layers.SetDefault("Listing.Header_File", Value::String(c.Listing.HeaderFile));
  layers.SetDefault("Listing.Footer", Value::String(c.Listing.Footer));
  layers.SetDefault("Listing.Footer_File", Value::String(c.Listing.FooterFile));
}

// The file named by the flag, else the first one the search finds; finding
// none is not an error.
Status ReadFile(Layers& layers, const std::string& config_path) {
  std::string path = config_path;
  if (path.empty()) {
    auto found = FindConfigFile(SearchDirectories());
    // When no file is found, the file layer stays an empty mapping.
    if (!found) return {};
    path = std::move(*found);
  }
  // A file that cannot be read or parsed is an error, whether named by the flag or found by the
  // search.
  auto doc = ReadConfigFile(path);
  if (!doc) return Fail(doc.error());
  layers.SetFile(std::move(*doc));
  return {};
}

// Returns the text of the merged value, or empty text when no layer has one. Only a failed
// conversion touches `status`.
std::string MergedText(const Layers& layers, std::string_view key, Status& status) {
  auto v = layers.Get(key);
  if (!v) return {};
  auto text = ToText(*v);
  if (!text) {
    status = Fail(text.error());
    return {};
  }
  return *text;
}

// Step by step what a listed user inherits or overrides.
Status ApplyUser(const Layers& layers, const Config& global, std::size_t index, User& user) {
  const std::string base = "Users." + std::to_string(index) + ".";
  const std::string quoted = QuoteString(user.Username);
  const auto fail = [&](const Error& e) { return Fail(Error::Wrap("invalid config: user " + quoted, e)); };

  // No user-level directory: start from the global directory before the directory choice below.
  if (!layers.IsSet(base + "Directory")) user.Directory = global.Directory;

  if (auto ok = applyDirectoryConfig(layers, user, base + "Directory", base + "Directories", &global); !ok) {
    // The sentinel is matched by identity, so its generic message can be replaced with one naming
    // the user.
    if (ok.error().Is(ErrDirectoryAndDirectories()))
      return Fail(ErrorKind::kInvalidArgument, "invalid config: user " + quoted + " cannot define both directory and directories");
    return fail(ok.error());
  }

  if (layers.isExplicitlySet(base + "Permissions")) {
    auto v = layers.Get(base + "Permissions");
    if (v && v->IsMap()) {
      // The mapping form was decoded already; there is no text to parse.
    } else {
      // The text is re-read from the merged layers, so an environment variable such as
      // QL_USERS_0_PERMISSIONS overrides the file.
      Status status;
      const std::string text = MergedText(layers, base + "Permissions", status);
      if (!status) return fail(status.error());
      auth::Permissions p;
      if (auto ok = p.UnmarshalText(text); !ok) return fail(ok.error());
      user.Permissions = p;
    }
  } else {
    // When no user-level value is set, the user takes the global permissions.
    user.Permissions = global.Permissions;
  }

  if (layers.isExplicitlySet(base + "RulesBehavior")) {
    Status status;
    user.RulesBehavior = MergedText(layers, base + "RulesBehavior", status);
    if (!status) return fail(status.error());
  } else {
    user.RulesBehavior = global.RulesBehavior;
  }

  // Checked before the explicit test below, since an environment value would otherwise count as
  // explicitly set.
  if (layers.FromEnv(base + "Rules"))
    return Fail(ErrorKind::kInvalidArgument, "invalid config: user " + quoted + ": rules cannot be set via environment variables");

  if (layers.isExplicitlySet(base + "Rules")) {
    // Append puts the global rules first, then the user's. Any other behaviour keeps only the
    // user's decoded rules.
    if (user.RulesBehavior == kRulesAppend) {
      std::vector<auth::RulePtr> rules = global.Rules;
      rules.insert(rules.end(), user.Rules.begin(), user.Rules.end());
      user.Rules = std::move(rules);
    }
  } else {
    user.Rules = global.Rules;
  }
  return {};
}

}  // namespace

const Error& ErrDirectoryAndDirectories() {
  // A single function-local instance, so Error::Is can recognise it by identity.
  static const Error err =
      Error::Sentinel("directory and directories cannot both be defined", ErrorKind::kInvalidArgument);
  return err;
}

Result<DirectoryMounts> getDirectoryMounts(const Layers& layers, std::string_view key, const DirectoryMounts& current) {
  auto v = layers.Get(key);
  if (!v) return current;
  return decodeDirectoryMounts(*v);
}

Status applyDirectoryConfig(const Layers& layers, UserPermissions& target, std::string_view directoryKey,
                            std::string_view directoriesKey, const Config* global) {
  // Both results are stored on the target. Both explicit at once is refused.
  target.directoryExplicit = layers.isExplicitlySet(directoryKey);
  target.directoriesExplicit = layers.isExplicitlySet(directoriesKey);
  if (target.directoryExplicit && target.directoriesExplicit) return Fail(ErrDirectoryAndDirectories());
  if (target.directoryExplicit) {
    Status status;
    target.Directory = MergedText(layers, directoryKey, status);
    if (!status) return status;
    // A chosen directory turns mounts off.
    target.useDirectories = false;
    return {};
  }
  if (target.directoriesExplicit) {
    auto mounts = getDirectoryMounts(layers, directoriesKey, target.Directories);
    if (!mounts) return Fail(mounts.error());
    target.Directories = std::move(*mounts);
    target.useDirectories = true;
    return {};
  }
  // Neither explicit: a user copies the global mounts and mode while keeping the Directory
  // ApplyUser gave it. The global settings keep what decoding produced.
  if (global != nullptr) {
    target.Directories = global->Directories;
    target.useDirectories = global->useDirectories;
  }
  return {};
}

Result<Config> ParseConfig(const std::string& config_path, const FlagSet& flags) {
  Layers layers;
  layers.BindFlags(flags);
  SetDefaults(layers);
  if (auto ok = ReadFile(layers, config_path); !ok) return Fail(ok.error());

  auto decoded = DecodeConfig(layers);
  if (!decoded) return decoded;
  Config c = std::move(*decoded);

  // The global directory choice comes before the users, since ApplyUser copies from `c`.
  if (auto ok = applyDirectoryConfig(layers, c, "Directory", "Directories", nullptr); !ok)
    return Fail(Error::Wrap("invalid config", ok.error()));

  for (std::size_t i = 0; i < c.Users.size(); ++i) {
    // Each user is resolved against `c`, whose global fields are complete by now; the first
    // failing user stops the load.
    if (auto ok = ApplyUser(layers, c, i, c.Users[i]); !ok) return Fail(ok.error());
  }

  if (auto ok = c.Validate(); !ok) return Fail(ok.error());
  return c;
}

}  // namespace quillon::config
