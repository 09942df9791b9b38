// xnl-host describe.
#include "commands.h"

#include <CLI/CLI.hpp>

#include "case.h"
#include "case_loop.h"
#include "describe.h"
#include "finish.h"
#include "present.h"
#include "options.h"
#include "printers.h"

namespace xnlhost {

namespace {

// Each service's contract (all, in registration order, or those named, in their order),
// learned from the module alone; a named function nobody registered is refused as trace
// refuses it, status 1, and the others are still described.
int Describe(Invocation& call) {
  const standin::Module& module = *call.module;
  Printer& print = *call.print;
  int status = kStatusOk;
  for (const NvLong func : call.checked.funcs) {
    if (!Registered(module, func, print)) status = kStatusRefused;
  }
  const std::vector<describe::Contract> contracts = describe::DescribeModule(module, call.checked.funcs, nullptr);
  const char* name = module.record()->name;
  print.Contracts(contracts, present::JsonText(name ? name : ""));
  return Finish(print.out(), status);
}


void AddDescribeOptions(CLI::App* c, Options& o) {
  c->add_option("FUNC", o.funcs, "the services to describe, by function number; every one without any");
  c->add_flag_callback("--markdown", [&o] { o.format = Format::kMarkdown; },
                       "print a page an integrator keeps (Markdown) instead of JSON lines");
}

std::optional<Refusal> CheckDescribe(const Options& o, Checked* checked) {
  for (const std::string& func : o.funcs) {
    if (!ReadNumber(func, &checked->funcs.emplace_back())) return NotAFunction(func);
  }
  return std::nullopt;
}

}  // namespace

const Command kDescribeCommand = {.name = "describe",
     .help = "each service's contract (all, or those named), learned by serving it probe requests with "
             "scripted upstream answers",
     .output = Format::kJson,
     .json = "print a JSON line per service",
     .module = true,
     .store = false,
     .options = AddDescribeOptions,
     .check = CheckDescribe,
     .run = Describe,
     .keeps = false};

}  // namespace xnlhost
