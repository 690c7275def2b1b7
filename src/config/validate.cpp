/*
 * Checks and normalises the loaded configuration in place. Paths become absolute, {env} markers
 * are replaced by environment values, and default mount names are derived. Listing files are read,
 * and shared rules are copied before being normalised. Config::Validate drives the work: TLS and
 * HSTS first, then its own permissions, the listing, and each user with the same permission
 * checks, stopping at the first failure with a prefixed message. The permission queries at the end
 * rely on caseInsensitive, which Validate sets.
 */
#include <cstdlib>
#include <set>

#include "auth/bcrypt_hash.h"
#include "common/casefold.h"
#include "common/quote.h"
#include "config/config.h"
#include "config/paths.h"
#include "config/value.h"

namespace quillon::config {

namespace {

constexpr std::string_view kEnvMarker = "{env}";
constexpr std::string_view kBcryptMarker = "{bcrypt}";

std::unexpected<Error> Invalid(std::string message) {
  // Every check failure carries the invalid-argument kind.
  return Fail(ErrorKind::kInvalidArgument, std::move(message));
}

std::unexpected<Error> Wrapped(std::string_view prefix, Error inner) { return Fail(Error::Wrap(prefix, std::move(inner))); }

}  // namespace

bool validDirectoryMountName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

// Rewrites each mount in place, so on a failure the earlier mounts are already normalised.
Status ValidateDirectoryMounts(DirectoryMounts& mounts) {
  std::set<std::string, std::less<>> seen;
  for (auto& mount : mounts) {
    if (mount.Path.empty()) return Invalid("invalid directories: path must be defined");
    auto abs = MakeAbsolute(mount.Path);
    if (!abs) return Wrapped("invalid directories", abs.error());
    mount.Path = std::move(*abs);
    if (mount.Name.empty()) {
      // The root has no last element; it names itself, which is refused below.
      const auto slash = mount.Path.rfind('/');
      // For "/srv/data" the name becomes "data".
      mount.Name = mount.Path == "/" ? "/" : mount.Path.substr(slash + 1);
    }
    if (!validDirectoryMountName(mount.Name))
      return Invalid("invalid directories: invalid mount name " + QuoteString(mount.Name));
    // Names are compared exactly, so "Data" and "data" may both exist.
    if (!seen.insert(mount.Name).second)
      return Invalid("invalid directories: duplicate mount name " + QuoteString(mount.Name));
  }
  return {};
}

bool UserPermissions::hasCaseInsensitiveBacking() const {
  // When the probe cannot tell, folding is the safe side: a rule then covers
  // every spelling of its path.
  const auto probe = [](const std::string& dir) {
    auto r = caseInsensitiveFS(dir);
    // An error from the probe counts as case-insensitive.
    return !r || *r;
  };
  // Without mounts, the single Directory decides. With mounts, any one case-insensitive mount
  // makes the whole user fold case, while an empty mount list yields false.
  if (!useDirectories && Directories.empty()) return probe(Directory);
  for (const auto& mount : Directories) {
    if (probe(mount.Path)) return true;
  }
  return false;
}

Status UserPermissions::Validate() {
  // Directory is made absolute even when mounts are in use.
  auto abs = MakeAbsolute(Directory);
  if (!abs) return Wrapped("invalid permissions", abs.error());
  Directory = std::move(*abs);

  if (useDirectories || !Directories.empty()) {
    if (auto ok = ValidateDirectoryMounts(Directories); !ok) return Wrapped("invalid permissions", ok.error());
  }
  // Computed after the paths are absolute, so the probe sees the final directories.
  caseInsensitive = hasCaseInsensitiveBacking();

  for (auto& rule : Rules) {
    // Rules may be shared with other users; a normalised copy replaces the
    // shared one only for this user.
    auth::Rule copy = *rule;
    if (auto ok = copy.Validate(); !ok) return Wrapped("invalid permissions", ok.error());
    rule = std::make_shared<const auth::Rule>(std::move(copy));
  }

  // Checked last, so an invalid behavior is reported only once every path and rule has passed.
  if (RulesBehavior != kRulesOverwrite && RulesBehavior != kRulesAppend)
    return Invalid("invalid rule behavior: " + RulesBehavior);
  return {};
}

Status User::Validate(bool noPassword) {
  if (Username.empty()) return Invalid("invalid user: username must be set");
  // For "{env}NAME" the username becomes the value of NAME; an unset or empty variable is refused.
  if (Username.starts_with(kEnvMarker)) {
    const std::string name = Username.substr(kEnvMarker.size());
    if (name.empty())
      return Invalid("invalid user " + QuoteString(Username) + ": username environment variable not set");
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0')
      return Invalid("invalid user " + QuoteString(Username) + ": username environment variable is empty");
    Username = value;
  }
  const std::string quoted = QuoteString(Username);

  // The emptiness check comes before expansion, so "{env}NAME" counts as set even when noPassword
  // is false.
  if (Password.empty() && !noPassword) return Invalid("invalid user " + quoted + ": password must be set");
  if (Password.starts_with(kEnvMarker)) {
    const std::string name = Password.substr(kEnvMarker.size());
    if (name.empty()) return Invalid("invalid user " + quoted + ": password environment variable not set");
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0')
      return Invalid("invalid user " + quoted + ": password environment variable is empty");
    Password = value;
  }
  // A password taken from the environment may itself carry {bcrypt}. Only the hash's format is
  // checked, and the parsed cost is discarded.
  if (Password.starts_with(kBcryptMarker)) {
    auto cost = auth::ParseBcryptHash(std::string_view(Password).substr(kBcryptMarker.size()));
    if (!cost) return Wrapped("invalid user " + quoted, cost.error());
  }
  // Runs the same permission checks as the base configuration, on this user's own fields.
  if (auto ok = UserPermissions::Validate(); !ok) return Wrapped("invalid user " + quoted, ok.error());
  return {};
}

Status Listing::Load() {
  // A file's contents replace any inline Header or Footer, and the read is limited to
  // kMaxConfigFileSize.
  if (!HeaderFile.empty()) {
    auto text = ReadWholeFile(HeaderFile);
    if (!text) return Wrapped("failed to read header file", text.error());
    Header = std::move(*text);
  }
  if (!FooterFile.empty()) {
    auto text = ReadWholeFile(FooterFile);
    if (!text) return Wrapped("failed to read footer file", text.error());
    Footer = std::move(*text);
  }
  // Checked after loading, so a header file together with an inline footer counts as both set.
  if (Header.empty() != Footer.empty()) return Invalid("listing: header and footer must both be set, or both left empty");
  return {};
}

Status Config::Validate() {
  if (TLS) {
    if (Cert.empty()) return Invalid("invalid config: Cert must be defined if TLS is activated");
    if (Key.empty()) return Invalid("invalid config: Key must be defined if TLS is activated");
    auto cert = MakeAbsolute(Cert);
    if (!cert) return Wrapped("invalid config", cert.error());
    Cert = std::move(*cert);
    auto key = MakeAbsolute(Key);
    if (!key) return Wrapped("invalid config", key.error());
    Key = std::move(*key);
  }

  const std::string hsts = LowerText(HSTS);
  // "1" or "true" enable HSTS with a max-age of one year (31536000 seconds). Other text is kept as
  // given and must contain max-age, case-insensitively, as in "max-age=600; includeSubDomains".
  if (hsts == "0" || hsts == "false") HSTS.clear();
  else if (hsts == "1" || hsts == "true") HSTS = "max-age=31536000";
  if (!HSTS.empty() && LowerText(HSTS).find("max-age=") == std::string::npos)
    return Invalid("invalid config: hsts must be true, false or a header value with max-age");

  if (auto ok = UserPermissions::Validate(); !ok) return Wrapped("invalid config", ok.error());
  if (auto ok = Listing.Load(); !ok) return Wrapped("invalid config", ok.error());

  // Checked after each user's Validate, so duplicates are found among the expanded names; the
  // comparison is exact.
  std::set<std::string, std::less<>> names;
  for (auto& user : Users) {
    if (auto ok = user.Validate(NoPassword); !ok) return Wrapped("invalid config", ok.error());
    if (!names.insert(user.Username).second)
      return Invalid("invalid config: duplicate username " + QuoteString(user.Username));
  }
  return {};
}

bool UserPermissions::Allowed(const auth::RequestTarget& req, const auth::ExistsFn& exists) const {
  // Depends on caseInsensitive as computed by Validate.
  return auth::Allowed(Rules, Permissions, caseInsensitive, req, exists);
}

bool UserPermissions::allowedAt(std::string_view path, const auth::PermissionTest& test) const {
  return auth::allowedAt(Rules, Permissions, caseInsensitive, path, test);
}

}  // namespace quillon::config
