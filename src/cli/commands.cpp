/*
 * Defines the command tree as function-local statics. Each is built once on its first call and
 * returned by reference, so the root's subcommand pointers stay valid for the whole run. The
 * definitions feed both the parser setup and the usage and help texts.
 */
#include "cli/commands.h"

#include "cli/bcrypt.h"

namespace quillon::cli {

namespace {

// Long help of the root command, which HelpText shows in place of the one-line help.
constexpr const char* kRootLong =
    "If you don't set \"config\", it will look for a configuration file called\n"
    "config.{json, toml, yaml, yml} in the following directories:\n"
    "\n"
    "- ./\n"
    "- /etc/quillon/\n"
    "\n"
    "The precedence of the configuration values are as follows:\n"
    "\n"
    "- flags\n"
    "- environment variables\n"
    "- configuration file\n"
    "- defaults\n"
    "\n"
    "The environment variables are prefixed by \"QL_\" followed by the option\n"
    "name in caps. So to set \"cert\" via an env variable, you should\n"
    "set QL_CERT.";

using Kind = FlagDef::Kind;

}  // namespace

const CommandDef& BcryptCommand() {
  // The default cost is kBcryptDefaultCost as decimal text, parsed back later by the int flag
  // check. HashPassword enforces the 4 to 31 range.
  static const CommandDef command{
      "quillon bcrypt",
      "<password>",
      "Generate a bcrypt encrypted password",
      "",
      {{"cost", 'c', Kind::kInt, std::to_string(kBcryptDefaultCost),
        "cost used to generate password, higher cost leads to slower verification times"}},
      {}};
  return command;
}

const CommandDef& VersionCommand() {
  static const CommandDef command{"quillon version", "", "Print the version number", "", {}, {}};
  return command;
}

const CommandDef& HelpCommand() {
  static const CommandDef command{
      "quillon help", "[command]", "Help about any command",
      "Help provides help for any command in the application.\n"
      "Simply type quillon help [path to command] for full details.",
      {}, {}};
  return command;
}

const CommandDef& RootCommand() {
  // A shorthand of 0 gives a long-only flag, as with cert and key. Defaults are text, so "6065"
  // and "false" pass the int and bool checks before use. The order of the subcommand list is the
  // order of Available Commands and of suggestions.
  static const CommandDef command{"quillon",
                                  "",
                                  "A simple to use WebDAV server",
                                  kRootLong,
                                  {
                                      {"config", 'c', Kind::kString, "", "config file path"},
                                      {"address", 'a', Kind::kString, "0.0.0.0", "address to listen on"},
                                      {"port", 'p', Kind::kInt, "6065", "port to listen on"},
                                      {"tls", 't', Kind::kBool, "false", "enable TLS"},
                                      {"cert", 0, Kind::kString, "cert.pem", "path to TLS certificate"},
                                      {"key", 0, Kind::kString, "key.pem", "path to TLS key"},
                                      {"prefix", 'P', Kind::kString, "/", "URL path prefix"},
                                  },
                                  {&BcryptCommand(), &HelpCommand(), &VersionCommand()}};
  return command;
}

}  // namespace quillon::cli
