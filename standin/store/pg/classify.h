// What a PostgreSQL failure says of the store: its cause, by the SQLSTATE the server
// (or a pooler before it) gave and what libpq knows of the connection, and the words a
// person acts on for each cause.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "failure.h"

namespace standin::store::pg {

// The store's own kinds (failure.h): a server adds kUnreachable and kConflict.
using Failure = store::Failure;

// Finer than the store's kinds: each cause has words of its own.
enum class Cause {
  kNone,
  kFailed,         // anything else
  kUnreachable,    // no connection: refused, lost, ended by the server, or no answer in time
  kLogin,          // the server refused the login: a wrong password (28P01)
  kNoPassword,     // the server asks for a password, and none was given
  kRole,           // the server refused the role: none of that name, or it may not log in here (28000)
  kNoDatabase,     // the URI names no database that exists (3D000)
  kBadSetting,     // the server or libpq refused a setting of the URI while connecting
  kBadUri,         // the URI would not reach libpq as it looks (uri.h's Unreadable)
  kLocked,         // a lock or a statement waited past its bound (55P03, 57014)
  kInterrupted,    // the statement was cancelled on request (57014 after Db::Cancel)
  kConflict,       // a serialization failure or a deadlock (40001, 40P01)
  kFull,           // disk full (53100)
  kCannotWrite,    // a read-only transaction or standby, an I/O error, no right to write
  kCannotRead,     // no right to read the store's tables (open.cpp decides)
  kNoSchemaRight,  // no USAGE on the schema of the search_path (open.cpp decides)
  kDamaged,        // data or index corrupted, a table or column of the store missing
  kTls,            // the TLS connection failed: a certificate, a host name, a server without TLS, a key
  kNoSlot,         // the server has no free connection (53300)
  kNotReadWrite,   // no host of the URI is read-write, as target_session_attrs asks
  kReadOnly,       // a read-only session or a hot standby refused a write (25006)
  kPooler,         // a pooler before the server refused a startup parameter (options=)
  kPoolerMode,     // the pooler's statement mode refused a transaction
  kPoolerNoDatabase,  // the pooler serves no database of the URI's name
  kPoolerFull,     // the pooler takes no more clients (max_client_conn)
  kIdleEnded,      // the server ended a transaction left idle past its bound (25P03)
  kResource,       // this process ran out of a resource while connecting: descriptors, memory
  // A read's own (ReadCauseOf):
  kReadIo,         // the server could not read its files (58030 in a read)
  kReadIdleEnded,  // the server ended a read's transaction left idle past its own bound (25P03 in a read)
};

// When a SQLSTATE is met: some name a setting's fault only while connecting.
enum class Phase { kConnecting, kServing };

// A code of five characters names one condition; one of two names its class.
struct Classification {
  const char* code;
  Phase only;  // kServing: in any phase
  Cause cause;
};

// The table, the first row that matches deciding.
std::span<const Classification> Classifications();

// What libpq (or a pooler) says in words where the SQLSTATE, if any, names no cause of
// its own: a part of its message, and the cause. The first row found in the message
// decides; kNone when none is.
struct Worded {
  const char* part;
  Cause cause;
};
std::span<const Worded> Wordings();
Cause CauseOfWords(std::string_view message);
// Whether the cause is a pooler's own refusal (it wins over the SQLSTATE it came with).
bool IsPoolers(Cause cause);

// The cause of an SQLSTATE (five characters; an empty one is kFailed).
Cause CauseOf(std::string_view sqlstate, Phase phase = Phase::kServing);

// The store's kind of a cause, and what the store is said to do ("refuses the login")
// and what a person may check, empty when nothing helps.
Failure KindOf(Cause cause);
const char* SayingOf(Cause cause);
const char* AdviceOf(Cause cause);

// "refuses the login: <what> (<advice>)": the predicate after "the store URI ".
std::string Predicate(Cause cause, const std::string& what);

// What a read (statements that only read the store's tables) met, in a read's words: a
// right or a disk it lacked is one to read, never to write (42501 kCannotRead, 58030
// kReadIo), and a transaction the server ended is the read's, not a request's (25P03).
// The cause unchanged where the SQLSTATE is none of these.
Cause ReadCauseOf(std::string_view sqlstate, Cause cause);

// The kind of an SQLSTATE while serving.
Failure Classify(std::string_view sqlstate);

// What open.cpp read of the role's rights on the store's schema and tables: the cause
// of refusing it, kNone when it may (read only: may read; else read and write).
struct Rights {
  bool usage = true;  // false: the search_path names a schema the role may not use
  bool read = true;   // SELECT on every table of the store
  bool write = true;  // INSERT, UPDATE and DELETE on them
};
Cause CauseOf(const Rights& rights, bool writing);

}  // namespace standin::store::pg
