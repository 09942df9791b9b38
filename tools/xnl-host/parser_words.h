// The command-line parser's (CLI11's) messages in xnl-host's own words: what a person
// typed and what would do, never the parser's terms.
#pragma once

#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace xnlhost {

// The message for a command line CLI11 refused; `command` is the command it was
// reading (null: none yet).
std::string OwnWords(const CLI::ParseError& error, const CLI::App* command);

}  // namespace xnlhost
