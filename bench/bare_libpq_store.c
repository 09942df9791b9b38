/* The floor for the store on PostgreSQL: the rows the store keeps for a run of fund
 * company adds (125001), inserted by a bare libpq program with the store's durability
 * (the server's defaults: fsync and synchronous_commit on), one transaction per
 * request (or per PER requests of a client), each statement named once per connection
 * (as the store names them on a connection to its own server process, which the
 * benchmark's are), every value bound in binary, each client a process of its own with
 * its own connection.
 *
 *   bare-libpq-store schema URI                 makes the store's tables in the URI's
 *                                               schema (standin/store/pg/schema.h)
 *   bare-libpq-store insert URI COUNT CLIENTS [one|two|each] [PER]
 *                                               inserts COUNT requests' rows from CLIENTS
 *                                               processes, each PER of its requests a
 *                                               transaction (default 1; its rest at its
 *                                               end in one more); prints requests/s and
 *                                               the slowest request in ms
 *   bare-libpq-store digest URI                 prints a digest of the rows, so a run can
 *                                               show that two programs kept the same ones
 *
 * How a request waits for the server: "one" sends its statements in libpq's pipeline
 * and waits once (the items take the record's id from its sequence); "two" waits for
 * the record's id, then sends the items, the log and COMMIT and waits again (as a store
 * that reads the id back does); "each" waits for every statement. Default "one".
 * With PER above 1 a request waits as often: the first of a transaction sends BEGIN
 * before its record, the last sends COMMIT after its log entry, and each request
 * waits for its own statements' answers before the next is sent.
 * Built as the store is: cc -O2 -I standin/store/pg -I /usr/include/postgresql ... -lpq
 */
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bare_request.h"
#include "schema.h"

static const int kKeyItem = 9198;

/* PostgreSQL's type oids. */
enum { kBytea = 17, kInt8 = 20, kText = 25 };

enum Mode { kOne, kTwo, kEach };

static const char kRecordSql[] =
    "INSERT INTO record(family, key1, key2) VALUES ($1, $2, $3) RETURNING id";
/* The record just inserted: the last value the session took from a sequence, its id's. */
static const char kItemOfLastSql[] =
    "INSERT INTO record_item(record, item, seq, value) VALUES (lastval(), $1, $2, $3)";
static const char kItemSql[] =
    "INSERT INTO record_item(record, item, seq, value) VALUES ($1, $2, $3, $4)";
static const char kLogSql[] = "INSERT INTO operation_log(at, category, text) VALUES ($1, $2, $3)";

static void Die(PGconn* c, const char* what) {
  fprintf(stderr, "bare-libpq-store: %s: %s", what, c ? PQerrorMessage(c) : "out of memory\n");
  exit(1);
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static PGconn* Connect(const char* uri) {
  PGconn* c = PQconnectdb(uri);
  if (PQstatus(c) != CONNECTION_OK) Die(c, "connect");
  return c;
}

static void Check(PGresult* r, const char* what) {
  const ExecStatusType s = PQresultStatus(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_PIPELINE_SYNC) {
    fprintf(stderr, "bare-libpq-store: %s: %s", what, PQresultErrorMessage(r));
    exit(1);
  }
}

/* Big-endian 8 bytes, as int8's binary form. */
static void Int8(char out[8], long long v) {
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = (char)(v & 0xff);
}

/* The statements a request sends, their names and the types of their values. */
struct Statement {
  const char* name;
  const char* sql;
  int n;
  Oid types[4];
};
static const struct Statement kBegin = {.name = "begin", .sql = "BEGIN", .n = 0, .types = {0}};
static const struct Statement kCommit = {.name = "commit", .sql = "COMMIT", .n = 0, .types = {0}};
static const struct Statement kRecord = {
    .name = "record", .sql = kRecordSql, .n = 3, .types = {kText, kBytea, kBytea}};
static const struct Statement kItemOfLast = {
    .name = "item_of_last", .sql = kItemOfLastSql, .n = 3, .types = {kInt8, kInt8, kBytea}};
static const struct Statement kItem = {
    .name = "item", .sql = kItemSql, .n = 4, .types = {kInt8, kInt8, kInt8, kBytea}};
static const struct Statement kLog = {.name = "log", .sql = kLogSql, .n = 3, .types = {kText, kBytea, kBytea}};
static const struct Statement* const kStatements[] = {&kBegin, &kCommit, &kRecord, &kItemOfLast, &kItem, &kLog};

static void Send(PGconn* c, const struct Statement* s, const char* const* values, const int* lengths) {
  static const int kFormats[4] = {1, 1, 1, 1};
  if (!PQsendQueryPrepared(c, s->name, s->n, values, lengths, kFormats, 1)) Die(c, s->sql);
}

/* Reads the answers of n statements sent and the sync after them; *id takes the one
 * row one of them answered (the record's id). */
static void Answers(PGconn* c, int n, long long* id) {
  for (int k = 0; k < n; ++k) {
    PGresult* r;
    while ((r = PQgetResult(c)) != NULL) {
      Check(r, "statement");
      if (id && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
        const unsigned char* b = (const unsigned char*)PQgetvalue(r, 0, 0);
        long long v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
        *id = v;
      }
      PQclear(r);
    }
  }
  PGresult* sync = PQgetResult(c);
  if (!sync || PQresultStatus(sync) != PGRES_PIPELINE_SYNC) Die(c, "sync");
  PQclear(sync);
}

static void Wait(PGconn* c, int n, long long* id) {
  if (!PQpipelineSync(c)) Die(c, "sync");
  Answers(c, n, id);
}

static void NameAll(PGconn* c) {
  const int n = (int)(sizeof kStatements / sizeof kStatements[0]);
  for (int k = 0; k < n; ++k)
    if (!PQsendPrepare(c, kStatements[k]->name, kStatements[k]->sql, kStatements[k]->n, kStatements[k]->types))
      Die(c, "prepare");
  Wait(c, n, NULL);
}

/* One request: its record, its items in order, its log entry; it begins a transaction
 * when first, and commits it when last. Returns how long it took. */
static double Request(PGconn* c, long i, enum Mode mode, int first, int last) {
  const double start = Now();
  char key[32];
  snprintf(key, sizeof key, "F%05ld", i);
  const size_t n_items = sizeof kItems / sizeof kItems[0];
  int sent = 0;
  long long id = 0;

  if (first) {
    Send(c, &kBegin, NULL, NULL);
    ++sent;
    if (mode == kEach) Wait(c, sent, NULL), sent = 0;
  }
  const char* record[] = {"fund_company", key, ""};
  const int record_lengths[] = {12, (int)strlen(key), 0};
  Send(c, &kRecord, record, record_lengths);
  ++sent;
  if (mode != kOne) Wait(c, sent, &id), sent = 0;

  char id_bytes[8], item_bytes[8], seq_bytes[8];
  Int8(id_bytes, id);
  for (size_t k = 0; k <= n_items; ++k) {
    const int item = k == 0 ? kKeyItem : kItems[k - 1].item;
    const char* value = k == 0 ? key : kItems[k - 1].value;
    Int8(item_bytes, item);
    Int8(seq_bytes, (long long)k + 1);
    if (mode == kOne) {
      const char* v[] = {item_bytes, seq_bytes, value};
      const int l[] = {8, 8, (int)strlen(value)};
      Send(c, &kItemOfLast, v, l);
    } else {
      const char* v[] = {id_bytes, item_bytes, seq_bytes, value};
      const int l[] = {8, 8, 8, (int)strlen(value)};
      Send(c, &kItem, v, l);
    }
    ++sent;
    if (mode == kEach) Wait(c, sent, NULL), sent = 0;
  }

  char text[256];
  snprintf(text, sizeof text, "%s%s%s%s", kLogHead, key, kLogMid, kItems[0].value);
  /* The time of the entry as the store keeps it: local, ISO 8601, with its offset. */
  char at[40];
  Stamp(at, sizeof at);
  const char* log[] = {at, kCategory, text};
  const int log_lengths[] = {(int)strlen(at), (int)strlen(kCategory), (int)strlen(text)};
  Send(c, &kLog, log, log_lengths);
  ++sent;
  if (last) {
    if (mode == kEach) Wait(c, sent, NULL), sent = 0;
    Send(c, &kCommit, NULL, NULL);
    ++sent;
  }
  Wait(c, sent, NULL);
  return Now() - start;
}

static int Schema(const char* uri) {
  PGconn* c = Connect(uri);
  PGresult* r = PQexec(c, kPgTables);
  Check(r, "schema");
  PQclear(r);
  PQfinish(c);
  return 0;
}

/* Each client: connects, waits for the start, inserts its requests (i = client + 1,
 * client + 1 + clients, ...), per of them a transaction, and writes its slowest
 * request's time to the pipe. */
static void Client(const char* uri, long count, int clients, int client, enum Mode mode, long per,
                   int start_fd, int result_fd) {
  PGconn* c = Connect(uri);
  if (!PQenterPipelineMode(c)) Die(c, "pipeline mode");
  NameAll(c);
  char go;
  if (read(start_fd, &go, 1) != 1) exit(1);
  double slowest = 0;
  long done = 0;
  for (long i = client + 1; i <= count; i += clients, ++done) {
    const int first = done % per == 0;
    const int last = (done + 1) % per == 0 || i + clients > count;
    const double took = Request(c, i, mode, first, last);
    if (took > slowest) slowest = took;
  }
  PQfinish(c);
  if (write(result_fd, &slowest, sizeof slowest) != (ssize_t)sizeof slowest) exit(1);
  exit(0);
}

static int Insert(const char* uri, long count, int clients, enum Mode mode, long per) {
  int start[2], result[2];
  if (pipe(start) != 0 || pipe(result) != 0) return 1;
  for (int k = 0; k < clients; ++k) {
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      close(start[1]);
      close(result[0]);
      Client(uri, count, clients, k, mode, per, start[0], result[1]);
    }
  }
  close(start[0]);
  close(result[1]);
  /* Let the clients connect and name their statements before the clock starts. */
  usleep(200000);
  const double began = Now();
  char go[64] = {0};
  if (write(start[1], go, (size_t)clients) != clients) return 1;
  double slowest = 0, one;
  int reported = 0;
  while (read(result[0], &one, sizeof one) == (ssize_t)sizeof one) {
    ++reported;
    if (one > slowest) slowest = one;
  }
  const double seconds = Now() - began;
  int failed = 0, status;
  while (wait(&status) > 0) failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  if (failed || reported != clients) {
    fputs("bare-libpq-store: a client failed\n", stderr);
    return 1;
  }
  printf("%.0f requests/s, slowest %.1f ms\n", (double)count / seconds, slowest * 1000);
  return 0;
}

/* FNV-1a over every kept value: records with their items in key and item order, log
 * entries in text order (clients interleave their serials). Equal digests, equal rows. */
static int Digest(const char* uri) {
  static const char* const kQueries[] = {
      "SELECT r.family::bytea, r.key1, r.key2, i.item, i.seq, i.value "
      "FROM record r JOIN record_item i ON i.record = r.id ORDER BY r.family, r.key1, r.key2, i.seq",
      "SELECT category, text FROM operation_log ORDER BY text, category",
  };
  PGconn* c = Connect(uri);
  unsigned long long h = 1469598103934665603ULL;
  long rows = 0;
  for (size_t q = 0; q < sizeof kQueries / sizeof kQueries[0]; ++q) {
    PGresult* r = PQexecParams(c, kQueries[q], 0, NULL, NULL, NULL, NULL, 1);
    Check(r, "digest");
    for (int row = 0; row < PQntuples(r); ++row, ++rows) {
      for (int col = 0; col < PQnfields(r); ++col) {
        const unsigned char* v = (const unsigned char*)PQgetvalue(r, row, col);
        const int n = PQgetlength(r, row, col);
        for (int k = 0; k < n; ++k) h = (h ^ v[k]) * 1099511628211ULL;
        h = (h ^ 0xff) * 1099511628211ULL;
      }
    }
    PQclear(r);
  }
  printf("%ld rows %016llx\n", rows, h);
  PQfinish(c);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "schema") == 0) return Schema(argv[2]);
  if (argc >= 5 && argc <= 7 && strcmp(argv[1], "insert") == 0) {
    const long count = strtol(argv[3], NULL, 10);
    const int clients = (int)strtol(argv[4], NULL, 10);
    enum Mode mode = kOne;
    if (argc >= 6 && strcmp(argv[5], "two") == 0) {
      mode = kTwo;
    } else if (argc >= 6 && strcmp(argv[5], "each") == 0) {
      mode = kEach;
    } else if (argc >= 6 && strcmp(argv[5], "one") != 0) {
      fprintf(stderr, "bare-libpq-store: unknown mode %s (one, two, each)\n", argv[5]);
      return 2;
    }
    char* end = NULL;
    const long per = argc == 7 ? strtol(argv[6], &end, 10) : 1;
    if (count < 1 || clients < 1 || clients > 64 || per < 1 || (end && *end)) {
      fputs("bare-libpq-store: COUNT must be at least 1, CLIENTS 1 to 64 and PER at least 1\n", stderr);
      return 2;
    }
    return Insert(argv[2], count, clients, mode, per);
  }
  if (argc == 3 && strcmp(argv[1], "digest") == 0) return Digest(argv[2]);
  fputs("usage: bare-libpq-store schema URI | insert URI COUNT CLIENTS [one|two|each] [PER] | digest URI\n",
        stderr);
  return 2;
}
