// The module a command loads: --module's path, or the one built beside xnl-host.
#pragma once

#include <memory>
#include <string>

#include "host.h"

namespace xnlhost {

// Loaded and started; null when it cannot be, the reason said on standard error.
std::unique_ptr<standin::Module> LoadModule(const std::string& given);

}  // namespace xnlhost
