/*
 * Flushes a command's output and settles its exit status, a failed write outranking the status the
 * command would have had.
 */
#include "finish.h"

#include "standard_error.h"
#include "status.h"

namespace xnlhost {

int Finish(Output& out, int status) { return out.Flush() ? status : Fail(out.error()); }

int ReadFinished(ReadEnd end, const std::string& message, Printer& print) {
  if (end == ReadEnd::kFailed) {
    print.out().Drop();
    return Fail(message);
  }
  const int status = Finish(print.out());
  if (status != kStatusOk || end == ReadEnd::kShown) return status;
  // Told after the flush, once the output is known to be written.
  Tell(message);
  return kStatusNothingFound;
}

}  // namespace xnlhost
