// A word of a command line as a person pastes it into a shell: the messages that name
// a command to run (the upgrade, the run that goes on) quote a path or URI that needs it.
#pragma once

#include <string>

namespace xnlhost {

inline std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789._/-:@%+=,") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace xnlhost
