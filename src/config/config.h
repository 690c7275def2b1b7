#pragma once

// The configuration records. Filled by loading, completed by validation, then
// read-only and shared by every request thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/permissions.h"
#include "common/error.h"

namespace quillon::config {

struct DirectoryMount {
  std::string Name;  // may be empty until validation derives it from Path
  std::string Path;

  bool operator==(const DirectoryMount&) const = default;
};

using DirectoryMounts = std::vector<DirectoryMount>;

// Makes every mount path absolute and fills empty names from the path's last
// element; names must be valid and unique (byte-for-byte).
Status ValidateDirectoryMounts(DirectoryMounts& mounts);
// False for "", ".", ".." and names holding "/" or a backslash.
bool validDirectoryMountName(std::string_view name);

inline constexpr const char* kRulesOverwrite = "overwrite";
inline constexpr const char* kRulesAppend = "append";

struct UserPermissions {
  std::string Directory;
  DirectoryMounts Directories;
  auth::Permissions Permissions;
  std::vector<auth::RulePtr> Rules;
  std::string RulesBehavior;

  // Set while loading and validating; no configuration key.
  bool directoryExplicit = false;
  bool directoriesExplicit = false;
  bool useDirectories = false;
  bool caseInsensitive = false;

  // Makes Directory and mount paths absolute, validates mounts and rules,
  // probes the storage for case-insensitivity.
  Status Validate();
  // Whether the storage (the directory, or any mount) ignores letter case.
  bool hasCaseInsensitiveBacking() const;

  // The decision for a request; COPY and MOVE are judged at the destination
  // first. `exists` is asked only when a PUT, PATCH or LOCK needs to know.
  bool Allowed(const auth::RequestTarget& req, const auth::ExistsFn& exists) const;
  // The decision at one path: the last matching rule's flags, else the own.
  bool allowedAt(std::string_view path, const auth::PermissionTest& test) const;
};

struct User : UserPermissions {
  std::string Username;
  std::string Password;

  // Resolves "{env}" credentials, checks the "{bcrypt}" hash form and the
  // permissions; a password is required unless `noPassword`.
  Status Validate(bool noPassword);
};

struct Log {
  std::string Format = "console";
  bool Colors = true;
  std::vector<std::string> Outputs = {"stderr"};
};

struct CORS {
  bool Enabled = false;
  bool Credentials = false;
  bool AllowPrivateNetwork = false;
  std::vector<std::string> AllowedHeaders = {"Authorization", "Content-Type", "Content-Range", "Depth",
                                             "Destination",   "If",           "Lock-Token",    "Overwrite",
                                             "Timeout",       "Translate",    "X-Update-Range"};
  std::vector<std::string> AllowedHosts = {"*"};
  std::vector<std::string> AllowedMethods = {"COPY",  "DELETE", "GET",      "HEAD",      "LOCK",
                                             "MKCOL", "MOVE",   "OPTIONS",  "PATCH",     "POST",
                                             "PROPFIND", "PROPPATCH", "PUT", "UNLOCK"};
  std::vector<std::string> ExposedHeaders;
};

struct Listing {
  bool Enabled = false;
  bool HideParentDir = false;
  bool ShowPath = true;
  std::string Header;
  std::string HeaderFile;
  std::string Footer;
  std::string FooterFile;

  // Reads HeaderFile and FooterFile into Header and Footer; both texts must
  // be set or both empty.
  Status Load();
};

struct Config : UserPermissions {
  bool Debug = false;
  std::string Address = "0.0.0.0";
  std::int64_t Port = 6065;
  bool TLS = false;
  std::string Cert = "cert.pem";
  std::string Key = "key.pem";
  std::string Prefix = "/";
  bool NoSniff = false;
  bool NoPassword = false;
  bool BehindProxy = false;
  std::string HSTS;
  config::Log Log;
  config::CORS CORS;
  config::Listing Listing;
  std::vector<User> Users;

  // The built-in defaults: the working directory, read-only, overwrite rules.
  static Config Defaults();

  // Completes and checks the configuration: absolute paths, HSTS value, every
  // user, the listing header and footer. Messages begin "invalid config: ".
  Status Validate();
};

}  // namespace quillon::config
