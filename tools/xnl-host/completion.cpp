#include "completion.h"

#include <vector>

#include "io.h"
#include "printers.h"
#include "standard_error.h"
#include "status.h"
#include "stored.h"

namespace xnlhost {

namespace {

// What the value of an option or a positional is completed with: files, the words of a
// list, or nothing (a number, a key).
enum class Completes { kNothing, kFiles, kFamilies, kLogs, kFunctions, kYears, kCommands };
struct ValueRow {
  const char* name;  // an option's long name, or a positional's
  Completes completes;
};
constexpr ValueRow kValueRows[] = {
    {.name = "module", .completes = Completes::kFiles},
    {.name = "store", .completes = Completes::kFiles},
    {.name = "from", .completes = Completes::kFiles},
    {.name = "to", .completes = Completes::kFiles},
    {.name = "FILE", .completes = Completes::kFiles},
    {.name = "FAMILY", .completes = Completes::kFamilies},
    {.name = "log", .completes = Completes::kLogs},
    {.name = "FUNC", .completes = Completes::kFunctions},
    {.name = "YEAR", .completes = Completes::kYears},
    {.name = "COMMAND", .completes = Completes::kCommands},
};

// The years a trading-day year may be (the services take 2000 to 2050).
constexpr const char* kYears = "{2000..2050}";

// The match is exact and case-sensitive. A name without a row completes to nothing, so a new
// option that takes a file needs its own row.
Completes CompletesOf(const std::string& name) {
  for (const ValueRow& row : kValueRows) {
    if (name == row.name) return row.completes;
  }
  return Completes::kNothing;
}

// The list ends up inside single quotes in the script and compgen splits it at blanks, so a word
// may hold neither a quote nor a blank.
std::string Words(const std::vector<std::string>& words) {
  std::string list;
  for (const std::string& w : words) list += (list.empty() ? "" : " ") + w;
  return list;
}

// The bash that completes the current word from what it completes.
std::string Completion(Completes completes) {
  switch (completes) {
    case Completes::kFiles: return "_xnl_host_files";
    // The module's own registrations, asked of the xnl-host being completed.
    case Completes::kFunctions:
      return "COMPREPLY=($(compgen -W \"$(\"${words[0]}\" services --human 2>/dev/null | cut -d' ' -f1)\" -- "
             "\"$cur\"))";
    // help's COMMAND: the commands the script completes first.
    case Completes::kCommands: return "COMPREPLY=($(compgen -W \"$_xnl_host_commands\" -- \"$cur\"))";
    case Completes::kYears: return std::string("COMPREPLY=($(compgen -W \"$(echo ") + kYears + ")\" -- \"$cur\"))";
    case Completes::kFamilies: {
      std::vector<std::string> names = FamilyNames();
      names.emplace_back(kTradingDayName);
      return "COMPREPLY=($(compgen -W '" + Words(names) + "' -- \"$cur\"))";
    }
    case Completes::kLogs: {
      std::vector<std::string> names;
      for (const standin::store::Log kind : standin::store::kLogs) names.emplace_back(NameOf(kind).name);
      return "COMPREPLY=($(compgen -W '" + Words(names) + "' -- \"$cur\"))";
    }
    case Completes::kNothing: break;
  }
  return ":";
}

// A command's block: an option's value by the option, a word of its own by its place
// among the command's values (0 the first; a last value that repeats, every place after).
void AppendCommand(std::string* out, const CLI::App& command) {
  std::vector<std::string> options;
  std::string values;
  std::string taking = " ";  // the options that take a value, so their values are no place
  std::string places;
  int place = 0;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_group().empty()) continue;  // kept out of the help, and of completion
    if (option->get_positional()) {
      const std::string completion = Completion(CompletesOf(option->get_name()));
      const bool repeats = option->get_expected_max() > 1;
      places += "          " + (repeats ? std::string("*") : std::to_string(place)) + ") " + completion + " ;;\n";
      ++place;
      continue;
    }
    for (const std::string& name : option->get_lnames()) {
      options.push_back("--" + name);
      if (option->get_expected_max() > 0) {
        values += "        --" + name + ") " + Completion(CompletesOf(name)) + "; return ;;\n";
        taking += "--" + name + " ";
      }
    }
  }
  if (place == 0) places = "          0) : ;;\n";
  out->append("    " + command.get_name() + ")\n");
  if (!values.empty()) out->append("      case $prev in\n" + values + "      esac\n");
  out->append("      if [[ $cur == -* ]]; then\n        COMPREPLY=($(compgen -W '" + Words(options) +
              "' -- \"$cur\"))\n      else\n        _xnl_host_place '" + taking + "' \"$i\"\n        case $place in\n" +
              places + "        esac\n      fi ;;\n");
}

// Without bash-completion's helpers (_init_completion, _filedir) the script still works:
// the words are bash's own, files are compgen's.
constexpr const char* kHelpers =
    "_xnl_host_files() {\n"
    "  if declare -F _filedir >/dev/null; then _filedir; else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
    "}\n"
    "# The place of the current word among the command's values, the values of options that\n"
    "# take one (in $1) passed over; $2 is where the command is.\n"
    "_xnl_host_place() {\n"
    "  local j\n"
    "  place=0\n"
    "  for ((j = $2 + 1; j < cword; j++)); do\n"
    "    if [[ ${words[j]} == -* ]]; then\n"
    "      [[ $1 == *\" ${words[j]} \"* ]] && ((j++))\n"
    "    else\n"
    "      ((place++))\n"
    "    fi\n"
    "  done\n"
    "}\n";

}  // namespace

std::string BashCompletion(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(command->get_name());
  std::vector<std::string> own;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) own.push_back("--" + name);
  }
  std::string out =
      "# bash completion of xnl-host, written by `xnl-host --completion bash` from its commands.\n"
      + std::string(kHelpers) +
      "_xnl_host_commands='" + Words(names) + "'\n"
      "_xnl_host() {\n"
      "  local cur prev words cword place\n"
      "  if declare -F _init_completion >/dev/null; then\n"
      "    _init_completion -s || return\n"
      "  else\n"
      "    cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} words=(\"${COMP_WORDS[@]}\") cword=$COMP_CWORD\n"
      "  fi\n"
      "  local command= i\n"
      "  for ((i = 1; i < cword; i++)); do\n"
      "    case ${words[i]} in\n"
      "      " + [&] {
        std::string alternatives;
        for (const std::string& n : names) alternatives += (alternatives.empty() ? "" : "|") + n;
        return alternatives;
      }() + ") command=${words[i]}; break ;;\n"
      "    esac\n"
      "  done\n"
      "  case $command in\n"
      "    '')\n"
      "      case $prev in\n"
      "        --completion) COMPREPLY=($(compgen -W '" + std::string(kCompletionShell) + "' -- \"$cur\")); return ;;\n"
      "      esac\n"
      "      COMPREPLY=($(compgen -W '" + Words(names) + " " + Words(own) + "' -- \"$cur\")) ;;\n";
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    AppendCommand(&out, *command);
  out += "  esac\n"
         "}\n"
         "complete -F _xnl_host xnl-host xnl-host.exe\n";
  return out;
}

int PrintCompletion(const CLI::App& app) {
  Output out(Output::kStandardOutput, Output::ClosedPipe::kEnds);
  out.buffer() = BashCompletion(app);
  return out.Flush() ? kStatusOk : Fail(out.error());
}

}  // namespace xnlhost
