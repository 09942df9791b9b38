#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "case.h"
#include "command_table.h"
#include "gbk.h"
#include "printers.h"
#include "completion.h"
#include "io.h"
#include "module_file.h"
#include "options.h"
#include "standard_error.h"
#include "stored.h"
#include "did_you_mean.h"
#include "parser_words.h"
#include "pager.h"

namespace xnlhost {

namespace {

// What xnl-host is, in its help: the store's commands only where the build has the store.
std::string AboutXnlHost() {
  return std::string("The stand-in host server: loads the module as the host does and serves it requests, with "
                     "scripted upstream answers (trace)") +
         (kStoreBuilt ? " or against a store, an SQLite file or a PostgreSQL database (run, call; log and show "
                        "read the store)"
                      : "") +
         ". Every command prints JSON lines (--json) or text for a person (--human).";
}
constexpr const char* kOwnOptions = "--help, --version, --completion, --no-pager";

// --json and --human: the command's own form by default, either when a flag asks.
void AddForms(CLI::App* command, Options& o, const Command& row) {
  const bool human = row.output == Format::kHuman;
  command->add_flag_callback("--json", [&o] { o.format = Format::kJson; },
                             std::string(row.json) + (human ? " instead of text for a person" : " (the default)"));
  command->add_flag_callback(
      "--human", [&o] { o.format = Format::kHuman; },
      std::string("print for a person") + (human ? " (the default)" : " instead of JSON lines"));
  command->parse_complete_callback([command] {
    const bool other = command->count("--json") || command->count("--human");
    if (command->count("--json") && command->count("--human"))
      throw CLI::ValidationError("--json and --human", "give one of them");
    const CLI::Option* markdown = command->get_option_no_throw("--markdown");
    if (markdown && markdown->count() && other)
      throw CLI::ValidationError("--markdown with --json or --human", "give one of them");
  });
}

// A command of the table on the command line; `chosen` is its row once CLI11 meets it.
// Without its options it is a name and a help line only, as the list of commands shows it.
CLI::App* AddCommand(CLI::App& app, Options& o, const Command& row, const Command** chosen, bool options) {
  CLI::App* command = app.add_subcommand(row.name, row.help);
  if (!options) return command;
  command->preparse_callback([&o, &row, chosen](std::size_t) {
    o.format = row.output;
    *chosen = &row;
  });
  // A command that prints no results (upgrade says what it did on standard error) has no forms.
  if (row.json) AddForms(command, o, row);
  if (row.module)
    command->add_option("--module", o.module,
                        "the module to load (a bare name is a file in the current folder); "
                        "default: the module built beside xnl-host");
  if (row.store) {
    // The default the help shows is the one this command would use: XNL_STORE's, where set.
    const char* named = std::getenv(kStoreVariable);
    const bool from_environment = named && *named;
    command
        ->add_option("--store", o.store,
                     std::string("the store: a file (SQLite; ./NAME for a file named like a URI) or a postgresql:// "
                                 "URI; without --store, the environment's ") +
                         kStoreVariable + " names it, else " + kDefaultStore)
        ->type_name("FILE|URI")
        ->default_str(from_environment ? Shown(named) + " (from " + kStoreVariable + ")" : std::string(kDefaultStore));
  }
  if (row.options) row.options(command, o);
  return command;
}

// A build without the store has none of the commands that need it.
bool Available(const Command& command) { return kStoreBuilt || !(command.store || command.two_stores); }

// What CLI11 printed on standard output (help, the version) must have reached it.
int Printed(int status) {
  std::fflush(stdout);
  if (!std::ferror(stdout)) return status;
  if (ReaderWentAway(errno)) return kStatusClosedPipe;
  return Fail(std::string("cannot write the output: ") + std::strerror(errno));
}

// The commands this build has, and as messages list them.
std::vector<std::string> CommandNameList() {
  std::vector<std::string> names;
  for (const Command& command : Commands()) {
    if (Available(command)) names.emplace_back(command.name);
  }
  return names;
}
std::string CommandNames() {
  std::string names;
  for (const std::string& name : CommandNameList()) names += (names.empty() ? "" : ", ") + name;
  return names;
}
const Command* FindCommand(const std::string& word) {
  for (const Command& command : Commands()) {
    if (word == command.name) return &command;
  }
  return nullptr;
}

// A command's options by their long names (--store), help included.
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

// The words before the command are xnl-host's own options (--help, --version,
// --completion); CLI11 would call a command's option given there an argument it did not
// expect, or a misspelt command a missing one. Empty when the words are in order.
std::string OutOfOrder(const CLI::App& app, int argc, char** argv) {
  if (argc < 2) return "";
  const std::string first = argv[1];
  if (first.empty() || first[0] != '-') {
    if (const Command* command = FindCommand(first)) {
      if (Available(*command)) return "";
      return "this build has no store (it was built without SQLite), so it has no command " + first +
             " (the commands: " + CommandNames() + ")";
    }
    return "there is no command \"" + first + "\"" + DidYouMean(first, CommandNameList()) + " (the commands: " +
           CommandNames() + ")";
  }
  const std::string option = first.substr(0, first.find('='));
  const std::vector<std::string> own = OptionNames(app);
  if (first == "-h" || std::find(own.begin(), own.end(), option) != own.end()) return "";
  std::vector<std::string> theirs;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    for (const std::string& name : OptionNames(*command)) theirs.push_back(name);
  }
  if (std::find(theirs.begin(), theirs.end(), option) == theirs.end()) {
    theirs.insert(theirs.end(), own.begin(), own.end());
    return "unknown option " + option + DidYouMean(option, theirs) + " (xnl-host's own options: " + kOwnOptions +
           "; a command's options come after the command)";
  }
  for (int i = 2; i < argc; ++i) {
    const Command* command = FindCommand(argv[i]);
    if (!command || !Available(*command)) continue;
    std::string line = std::string("xnl-host ") + argv[i];
    for (int k = 1; k < argc; ++k) {
      if (k != i) line += std::string(" ") + argv[k];
    }
    return option + " is an option of the command " + argv[i] + ", so it comes after it: " + line;
  }
  return option + " is an option of a command, and comes after the command (the commands: " + CommandNames() +
         ")";
}

// What CLI11 calls arguments it did not expect: an option the command does not have is
// named so, with the nearest it has.
std::string Unexpected(const CLI::App& app, const CLI::App* command, const CLI::ParseError& e) {
  for (const std::string& word : app.remaining(true)) {
    if (word.size() < 2 || word[0] != '-' || !command) continue;
    const std::string option = word.substr(0, word.find('='));
    return "unknown option " + option + " of " + command->get_name() + DidYouMean(option, OptionNames(*command));
  }
  return OwnWords(e, command);
}

// Checks the command's values, then gives it its printer and, when its row says so, the module.
int Dispatch(const Command& command, const Options& o) {
  Invocation call{.options = o, .checked = {}};
  if (const std::optional<Refusal> refused = command.check ? command.check(o, &call.checked) : std::nullopt)
    return refused->usage ? Usage(refused->why, command.name) : Fail(refused->why);
  Output out(Output::kStandardOutput, command.keeps ? Output::ClosedPipe::kFails : Output::ClosedPipe::kEnds);
  const std::unique_ptr<Printer> print = MakePrinter(o.format, out);
  call.print = print.get();
  // Ended (waiting for the person to leave it) once the command's output is out.
  const std::unique_ptr<Pager> pager =
      !o.no_pager && o.format == Format::kHuman && Paged(command.name) ? Pager::Start() : nullptr;
  std::unique_ptr<standin::Module> module;
  if (command.module) {
    module = LoadModule(o.module);
    if (!module) return kStatusFailed;
    call.module = module.get();
  }
  return command.run(call);
}

// The store a command names: --store, else XNL_STORE, else the default file. A
// password on the command line is refused (every user of the machine can read a
// command line); the environment is its owner's alone. Empty, or why it is refused.
std::string StoreNamed(const CLI::App& command, Options& o) {
  if (command.count("--store") == 0) {
    if (const char* named = std::getenv(kStoreVariable); named && *named) {
      o.store = named;
      o.store_from_environment = true;
    } else {
      o.store_by_default = true;
    }
    return "";
  }
  if (!CarriesSecret(o.store)) return "";
  return "the store " + Shown(o.store) +
         " carries a password on the command line, where any user of this machine can read it (ps): name the "
         "store in " + kStoreVariable +
         ", or keep the password in a password file (PGPASSFILE, ~/.pgpass), a service (PGSERVICEFILE) or "
         "PGPASSWORD";
}

// Setting up every command's options is most of what a short command costs: only the
// command named first needs its own, and xnl-host's --version and --help (the list of
// commands) need none; anything else (--completion, an option out of place) reads them all.
bool NeedsItsOptions(const Command& row, int argc, char** argv) {
  if (argc < 2) return true;
  const std::string first = argv[1];
  if (first == row.name) return true;
  if (FindCommand(first) || first == "--version" || first == "--help" || first == "-h") return false;
  return true;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  Options o;
  const Command* chosen = nullptr;
  CLI::App app{AboutXnlHost()};
  app.name("xnl-host");
  app.set_version_flag("--version", "xnl-host " XNL_HOST_VERSION);
  app.require_subcommand(1);
  // A path such as /tmp/cases.jsonl is a file on Windows too, never an option.
  app.allow_windows_style_options(false);
  // Before the commands, which take it for their own help too.
  app.footer(FormatPage());
  std::vector<std::pair<const Command*, CLI::App*>> commands;
  for (const Command& row : Commands()) {
    if (Available(row)) commands.emplace_back(&row, AddCommand(app, o, row, &chosen, NeedsItsOptions(row, argc, argv)));
  }
  const auto command_of = [&]() -> const CLI::App* {
    for (const auto& [row, command] : commands) {
      if (row == chosen) return command;
    }
    return nullptr;
  };
  app.add_flag("--no-pager", o.no_pager, "print a person's output directly, never through a pager");
  bool completion = false;
  app.add_option_function<std::string>(
         "--completion", [&](const std::string&) { completion = true; throw CLI::Success(); },
         "print the completion script of SHELL, written from the commands")
      ->type_name("SHELL")
      ->check(CLI::IsMember({kCompletionShell}));

  if (const std::string why = OutOfOrder(app, argc, argv); !why.empty()) return Usage(why);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    const std::unique_ptr<Pager> pager = o.no_pager ? nullptr : Pager::Start();
    return Printed(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    const std::unique_ptr<Pager> pager = o.no_pager ? nullptr : Pager::Start();
    return Printed(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return Printed(app.exit(e));
  } catch (const CLI::Success& e) {
    return completion ? PrintCompletion(app) : Printed(app.exit(e));
  } catch (const CLI::ExtrasError& e) {
    return Usage(Unexpected(app, command_of(), e), chosen ? chosen->name : "");
  } catch (const CLI::ParseError& e) {
    return Usage(OwnWords(e, command_of()), chosen ? chosen->name : "");
  }
  if (chosen->store) {
    if (const std::string why = StoreNamed(*command_of(), o); !why.empty()) return Fail(why);
  }
  return Dispatch(*chosen, o);
}

}  // namespace xnlhost
