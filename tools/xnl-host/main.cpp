// xnl-host: the command-line stand-in for the host server.
#if defined(_WIN32)
#  include <cstdio>
#  include <fcntl.h>
#  include <io.h>
#endif

#include <new>
#include <system_error>

#include "cli.h"
#include "io.h"
#include "standard_error.h"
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
  // What a command does not end itself (run's lines end so, saying what was kept): out of
  // memory, a converter or a thread the system would not give, with status 2.
  try {
    return xnlhost::RunCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    return xnlhost::Fail("out of memory");
  } catch (const std::system_error& e) {
    return xnlhost::Fail(e.what());
  }
}
