// xnl-host's store commands: run (a session of case lines), call (one request from the
// command line), log (the store's logs) and show (its current parameters).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host.h"

namespace xnlhost {

constexpr const char* kDefaultStore = "xnl-store.db";

struct RunOptions {
  std::string store;
  std::string file;  // empty or "-": standard input
  bool json = false;
  std::size_t max_line = 0;
};

struct CallOptions {
  std::string store;
  NvLong func = 0;
  standin::Items request;
  bool json = false;
};

struct ReadOptions {
  std::string store;
  std::string family;  // show: empty for every family
  bool json = false;
};

// Each returns the command's exit status.
int Run(standin::Module& module, const RunOptions& options);
int Call(standin::Module& module, CallOptions options);
int Log(const ReadOptions& options);
int Show(const ReadOptions& options);

}  // namespace xnlhost
