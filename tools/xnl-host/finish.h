// How a command that prints all at once, or shows what it read, ends.
#pragma once

#include <string>

#include "io.h"
#include "render.h"
#include "status.h"
#include "stored.h"

namespace xnlhost {

// The output of a command that prints all at once, ended with its status.
int Finish(Output& out, int status = kStatusOk);

// A read that fails prints nothing more: what is still in the buffer is dropped (what
// went out before stands, and the message says why it ends there). One that found
// nothing says so, and is no failure.
int ReadFinished(ReadEnd end, const std::string& message, Printer& print);

}  // namespace xnlhost
