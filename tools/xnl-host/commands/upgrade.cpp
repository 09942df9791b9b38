// xnl-host upgrade.
#include "command_table.h"

#include "standard_error.h"
#include "stored.h"

namespace xnlhost {

namespace {

// Only this command (and run --upgrade) upgrades a store: the upgrade locks out every
// older xnl-host that shares it, so it is done once, when the team is ready.
int Upgrade(Invocation& call) {
  std::string said;
  if (!UpgradeStore(call.options.store, &said)) return Fail(said + call.options.StoreOrigin());
  Tell(said);
  return kStatusOk;
}

}  // namespace

const Command kUpgradeCommand = {.name = "upgrade",
     .help = "upgrade a store of an older schema to this build's (older builds cannot use it after)",
     .output = Format::kHuman,
     .json = nullptr,
     .module = false,
     .store = true,
     .options = nullptr,
     .check = nullptr,
     .run = Upgrade,
     .keeps = true};

}  // namespace xnlhost
