// xnl-host run and log: a session served against the embedded store, and its logs.
#pragma once

#include <string>

#include "host.h"

namespace xnlhost {

constexpr const char* kDefaultStore = "xnl-store.db";

struct RunOptions {
  std::string store;
  std::string file;  // empty or "-": standard input
  bool json = false;
};

int Run(standin::Module& module, const RunOptions& options);
int Log(const std::string& store);

}  // namespace xnlhost
