// What a read's failure is said to be, by its SQLSTATE: a right or a disk it lacked is
// one to read (never to write), a transaction the server ended is the read's; every
// other cause is the one serving gives.
#include <gtest/gtest.h>

#include <string>

#include "classify.h"

namespace standin::store::pg {
namespace {

struct ReadCase {
  const char* name;
  const char* sqlstate;
  const char* what;   // the server's words
  const char* says;   // the predicate after "the store URI "
};

const ReadCase kReadCases[] = {
    {.name = "no SELECT right",
     .sqlstate = "42501",
     .what = "permission denied for table record",
     .says = "cannot read: permission denied for table record (may the URI's user read the store's tables? GRANT "
             "SELECT ON ALL TABLES IN SCHEMA ... lets it)"},
    {.name = "the server's disk failed a read",
     .sqlstate = "58030",
     .what = "could not read block 0 in file \"base/5/16390\": Input/output error",
     .says = "cannot read: could not read block 0 in file \"base/5/16390\": Input/output error (the server could "
             "not read its own files: its log says why)"},
    {.name = "the server ended a read left idle",
     .sqlstate = "25P03",
     .what = "terminating connection due to idle-in-transaction timeout",
     .says = "ended the read: terminating connection due to idle-in-transaction timeout (the server ended the "
             "read's transaction, idle past its idle_in_transaction_session_timeout while the output waited: read "
             "it again, into a file if what reads the output is slow)"},
    {.name = "a table missing, as serving says it",
     .sqlstate = "42P01",
     .what = "relation \"s.record\" does not exist",
     .says = "is damaged: relation \"s.record\" does not exist (are the tables in the URI's schema the store's?)"},
    {.name = "the server process ended, as serving says it",
     .sqlstate = "57P01",
     .what = "terminating connection due to administrator command",
     .says = "cannot be reached: terminating connection due to administrator command (is its server running, and "
             "may this machine reach it?)"},
};

TEST(PgReadCauses, AReadsFailureIsSaidInAReadsWords) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Predicate(ReadCauseOf(c.sqlstate, CauseOf(c.sqlstate)), c.what), c.says);
  }
}

}  // namespace
}  // namespace standin::store::pg
