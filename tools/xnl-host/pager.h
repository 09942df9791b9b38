// A person's long output on a terminal goes through a pager, as git's does: XNL_PAGER,
// else PAGER, else "less -FRS" (one screen or less is printed as it is, colour codes
// pass, wide tables are cut, not wrapped). Never when standard output is no terminal,
// never with --no-pager; where no pager starts, the output is printed directly.
#pragma once

#include <memory>

namespace xnlhost {

class Pager {
 public:
  // Standard output through the pager from now on, when it is a terminal and a pager
  // starts; null otherwise (the output goes out directly).
  static std::unique_ptr<Pager> Start();
  // Ends the output, and waits for the person to leave the pager.
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

 private:
  explicit Pager(long pid) : pid_(pid) {}
  long pid_;
};

// Whether a command's output for a person goes through the pager (show, log, services,
// describe and help: what a person reads; never what keeps requests or traces them).
bool Paged(const char* command);

}  // namespace xnlhost
