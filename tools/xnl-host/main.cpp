// xnl-host: the command-line stand-in for the host server.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <climits>
#  include <unistd.h>
#endif

#include "case.h"
#include "gbk.h"
#include "host.h"
#include "json.h"
#include "report.h"
#include "session.h"

namespace {

#if defined(_WIN32)
constexpr const char* kModuleFile = "Z_FENTRALOKE.DLL";
#else
constexpr const char* kModuleFile = "Z_FENTRALOKE.so";
#endif

const char* const kUsage =
    "usage: xnl-host trace [--module PATH] [--human] [FILE]\n"
    "       xnl-host services [--module PATH]\n"
    "       xnl-host record [--module PATH]\n"
    "       xnl-host run [--module PATH] [--store PATH] [--json] [FILE]\n"
    "       xnl-host log [--store PATH]\n";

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

struct Options {
  std::string command;
  std::string module;
  std::string file;
  bool human = false;
  std::string store = xnlhost::kDefaultStore;
  bool json = false;
};

bool ParseArgs(int argc, char** argv, Options* o) {
  if (argc < 2) return false;
  o->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--module" && i + 1 < argc) {
      o->module = argv[++i];
    } else if (arg == "--human" && o->command == "trace") {
      o->human = true;
    } else if (arg == "--store" && i + 1 < argc && (o->command == "run" || o->command == "log")) {
      o->store = argv[++i];
    } else if (arg == "--json" && o->command == "run") {
      o->json = true;
    } else if (o->file.empty() && (o->command == "trace" || o->command == "run") &&
               (arg == "-" || arg[0] != '-')) {
      o->file = arg;
    } else {
      return false;
    }
  }
  if (o->module.empty()) o->module = DefaultModulePath();
  return o->command == "trace" || o->command == "services" || o->command == "record" ||
         o->command == "run" || o->command == "log";
}

std::unique_ptr<standin::Module> LoadModule(const std::string& path) {
  std::string error;
  auto module = standin::Module::Load(path, &error);
  if (!module) {
    std::fprintf(stderr, "xnl-host: cannot load the module %s: %s\n", path.c_str(), error.c_str());
    return nullptr;
  }
  module->Start();
  return module;
}

std::string Utf8(const char* gbk_text) { return xnlhost::Readable(gbk_text ? gbk_text : ""); }

int Services(standin::Module& module) {
  for (const standin::Registration& r : module.services()) {
    std::cout << "{\"func\": " << r.function
              << ", \"caption\": " << json::Quote(xnlhost::Readable(r.caption)) << "}\n";
  }
  return 0;
}

int Record(standin::Module& module) {
  const Service_Module* rec = module.record();
  std::cout << "{\"size\": " << sizeof(Service_Module) << ", \"field0\": " << rec->field0
            << ", \"vendor\": " << json::Quote(Utf8(rec->vendor))
            << ", \"description\": " << json::Quote(Utf8(rec->description))
            << ", \"name\": " << json::Quote(Utf8(rec->name))
            << ", \"category\": " << json::Quote(Utf8(rec->category))
            << ", \"built\": " << json::Quote(Utf8(rec->built)) << "}\n";
  return 0;
}

// Serves every case line; a line that cannot be read gives its error line, the rest still run.
int Trace(standin::Module& module, std::istream& in, bool human) {
  int status = 0;
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    xnlhost::Case c;
    std::string error;
    if (!xnlhost::ReadCase(line, &c, &error)) {
      std::cout << xnlhost::LineErrorJson(number, error) << "\n";
      status = 1;
      continue;
    }
    const standin::Registration* service = module.Find(c.func);
    if (!service) {
      std::cout << xnlhost::ErrorJson(c.func, "no service is registered for function " +
                                                  std::to_string(c.func))
                << "\n";
      continue;
    }
    standin::ScriptedUpstream upstream;
    for (auto& [function, answer] : c.upstream) upstream.Script(function, std::move(answer));
    const standin::Served served = standin::Serve(module.record(), service->handler, c.func,
                                                  std::move(c.request),
                                                  c.client ? &upstream : nullptr);
    if (human) {
      std::cout << xnlhost::ResultText(c.func, service->caption, served) << "\n";
    } else {
      std::cout << xnlhost::ResultJson(c.func, served) << "\n";
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Lines end in \n and bytes pass unchanged, as on Linux: the same cases, the same output.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  Options options;
  if (!ParseArgs(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.command == "log") return xnlhost::Log(options.store);
  std::unique_ptr<standin::Module> module = LoadModule(options.module);
  if (!module) return 2;
  if (options.command == "services") return Services(*module);
  if (options.command == "record") return Record(*module);
  if (options.command == "run")
    return xnlhost::Run(*module, {options.store, options.file, options.json});

  if (options.file.empty() || options.file == "-") return Trace(*module, std::cin, options.human);
  std::ifstream file(options.file, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "xnl-host: cannot open %s\n", options.file.c_str());
    return 2;
  }
  return Trace(*module, file, options.human);
}
