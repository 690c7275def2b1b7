/*
 * Maps the arguments onto a CLI11 parser and dispatches to the help, version, bcrypt or root
 * command. After parsing, the active command is found and its flag text is checked and
 * canonicalised before it runs. Parse and flag errors print "Error: " with that command's usage,
 * while failures while serving print only the message.
 */
#include "cli/execute.h"

#include <CLI/CLI.hpp>

#include <ctime>
#include <iostream>
#include <map>

#include "cli/bcrypt.h"
#include "cli/commands.h"
#include "cli/flag_values.h"
#include "cli/serve.h"
#include "cli/suggest.h"
#include "config/flags.h"
#include "common/quote.h"
#include "quillon/version.h"

namespace quillon::cli {

namespace {

// A command's flag values as text, bound to the parser, and its positionals.
struct ParsedCommand {
  const CommandDef* def = nullptr;
  CLI::App* app = nullptr;
  // Maps each flag name to its text, preset to the default by Bind. The parser writes into these
  // entries, which stay at fixed addresses because std::map never moves its elements.
  std::map<std::string, std::string> values;
  std::map<std::string, CLI::Option*> options;
  bool help = false;
  std::vector<std::string> args;

  bool Given(const std::string& name) const { return options.at(name)->count() > 0; }
};

// Removes CLI11's own help flag and adds one that only sets `help`, so help is dealt with after
// parsing.
void Bind(CLI::App& app, const CommandDef& def, ParsedCommand& parsed) {
  parsed.def = &def;
  parsed.app = &app;
  app.set_help_flag();
  app.add_flag("-h,--help", parsed.help);
  for (const FlagDef& f : def.flags) {
    parsed.values[f.name] = f.default_value;
    std::string names = (f.shorthand != 0 ? std::string("-") + f.shorthand + "," : std::string()) + "--" + f.name;
    // Bool flags are bound with add_flag, so they take no separate argument. Their text is checked
    // later by ParseBoolFlag.
    CLI::Option* opt = f.kind == FlagDef::Kind::kBool ? app.add_flag(names, parsed.values[f.name])
                                                      : app.add_option(names, parsed.values[f.name]);
    // A repeated flag keeps its last value: "-p 1 -p 2" gives "2".
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    parsed.options[f.name] = opt;
  }
  app.add_option("args", parsed.args);
}

std::string FlagTitle(const FlagDef& f) {
  return (f.shorthand != 0 ? std::string("-") + f.shorthand + ", " : std::string()) + "--" + f.name;
}

Error BadFlagValue(const FlagDef& f, const std::string& value, const Error& reason) {
  return Error("invalid argument " + QuoteString(value) + " for " + QuoteString(FlagTitle(f)) +
               " flag: " + reason.message());
}

// Checks the typed flags of `cmd` and writes them back in canonical text form.
Status ConvertFlags(ParsedCommand& cmd) {
  // Strings stay as given. An int such as "0x10" becomes "16" and a bool such as "T" becomes
  // "true", so later readers see only decimal text or true/false.
  for (const FlagDef& f : cmd.def->flags) {
    std::string& text = cmd.values[f.name];
    if (f.kind == FlagDef::Kind::kInt) {
      auto v = ParseIntFlag(text);
      if (!v) return Fail(BadFlagValue(f, text, v.error()));
      text = std::to_string(*v);
    } else if (f.kind == FlagDef::Kind::kBool) {
      auto v = ParseBoolFlag(text);
      if (!v) return Fail(BadFlagValue(f, text, v.error()));
      text = *v ? "true" : "false";
    }
  }
  return {};
}

// The parser's own complaints in the words operators know.
std::string ParseErrorMessage(const CLI::ParseError& e) {
  // An ExtrasError is reworded from its first unexpected argument, taken after the first ": ". For
  // example, "--foo=bar" gives "unknown flag: --foo" and "-x" gives "unknown shorthand flag: 'x'
  // in -x".
  std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    auto colon = what.find(": ");
    std::string rest = colon == std::string::npos ? what : what.substr(colon + 2);
    std::string arg = rest.substr(0, rest.find(' '));
    if (arg.starts_with("--")) return "unknown flag: " + arg.substr(0, arg.find('='));
    if (arg.starts_with("-") && arg.size() > 1) return "unknown shorthand flag: '" + arg.substr(1, 1) + "' in " + arg;
    return what;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    auto colon = what.find(':');
    if (colon != std::string::npos) return "flag needs an argument: " + what.substr(0, colon);
  }
  return what;
}

Error FailWithUsage(const CommandDef& def, Error err, std::ostream& errout) {
  errout << "Error: " << err.message() << "\n" << UsageText(def) << "\n";
  return err;
}

Error FailWithoutUsage(Error err, std::ostream& errout) {
  errout << "Error: " << err.message() << "\n";
  return err;
}

Status RunHelp(const std::vector<std::string>& topic, std::ostream& out) {
  const CommandDef& root = RootCommand();
  if (topic.empty()) {
    out << HelpText(root);
    return {};
  }
  for (const CommandDef* sub : root.subcommands) {
    if (sub->Name() == topic.front()) {
      out << HelpText(*sub);
      return {};
    }
  }
  // An unknown topic still succeeds. Only the first topic word is ever looked up.
  out << "Unknown help topic [`" << topic.front() << "`]\n" << UsageText(root);
  return {};
}

Status RunBcrypt(ParsedCommand& cmd, std::ostream& out, std::ostream& err) {
  if (auto st = ConvertFlags(cmd); !st) return Fail(FailWithUsage(*cmd.def, st.error(), err));
  if (cmd.args.size() != 1) {
    return Fail(FailWithUsage(
        *cmd.def, Error("accepts 1 arg(s), received " + std::to_string(cmd.args.size())), err));
  }
  // ConvertFlags has rewritten cost as decimal text, so stoll reads it back. HashPassword checks
  // the range.
  auto hash = HashPassword(cmd.args.front(), std::stoll(cmd.values["cost"]));
  if (!hash) return Fail(FailWithUsage(*cmd.def, hash.error(), err));
  out << *hash << "\n";
  return {};
}

Status RunRoot(ParsedCommand& cmd, std::ostream& err) {
  if (auto st = ConvertFlags(cmd); !st) return Fail(FailWithUsage(*cmd.def, st.error(), err));
  // From here on a failure is reported without the usage text.
  config::FlagSet flags;
  // Each flag goes to the configuration with its text and with whether it was given on the command
  // line.
  for (const FlagDef& f : cmd.def->flags) flags[f.name] = {cmd.values[f.name], cmd.Given(f.name)};
  // Blocked here, before RunServer starts its serving thread, so that thread inherits the mask.
  if (auto st = BlockStopSignals(); !st) return Fail(FailWithoutUsage(st.error(), err));
  if (auto st = RunServer(flags["config"].value, flags); !st) return Fail(FailWithoutUsage(st.error(), err));
  return {};
}

Error UnknownCommand(const std::string& name, std::ostream& err) {
  const CommandDef& root = RootCommand();
  // With "vesion", the message names the quoted word and root path, then suggests version.
  std::string message = "unknown command " + QuoteString(name) + " for " + QuoteString(root.path);
  std::vector<std::string> names;
  for (const CommandDef* sub : root.subcommands) names.push_back(sub->Name());
  if (auto suggestions = Suggestions(name, names); !suggestions.empty()) {
    message += "\n\nDid you mean this?\n";
    for (const auto& s : suggestions) message += "\t" + s + "\n";
  }
  err << "Error: " << message << "\nRun '" << root.path << " --help' for usage.\n";
  return Error(std::move(message));
}

}  // namespace

Status ExecuteArgs(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app("", "quillon");
  ParsedCommand root;
  Bind(app, RootCommand(), root);
  ParsedCommand bcrypt;
  Bind(*app.add_subcommand("bcrypt"), BcryptCommand(), bcrypt);
  ParsedCommand version;
  Bind(*app.add_subcommand("version"), VersionCommand(), version);
  ParsedCommand help;
  Bind(*app.add_subcommand("help"), HelpCommand(), help);
  // "help" first: in "help bcrypt" the parser marks both as seen.
  ParsedCommand* subcommands[] = {&help, &bcrypt, &version};

  auto active = [&]() -> ParsedCommand& {
    for (ParsedCommand* sub : subcommands) {
      if (sub->app->parsed()) return *sub;
    }
    return root;
  };

  try {
    // CLI11's vector overload of parse takes the arguments in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return Fail(FailWithUsage(*active().def, Error(ParseErrorMessage(e)), err));
  } catch (const std::exception& e) {
    return Fail(FailWithUsage(*active().def, Error(e.what()), err));
  }

  // The root takes no positionals, so any leftover word on it is reported as a mistyped command.
  if (!root.args.empty()) return Fail(UnknownCommand(root.args.front(), err));
  ParsedCommand& cmd = active();
  if (&cmd != &root) {
    // The root command's flags are its own; sub-commands refuse them.
    for (const FlagDef& f : root.def->flags) {
      if (root.Given(f.name)) return Fail(FailWithUsage(*cmd.def, Error("unknown flag: --" + f.name), err));
    }
  }
  // A help flag on the command itself prints its help. So does a help flag on the root before a
  // subcommand other than help: "--help bcrypt" shows bcrypt's help.
  if (cmd.help || (root.help && &cmd != &help)) {
    out << HelpText(*cmd.def);
    return {};
  }
  if (&cmd == &help) {
    std::vector<std::string> topic = help.args;
    for (ParsedCommand* sub : subcommands) {
      // Any other subcommand marked as parsed alongside help becomes the leading topic word, so
      // "help bcrypt" looks up bcrypt.
      if (sub != &help && sub->app->parsed()) topic.insert(topic.begin(), sub->def->Name());
    }
    return RunHelp(topic, out);
  }
  if (&cmd == &version) {
    out << "Quillon version: " << kVersion << "\n";
    return {};
  }
  if (&cmd == &bcrypt) return RunBcrypt(bcrypt, out, err);
  return RunRoot(root, err);
}

int Execute(int argc, char** argv) {
  // Drops argv[0] when it is present. With argc 0 the list is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Status st = ExecuteArgs(args, std::cout, std::cerr);
  std::cout.flush();
  if (st) return 0;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::cerr << stamp << " " << st.error().message() << std::endl;
  return 1;
}

}  // namespace quillon::cli
