// The options more than one command takes, added as each command's row adds its own.
#pragma once

#include <string>

#include "command_table.h"

namespace xnlhost {

// Where the format is described: the end of xnl-host's help and of each case-line help.
const char* FormatPage();

// --create (run, call).
void AddCreate(CLI::App* command, Options& o);
// FILE and --max-line, and the help's end of a command that reads case lines: a case
// line and its keys; `scripted`: its upstream answers are scripted (trace), else the
// store answers.
void AddCaseFile(CLI::App* command, Options& o, bool scripted);

// The help's end of a command that prints results for a person but reads no case
// lines (call): what the result block's words mean.
void AddResultWords(CLI::App* command);

// Why a word is no function number (FUNC of call and describe).
Refusal NotAFunction(const std::string& word);

}  // namespace xnlhost
