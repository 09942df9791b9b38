// xnl-host services.
#include "command_table.h"

#include "finish.h"

namespace xnlhost {

namespace {

int Services(Invocation& call) {
  // A module with no registrations prints no line and still succeeds.
  for (const standin::Registration& r : call.module->services()) call.print->Service(r);
  // The flush decides the exit status: output that cannot be written makes Finish return Fail's
  // status instead of success.
  return Finish(call.print->out());
}

}  // namespace

const Command kServicesCommand = {.name = "services",
     .help = "the module's registrations, one line each",
     .output = Format::kJson,
     .json = "print a JSON line per registration",
     .module = true,
     .store = false,
     .options = nullptr,
     .check = nullptr,
     .run = Services,
     .keeps = false};

}  // namespace xnlhost
