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
enum class Completes { kNothing, kFiles, kFamilies, kLogs };
struct ValueRow {
  const char* name;  // an option's long name, or a positional's
  Completes completes;
};
constexpr ValueRow kValueRows[] = {
    {.name = "module", .completes = Completes::kFiles},
    {.name = "store", .completes = Completes::kFiles},
    {.name = "FILE", .completes = Completes::kFiles},
    {.name = "FAMILY", .completes = Completes::kFamilies},
    {.name = "log", .completes = Completes::kLogs},
};

Completes CompletesOf(const std::string& name) {
  for (const ValueRow& row : kValueRows) {
    if (name == row.name) return row.completes;
  }
  return Completes::kNothing;
}

std::string Words(const std::vector<std::string>& words) {
  std::string list;
  for (const std::string& w : words) list += (list.empty() ? "" : " ") + w;
  return list;
}

// The bash that completes the current word from what it completes.
std::string Completion(Completes completes) {
  switch (completes) {
    case Completes::kFiles: return "_filedir";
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

void AppendCommand(std::string* out, const CLI::App& command) {
  std::vector<std::string> options;
  std::string values;
  Completes positional = Completes::kNothing;
  bool first_positional = true;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_group().empty()) continue;  // kept out of the help, and of completion
    if (option->get_positional()) {
      if (first_positional) positional = CompletesOf(option->get_name());
      first_positional = false;
      continue;
    }
    for (const std::string& name : option->get_lnames()) {
      options.push_back("--" + name);
      if (option->get_expected_max() > 0)
        values += "        --" + name + ") " + Completion(CompletesOf(name)) + "; return ;;\n";
    }
  }
  out->append("    " + command.get_name() + ")\n");
  if (!values.empty()) out->append("      case $prev in\n" + values + "      esac\n");
  out->append("      if [[ $cur == -* ]]; then\n        COMPREPLY=($(compgen -W '" + Words(options) +
              "' -- \"$cur\"))\n      else\n        " + Completion(positional) + "\n      fi ;;\n");
}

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
      "_xnl_host() {\n"
      "  local cur prev words cword\n"
      "  _init_completion -s || return\n"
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
