#pragma once

// Usage and help texts of the commands, laid out the way operators know from
// other Go-era server tools: "Usage:", "Available Commands:", "Flags:".

#include <string>
#include <vector>

namespace quillon::cli {

struct FlagDef {
  enum class Kind { kString, kInt, kBool };

  std::string name;
  char shorthand = 0;  // 0: none
  Kind kind = Kind::kString;
  std::string default_value;  // as text; "" / "0" / "false" are not shown
  std::string help;
};

struct CommandDef {
  std::string path;        // "quillon", "quillon bcrypt"
  std::string use_args;    // what follows the path in the usage line ("<password>")
  std::string short_help;  // one line
  std::string long_help;   // may be empty
  std::vector<FlagDef> flags;  // without the help flag, which every command has
  std::vector<const CommandDef*> subcommands;

  std::string Name() const;
};

// The usage block, ending with a line feed.
std::string UsageText(const CommandDef& command);
// The long (or one-line) help, a blank line and the usage block.
std::string HelpText(const CommandDef& command);

}  // namespace quillon::cli
