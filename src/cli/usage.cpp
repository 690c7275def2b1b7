/*
 * Builds usage and help text from a CommandDef: the usage line, an aligned subcommand list, and a
 * flag table sorted by name with a help flag added.
 */
#include "cli/usage.h"

#include <algorithm>

#include "common/quote.h"

namespace quillon::cli {

namespace {

// A default is shown unless it is the zero text of its kind, so "cert.pem" and "6065" appear but
// "" and "false" do not.
bool ShowsDefault(const FlagDef& f) {
  switch (f.kind) {
    case FlagDef::Kind::kString: return !f.default_value.empty();
    case FlagDef::Kind::kInt: return f.default_value != "0";
    case FlagDef::Kind::kBool: return f.default_value != "false";
  }
  return false;
}

std::string FlagUsages(std::vector<FlagDef> flags) {
  std::sort(flags.begin(), flags.end(), [](const FlagDef& a, const FlagDef& b) { return a.name < b.name; });
  std::vector<std::string> names;
  std::size_t width = 0;
  for (const FlagDef& f : flags) {
    // Long-only flags are indented to line up with the shorthand column.
    std::string line = f.shorthand != 0 ? std::string("  -") + f.shorthand + ", --" : "      --";
    line += f.name;
    if (f.kind == FlagDef::Kind::kString) line += " string";
    if (f.kind == FlagDef::Kind::kInt) line += " int";
    width = std::max(width, line.size());
    names.push_back(std::move(line));
  }
  std::string out;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const FlagDef& f = flags[i];
    // Help starts three spaces after the widest flag column. In bcrypt's table, "  -c, --cost int"
    // is 16 characters, so "  -h, --help" (12) gets 7 spaces.
    out += names[i] + std::string(width - names[i].size() + 3, ' ') + f.help;
    if (ShowsDefault(f)) {
      out += " (default ";
      out += f.kind == FlagDef::Kind::kString ? QuoteString(f.default_value) : f.default_value;
      out += ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace

std::string CommandDef::Name() const {
  // The last word of the path: "bcrypt" for "quillon bcrypt".
  auto space = path.rfind(' ');
  return space == std::string::npos ? path : path.substr(space + 1);
}

std::string UsageText(const CommandDef& command) {
  std::string out = "Usage:\n  " + command.path;
  if (!command.use_args.empty()) out += " " + command.use_args;
  out += " [flags]\n";
  if (!command.subcommands.empty()) {
    out += "  " + command.path + " [command]\n\nAvailable Commands:\n";
    // Names are padded to at least 11 columns plus one space, so "help" gets eight spaces.
    std::size_t pad = 11;
    for (const CommandDef* sub : command.subcommands) pad = std::max(pad, sub->Name().size());
    for (const CommandDef* sub : command.subcommands) {
      std::string name = sub->Name();
      out += "  " + name + std::string(pad - name.size() + 1, ' ') + sub->short_help + "\n";
    }
  }
  std::vector<FlagDef> flags = command.flags;
  flags.push_back({"help", 'h', FlagDef::Kind::kBool, "false", "help for " + command.Name()});
  out += "\nFlags:\n" + FlagUsages(std::move(flags));
  if (!command.subcommands.empty()) {
    out += "\nUse \"" + command.path + " [command] --help\" for more information about a command.\n";
  }
  return out;
}

std::string HelpText(const CommandDef& command) {
  const std::string& text = command.long_help.empty() ? command.short_help : command.long_help;
  return text + "\n\n" + UsageText(command);
}

}  // namespace quillon::cli
