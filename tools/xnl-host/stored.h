// xnl-host's one door to the store: serving requests against a store file, and reading
// what log and show print, in the store's own model (model.h). Only stored.cpp knows
// the store itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "model.h"

namespace xnlhost {

constexpr const char* kDefaultStore = "xnl-store.db";
// Names the store when --store is not given (a URI with its password may stand there).
constexpr const char* kStoreVariable = "XNL_STORE";

// Upgrades the store at path to this build's schema; false with *said naming why not.
// *said says what it did: from which version to which, or that there was nothing to do.
bool UpgradeStore(const std::string& path, std::string* said);

// A store opened for serving: one request is one transaction, committed before its
// answer is printed, so what was printed is stored and a request the store failed
// leaves nothing behind.
class StoreSession {
 public:
  // How a session opens its store: as it is, making it where there is none, or
  // upgrading it where its schema is older (which locks out every older build).
  enum class Opening { kAsItIs, kCreate, kUpgrade };
  // Opens the store at path as `opening` says; null with *error set on failure (a
  // missing store: with the hint of --create; an older one: with the upgrade's).
  static std::unique_ptr<StoreSession> Open(const std::string& path, Opening opening, std::string* error);
  ~StoreSession();

  // How requests served one after another share commits. With lines waiting (`more`),
  // requests are served in one transaction, each in a savepoint of its own, and the
  // group commits when no line waits, at `most` requests or after `most_ms`, or at the
  // end; its results are given once its commit is answered. A dry run serves every
  // request in one transaction that is rolled back at the end; a single transaction
  // commits all of them at the end, or nothing.
  enum class Ending { kCommit, kDryRun, kSingle };
  struct Grouping {
    long most = 1;  // 1: every request commits on its own
    int most_ms = 0;
    Ending ending = Ending::kCommit;
  };
  void SetGrouping(const Grouping& grouping);

  // What the store did with a request served, once known.
  struct Kept {
    std::optional<standin::Served> served;  // what the module did; none when it never ran
    const standin::Registration* service = nullptr;  // the service that served it
    long line = 0;           // as the caller numbered it
    bool committed = false;  // the store kept what the request did
    bool unknown = false;    // its commit may or may not have been kept
    bool on_disk = false;    // unknown as a file's commit that failed after its writes (not a server's)
    bool rolled_back = false;  // served and rolled back as asked: a dry run, a single transaction not kept
    std::string failure;  // the store's own failure, naming what it kept; empty: none
  };
  // Serves the request (its script unused) against the store through the service the
  // caller found registered for it; `what` names it in messages, `line` numbers it in
  // what Known gives. The store's answer of each upstream request is in the
  // transcript, for the printers. With `more` (another request follows at once), the
  // store may know what it kept of this one only after the next was served. What the
  // module did, known at once; null when it never ran.
  const standin::Served* Serve(const standin::Module& module, const standin::Registration& service,
                               standin::Scenario request, const std::string& what, long line,
                               const standin::ServeOptions& options = standin::kUnrecorded, bool more = false);
  // The requests served whose outcome the store knows now and that were not given yet,
  // in the order served; with `all`, every one served, each outcome read now unless it
  // came already. The first the store did not keep is the last given: the store keeps
  // nothing of the requests served after it, and they are never given.
  std::vector<Kept> Known(bool all);
  // Ends a dry run or a single transaction: rolled back, or (keep, a single transaction
  // only) committed; Known then gives every request of it. Nothing for other runs.
  void End(bool keep);
  // The longest a group's transaction stayed open, in ms (how long another writer may
  // have waited for it).
  long long longest_group_ms() const;

  // Ends the store's wait in flight at once (the request then fails as interrupted);
  // safe from another thread while the session lives.
  void Interrupt() noexcept;

  struct State;

 private:
  explicit StoreSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What log and show read, as they print it: piece by piece, so no family or log is
// held whole for JSON lines. Items and keys are the store's bytes, unconverted.
struct StoreFamily {
  std::string name;
  bool reviews = false;  // its records are reviewed (discount parameters)
  long records = 0;      // how many follow: the store counts them first, in the read's snapshot
};
// A year of the trading-day calendar: its days, and how many carry each flag.
struct TradingYear {
  NvLong year = 0;
  long days = 0;
  std::vector<std::pair<NvLong, long>> flags;  // flag, days; in the flags' order
};
// The trading-day calendar, named among the families show prints.
constexpr const char* kTradingDayName = "trading_day";

// Whether this build has the store: one without it (built without SQLite, so with no
// engine) refuses every command that needs it, whatever the rest of its command line.
extern const bool kStoreBuilt;

// The families of records show prints, in its order (the trading-day calendar after).
std::vector<std::string> FamilyNames();

// Takes what a read gives, as it comes (each printer is one).
class StoreView {
 public:
  virtual ~StoreView() = default;
  virtual void Family(const StoreFamily& family) = 0;  // the records that follow are its
  virtual void FamilyRecord(const standin::store::Record& record) = 0;
  virtual void FamilyEnd(long records) = 0;
  // The entries that follow are its: the last `shown` of the `entries` it keeps.
  virtual void Log(standin::store::Log log, long entries, long shown) = 0;
  virtual void LogEntry(const standin::store::LogEntry& entry) = 0;
  virtual void LogEnd(long entries) = 0;
  virtual void TradingYears(const std::vector<TradingYear>& years) = 0;
  virtual void TradingDays(NvLong year, const std::vector<standin::store::TradingDay>& days) = 0;
  // Between two pieces: false ends the read (the output failed).
  virtual bool Going() = 0;
};

// Whether a store's name carries a secret (a password in a URI), and the name as
// messages show it (without one).
bool CarriesSecret(const std::string& name);
std::string Shown(const std::string& name);

// What show and log pick of what the store keeps, as the command line's checks read it.
// Each is applied while the store is read: no more than a batch of rows is held.
struct StoreFilter {
  std::vector<std::string> key;     // show: the records whose key items begin with these bytes
  long last = 0;                    // log: the last N entries of each log; 0: all
  std::optional<standin::store::Log> log;  // log: that log alone
  // log: only the entries kept from `since` and up to `until` (ISO 8601, a date or a date
  // and time, "2026-12-01", "2026-12-01T10:00"), each compared with the time as kept, the
  // writer's own clock; empty: no bound. An `until` date takes in the whole day.
  std::string since;
  std::string until;
};

// How a read ended: shown; nothing found (show's YEAR not kept, --key matching no
// record), with *message saying so; or failed, with *message naming the cause (the store
// cannot be opened or a read failed; what was shown before stands).
enum class ReadEnd { kShown, kNothingFound, kFailed };

// Each reads from a store opened read-only.
ReadEnd ReadLogs(const std::string& path, const StoreFilter& filter, StoreView& view, std::string* message);
// Every family and then the trading-day years (only empty), one family (one of
// FamilyNames()), or the trading-day years (kTradingDayName), or with year (only with
// kTradingDayName) the days of that year: the command line's checks see to it. With a
// key, the families' records of that key (the calendar has none).
ReadEnd ReadFamilies(const std::string& path, const std::string& only, std::optional<NvLong> year,
                     const StoreFilter& filter, StoreView& view, std::string* message);

}  // namespace xnlhost
