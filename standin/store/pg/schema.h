/* The store's tables on PostgreSQL: the model of the SQLite file (records, their items
 * in order, counters, the trading calendar, both logs, the parameter view) in
 * PostgreSQL's own types. Every byte the module sends (keys, item values, log texts and
 * categories, customers) is bytea: text refuses NUL and bytes that are not of the
 * database's encoding, and the module's texts are GBK. The store's own names (family,
 * counter kind) are text; numbers are bigint; times are the writer's stamps, ISO 8601
 * with the writer's offset ("2026-12-01T10:00:00+08:00"), as text, as the SQLite file
 * keeps them. The names are unqualified, so the tables go where the search_path points:
 * the store makes them with its transaction's search_path set to its schema alone
 * (open.cpp), and every other statement of its names that schema itself; xnl_store
 * holds the tables' version.
 * Plain C, so that the bare benchmark program makes the same tables. */
#pragma once

/* The version of the tables below; a store of a newer one is refused. */
#define XNL_PG_SCHEMA_VERSION 1

/* The store's advisory locks: the key of its lock n (0 the making of its tables, a year
 * 1 to 9999 its calendar) is its schema's oid times this span, plus n. Oids are 32 bits,
 * so a key stays well within a bigint. */
#define XNL_PG_LOCK_SPAN 16384LL

static const char kPgTables[] =
    "CREATE TABLE record ("
    "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    "  family text NOT NULL,"
    "  key1 bytea NOT NULL,"
    "  key2 bytea NOT NULL,"
    "  reviewed_at text,"
    "  UNIQUE (family, key1, key2));"
    "CREATE TABLE record_item ("
    "  record bigint NOT NULL REFERENCES record(id),"
    "  item bigint NOT NULL,"
    "  seq bigint NOT NULL,"
    "  value bytea NOT NULL,"
    "  PRIMARY KEY (record, item));"
    "CREATE TABLE counter ("
    "  kind text PRIMARY KEY,"
    "  last bigint NOT NULL);"
    "CREATE TABLE trading_day ("
    "  date bigint PRIMARY KEY,"
    "  year bigint NOT NULL,"
    "  flag bigint NOT NULL);"
    "CREATE INDEX trading_day_year ON trading_day(year);"
    "CREATE TABLE operation_log ("
    "  serial bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    "  at text NOT NULL,"
    "  category bytea NOT NULL,"
    "  text bytea NOT NULL);"
    "CREATE TABLE customer_log ("
    "  serial bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    "  at text NOT NULL,"
    "  customer bytea NOT NULL,"
    "  category bytea NOT NULL,"
    "  item1055 bytea NOT NULL,"
    "  item1984 bigint NOT NULL,"
    "  text bytea NOT NULL);"
    /* Each parameter's items beside its family and key, for people querying the database. */
    "CREATE VIEW parameter AS"
    "  SELECT r.family, r.key1, r.key2, i.item, i.value, r.reviewed_at"
    "  FROM record r JOIN record_item i ON i.record = r.id;"
    "CREATE TABLE xnl_store (version bigint NOT NULL);";
