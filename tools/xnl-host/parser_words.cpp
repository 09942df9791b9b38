/*
 * Turns a CLI11 parse error into a sentence about what the person typed, by matching its text
 * against a table of patterns. The patterns follow CLI11's own wording, so a change of that
 * wording makes a message fall through and appear as CLI11 wrote it.
 */
#include "parser_words.h"

#include <regex>

#include <CLI/CLI.hpp>

namespace xnlhost {
namespace {

// A message of CLI11's and how xnl-host says it ($1... its parts; COMMAND the command).
struct Rephrase {
  const char* says;
  const char* words;
};

// Tried from the top, the first match wins. In the last row $1 is "was" or "were", so the words
// typed are $2.
constexpr Rephrase kRephrased[] = {
    {.says = "A subcommand is required", .words = "name a command after xnl-host"},
    {.says = "(\\S+) is required", .words = "COMMAND needs $1"},
    {.says = "(-\\S+): 1 required (.*) missing", .words = "$1 needs a value after it"},
    {.says = "(-\\S+): At Most (\\d+) required but received (\\d+)",
     .words = "$1 is given $3 times; COMMAND takes it at most $2"},
    {.says = "(-\\S+): At least (\\d+) required but received (\\d+)", .words = "$1 needs $2 values, not $3"},
    {.says = "(-\\S+): Value (\\S+) not in range (\\S+) to (\\S+)", .words = "$1 must be from $3 to $4, not $2"},
    {.says = "(-\\S+): (\\S+) unit not recognized.*",
     .words = "$1 must be a size in bytes (such as 65536, 64KiB or 16MiB), not \"$2\""},
    {.says = "The following arguments? (was|were) not expected: (.*)",
     .words = "COMMAND takes no word \"$2\" there"},
};

}  // namespace

std::string OwnWords(const CLI::ParseError& error, const CLI::App* command) {
  const std::string said = error.what();
  const std::string name = command ? command->get_name() : "xnl-host";
  for (const Rephrase& r : kRephrased) {
    const std::regex pattern(r.says);
    if (!std::regex_match(said, pattern)) continue;
    // The pattern matched the whole message, so nothing of CLI11's text is left but the captured
    // parts: "--store is required" under run gives "COMMAND needs --store", then "run needs
    // --store".
    std::string words = std::regex_replace(said, pattern, r.words);
    for (std::size_t at; (at = words.find("COMMAND")) != std::string::npos;) words.replace(at, 7, name);
    return words;
  }
  return said;
}

}  // namespace xnlhost
