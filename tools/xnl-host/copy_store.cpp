/*
 * Copies a whole store into one that holds nothing, then checks the copy by reading it back.
 * CopyStore opens the source and then the target, and the target's Import runs the source's Export
 * through a Relay, which digests each row before handing it on. A second digest is then filled
 * from the target alone, and the counts and SHA-256 of both sides must agree. The stop signal is
 * shared by all of this: Relay tests it at each row, both stores are interrupted by it, and the
 * failure message names it. Each ending leaves its sentence in *said.
 */
#include "copy_store.h"

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "standard_error.h"
#include "stops.h"
#include "store.h"
#include "shell_word.h"

namespace xnlhost {

namespace {

using standin::Store;
using standin::StoreName;
using standin::store::Access;
using standin::store::CopiedCounter;
using standin::store::CopiedDay;
using standin::store::CopiedRecord;
using standin::store::CopyCounts;
using standin::store::CopyDigest;
using standin::store::CopySink;
using standin::store::Holdings;
using standin::store::Log;
using standin::store::LogEntry;
using standin::store::Refused;

#if defined(_WIN32)
bool ErrorsOnTerminal() { return _isatty(2) != 0; }
#else
bool ErrorsOnTerminal() { return isatty(2) != 0; }
#endif

// How often the progress line is written over, at most.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// The rows copied so far, on standard error while it is a terminal (copy prints nothing
// on standard output).
class CopyProgress {
 public:
  // The first line is due one interval after the start, so a copy that ends within 250 ms shows no
  // progress.
  CopyProgress() : shown_(ErrorsOnTerminal()), next_(std::chrono::steady_clock::now() + kProgressEvery) {}
  void Note(const CopyCounts& counts) {
    // The clock is read only at every 256th row, to keep the cost per row small: 1000 rows look at
    // it after 256, 512 and 768, and a copy of fewer than 256 rows shows nothing.
    if (!shown_ || ++rows_ % 256 != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + kProgressEvery;
    // The words take fewer than 50 characters and each of the three 64-bit counts at most 20, so
    // the line fits; snprintf would cut it short otherwise.
    char line[160];
    std::snprintf(line, sizeof line, "copying: %lld records, %lld trading days, %lld log entries ", counts.records,
                  counts.days, counts.operation_entries + counts.customer_entries);
    TellInPlace(line);
    written_ = true;
  }
  // Does nothing when no line was shown, and clears the mark so that a second call does nothing
  // either.
  void End() {
    if (written_) EndInPlace();
    written_ = false;
  }

 private:
  bool shown_;
  long long rows_ = 0;
  bool written_ = false;
  std::chrono::steady_clock::time_point next_;
};

// What the source gives goes to the target and into the source's digest, the progress
// noted; a stop asked (SIGINT, SIGTERM) ends the copy at the next row.
class Relay final : public CopySink {
 public:
  Relay(CopySink& target, CopyDigest& digest, CopyProgress& progress)
      : target_(target), digest_(digest), progress_(progress) {}
  // The order matters: a stop is tested first, then the row is digested, then written. A false
  // from any step skips the rest and is returned to the source's Export, so a row the digest could
  // not take is never written.
  bool Record(const CopiedRecord& r) override { return Going() && digest_.Record(r) && Noted(target_.Record(r)); }
  bool Counter(const CopiedCounter& c) override { return Going() && digest_.Counter(c) && Noted(target_.Counter(c)); }
  bool Day(const CopiedDay& d) override { return Going() && digest_.Day(d) && Noted(target_.Day(d)); }
  bool Entry(Log log, const LogEntry& e) override {
    return Going() && digest_.Entry(log, e) && Noted(target_.Entry(log, e));
  }

 private:
  static bool Going() { return StopSignal() == 0; }
  // The counts shown are the digest's, so they include a row the target has just refused; the
  // target's own answer is passed on unchanged.
  bool Noted(bool written) {
    progress_.Note(digest_.counts());
    return written;
  }
  CopySink& target_;
  CopyDigest& digest_;
  CopyProgress& progress_;
};

std::string Plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string CountsOf(const CopyCounts& c) {
  return Plural(c.records, "record", "records") + " (" + Plural(c.items, "item", "items") + ", " +
         std::to_string(c.reviewed) + " reviewed), " + Plural(c.counters, "counter", "counters") + ", " +
         Plural(c.years, "trading-day year", "trading-day years") + " (" + Plural(c.days, "day", "days") + "), " +
         Plural(c.operation_entries, "operation-log entry", "operation-log entries") + " and " +
         Plural(c.customer_entries, "customer-log entry", "customer-log entries");
}

std::string HoldingsOf(const Holdings& held) {
  std::vector<std::string> what;
  if (held.records) what.emplace_back("records");
  if (held.counters) what.emplace_back("numbers handed out (counters)");
  if (held.days) what.emplace_back("trading-day years");
  if (held.entries) what.emplace_back("log entries");
  std::string list;
  // The last of several is joined with "and", the others with commas: three kinds give "records,
  // trading-day years and log entries", two give "records and log entries", one stands alone.
  for (std::size_t i = 0; i < what.size(); ++i)
    list += (i == 0 ? "" : i + 1 == what.size() ? " and " : ", ") + what[i];
  return list;
}

// Where a name came from, when XNL_STORE gave it.
std::string Origin(bool from_environment, const char* option) {
  return from_environment ? std::string(" (XNL_STORE named it, for want of ") + option + ")" : "";
}

// The copy, with both stores named and opened.
struct Copy {
  // A reference, so the names given to CopyStore must outlive this struct.
  const CopyNames& names;
  StoreName from;
  StoreName to;
  std::unique_ptr<Store> source;
  std::unique_ptr<Store> target;
  bool made = false;  // the target was made for the copy (there was no store there)
};

// Opens the source to read; false with *said set.
bool OpenSource(Copy& c, std::string* said) {
  std::string error;
  Refused why = Refused::kNone;
  c.source = Store::Open(c.from, Access::kRead, &error, &why);
  if (c.source) return true;
  *said = error + Origin(c.names.from_environment, "--from");
  if (why == Refused::kOlder)
    *said += "; copy reads a store of this build's schema only: xnl-host upgrade --store " + ShellWord(c.from.shown()) +
             " upgrades it first, after which no older xnl-host can use it";
  *said += "; nothing was copied";
  return false;
}

// Opens the target as --create does (a store there is used as it is, to be checked for
// holding nothing; none there is made); false with *said set.
bool OpenTarget(Copy& c, std::string* said) {
  std::string error;
  Refused why = Refused::kNone;
  c.target = Store::Open(c.to, Access::kWrite, &error, &why);
  // Creating is tried only when the first open found no store, so made is true only for a store
  // this copy brought into being. Left depends on that: it takes away the tables of a made store
  // and leaves one that was already there alone. Any other refusal, such as an older schema, is
  // reported without a second try.
  if (!c.target && why == Refused::kNoStore) {
    c.target = Store::Open(c.to, Access::kCreate, &error, &why);
    c.made = c.target != nullptr;
  }
  if (c.target) return true;
  *said = error + Origin(c.names.to_environment, "--to");
  if (why == Refused::kOlder)
    *said += "; xnl-host upgrade --store " + ShellWord(c.to.shown()) + " upgrades it (copy writes only into a store "
             "that holds nothing)";
  *said += "; nothing was copied";
  return false;
}

// The store's failure ("the store is full: ...") naming which of the two it is.
std::string Named(const std::string& failure, const StoreName& name) {
  static const std::string kStore = "the store ";
  // Only a failure that starts with these words is rewritten: for a store shown as b.db, "the
  // store is full" becomes "the store b.db is full". Other failures are returned as they are.
  if (failure.rfind(kStore, 0) != 0) return failure;
  return kStore + name.shown() + " " + failure.substr(kStore.size());
}

// What the target holds after a copy that kept nothing: as it was, or, when it was made
// for the copy, its tables taken away again.
std::string Left(Copy& c) {
  if (!c.made) return "; the store " + c.to.shown() + " is as it was";
  std::string left;
  // Unmake's own account of what it did becomes the end of the sentence, so a cleanup that went
  // otherwise is told in its words.
  c.target->Unmake(&left);
  return "; " + left;
}

}  // namespace

CopyEnd CopyStore(const CopyNames& names, std::string* said) {
  // Asked before either store is opened, so no target is made for a copy that could not be
  // checked.
  if (!CopyDigest::Built()) {
    *said = "a copy cannot be checked here: OpenSSL's libcrypto, whose SHA-256 checks it, cannot be loaded (Debian's "
            "libssl3 has it); nothing was copied";
    return CopyEnd::kRefused;
  }
  Copy c{.names = names, .from = StoreName(names.from), .to = StoreName(names.to), .source = {}, .target = {}};
  // The source is opened first, and a failure there skips the target: a mistyped source never
  // leaves a newly made store behind.
  if (!OpenSource(c, said) || !OpenTarget(c, said)) return CopyEnd::kRefused;
  const std::string copying = "the copy of the store " + c.from.shown() + " to " + c.to.shown();

  CopyDigest source_digest;
  CopyProgress progress;
  Holdings held;
  Store::Imported imported = Store::Imported::kFailed;
  bool source_failed = false;
  {
    // Relay sees a stop only between rows, so both stores are interrupted as well, for a stop that
    // comes during a long call inside one of them. It stands for this block only, while both
    // stores are open.
    const InterruptOnStop interrupt([&] {
      c.source->Interrupt();
      c.target->Interrupt();
    });
    imported = c.target->Import(
        [&](CopySink& into) {
          Relay relay(into, source_digest, progress);
          const bool read = c.source->Export(relay);
          // Export also gives false when the sink turned a row down, because of a stop or a target
          // that failed. The source is blamed only when it has a failure of its own to tell.
          source_failed = !read && !c.source->failure().empty();
          // A stop that arrives after the last row still makes the import fail, though the whole
          // source was read.
          return read && StopSignal() == 0;
        },
        &held);
  }
  // The progress line is closed before the outcome is worked out, so a message told later does not
  // run on from it.
  progress.End();
  switch (imported) {
    case Store::Imported::kNotEmpty:
      *said = "the store " + c.to.shown() + Origin(names.to_environment, "--to") + " holds " + HoldingsOf(held) +
              " already: copy writes only into a store that holds nothing (a new file, or an empty schema); "
              "nothing was copied, and it is as it was";
      return CopyEnd::kRefused;
    case Store::Imported::kFailed: {
      std::string why;
      // The signal is looked at first, because the interrupt it causes can make either store
      // report a failure that is only its consequence. The source comes next, since its failure
      // ends the import too; what remains is the target's.
      if (const int signal = StopSignal()) {
        why = std::string("stopped by ") + SignalName(signal);
      } else if (source_failed) {
        why = "the store " + c.from.shown() + " could not be read: " + c.source->failure();
      } else {
        why = Named(c.target->failure(), c.to);
      }
      *said = copying + " failed: " + why + "; nothing of it was kept" + Left(c);
      return CopyEnd::kFailed;
    }
    // With the commit's outcome unknown, neither kept nor undone can be claimed: the tables are
    // not taken away, no check is made, and the user is pointed to show.
    case Store::Imported::kUnknown:
      *said = copying + " may or may not have been kept: " + Named(c.target->failure(), c.to) + " (xnl-host show --store " +
              ShellWord(c.to.shown()) + " shows what it holds)";
      return CopyEnd::kKeptBadly;
    case Store::Imported::kCopied: break;
  }

  // Checked by reading the target back, apart from what was written.
  CopyDigest target_digest;
  const std::string source_hex = source_digest.Hex();
  // The target is read straight into the digest with no Relay between, so this pass shows no
  // progress and has no stop test at each row. A failure here does not undo the copy, which is
  // already kept.
  if (!c.target->Export(target_digest)) {
    *said = copying + " was kept, but it could not be read back to check it: " + c.target->failure();
    return CopyEnd::kKeptBadly;
  }
  const std::string target_hex = target_digest.Hex();
  const std::string sides = "; SHA-256 of what was read from " + c.from.shown() + ": " + source_hex +
                            ", of what " + c.to.shown() + " holds now: " + target_hex;
  // Two empty digests would compare equal, so an empty one is tested for by itself and counts as a
  // copy that was not confirmed.
  if (source_digest.counts() != target_digest.counts() || source_hex != target_hex || source_hex.empty()) {
    *said = copying + " was kept, but what it holds differs from what was read: " + CountsOf(source_digest.counts()) +
            " read, " + CountsOf(target_digest.counts()) + " held" + sides;
    return CopyEnd::kKeptBadly;
  }
  *said = "copied the store " + c.from.shown() + " to " + c.to.shown() + (c.made ? " (made for it)" : "") + ": " +
          CountsOf(source_digest.counts()) + ", in one transaction, read back the same" + sides;
  return CopyEnd::kCopied;
}

}  // namespace xnlhost
