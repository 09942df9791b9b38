// The tests' cluster itself: reached through a schema of the test's own, on a Unix
// socket only, keeping any bytes in bytea.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "pg_scratch.h"

namespace xnltest::pg {
namespace {

struct Closer {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct Clearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Connection = std::unique_ptr<PGconn, Closer>;
using Result = std::unique_ptr<PGresult, Clearer>;

std::string One(PGconn* c, const char* sql) {
  Result r(PQexec(c, sql));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return std::string("<failed> ") + PQresultErrorMessage(r.get());
  return PQgetvalue(r.get(), 0, 0);
}

TEST(PgCluster, KeepsGbkAndNulBytesInByteaInASchemaOfTheTestsOwn) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  Connection c(PQconnectdb(scratch.uri().c_str()));
  ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());

  EXPECT_EQ(One(c.get(), "SELECT current_schema()"), scratch.schema());
  // No TCP listener: the socket in the cluster's own folder is the only way in.
  EXPECT_EQ(One(c.get(), "SHOW listen_addresses"), "");
  EXPECT_EQ(One(c.get(), "SHOW server_encoding"), "UTF8");

  Result made(PQexec(c.get(), "CREATE TABLE kept (id int PRIMARY KEY, b bytea NOT NULL)"));
  ASSERT_EQ(PQresultStatus(made.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(made.get());

  // "青岚基金" in GBK, a NUL, and a byte no encoding has as a character on its own.
  const std::string bytes("\xc7\xe0\xe1\xb0\xbb\xf9\xbd\xf0\0\xff", 10);
  const char* values[] = {bytes.data()};
  const int lengths[] = {static_cast<int>(bytes.size())};
  const int formats[] = {1};
  const Oid types[] = {17};  // bytea
  Result inserted(PQexecParams(c.get(), "INSERT INTO kept VALUES (1, $1)", 1, types, values, lengths,
                               formats, 1));
  ASSERT_EQ(PQresultStatus(inserted.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(inserted.get());

  Result read(PQexecParams(c.get(), "SELECT b, length(b) FROM kept WHERE id = 1", 0, nullptr, nullptr,
                           nullptr, nullptr, 1));
  ASSERT_EQ(PQresultStatus(read.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(read.get());
  ASSERT_EQ(PQntuples(read.get()), 1);
  EXPECT_EQ(std::string(PQgetvalue(read.get(), 0, 0), PQgetlength(read.get(), 0, 0)), bytes);
  // The server counts the bytes as they are, the NUL among them.
  EXPECT_EQ(PQgetlength(read.get(), 0, 1), 4);
  const auto* n = reinterpret_cast<const unsigned char*>(PQgetvalue(read.get(), 0, 1));
  EXPECT_EQ((n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3], 10);
}

TEST(PgCluster, EachScratchIsASchemaOfItsOwnAndGoesAtTheEnd) {
  std::string schema;
  std::string cluster;
  {
    Scratch first;
    Scratch second;
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_NE(first.schema(), second.schema());
    schema = first.schema();
    cluster = first.cluster();
  }
  Connection c(PQconnectdb(cluster.c_str()));
  ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
  const std::string sql = "SELECT count(*) FROM pg_namespace WHERE nspname = '" + schema + "'";
  EXPECT_EQ(One(c.get(), sql.c_str()), "0");
}

}  // namespace
}  // namespace xnltest::pg
