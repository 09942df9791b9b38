// xnl-host: the command-line stand-in for the host server.
#if defined(_WIN32)
#  include <cstdio>
#  include <fcntl.h>
#  include <io.h>
#endif

#include "cli.h"
#include "io.h"
#include "stops.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Lines end in \n and bytes pass unchanged, as on Linux: the same cases, the same output.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  xnlhost::HoldClosedStandardStreams();
  xnlhost::IgnoreClosedPipes();
  return xnlhost::RunCommandLine(argc, argv);
}
