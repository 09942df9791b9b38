#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "case.h"
#include "commands.h"
#include "io.h"
#include "module_file.h"
#include "standard_error.h"
#include "stored.h"

namespace xnlhost {

namespace {

constexpr const char* kAbout =
    "The stand-in host server: loads the module as the host does and serves it requests, with scripted "
    "upstream answers (trace) or against a store file (run, call; log and show read the store). Every "
    "command prints JSON lines (--json) or text for a person (--human).";
constexpr const char* kFormatPage =
    "Case lines, results and exit statuses: docs/format.md in xnl-host's source tree.";

// --json and --human: the command's own form by default, either when a flag asks.
void AddForms(CLI::App* command, Options& o, const Command& row) {
  const bool human = row.output == Format::kHuman;
  command->add_flag_callback("--json", [&o] { o.format = Format::kJson; },
                             std::string(row.json) + (human ? " instead of text for a person" : " (the default)"));
  command->add_flag_callback(
      "--human", [&o] { o.format = Format::kHuman; },
      std::string("print for a person") + (human ? " (the default)" : " instead of JSON lines"));
  command->parse_complete_callback([command] {
    if (command->count("--json") && command->count("--human"))
      throw CLI::ValidationError("--json and --human", "give one of them");
  });
}

// The options of Takes, each as it is added to a command that takes it.
struct OptionRow {
  Takes bit;
  void (*add)(CLI::App* command, Options& o);
};
constexpr OptionRow kOptionRows[] = {
    {.bit = kCreate,
     .add = [](CLI::App* c, Options& o) {
       // run and call make a store only where they are told to: a mistyped name is refused.
       c->add_flag("--create", o.create, "make the store when there is none at the path");
     }},
    {.bit = kCaseFile,
     .add = [](CLI::App* c, Options& o) {
       c->add_option("FILE", o.file, "one case per JSON line; standard input when absent or -");
       c->add_option("--max-line", o.max_line, "the longest case line read, in bytes (16 MiB)")
           ->transform(CLI::AsSizeValue(false))
           ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{SIZE_MAX / 2}));
     }},
    {.bit = kFailOnRefusal,
     .add = [](CLI::App* c, Options& o) {
       c->add_flag("--fail-on-refusal", o.fail_on_refusal,
                   "end the run at the first request refused (by the module or the host), exit status 1");
     }},
    {.bit = kRequestWords,
     .add = [](CLI::App* c, Options& o) {
       c->add_option("FUNC", o.func, "the function number")->required();
       c->add_option("ITEM=VALUE", o.items, "the request's items, values as text");
     }},
    {.bit = kFamilyYear,
     .add = [](CLI::App* c, Options& o) {
       c->add_option("FAMILY", o.family,
                     "one family (fund_company, fund_code, ..., trading_day: the years kept); all without it");
       c->add_option("YEAR", o.year, "with trading_day: that year's days and their flags");
     }},
};

// A command of the table on the command line; `chosen` is its row once CLI11 meets it.
void AddCommand(CLI::App& app, Options& o, const Command& row, const Command** chosen) {
  CLI::App* command = app.add_subcommand(row.name, row.help);
  command->preparse_callback([&o, &row, chosen](std::size_t) {
    o.format = row.output;
    *chosen = &row;
  });
  AddForms(command, o, row);
  if (row.module)
    command->add_option("--module", o.module,
                        "the module to load (a bare name is a file in the current folder); "
                        "default: the module built beside xnl-host");
  if (row.store) command->add_option("--store", o.store, "the store file")->capture_default_str();
  for (const OptionRow& option : kOptionRows) {
    if (row.takes & option.bit) option.add(command, o);
  }
}

// A value of the command line its command cannot use.
struct Refusal {
  std::string why;
  bool usage;  // the command line's rules tell more (--help); false: why names what would do
};

// Every rule of the command line's values beyond CLI11's own, in the order they are
// checked: the first one broken refuses the command before it loads or opens anything.
std::optional<Refusal> Check(const Command& command, const Options& o, Checked* checked) {
  std::string error;
  if (command.takes & kRequestWords) {
    if (!ReadNumber(o.func, &checked->request.func))
      return Refusal{.why = "FUNC must be a function number (decimal, such as 125001), not \"" + o.func + "\"",
                     .usage = true};
    if (!ReadItemWords(o.items, &checked->request.request, &error)) return Refusal{.why = error, .usage = true};
  }
  if (command.takes & kFamilyYear) {
    if (!o.year.empty() && !ReadNumber(o.year, &checked->year.emplace()))
      return Refusal{.why = "YEAR must be a year (such as 2030), not \"" + o.year + "\"", .usage = true};
  }
  // The families are the store's: a build without it refuses show whatever its words.
  if ((command.takes & kFamilyYear) && kStoreBuilt) {
    const bool calendar = o.family == kTradingDayName;
    const std::vector<std::string> names = FamilyNames();
    if (!o.family.empty() && !calendar && std::find(names.begin(), names.end(), o.family) == names.end()) {
      std::string list;
      for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
      return Refusal{.why = "there is no family \"" + o.family + "\" (the families: " + list + ", " +
                            kTradingDayName + ")",
                     .usage = false};
    }
    if (checked->year && !calendar)
      return Refusal{.why = "YEAR is given only with " + std::string(kTradingDayName) + " (show " +
                            kTradingDayName + " 2030)",
                     .usage = false};
  }
  return std::nullopt;
}

// What CLI11 printed on standard output (help, the version) must have reached it.
int Printed(int status) {
  std::fflush(stdout);
  if (!std::ferror(stdout)) return status;
  if (ReaderWentAway(errno)) return kStatusClosedPipe;
  return Fail(std::string("cannot write the output: ") + std::strerror(errno));
}

// The command names, for messages.
std::string CommandNames() {
  std::string names;
  for (const Command& command : Commands()) names += (names.empty() ? "" : ", ") + std::string(command.name);
  return names;
}
bool IsCommand(const std::string& word) {
  const auto commands = Commands();
  return std::any_of(commands.begin(), commands.end(), [&](const Command& c) { return word == c.name; });
}

// The words before the command are xnl-host's own options (--help, --version); CLI11
// would call a command's option given there an argument it did not expect, or a
// misspelt command a missing one. Empty when the words are in order.
std::string OutOfOrder(int argc, char** argv) {
  if (argc < 2) return "";
  const std::string first = argv[1];
  if (first.empty() || first[0] != '-') {
    if (IsCommand(first)) return "";
    return "there is no command \"" + first + "\" (the commands: " + CommandNames() + ")";
  }
  if (first == "-h" || first == "--help" || first == "--version") return "";
  const std::string option = first.substr(0, first.find('='));
  for (int i = 2; i < argc; ++i) {
    if (!IsCommand(argv[i])) continue;
    std::string line = std::string("xnl-host ") + argv[i];
    for (int k = 1; k < argc; ++k) {
      if (k != i) line += std::string(" ") + argv[k];
    }
    return option + " is an option of the command " + argv[i] + ", so it comes after it: " + line;
  }
  return option + " is an option of a command, and comes after the command (the commands: " + CommandNames() +
         ")";
}

// Checks the command's values, then gives it its printer and, when its row says so, the module.
int Dispatch(const Command& command, const Options& o) {
  Invocation call{.options = o, .checked = {}};
  if (const std::optional<Refusal> refused = Check(command, o, &call.checked))
    return refused->usage ? Usage(refused->why) : Fail(refused->why);
  Output out(Output::kStandardOutput, command.keeps ? Output::ClosedPipe::kFails : Output::ClosedPipe::kEnds);
  const std::unique_ptr<Printer> print = MakePrinter(o.format, out);
  call.print = print.get();
  std::unique_ptr<standin::Module> module;
  if (command.module) {
    module = LoadModule(o.module);
    if (!module) return kStatusFailed;
    call.module = module.get();
  }
  return command.run(call);
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  Options o;
  const Command* chosen = nullptr;
  CLI::App app{kAbout};
  app.name("xnl-host");
  app.set_version_flag("--version", "xnl-host " XNL_HOST_VERSION);
  app.require_subcommand(1);
  // A path such as /tmp/cases.jsonl is a file on Windows too, never an option.
  app.allow_windows_style_options(false);
  for (const Command& row : Commands()) AddCommand(app, o, row, &chosen);
  // After the commands, which would take it for their own help too.
  app.footer(kFormatPage);

  if (const std::string why = OutOfOrder(argc, argv); !why.empty()) return Usage(why);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return Printed(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return Printed(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return Printed(app.exit(e));
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }
  return Dispatch(*chosen, o);
}

}  // namespace xnlhost
