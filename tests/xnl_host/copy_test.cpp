// xnl-host copy: a whole store into one that holds nothing, from either engine to the
// other and back, checked by counts and digests; a target that holds anything, and a
// source of an older schema, refused with nothing written; a copy that fails midway
// keeps nothing; the source is only read.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_store.h"
#include "store_support.h"

namespace xnltest {
namespace {

// A word of the shell command line XnlHost runs: URIs hold & and ?.
std::string Q(const std::string& word) { return "'" + word + "'"; }

CommandRun Copy(const std::string& from, const std::string& to, const std::string& prelude = "") {
  return XnlHost("copy --from " + Q(from) + " --to " + Q(to), ".", prelude);
}

// What a person and a script read of the store: every family, the calendar, both logs.
std::string Everything(const std::string& store) {
  std::string all;
  for (const char* args : {"show --json", "show trading_day 2027 --json", "log --json"}) {
    const CommandRun r = XnlHost(std::string(args) + " --store " + Q(store));
    all += std::string(args) + ": status " + std::to_string(r.status) + "\n" + r.out;
  }
  return all;
}

// The two digests the summary prints: of what was read, and of the target read back.
std::vector<std::string> Digests(const std::string& said) {
  static const std::regex kDigest("SHA-256 of what was read from .*: ([0-9a-f]{64}), of what .* holds now: ([0-9a-f]{64})");
  std::smatch m;
  if (!std::regex_search(said, m, kDigest)) return {};
  return {m[1], m[2]};
}

// The requests whose answers number on from the store's counters: an interface module
// (its ID), a discount (its number), an agreement (its number). Their output as JSON is
// the same on two stores that hold the same.
const char* const kNumbered[] = {
    "call --json 125005 9003=新接口 1460=x.dll",
    "call --json 125007 9129=990001 9198=F001 697=0101 9214=100088 9212=1 9215=1 874=1 695=2 9145=50000 1155=0 "
    "9213=0.8",
};

class XnlHostCopy : public OnEachBackEnd<> {
 protected:
  BackEndStore files_{BackEnd::kSqlite};
};

// The demonstration's store to the back end and back to a new file: every piece the same
// on each (counts and digests printed equal, show and log alike), the source's bytes
// unchanged, and each copy numbering on from where the source stands.
TEST_P(XnlHostCopy, GoesThereAndBackTheSame) {
  const std::string source = DemoCopy();
  const std::string there = FreshStorePath("-there");
  const std::string back = files_.Fresh("-back");
  const std::string before = FilesOf(source);
  const std::string everything = Everything(source);

  const CommandRun out = Copy(source, there);
  ASSERT_EQ(out.status, 0) << out.err;
  const CommandRun home = Copy(there, back);
  ASSERT_EQ(home.status, 0) << home.err;
  for (const CommandRun* r : {&out, &home}) {
    const std::vector<std::string> digests = Digests(r->err);
    ASSERT_EQ(digests.size(), 2u) << r->err;
    EXPECT_EQ(digests[0], digests[1]) << r->err;
    EXPECT_NE(r->err.find("10 records (74 items, 1 reviewed), 3 counters, 1 trading-day year (365 days), "
                          "36 operation-log entries and 4 customer-log entries"),
              std::string::npos)
        << r->err;
    EXPECT_TRUE(r->out.empty()) << r->out;
  }
  EXPECT_EQ(Digests(out.err)[0], Digests(home.err)[0]);
  EXPECT_EQ(FilesOf(source), before) << "the source was changed";
  EXPECT_EQ(Everything(there), everything);
  EXPECT_EQ(Everything(back), everything);
  for (const char* numbered : kNumbered) {
    SCOPED_TRACE(numbered);
    const CommandRun at_source = XnlHost(std::string(numbered) + " --store " + Q(source));
    ASSERT_EQ(at_source.status, 0) << at_source.err;
    for (const std::string& copy : {there, back}) {
      const CommandRun at_copy = XnlHost(std::string(numbered) + " --store " + Q(copy));
      EXPECT_EQ(at_copy.out, at_source.out) << at_copy.err;
    }
  }
  // The log's serials go on after those copied.
  const CommandRun last = XnlHost("log --json --last 1 --log operation --store " + Q(there));
  EXPECT_NE(last.out.find("\"serial\": 38"), std::string::npos) << last.out;
}

// A target that holds anything at all is refused before anything is written: left as
// it was (a file byte for byte), what it holds named.
TEST_P(XnlHostCopy, RefusesATargetThatHoldsAnything) {
  struct Case {
    const char* name;
    std::vector<standin::UpstreamRequest> kept;
    const char* named;  // in the refusal
  };
  const Case cases[] = {
      {.name = "a record",
       .kept = {Relay(5801, {{9198, "F009"}, {834, "某基金"}, {9171, "x"}})},
       .named = "holds records already"},
      {.name = "a log entry", .kept = {Relay(190001, {{694, "30601"}, {730, "一条"}})}, .named = "holds log entries already"},
      {.name = "a trading-day year",
       .kept = {Numbers(5811, {{1960, 2031}})},
       .named = "holds trading-day years already"},
  };
  const std::string source = DemoCopy();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = FreshStorePath("-held");
    {
      auto store = OpenStore(target);
      ASSERT_TRUE(store);
      for (const standin::UpstreamRequest& request : c.kept) {
        store->Call(request);
        ASSERT_TRUE(store->failure().empty()) << store->failure();
      }
    }
    const std::string files = backend() == BackEnd::kSqlite ? FilesOf(target) : "";
    const std::string held = Everything(target);
    const CommandRun r = Copy(source, target);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was copied"), std::string::npos) << r.err;
    EXPECT_EQ(Everything(target), held);
    if (backend() == BackEnd::kSqlite) {
      EXPECT_EQ(FilesOf(target), files);
    }
  }
}

// A copy that fails midway keeps nothing of it: a target made for it names no store
// again, one that was there is as it was, and the exit status and message say so. On a
// file the target's size limit stops it (ulimit -f); on the database a stamp no text
// column takes (a byte that is not UTF-8, in the file's log).
TEST_P(XnlHostCopy, KeepsNothingOfACopyThatFailsMidway) {
  const std::string source = files_.Fresh("-big");
  {
    auto store = OpenStore(source);
    ASSERT_TRUE(store);
    std::string error;
    ASSERT_TRUE(store->Begin(&error)) << error;
    const std::string note(2000, 'n');
    for (int i = 1; i <= 1500; ++i) {
      store->Call(Relay(5801, {{9198, Code(i)}, {834, "某基金"}, {9171, "x"}, {730, note}}));
      store->Call(Relay(190001, {{694, "30601"}, {730, note}}));
    }
    ASSERT_TRUE(store->Commit(&error)) << error;
  }
  std::string prelude;
  if (backend() == BackEnd::kSqlite) {
    prelude = "ulimit -f 2048; ";  // 2 MiB: the new store's tables fit, the copy does not
  } else {
    QueryOne(source, "UPDATE operation_log SET at = CAST(X'ff' AS TEXT) WHERE serial = 1400");
  }
  const std::string before = FilesOf(source);
  for (const bool made : {true, false}) {
    SCOPED_TRACE(made ? "a target made for the copy" : "an empty store there already");
    const std::string target = FreshStorePath(made ? "-made" : "-empty");
    if (!made) {
      ASSERT_TRUE(OpenStore(target));
    }
    const CommandRun r = Copy(source, target, prelude);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing of it was kept"), std::string::npos) << r.err;
    // The target's failure, not the source's.
    EXPECT_NE(r.err.find(backend() == BackEnd::kSqlite ? "is full" : "invalid byte sequence"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("could not be read"), std::string::npos) << r.err;
    const CommandRun shown = XnlHost("show --json --store " + Q(target));
    if (made) {
      EXPECT_NE(r.err.find(backend() == BackEnd::kSqlite ? "is left a file without a store" : "is left empty again"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(shown.status, 2) << shown.out;
      EXPECT_NE(shown.err.find(backend() == BackEnd::kSqlite ? "is not a store" : "holds no store yet"),
                std::string::npos)
          << shown.err;
    } else {
      EXPECT_NE(r.err.find("is as it was"), std::string::npos) << r.err;
      EXPECT_EQ(shown.status, 0) << shown.err;
      EXPECT_EQ(shown.out, "");
      EXPECT_EQ(XnlHost("log --json --store " + Q(target)).out, "");
    }
  }
  EXPECT_EQ(FilesOf(source), before) << "the source was changed";
}

INSTANTIATE_TEST_SUITE_P(BackEnds, XnlHostCopy, BackEnds(), BackEndTestName);

// A source of an older schema is refused, naming the command that upgrades it, and
// nothing is made or changed.
TEST(XnlHostCopyRefusals, AnOlderSourceNamesTheUpgrade) {
  const std::string source = FreshStorePath("-v1");
  WriteVersion1Store(source);
  const std::string before = FilesOf(source);
  const std::string target = FreshStorePath("-to");
  const CommandRun r = Copy(source, target);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("xnl-host upgrade --store " + source), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing was copied"), std::string::npos) << r.err;
  EXPECT_EQ(FilesOf(source), before);
  EXPECT_EQ(FilesOf(target), FilesOf(FreshStorePath("-nothing"))) << "a target was made";
}

// The command line's rules: both stores named (XNL_STORE may name one), never one store
// twice, and a password never on the command line nor in a message.
TEST(XnlHostCopyRefusals, NamesBothStoresAndNoPassword) {
  const std::string source = DemoStore();
  struct Case {
    const char* name;
    std::string args;
    std::string prelude;
    const char* said;
  };
  const Case cases[] = {
      {.name = "no --to", .args = "copy --from " + Q(source), .prelude = "unset XNL_STORE; ",
       .said = "copy needs --to too"},
      {.name = "the same store twice", .args = "copy --from " + Q(source) + " --to " + Q(source), .prelude = "",
       .said = "--from and --to name the same store"},
      {.name = "a password in --to", .args = "copy --from " + Q(source) + " --to 'postgresql://u:s3cret@/db'",
       .prelude = "", .said = "carries a password on the command line"},
      {.name = "a password in --from", .args = "copy --from 'postgresql://u:s3cret@/db' --to x.db", .prelude = "",
       .said = "name that store in XNL_STORE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandRun r = XnlHost(c.args, ".", c.prelude);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace xnltest
