// xnl-host describe.
#include "command_table.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "case.h"
#include "case_loop.h"
#include "contract.h"
#include "finish.h"
#include "present.h"
#include "options.h"
#include "printers.h"
#include "probe_child.h"
#include "standard_error.h"

namespace xnlhost {

namespace {

// As describe's child (probe_child.h): the report of the one function named, each piece
// out as soon as it is written, so the parent knows how far it got if it must end it.
int ChildReport(Invocation& call) {
  NvLong func = 0;
  if (!ReadNumber(call.options.child_report, &func)) return Fail(NotAFunction(call.options.child_report).why);
  describe::ProbeOptions options = ProbeOptionsFor(call.options);
  options.child = {};
  describe::ChildReport(*call.module, func, options, [](const std::string& piece) {
    std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fflush(stdout);
  });
  return kStatusOk;
}

// Each service's contract (all, in registration order, or those named, in their order),
// learned from the module alone, each printed as soon as it is known. A named function
// nobody registered is refused as trace refuses it, in its place; it and a function whose
// probing failed (an error line) give status 1, and the others are still described.
int Describe(Invocation& call) {
  const standin::Module& module = *call.module;
  Printer& print = *call.print;
  if (!call.options.child_report.empty()) return ChildReport(call);
  const char* name = module.record()->name;
  print.ContractsHeading(present::JsonText(name ? name : ""));
  int status = kStatusOk;
  std::vector<NvLong> funcs = call.checked.funcs;
  if (funcs.empty()) {
    for (const standin::Registration& r : module.services()) funcs.push_back(r.function);
  }
  const describe::ProbeOptions options = ProbeOptionsFor(call.options);
  for (const NvLong func : funcs) {
    const std::optional<describe::Contract> contract = describe::Describe(module, func, options);
    if (!contract) {
      print.NoContract(func, standin::Unregistered(func));
      status = kStatusRefused;
    } else {
      print.Contract(*contract);
      if (contract->error) status = kStatusRefused;
    }
    if (!print.out().Flush()) break;
  }
  return Finish(print.out(), status);
}


void AddDescribeOptions(CLI::App* c, Options& o) {
  c->add_option("FUNC", o.funcs, "the services to describe, by function number; every one without any");
  c->add_flag_callback("--markdown", [&o] { o.format = Format::kMarkdown; },
                       "print a page an integrator keeps (Markdown) instead of JSON lines");
  c->add_option("--seconds", o.probe_seconds,
                "how long one service's probing may take before it is ended and given an error line "
                "(default " + std::to_string(describe::kProbeSeconds) + ")")
      ->check(CLI::Range(1, 3600));
  c->add_option(kChildReportOption, o.child_report)->group("");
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
