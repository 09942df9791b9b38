// Signals: a closed pipe is a write error like any other, and an interrupted run or
// call stops between requests (or ends the store's wait in the one it serves), so what
// it reports kept is what the store holds.
#pragma once

#include <functional>
#include <memory>

namespace xnlhost {

// SIGPIPE ignored (POSIX): writing to a closed pipe fails with EPIPE instead. SIGXFSZ
// too: a write past the file-size limit (ulimit -f) fails with EFBIG, which the store
// and the output report as any failed write, saying what was kept.
void IgnoreClosedPipes();

// From here on SIGINT and SIGTERM only note that a stop was asked: the command finishes
// or rolls back the request it is serving and stops before the next. A second signal
// of the same kind ends the process at once, as it would have before. One the caller
// ignores stays ignored.
void CatchStops();

// While one lives, a stop signal also calls interrupt once, from a thread of its own
// (a handler may do almost nothing): the store's wait in flight ends at once, and the
// request it served is reported as the store failed it. Made after CatchStops, ended
// before what interrupt touches.
class InterruptOnStop {
 public:
  // Throws std::system_error when its thread cannot start (made before anything is
  // served: its what() says nothing was kept).
  explicit InterruptOnStop(std::function<void()> interrupt);
  ~InterruptOnStop();
  InterruptOnStop(const InterruptOnStop&) = delete;
  InterruptOnStop& operator=(const InterruptOnStop&) = delete;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

// The signal that asked for a stop; 0 while none did.
int StopSignal();
// Its name ("SIGINT") and the exit status of a command it stopped (128 + the number).
const char* SignalName(int signal);
int StoppedStatus(int signal);

}  // namespace xnlhost
