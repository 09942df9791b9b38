/*
 * Turns a failed PostgreSQL call into a cause, a coarser kind and words for a person, by lookups
 * in constant tables. A SQLSTATE goes through CauseOf, a message without a telling code goes
 * through CauseOfWords, and the resulting cause selects a row of kWords, from which KindOf,
 * SayingOf, AdviceOf and Predicate take their parts. ReadCauseOf is a second step for reads,
 * applied to a cause already found. In the tables of codes and message parts the first matching
 * row decides, so their order carries meaning. Nothing here changes after start-up, so the lookups
 * share no mutable state.
 */
#include "classify.h"

namespace standin::store::pg {
namespace {

using enum Phase;

// Order matters twice. "28P01" must stand before the class row "28": 28P01 then gives kLogin,
// while 28000 falls through to kRole. The connecting row of "42501" must stand before its serving
// row, because serving rows match in both phases: 42501 gives kRole while connecting and
// kCannotWrite afterwards. The pooler's 08P01 would land on "08" as kUnreachable, which is why
// callers look at its words as well.
const Classification kRows[] = {
    {.code = "08", .only = kServing, .cause = Cause::kUnreachable},     // connection exception (a pooler's too)
    {.code = "57P01", .only = kServing, .cause = Cause::kUnreachable},  // admin shutdown, pg_terminate_backend
    {.code = "57P02", .only = kServing, .cause = Cause::kUnreachable},  // crash shutdown
    {.code = "57P03", .only = kServing, .cause = Cause::kUnreachable},  // cannot connect now (starting, stopping)
    {.code = "57P05", .only = kServing, .cause = Cause::kUnreachable},  // idle session timeout
    {.code = "53300", .only = kServing, .cause = Cause::kNoSlot},       // too many connections
    {.code = "25P03", .only = kServing, .cause = Cause::kIdleEnded},    // idle-in-transaction timeout
    {.code = "28P01", .only = kServing, .cause = Cause::kLogin},        // invalid password
    {.code = "28", .only = kServing, .cause = Cause::kRole},            // no such role, may not log in, pg_hba
    {.code = "3D000", .only = kServing, .cause = Cause::kNoDatabase},   // invalid catalog name
    {.code = "22023", .only = kConnecting, .cause = Cause::kBadSetting},  // invalid value of options=-c...
    {.code = "42704", .only = kConnecting, .cause = Cause::kBadSetting},  // unrecognized configuration parameter
    {.code = "42601", .only = kConnecting, .cause = Cause::kBadSetting},  // syntax error in options=
    {.code = "55P02", .only = kConnecting, .cause = Cause::kBadSetting},  // a setting that cannot be changed now
    {.code = "42501", .only = kConnecting, .cause = Cause::kRole},        // no CONNECT right on the database
    {.code = "40001", .only = kServing, .cause = Cause::kConflict},     // serialization failure
    {.code = "40P01", .only = kServing, .cause = Cause::kConflict},     // deadlock detected
    {.code = "55P03", .only = kServing, .cause = Cause::kLocked},       // lock not available (lock_timeout)
    {.code = "57014", .only = kServing, .cause = Cause::kLocked},       // statement_timeout
    {.code = "53100", .only = kServing, .cause = Cause::kFull},         // disk full
    {.code = "25006", .only = kServing, .cause = Cause::kReadOnly},     // read-only transaction or standby
    {.code = "42501", .only = kServing, .cause = Cause::kCannotWrite},  // insufficient privilege
    {.code = "58030", .only = kServing, .cause = Cause::kCannotWrite},  // I/O error
    {.code = "XX001", .only = kServing, .cause = Cause::kDamaged},      // data corrupted
    {.code = "XX002", .only = kServing, .cause = Cause::kDamaged},      // index corrupted
    {.code = "42P01", .only = kServing, .cause = Cause::kDamaged},      // a table of the store is missing
    {.code = "42703", .only = kServing, .cause = Cause::kDamaged},      // a column of the store is missing
};

// Parts are found anywhere in the message and with exact case, so each must be spelled as the
// sender spells it. A message holding two parts takes the cause of the upper row: one with both
// "SSL" and "out of memory" is kTls.
const Worded kWorded[] = {
    {.part = "SSL", .cause = Cause::kTls},  // libpq's "SSL error: ...", "server does not support SSL, ..."
    {.part = "certificate", .cause = Cause::kTls},
    {.part = "private key", .cause = Cause::kTls},
    {.part = "session is read-only", .cause = Cause::kNotReadWrite},           // target_session_attrs=read-write
    {.part = "server is in hot standby mode", .cause = Cause::kNotReadWrite},  // ... =primary
    // pgbouncer's own refusals, each a protocol violation (08P01) in its words.
    {.part = "unsupported startup parameter", .cause = Cause::kPooler},  // options=
    {.part = "pooling mode", .cause = Cause::kPoolerMode},  // statement mode refuses transactions
    {.part = "no such database", .cause = Cause::kPoolerNoDatabase},  // not in its [databases]
    {.part = "no more connections allowed", .cause = Cause::kPoolerFull},  // max_client_conn reached
    // The process's own limits, which libpq words with the system's errno: the server may
    // be reachable, this process cannot get a socket or the memory to speak to it.
    {.part = "Too many open files", .cause = Cause::kResource},  // EMFILE, ENFILE ("... in system")
    {.part = "out of memory", .cause = Cause::kResource},
    {.part = "Cannot allocate memory", .cause = Cause::kResource},  // ENOMEM
};

// A read's causes, by the same matching as kRows.
struct ReadRow {
  // Five characters, or a two-character class as a prefix. Never empty: an empty prefix would
  // match every five-character SQLSTATE.
  const char* code;
  Cause cause;
};

// No phase column, as a read happens only on a connection already made. The codes are distinct, so
// here the order of rows decides nothing.
const ReadRow kReadRows[] = {
    {.code = "42501", .cause = Cause::kCannotRead},      // insufficient privilege: SELECT
    {.code = "58030", .cause = Cause::kReadIo},          // I/O error
    {.code = "25P03", .cause = Cause::kReadIdleEnded},   // idle-in-transaction timeout
};

// What one cause tells the outside. Neither pointer may be null, since Predicate builds strings
// from both.
struct Words {
  Cause cause;
  // Several causes share a kind, so a caller holding only the kind cannot tell them apart: kNoSlot
  // and kIdleEnded are both kUnreachable, and kCannotRead is reported as kCannotWrite.
  Failure kind;
  // Begins with a verb and ends without punctuation, because Predicate may append ": " or " ("
  // directly.
  const char* saying;
  const char* advice;  // "" for none
};

// One row for each Cause, found by its cause and not by its position, except that the kFailed row
// must stay second: WordsOf falls back to index 1. A Cause added without a row here compiles and
// is simply said to have "failed".
const Words kWords[] = {
    {.cause = Cause::kNone, .kind = Failure::kNone, .saying = "has no failure", .advice = ""},
    {.cause = Cause::kFailed, .kind = Failure::kFailed, .saying = "failed", .advice = ""},
    {.cause = Cause::kUnreachable,
     .kind = Failure::kUnreachable,
     .saying = "cannot be reached",
     .advice = "is its server running, and may this machine reach it?"},
    {.cause = Cause::kLogin,
     .kind = Failure::kFailed,
     .saying = "refuses the login",
     .advice = "is the password right? It comes from the URI, its service, a password file (PGPASSFILE, "
               "~/.pgpass) or PGPASSWORD"},
    {.cause = Cause::kNoPassword,
     .kind = Failure::kFailed,
     .saying = "refuses the login",
     .advice = "give the password in the URI, its service, a password file (PGPASSFILE, ~/.pgpass) or "
               "PGPASSWORD"},
    {.cause = Cause::kRole,
     .kind = Failure::kFailed,
     .saying = "refuses the login",
     .advice = "does the URI's user exist, and may it log in from here?"},
    {.cause = Cause::kNoDatabase,
     .kind = Failure::kFailed,
     .saying = "names no database that exists",
     .advice = "the URI's path names the database: postgresql://USER@HOST/DATABASE"},
    {.cause = Cause::kBadSetting,
     .kind = Failure::kFailed,
     .saying = "has a setting that is refused",
     .advice = "correct the URI's parameter"},
    {.cause = Cause::kBadUri,
     .kind = Failure::kFailed,
     .saying = "cannot be read as a URI",
     .advice = ""},
    {.cause = Cause::kLocked, .kind = Failure::kLocked, .saying = "is locked", .advice = ""},
    {.cause = Cause::kInterrupted, .kind = Failure::kFailed, .saying = "was interrupted", .advice = ""},
    {.cause = Cause::kConflict,
     .kind = Failure::kConflict,
     .saying = "met a conflicting request",
     .advice = "another request ran at the same time: try the request again"},
    {.cause = Cause::kFull, .kind = Failure::kFull, .saying = "is full", .advice = ""},
    {.cause = Cause::kCannotWrite,
     .kind = Failure::kCannotWrite,
     .saying = "cannot write",
     .advice = "may the URI's user write the store's tables? GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN "
               "SCHEMA ... lets it"},
    {.cause = Cause::kCannotRead,
     .kind = Failure::kCannotWrite,
     .saying = "cannot read",
     .advice = "may the URI's user read the store's tables? GRANT SELECT ON ALL TABLES IN SCHEMA ... lets it"},
    {.cause = Cause::kNoSchemaRight,
     .kind = Failure::kCannotWrite,
     .saying = "may not use its schema",
     .advice = "the URI's user needs USAGE on the schema its search_path names: GRANT USAGE ON SCHEMA ... "
               "lets it"},
    {.cause = Cause::kDamaged,
     .kind = Failure::kDamaged,
     .saying = "is damaged",
     .advice = "are the tables in the URI's schema the store's?"},
    {.cause = Cause::kTls, .kind = Failure::kFailed, .saying = "cannot make its TLS connection", .advice = ""},
    {.cause = Cause::kNoSlot,
     .kind = Failure::kUnreachable,
     .saying = "cannot be reached",
     .advice = "the server has no free connection: try again later"},
    {.cause = Cause::kNotReadWrite,
     .kind = Failure::kUnreachable,
     .saying = "cannot be reached",
     .advice = "no host of the URI is read-write"},
    {.cause = Cause::kReadOnly,
     .kind = Failure::kCannotWrite,
     .saying = "cannot write",
     .advice = "the store is read-only here: a hot standby, or default_transaction_read_only"},
    {.cause = Cause::kPooler,
     .kind = Failure::kFailed,
     .saying = "is refused by the pooler before its server",
     .advice = "a pooler in transaction or session mode passes no options=: give the role its settings with "
               "ALTER ROLE ... SET"},
    {.cause = Cause::kResource,
     .kind = Failure::kFailed,
     .saying = "failed",
     .advice = "this process ran out of a resource of its machine (open files: ulimit -n; memory)"},
    {.cause = Cause::kPoolerMode,
     .kind = Failure::kFailed,
     .saying = "is refused by the pooler before its server",
     .advice = "a pooler in statement mode keeps no transaction: the store needs its transaction or session mode "
               "(pool_mode)"},
    {.cause = Cause::kPoolerNoDatabase,
     .kind = Failure::kFailed,
     .saying = "is refused by the pooler before its server",
     .advice = "the pooler serves no database of the URI's name: its [databases] section names those it serves"},
    {.cause = Cause::kPoolerFull,
     .kind = Failure::kUnreachable,
     .saying = "is refused by the pooler before its server",
     .advice = "the pooler takes no more clients (max_client_conn): try again later"},
    {.cause = Cause::kIdleEnded,
     .kind = Failure::kUnreachable,
     .saying = "ended the request",
     .advice = "the server ended its transaction, idle past the bound (was this client stopped, or its network "
               "cut?)"},
    {.cause = Cause::kReadIo,
     .kind = Failure::kFailed,
     .saying = "cannot read",
     .advice = "the server could not read its own files: its log says why"},
    {.cause = Cause::kReadIdleEnded,
     .kind = Failure::kUnreachable,
     .saying = "ended the read",
     .advice = "the server ended the read's transaction, idle past its idle_in_transaction_session_timeout while "
               "the output waited: read it again, into a file if what reads the output is slow"},
};

// Compares only as many characters as the row has: "28" matches 28000 and 28P01, "57P01" only
// itself. The length check keeps out the empty state of libpq's own errors, and any text that
// merely begins like a code.
bool Matches(std::string_view row, std::string_view sqlstate) {
  return sqlstate.size() == 5 && sqlstate.substr(0, row.size()) == row;
}

const Words& WordsOf(Cause cause) {
  for (const Words& w : kWords) {
    if (w.cause == cause) return w;
  }
  // The kFailed row, for a cause that has no row of its own.
  return kWords[1];
}

}  // namespace

// A view of the static table, not a copy. Whoever walks it must heed the phase as CauseOf does,
// for 42501 appears twice.
std::span<const Classification> Classifications() { return kRows; }

std::span<const Worded> Wordings() { return kWorded; }

// An empty message gives kNone. kNone means only that the words tell nothing: FailConnecting then
// takes the server as unreachable.
Cause CauseOfWords(std::string_view message) {
  for (const Worded& w : kWorded) {
    if (message.find(w.part) != std::string_view::npos) return w.cause;
  }
  return Cause::kNone;
}

// Keeps a server's message that happens to contain a listed part from overriding its SQLSTATE: a
// pg_hba refusal (28000) that mentions "SSL" reads as kTls by its words, is no pooler's, and so
// stays kRole. A new pooler cause must be added here, or its 08P01 is classed by the "08" row as
// kUnreachable.
bool IsPoolers(Cause cause) {
  return cause == Cause::kPooler || cause == Cause::kPoolerMode || cause == Cause::kPoolerNoDatabase ||
         cause == Cause::kPoolerFull;
}

Cause CauseOf(std::string_view sqlstate, Phase phase) {
  for (const Classification& row : kRows) {
    // A kServing row applies in either phase, a kConnecting row only while connecting: 22023 is
    // kBadSetting then, but matches nothing while serving.
    if ((row.only == kServing || row.only == phase) && Matches(row.code, sqlstate)) return row.cause;
  }
  // Reached by unlisted codes and by an empty or malformed SQLSTATE.
  return Cause::kFailed;
}

// Takes the cause already decided, so what was learnt beyond the code survives: 57014 has no row
// here, and a statement cancelled on request stays kInterrupted.
Cause ReadCauseOf(std::string_view sqlstate, Cause cause) {
  for (const ReadRow& row : kReadRows) {
    if (Matches(row.code, sqlstate)) return row.cause;
  }
  return cause;
}

// This and the next two each look the cause up anew; the strings they return are literals, which
// the caller must not free.
Failure KindOf(Cause cause) { return WordsOf(cause).kind; }
const char* SayingOf(Cause cause) { return WordsOf(cause).saying; }
const char* AdviceOf(Cause cause) { return WordsOf(cause).advice; }

// With kNoSlot and "too many clients" this gives "cannot be reached: too many clients (the server
// has no free connection: try again later)"; with kFull and an empty what, just "is full". The
// text of what goes in unaltered, so the caller cuts it to one line. Db::Predicate adds its own
// "(waited ... ms)" for kLocked, which has no advice, so two brackets never follow each other.
std::string Predicate(Cause cause, const std::string& what) {
  std::string said = SayingOf(cause);
  if (!what.empty()) said += ": " + what;
  if (const std::string_view advice = AdviceOf(cause); !advice.empty()) said += " (" + std::string(advice) + ")";
  return said;
}

// Uses the default phase, so rows for connecting are passed over: 55P02 gives kFailed, 53300 gives
// kUnreachable by way of kNoSlot.
Failure Classify(std::string_view sqlstate) { return KindOf(CauseOf(sqlstate)); }

Cause CauseOf(const Rights& rights, bool writing) {
  // Asked first: without USAGE on the schema, rights on its tables are of no use, so that is the
  // grant to name.
  if (!rights.usage) return Cause::kNoSchemaRight;
  // Reading is needed even by a writer: read false and write true still gives kCannotRead.
  if (!rights.read) return Cause::kCannotRead;
  // A missing write right counts only when the caller means to write.
  if (writing && !rights.write) return Cause::kCannotWrite;
  return Cause::kNone;
}

}  // namespace standin::store::pg
