// xnl-host's commands, one row each, a file each (commands/NAME.cpp, listed in
// commands/table.cpp): the command line is set up from the rows, checked and run through the
// row of the command it names (cli.h). A new command is a file with its row, its
// options and its run function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host.h"
#include "render.h"
#include "status.h"
#include "copy_store.h"
#include "stored.h"

namespace CLI {
class App;
}  // namespace CLI

namespace xnlhost {

// What the command line gives, as CLI11 read it; the checks (cli.cpp) read the rest.
struct Options {
  static constexpr std::uint64_t kDefaultMaxLine = 16 * 1024 * 1024;
  std::string module;
  Format format = Format::kJson;  // the command's own unless a flag asks
  std::string file;
  std::uint64_t max_line = kDefaultMaxLine;
  int probe_seconds = 0;  // describe --seconds: one function's probing bound; 0: describe's own
  std::string store = kDefaultStore;
  std::string func;
  std::vector<std::string> items;
  std::string family;
  std::string year;
  std::vector<std::string> keys;  // --key, each
  std::string last;               // --last
  std::string log;                // --log
  std::string since;              // log --since
  std::string until;              // log --until
  bool create = false;
  bool upgrade = false;  // run --upgrade
  std::string from;      // copy --from
  std::string to;        // copy --to
  bool store_from_environment = false;  // XNL_STORE named the store, not --store
  bool store_by_default = false;        // neither --store nor XNL_STORE named it
  // What a message about the store adds where the command line did not name it: a
  // person who typed no --store must learn where the name came from.
  std::string StoreOrigin() const {
    if (store_from_environment) return "; XNL_STORE named it (--store names another)";
    if (store_by_default) return "; no --store was given, so it is the default (--store names another)";
    return "";
  }
  bool fail_on_refusal = false;
  // run: requests a group commits together at most (1: each on its own); a dry run;
  // the whole file one transaction; the first line served (those before it skipped).
  static constexpr long kGroupMost = 1000;
  long group = 0;  // --group; 0: not given (kGroupMost)
  bool dry_run = false;            // run and call
  bool single_transaction = false;
  long from_line = 1;
  bool strict_script = false;
  std::vector<std::string> funcs;  // describe's FUNC...
  std::string child_report;        // describe --child-report FUNC: this process is describe's child
  std::string help_of;             // help's COMMAND
  bool no_pager = false;           // --no-pager
};

// What the checks read of the options' words.
struct Checked {
  standin::Scenario request;  // FUNC and ITEM=VALUE...
  std::optional<NvLong> year;  // YEAR
  std::vector<NvLong> funcs;   // FUNC...
  StoreFilter filter;          // --key, --last, --log
  CopyNames copy;              // copy's --from and --to, or XNL_STORE for one of them
};

// A value of the command line its command cannot use.
struct Refusal {
  std::string why;
  bool usage;  // the command line's rules tell more (--help); false: why names what would do
};

// A command as it runs: its options, the module when its row loads one, its printer.
struct Invocation {
  const Options& options;
  Checked checked;
  const standin::Module* module = nullptr;
  Printer* print = nullptr;
};

struct Command {
  const char* name;
  const char* help;
  Format output;     // how it prints without --json or --human
  const char* json;  // what its JSON lines are, for the help of --json
  bool module;       // it loads the module (--module)
  bool store;        // it serves against a store or reads one (--store)
  // Its other options, after --json, --human, --module and --store, in the order its
  // help lists them; none: null.
  void (*options)(CLI::App* command, Options& o);
  // The rules of those options' values beyond CLI11's own, in the order they are
  // checked: the first one broken refuses the command before it loads or opens
  // anything. None: null.
  std::optional<Refusal> (*check)(const Options& o, Checked* checked);
  int (*run)(Invocation& call);  // gives the exit status
  // It keeps requests in a store, so a closed pipe is a failure that says what was kept;
  // any other command ends quietly on one (kStatusClosedPipe).
  bool keeps = false;
  // It names two stores (copy's --from and --to) in place of --store: like a command of
  // the store, it is left out of a build without one.
  bool two_stores = false;
};

// Every command, in the order the help lists them.
std::span<const Command> Commands();

// The rows, each in its command's file (commands/NAME.cpp).
extern const Command kTraceCommand;
extern const Command kServicesCommand;
extern const Command kRecordCommand;
extern const Command kDescribeCommand;
extern const Command kRunCommand;
extern const Command kCallCommand;
extern const Command kLogCommand;
extern const Command kShowCommand;
extern const Command kUpgradeCommand;
extern const Command kCopyCommand;
extern const Command kHelpCommand;

}  // namespace xnlhost
