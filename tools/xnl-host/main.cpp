// xnl-host: the command-line stand-in for the host server.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <climits>
#  include <unistd.h>
#endif

#include "case.h"
#include "commands.h"
#include "host.h"
#include "io.h"
#include "render.h"
#include "stops.h"
#include "stored.h"

namespace {

#if defined(_WIN32)
constexpr const char* kModuleFile = "Z_FENTRALOKE.DLL";
constexpr const char* kCurrentFolder = ".\\";
constexpr const char* kPathSeparators = "\\/:";
#else
constexpr const char* kModuleFile = "Z_FENTRALOKE.so";
constexpr const char* kCurrentFolder = "./";
constexpr const char* kPathSeparators = "/";
#endif

constexpr std::uint64_t kDefaultMaxLine = 16 * 1024 * 1024;

// The module built with xnl-host lies beside it.
std::string DefaultModulePath() {
  std::string exe;
#if defined(_WIN32)
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  exe.assign(buf, n);
  const auto slash = exe.find_last_of("\\/");
#else
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) exe.assign(buf, static_cast<std::size_t>(n));
  const auto slash = exe.find_last_of('/');
#endif
  if (slash == std::string::npos) return kModuleFile;
  return exe.substr(0, slash + 1) + kModuleFile;
}

// A bare name is a file in the current folder: the system's library search (which
// would find the build's own module first) never applies.
std::string ModulePath(const std::string& given) {
  if (given.empty()) return DefaultModulePath();
  if (given.find_first_of(kPathSeparators) == std::string::npos) return kCurrentFolder + given;
  return given;
}

std::unique_ptr<standin::Module> LoadModule(const std::string& given) {
  const std::string path = ModulePath(given);
  std::string error;
  auto module = standin::Module::Open(path, &error);
  if (!module) xnlhost::Fail(error);
  return module;
}

// What the command line asks for.
struct Options {
  std::string module;
  xnlhost::Format format = xnlhost::Format::kJson;  // the command's own unless a flag asks
  std::string file;
  std::uint64_t max_line = kDefaultMaxLine;
  std::string store = xnlhost::kDefaultStore;
  std::string func;
  std::vector<std::string> items;
  std::string family;
  std::string year;
  bool create = false;
  bool fail_on_refusal = false;
};

// A command that prints results, either way: `by_default` is its own way, `json` says
// what its JSON lines are.
CLI::App* AddCommand(CLI::App& app, Options& o, const char* name, const std::string& what,
                     xnlhost::Format by_default, const std::string& json) {
  CLI::App* command = app.add_subcommand(name, what);
  command->preparse_callback([&o, by_default](std::size_t) { o.format = by_default; });
  const bool human = by_default == xnlhost::Format::kHuman;
  command->add_flag_callback("--json", [&o] { o.format = xnlhost::Format::kJson; },
                             json + (human ? " instead of text for a person" : " (the default)"));
  command->add_flag_callback(
      "--human", [&o] { o.format = xnlhost::Format::kHuman; },
      std::string("print for a person") + (human ? " (the default)" : " instead of JSON lines"));
  command->parse_complete_callback([command] {
    if (command->count("--json") && command->count("--human"))
      throw CLI::ValidationError("--json and --human", "give one of them");
  });
  return command;
}

void AddModule(CLI::App* command, Options& o) {
  command->add_option("--module", o.module,
                      "the module to load (a bare name is a file in the current folder); "
                      "default: the module built beside xnl-host");
}
void AddStore(CLI::App* command, Options& o) {
  command->add_option("--store", o.store, "the store file")->capture_default_str();
}
// run and call make a store only where they are told to: a mistyped name is refused.
void AddCreate(CLI::App* command, Options& o) {
  command->add_flag("--create", o.create, "make the store when there is none at the path");
}
void AddCaseFile(CLI::App* command, Options& o) {
  command->add_option("FILE", o.file, "one case per JSON line; standard input when absent or -");
  command->add_option("--max-line", o.max_line, "the longest case line read, in bytes (16 MiB)")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{SIZE_MAX / 2}));
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "xnl-host: %s\nRun with --help for more information.\n",
               xnlhost::Printable(why).c_str());
  return xnlhost::kStatusFailed;
}

// What CLI11 printed on standard output (help, the version) must have reached it.
int Printed(int status) {
  std::fflush(stdout);
  if (!std::ferror(stdout)) return status;
  return xnlhost::Fail(std::string("cannot write the output: ") + std::strerror(errno));
}

// The command names, for messages.
std::string CommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* command : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + command->get_name();
  return names;
}
bool IsCommand(const CLI::App& app, const std::string& word) {
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->get_name() == word) return true;
  }
  return false;
}

// The words before the command are xnl-host's own options (--help, --version); CLI11
// would call a command's option given there an argument it did not expect, or a
// misspelt command a missing one. Empty when the words are in order.
std::string OutOfOrder(const CLI::App& app, int argc, char** argv) {
  if (argc < 2) return "";
  const std::string first = argv[1];
  if (first.empty() || first[0] != '-') {
    if (IsCommand(app, first)) return "";
    return "there is no command \"" + first + "\" (the commands: " + CommandNames(app) + ")";
  }
  if (first == "-h" || first == "--help" || first == "--version") return "";
  const std::string option = first.substr(0, first.find('='));
  for (int i = 2; i < argc; ++i) {
    if (!IsCommand(app, argv[i])) continue;
    std::string line = std::string("xnl-host ") + argv[i];
    for (int k = 1; k < argc; ++k) {
      if (k != i) line += std::string(" ") + argv[k];
    }
    return option + " is an option of the command " + argv[i] + ", so it comes after it: " + line;
  }
  return option + " is an option of a command, and comes after the command (the commands: " +
         CommandNames(app) + ")";
}

int Dispatch(const CLI::App& app, const Options& o) {
  const std::string name = app.get_subcommands().front()->get_name();
  standin::Scenario request;
  if (name == "call") {
    std::string error;
    if (!xnlhost::ReadNumber(o.func, &request.func))
      return Usage("FUNC must be a function number (decimal, such as 125001), not \"" + o.func + "\"");
    if (!xnlhost::ReadItemWords(o.items, &request.request, &error)) return Usage(error);
  }
  xnlhost::Output out;
  const std::unique_ptr<xnlhost::Printer> print = xnlhost::MakePrinter(o.format, out);
  if (name == "log") return xnlhost::Log(o.store, *print);
  if (name == "show") {
    std::optional<NvLong> year;
    if (!o.year.empty() && !xnlhost::ReadNumber(o.year, &year.emplace()))
      return Usage("YEAR must be a year (such as 2030), not \"" + o.year + "\"");
    return xnlhost::Show(o.store, o.family, year, *print);
  }
  const std::unique_ptr<standin::Module> module = LoadModule(o.module);
  if (!module) return xnlhost::kStatusFailed;
  const xnlhost::CaseLines cases{.file = o.file, .max_line = static_cast<std::size_t>(o.max_line)};
  if (name == "services") return xnlhost::Services(*module, *print);
  if (name == "record") return xnlhost::Record(*module, *print);
  if (name == "trace") return xnlhost::Trace(*module, cases, *print);
  const xnlhost::StoreChoice store{.path = o.store, .create = o.create};
  if (name == "run") return xnlhost::Run(*module, store, cases, o.fail_on_refusal, *print);
  return xnlhost::Call(*module, store, std::move(request), *print);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Lines end in \n and bytes pass unchanged, as on Linux: the same cases, the same output.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  xnlhost::HoldClosedStandardStreams();
  xnlhost::IgnoreClosedPipes();
  using xnlhost::Format;
  Options o;
  CLI::App app{"The stand-in host server: loads the module as the host does and serves it "
               "requests, with scripted upstream answers (trace) or against a store file "
               "(run, call; log and show read the store). Every command prints JSON lines "
               "(--json) or text for a person (--human)."};
  app.name("xnl-host");
  app.set_version_flag("--version", "xnl-host " XNL_HOST_VERSION);
  app.require_subcommand(1);
  // A path such as /tmp/cases.jsonl is a file on Windows too, never an option.
  app.allow_windows_style_options(false);

  CLI::App* trace = AddCommand(app, o, "trace", "serve case lines with scripted upstream answers",
                               Format::kJson, "print a JSON line per case");
  AddModule(trace, o);
  AddCaseFile(trace, o);

  CLI::App* services = AddCommand(app, o, "services", "the module's registrations, one line each",
                                  Format::kJson, "print a JSON line per registration");
  AddModule(services, o);
  CLI::App* record =
      AddCommand(app, o, "record", "the module record", Format::kJson, "print it as a JSON line");
  AddModule(record, o);

  CLI::App* run = AddCommand(app, o, "run", "serve case lines (without upstream) against the store",
                             Format::kHuman, "print trace results (JSON lines)");
  AddModule(run, o);
  AddStore(run, o);
  AddCreate(run, o);
  AddCaseFile(run, o);
  run->add_flag("--fail-on-refusal", o.fail_on_refusal,
                "end the run at the first request refused (by the module or the host), exit status 1");

  CLI::App* call = AddCommand(
      app, o, "call",
      "serve one request from the command line against the store; exit status 0 when the module "
      "answered success, 1 when it refused or no service is registered for FUNC, 2 on a usage, "
      "module or store error",
      Format::kHuman, "print the trace result (a JSON line)");
  AddModule(call, o);
  AddStore(call, o);
  AddCreate(call, o);
  call->add_option("FUNC", o.func, "the function number")->required();
  call->add_option("ITEM=VALUE", o.items, "the request's items, values as text");

  CLI::App* log = AddCommand(app, o, "log", "the store's operation and customer-operation logs",
                             Format::kHuman, "print a JSON line per entry");
  AddStore(log, o);

  CLI::App* show = AddCommand(app, o, "show", "the store's current parameters, a table per family",
                              Format::kHuman, "print a JSON line per record");
  AddStore(show, o);
  show->add_option("FAMILY", o.family,
                   "one family (fund_company, fund_code, ..., trading_day: the years kept); all without it");
  show->add_option("YEAR", o.year, "with trading_day: that year's days and their flags");

  if (const std::string why = OutOfOrder(app, argc, argv); !why.empty()) return Usage(why);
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
  return Dispatch(app, o);
}
