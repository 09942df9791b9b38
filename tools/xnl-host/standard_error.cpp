/*
 * Composes each message as one string before a single write and flush; the failure calls also hand
 * back the exit status, so a caller can return them directly.
 */
#include "standard_error.h"

#include <cstdio>

#include "status.h"
#include "terminal.h"

namespace xnlhost {

namespace {

constexpr std::string_view kName = "xnl-host: ";

// The one writer of standard error: each piece whole, at once.
void Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string Line(const std::string& message) {
  std::string line(kName);
  // The newline is added after Printable, which escapes control characters.
  return line.append(terminal::Printable(message)).append("\n");
}

}  // namespace

int Fail(const std::string& message) {
  Write(Line(message));
  return kStatusFailed;
}

int Usage(const std::string& why, const std::string& command) {
  const std::string help = command.empty() ? "xnl-host --help" : "xnl-host " + command + " --help";
  // With why "no store" and command "run": "xnl-host: no store (xnl-host run --help says more)".
  Write(Line(why + " (" + help + " says more)"));
  return kStatusFailed;
}

void Tell(const std::string& line) { Write(Line(line)); }

// Bypasses Line, so the text goes out unescaped and without a newline; EndInPlace must follow
// before any ordinary line.
void TellInPlace(std::string_view line) { Write(std::string("\r").append(kName).append(line)); }

void EndInPlace() { Write("\n"); }

}  // namespace xnlhost
