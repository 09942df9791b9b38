// xnl-host: the command-line stand-in for the host server.
#include <cstdint>
#include <memory>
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
#include "host.h"
#include "io.h"
#include "json.h"
#include "loop.h"
#include "report.h"
#include "session.h"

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
constexpr int kStdout = 1;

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

std::string Utf8(const char* gbk_text) { return xnlhost::Readable(gbk_text ? gbk_text : ""); }

void AppendField(std::string* out, const char* name, const std::string& utf8) {
  out->append(", \"").append(name).append("\": ");
  json::AppendQuoted(out, utf8);
}

int Services(standin::Module& module) {
  xnlhost::Output out(kStdout);
  for (const standin::Registration& r : module.services()) {
    out.buffer().append("{\"func\": " + std::to_string(r.function));
    AppendField(&out.buffer(), "caption", xnlhost::Readable(r.caption));
    out.buffer().append("}\n");
  }
  return out.Flush() ? xnlhost::kStatusOk : xnlhost::Fail(out.error());
}

int Record(standin::Module& module) {
  const Service_Module* rec = module.record();
  xnlhost::Output out(kStdout);
  std::string& o = out.buffer();
  o.append("{\"size\": " + std::to_string(sizeof(Service_Module)) +
           ", \"field0\": " + std::to_string(rec->field0));
  AppendField(&o, "vendor", Utf8(rec->vendor));
  AppendField(&o, "description", Utf8(rec->description));
  AppendField(&o, "name", Utf8(rec->name));
  AppendField(&o, "category", Utf8(rec->category));
  AppendField(&o, "built", Utf8(rec->built));
  o.append("}\n");
  return out.Flush() ? xnlhost::kStatusOk : xnlhost::Fail(out.error());
}

int Trace(standin::Module& module, const std::string& file, bool human, std::size_t max_line) {
  int fd = 0;
  std::string error;
  if (!xnlhost::OpenInput(file, &fd, &error)) return xnlhost::Fail(error);
  xnlhost::Output out(kStdout);
  xnlhost::LineReader in(fd, file.empty() || file == "-" ? "standard input" : file, max_line, &out);
  return xnlhost::ServeCaseLines(in, out, human, [&](long, xnlhost::Case& c, xnlhost::Output& o) {
    const standin::Registration* service = module.Find(c.func);
    if (!service) {
      const std::string why = standin::Unregistered(c.func);
      if (human) {
        xnlhost::AppendErrorText(&o.buffer(), std::to_string(c.func), why);
      } else {
        xnlhost::AppendErrorJson(&o.buffer(), c.func, why);
      }
      return xnlhost::Outcome::kServed;
    }
    const standin::Served served =
        *module.Serve({.func = c.func, .request = std::move(c.request), .upstream = std::move(c.upstream),
                       .client = c.client},
                      standin::kUnrecorded);
    if (human) {
      xnlhost::AppendResultText(&o.buffer(), c.func, service->caption, served);
    } else {
      xnlhost::AppendResultJson(&o.buffer(), c.func, served);
    }
    return xnlhost::Outcome::kServed;
  });
}

// What the command line asks for.
struct Options {
  std::string module;
  std::string file;
  bool human = false;
  bool json = false;
  std::string store = xnlhost::kDefaultStore;
  std::uint64_t max_line = kDefaultMaxLine;
  std::string func;
  std::vector<std::string> items;
  std::string family;
};

void AddModule(CLI::App* command, Options& o) {
  command->add_option("--module", o.module,
                      "the module to load (a bare name is a file in the current folder); "
                      "default: the module built beside xnl-host");
}
void AddStore(CLI::App* command, Options& o) {
  command->add_option("--store", o.store, "the store file")->capture_default_str();
}
void AddJson(CLI::App* command, Options& o, const char* what) {
  command->add_flag("--json", o.json, what);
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

int Dispatch(const CLI::App& app, Options& o) {
  const CLI::App* command = app.get_subcommands().front();
  const std::string name = command->get_name();
  const std::size_t max_line = static_cast<std::size_t>(o.max_line);
  if (name == "log") return xnlhost::Log({o.store, "", o.json});
  if (name == "show") return xnlhost::Show({o.store, o.family, o.json});

  xnlhost::CallOptions call{o.store, 0, {}, o.json};
  if (name == "call") {
    std::string error;
    if (!xnlhost::ReadNumber(o.func, &call.func)) return Usage("FUNC must be a function number");
    if (!xnlhost::ReadItemWords(o.items, &call.request, &error)) return Usage(error);
  }
  std::unique_ptr<standin::Module> module = LoadModule(o.module);
  if (!module) return xnlhost::kStatusFailed;
  if (name == "services") return Services(*module);
  if (name == "record") return Record(*module);
  if (name == "trace") return Trace(*module, o.file, o.human, max_line);
  if (name == "run") return xnlhost::Run(*module, {o.store, o.file, o.json, max_line});
  return xnlhost::Call(*module, std::move(call));
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Lines end in \n and bytes pass unchanged, as on Linux: the same cases, the same output.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  Options o;
  CLI::App app{"The stand-in host server: loads the module as the host does and serves it "
               "requests, with scripted upstream answers (trace) or against a store file "
               "(run, call; log and show read the store)."};
  app.name("xnl-host");
  app.set_version_flag("--version", "xnl-host " XNL_HOST_VERSION);
  app.require_subcommand(1);
  // A path such as /tmp/cases.jsonl is a file on Windows too, never an option.
  app.allow_windows_style_options(false);

  CLI::App* trace = app.add_subcommand("trace", "serve case lines with scripted upstream answers");
  AddModule(trace, o);
  AddCaseFile(trace, o);
  trace->add_flag("--human", o.human, "print for a person instead of JSON lines");

  CLI::App* services = app.add_subcommand("services", "the module's registrations, a JSON line each");
  AddModule(services, o);
  CLI::App* record = app.add_subcommand("record", "the module record, as a JSON line");
  AddModule(record, o);

  CLI::App* run = app.add_subcommand("run", "serve case lines (without upstream) against the store");
  AddModule(run, o);
  AddStore(run, o);
  AddCaseFile(run, o);
  AddJson(run, o, "print trace results (JSON lines) instead of text for a person");

  CLI::App* call = app.add_subcommand(
      "call", "serve one request from the command line against the store; exit status 0 when "
              "the module answered success, 1 when it refused, 2 on a usage, module or store error");
  AddModule(call, o);
  AddStore(call, o);
  AddJson(call, o, "print the trace result (a JSON line)");
  call->add_option("FUNC", o.func, "the function number")->required();
  call->add_option("ITEM=VALUE", o.items, "the request's items, values as text");

  CLI::App* log = app.add_subcommand("log", "the store's operation and customer-operation logs");
  AddStore(log, o);
  AddJson(log, o, "one JSON line per entry");

  CLI::App* show = app.add_subcommand("show", "the store's current parameters, a table per family");
  AddStore(show, o);
  AddJson(show, o, "one JSON line per record");
  show->add_option("FAMILY", o.family, "one family (fund_company, fund_code, ...); all without it");

  // CLI11 would call a misspelt command a missing one.
  if (argc > 1 && argv[1][0] != '-') {
    std::string names;
    bool known = false;
    for (const CLI::App* command : app.get_subcommands({})) {
      names += (names.empty() ? "" : ", ") + command->get_name();
      known = known || command->get_name() == argv[1];
    }
    if (!known)
      return Usage("there is no command \"" + std::string(argv[1]) + "\" (the commands: " + names + ")");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }
  return Dispatch(app, o);
}
