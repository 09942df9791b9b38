// Everything xnl-host says on standard error goes through here: each line begins
// "xnl-host: ", and what it quotes is made printable.
#pragma once

#include <string>
#include <string_view>

namespace xnlhost {

// "xnl-host: message"; gives kStatusFailed.
int Fail(const std::string& message);
// The same, and the one pointer to where the command line's rules are read: the help of
// the command (empty: xnl-host's own); gives kStatusFailed.
int Usage(const std::string& why, const std::string& command = "");
// A line that tells, and is no failure (run's summary).
void Tell(const std::string& line);
// A line a terminal shows in place, written over by the next (the progress of a run),
// and the end of it.
void TellInPlace(std::string_view line);
void EndInPlace();

}  // namespace xnlhost
