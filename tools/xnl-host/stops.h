// Signals: a closed pipe is a write error like any other, and an interrupted run or
// call stops between requests, so what it reports kept is what the store holds.
#pragma once

namespace xnlhost {

// SIGPIPE ignored (POSIX): writing to a closed pipe fails with EPIPE instead.
void IgnoreClosedPipes();

// From here on SIGINT and SIGTERM only note that a stop was asked: the command finishes
// or rolls back the request it is serving and stops before the next. A second signal
// of the same kind ends the process at once, as it would have before. One the caller
// ignores stays ignored.
void CatchStops();

// The signal that asked for a stop; 0 while none did.
int StopSignal();
// Its name ("SIGINT") and the exit status of a command it stopped (128 + the number).
const char* SignalName(int signal);
int StoppedStatus(int signal);

}  // namespace xnlhost
