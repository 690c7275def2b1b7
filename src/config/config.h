#pragma once

// The configuration records. Filled by loading, completed by validation, then
// read-only and shared by every request thread.

#include <cstdint>
#include <string>
#include <vector>

#include "auth/permissions.h"

namespace quillon::config {

struct DirectoryMount {
  std::string Name;  // may be empty until validation derives it from Path
  std::string Path;

  bool operator==(const DirectoryMount&) const = default;
};

using DirectoryMounts = std::vector<DirectoryMount>;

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
};

struct User : UserPermissions {
  std::string Username;
  std::string Password;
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
};

}  // namespace quillon::config
