#include "session.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "case.h"
#include "report.h"

#if defined(XNL_HAVE_STORE)
#  include "store.h"
#endif

namespace xnlhost {

#if defined(XNL_HAVE_STORE)

namespace {

// Each request is one transaction, committed before its answer is printed: what was
// printed is stored, and an interrupted request leaves nothing behind.
int Serve(standin::Module& module, standin::Store& store, std::istream& in, bool json) {
  int status = 0;
  std::string line;
  long number = 0;
  auto fail = [&](const std::string& text) {
    std::cout << text << (json ? "\n" : "\n\n") << std::flush;
    status = 1;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Case c;
    std::string error;
    if (ReadCase(line, &c, &error) && !c.upstream.empty())
      error = "a case of run has no upstream: the store answers";
    if (!error.empty()) {
      fail(json ? LineErrorJson(number, error) : "line " + std::to_string(number) + ": " + error);
      continue;
    }
    const standin::Registration* service = module.Find(c.func);
    if (!service) {
      const std::string why = "no service is registered for function " + std::to_string(c.func);
      fail(json ? ErrorJson(c.func, why) : std::to_string(c.func) + ": " + why);
      continue;
    }
    if (!store.Begin(&error)) {
      fail(json ? ErrorJson(c.func, "the store is busy or failed: " + error)
                : std::to_string(c.func) + ": the store is busy or failed: " + error);
      continue;
    }
    const standin::Served served = standin::Serve(module.record(), service->handler, c.func,
                                                  std::move(c.request),
                                                  c.client ? &store : nullptr);
    if (!store.Commit(&error)) {
      fail(json ? ErrorJson(c.func, "the store could not keep the request: " + error)
                : std::to_string(c.func) + ": the store could not keep the request: " + error);
      continue;
    }
    if (json) {
      std::cout << ResultJson(c.func, served) << "\n" << std::flush;
    } else {
      std::cout << ResultText(c.func, service->caption, served) << "\n" << std::flush;
    }
  }
  return status;
}

void PrintLog(const char* title, const std::vector<standin::Store::LogEntry>& entries,
              bool customer) {
  std::cout << title << " (" << entries.size() << ")\n";
  for (const standin::Store::LogEntry& e : entries) {
    std::cout << "  #" << e.serial << "  " << e.at << "  " << Readable(e.category);
    if (customer) std::cout << "  605=" << Readable(e.customer);
    std::cout << "  " << Readable(e.text) << "\n";
  }
}

}  // namespace

int Run(standin::Module& module, const RunOptions& options) {
  const bool from_stdin = options.file.empty() || options.file == "-";
  std::ifstream file;
  if (!from_stdin) {
    file.open(options.file, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "xnl-host: cannot open %s\n", options.file.c_str());
      return 2;
    }
  }
  std::string error;
  std::unique_ptr<standin::Store> store = standin::Store::Open(options.store, standin::Store::Access::kCreate, &error);
  if (!store) {
    std::fprintf(stderr, "xnl-host: %s\n", error.c_str());
    return 2;
  }
  return Serve(module, *store, from_stdin ? std::cin : file, options.json);
}

int Log(const std::string& path) {
  std::string error;
  std::unique_ptr<standin::Store> store = standin::Store::Open(path, standin::Store::Access::kRead, &error);
  if (!store) {
    std::fprintf(stderr, "xnl-host: %s\n", error.c_str());
    return 2;
  }
  PrintLog("operation log", store->OperationLog(), false);
  std::cout << "\n";
  PrintLog("customer-operation log", store->CustomerLog(), true);
  return 0;
}

#else

namespace {
int NoStore() {
  std::fputs("xnl-host: this build has no store (it was built without SQLite): "
             "run and log are not available\n", stderr);
  return 2;
}
}  // namespace

int Run(standin::Module&, const RunOptions&) { return NoStore(); }
int Log(const std::string&) { return NoStore(); }

#endif

}  // namespace xnlhost
