// xnl-host help [COMMAND], as git help: the command's own --help, or xnl-host's.
#include "command_table.h"

#include <CLI/CLI.hpp>

#include "cli.h"

namespace xnlhost {

namespace {

int Help(Invocation& call) {
  // The same help as --help gives, so the two never differ; an unknown name is refused
  // there, with the nearest command.
  std::string program = "xnl-host", command = call.options.help_of, flag = "--help";
  std::vector<char*> words = {program.data()};
  if (!command.empty()) words.push_back(command.data());
  words.push_back(flag.data());
  return RunCommandLine(static_cast<int>(words.size()), words.data());
}

void AddHelpOptions(CLI::App* c, Options& o) {
  c->add_option("COMMAND", o.help_of, "the command whose help to print; xnl-host's own without it");
}

}  // namespace

const Command kHelpCommand = {.name = "help",
     .help = "print a command's help (xnl-host help show is xnl-host show --help)",
     .output = Format::kHuman,
     .json = nullptr,
     .module = false,
     .store = false,
     .options = AddHelpOptions,
     .check = nullptr,
     .run = Help,
     .keeps = false};

}  // namespace xnlhost
