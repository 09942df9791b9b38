/* The floor for xnl-host run --store: the rows the store keeps for a run of fund
 * company adds (125001), inserted by a bare SQLite program with the store's
 * durability: one transaction per request (or per PER requests), WAL,
 * synchronous=FULL, prepared statements made once, every value bound.
 *
 *   bare-sqlite-store insert FILE COUNT [PER]
 *                                         inserts COUNT requests' rows into FILE (a
 *                                         store xnl-host made), PER requests a
 *                                         transaction (default 1; the rest at the end
 *                                         in one more), prints requests/s
 *   bare-sqlite-store digest FILE         prints a digest of the rows, so a run can
 *                                         show both programs kept the same ones (all
 *                                         but the times)
 */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bare_request.h"


/* A null handle is what SQLite leaves when it cannot allocate the connection, and then there is no
   message to ask it for. Exiting in the middle of a request leaves its transaction uncommitted, so
   none of its rows are kept. */
static void Die(sqlite3* db, const char* what) {
  fprintf(stderr, "bare-sqlite-store: %s: %s\n", what, db ? sqlite3_errmsg(db) : "out of memory");
  exit(1);
}

/* PERSISTENT tells SQLite the statement will be kept and reused, which suits the inserts run once
   or more per request. The caller owns the result and must finalize it. */
static sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = NULL;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, NULL) != SQLITE_OK) Die(db, sql);
  return s;
}

/* Steps to the end, dropping any rows, then resets for the next use. sqlite3_reset returns the
   error of the last step again, so this one check covers the stepping too. */
static void Run(sqlite3* db, sqlite3_stmt* s) {
  while (sqlite3_step(s) == SQLITE_ROW) {
  }
  if (sqlite3_reset(s) != SQLITE_OK) Die(db, sqlite3_sql(s));
}

/* TRANSIENT makes SQLite copy the text at once, so the caller may reuse its buffer before the
   statement runs. Indexes start at 1, and the text ends at its NUL. */
static void Text(sqlite3* db, sqlite3_stmt* s, int index, const char* text) {
  if (sqlite3_bind_text(s, index, text, -1, SQLITE_TRANSIENT) != SQLITE_OK) Die(db, "bind");
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Insert(const char* path, long count, long per) {
  sqlite3* db = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL) != SQLITE_OK)
    Die(db, path);
  if (sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", NULL, NULL, NULL) !=
      SQLITE_OK)
    Die(db, "pragmas");
  sqlite3_stmt* begin = Prepare(db, "BEGIN IMMEDIATE");
  sqlite3_stmt* commit = Prepare(db, "COMMIT");
  sqlite3_stmt* record =
      Prepare(db, "INSERT INTO record(family, key1, key2) VALUES (?1, ?2, ?3) RETURNING id");
  sqlite3_stmt* item =
      Prepare(db, "INSERT INTO record_item(record, item, seq, value) VALUES (?1, ?2, ?3, ?4)");
  sqlite3_stmt* log =
      Prepare(db, "INSERT INTO operation_log(at, category, text) VALUES (?1, ?2, ?3)");
  const size_t n_items = sizeof kItems / sizeof kItems[0];
  const double start = Now();
  for (long i = 1; i <= count; ++i) {
    char key[32];
    snprintf(key, sizeof key, "F%05ld", i);
    if ((i - 1) % per == 0) Run(db, begin);
    Text(db, record, 1, "fund_company");
    Text(db, record, 2, key);
    Text(db, record, 3, "");
    if (sqlite3_step(record) != SQLITE_ROW) Die(db, "insert record");
    const sqlite3_int64 id = sqlite3_column_int64(record, 0);
    Run(db, record);
    int seq = 0;
    sqlite3_bind_int64(item, 1, id);
    sqlite3_bind_int(item, 2, 9198);
    sqlite3_bind_int(item, 3, ++seq);
    Text(db, item, 4, key);
    Run(db, item);
    for (size_t k = 0; k < n_items; ++k) {
      sqlite3_bind_int64(item, 1, id);
      sqlite3_bind_int(item, 2, kItems[k].item);
      sqlite3_bind_int(item, 3, ++seq);
      Text(db, item, 4, kItems[k].value);
      Run(db, item);
    }
    char text[256];
    snprintf(text, sizeof text, "%s%s%s%s", kLogHead, key, kLogMid, kItems[0].value);
    char at[64];
    Stamp(at, sizeof at);
    Text(db, log, 1, at);
    Text(db, log, 2, kCategory);
    Text(db, log, 3, text);
    Run(db, log);
    if (i % per == 0 || i == count) Run(db, commit);
  }
  const double seconds = Now() - start;
  printf("%.0f\n", (double)count / seconds);
  sqlite3_stmt* all[] = {begin, commit, record, item, log};
  for (size_t k = 0; k < sizeof all / sizeof all[0]; ++k) sqlite3_finalize(all[k]);
  sqlite3_close(db);
  return 0;
}

/* FNV-1a over every kept value, in key order: equal digests, equal rows. */
static int Digest(const char* path) {
  sqlite3* db = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) Die(db, path);
  static const char* const kQueries[] = {
      "SELECT r.family, r.key1, r.key2, i.item, i.seq, i.value, typeof(i.value) "
      "FROM record r JOIN record_item i ON i.record = r.id ORDER BY r.key1, i.seq",
      "SELECT serial, category, text, typeof(text) FROM operation_log ORDER BY serial",
  };
  /* One hash runs through both queries. A request adds 10 joined item rows and 1 log row, so 1000
     requests count as 11000. */
  unsigned long long h = 1469598103934665603ULL;
  long rows = 0;
  for (size_t q = 0; q < sizeof kQueries / sizeof kQueries[0]; ++q) {
    sqlite3_stmt* s = Prepare(db, kQueries[q]);
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        /* The blob is fetched before its length because the fetch may convert the value: the
           integer 834 is hashed as its three digits. The typeof columns keep equal bytes of
           different types apart. */
        const unsigned char* v = (const unsigned char*)sqlite3_column_blob(s, c);
        const int n = sqlite3_column_bytes(s, c);
        for (int k = 0; k < n; ++k) h = (h ^ v[k]) * 1099511628211ULL;
        /* Ends each value with a separator, so that "ab", "c" and "a", "bc" hash differently and
           an empty value still counts. */
        h = (h ^ 0xff) * 1099511628211ULL;
      }
    }
    sqlite3_finalize(s);
  }
  printf("%ld rows %016llx\n", rows, h);
  sqlite3_close(db);
  return 0;
}

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "insert") == 0) {
    char* end = NULL;
    const long per = argc == 5 ? strtol(argv[4], &end, 10) : 1;
    if (per < 1 || (end && *end)) {
      fprintf(stderr, "bare-sqlite-store: PER must be a number of requests, at least 1: %s\n", argv[4]);
      return 2;
    }
    return Insert(argv[2], strtol(argv[3], NULL, 10), per);
  }
  if (argc == 3 && strcmp(argv[1], "digest") == 0) return Digest(argv[2]);
  fputs("usage: bare-sqlite-store insert FILE COUNT [PER] | digest FILE\n", stderr);
  return 2;
}
