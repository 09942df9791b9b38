// xnl-host copy.
#include "command_table.h"

#include <cstdlib>

#include <CLI/CLI.hpp>

#include "copy_store.h"
#include "standard_error.h"
#include "stops.h"

namespace xnlhost {

namespace {

// Every family, counter, year and log entry of one store into another that holds
// nothing, on any engine: one snapshot of the source, one transaction on the target,
// both read back and compared.
int Copy(Invocation& call) {
  CatchStops();
  std::string said;
  const CopyEnd end = CopyStore(call.checked.copy, &said);
  if (const int signal = StopSignal(); signal != 0 && end != CopyEnd::kCopied) {
    Fail(said);
    return StoppedStatus(signal);
  }
  if (end != CopyEnd::kCopied) return Fail(said);
  Tell(said);
  return kStatusOk;
}

void AddCopyOptions(CLI::App* c, Options& o) {
  c->add_option("--from", o.from, "the store to copy, only read: a file (SQLite) or a postgresql:// URI")
      ->type_name("FILE|URI");
  c->add_option("--to", o.to,
                "the store to copy it into, which must hold nothing (a new file, an empty schema: made as "
                "--create makes one); without --from or --to, the environment's " +
                    std::string(kStoreVariable) + " names that one")
      ->type_name("FILE|URI");
}

// A store named on the command line with its password is refused, as --store's is: every
// user of the machine can read a command line.
std::optional<Refusal> Secret(const char* option, const std::string& name) {
  if (!CarriesSecret(name)) return std::nullopt;
  return Refusal{.why = std::string(option) + " " + Shown(name) +
                        " carries a password on the command line, where any user of this machine can read it (ps): "
                        "name that store in " + kStoreVariable +
                        " and leave " + option + " out, or keep the password in a password file (PGPASSFILE, "
                        "~/.pgpass), a service (PGSERVICEFILE) or PGPASSWORD",
                 .usage = false};
}

std::optional<Refusal> CheckCopy(const Options& o, Checked* checked) {
  CopyNames& names = checked->copy;
  names.from = o.from;
  names.to = o.to;
  if (const auto refused = Secret("--from", o.from)) return refused;
  if (const auto refused = Secret("--to", o.to)) return refused;
  const char* named = std::getenv(kStoreVariable);
  const bool environment = named && *named;
  if (names.from.empty() && names.to.empty())
    return Refusal{.why = "copy needs the store to copy (--from) and the store to copy it into (--to)", .usage = true};
  if (names.from.empty() || names.to.empty()) {
    if (!environment)
      return Refusal{.why = std::string("copy needs ") + (names.from.empty() ? "--from" : "--to") +
                            " too (or the environment's " + kStoreVariable + " naming that store)",
                     .usage = true};
    (names.from.empty() ? names.from : names.to) = named;
    (o.from.empty() ? names.from_environment : names.to_environment) = true;
  }
  if (names.from == names.to)
    return Refusal{.why = "--from and --to name the same store, " + Shown(names.from), .usage = true};
  return std::nullopt;
}

}  // namespace

const Command kCopyCommand = {.name = "copy",
     .help = "copy a whole store into another that holds nothing, from any engine to any other, and check it",
     .output = Format::kHuman,
     .json = nullptr,
     .module = false,
     .store = false,
     .options = AddCopyOptions,
     .check = CheckCopy,
     .run = Copy,
     .keeps = true,
     .two_stores = true};

}  // namespace xnlhost
