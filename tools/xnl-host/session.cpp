/*
 * Serves requests against a store and prints the store's logs and records. Run reads case lines
 * and Call takes one request; both look up the service, then ServeStored wraps the module's work
 * in one transaction, with Watched between module and store so that a store failure leads to a
 * rollback. The result is buffered in an Output as JSON or text and flushed after the transaction
 * has ended. Log and Show open the store for reading, check failure() after each read and print
 * only when all reads succeeded. Without XNL_HAVE_STORE the four commands only report that there
 * is no store.
 */
#include "session.h"

#include <utility>
#include <vector>

#include "loop.h"
#include "report.h"

#if defined(XNL_HAVE_STORE)
#  include "families.h"
#  include "store.h"
#endif

namespace xnlhost {

#if defined(XNL_HAVE_STORE)

namespace {

// The value of returned that makes Call exit with kStatusOk; another value gives kStatusRefused.
constexpr NvLong kSuccess = 1;
constexpr int kStdout = 1;

// Passes the module's requests to the store and keeps the store's first own failure
// of the request: the store answers the module such a failure as a refusal, and a
// later call of the same request must not hide it.
class Watched : public standin::Upstream {
 public:
  explicit Watched(standin::Store& store) : store_(store) {}
  standin::UpstreamAnswer Call(const standin::UpstreamRequest& request) override {
    standin::UpstreamAnswer answer = store_.Call(request);
    if (failure_.empty()) failure_ = store_.failure();
    return answer;
  }
  const std::string& failure() const { return failure_; }

 private:
  // Held by reference: the store must outlive this object, which lives for one ServeStored call.
  standin::Store& store_;
  std::string failure_;
};

// One request is one transaction, committed before its answer is printed: what was
// printed is stored, and a request the store failed leaves nothing behind.
struct Kept {
  bool served = false;  // served holds what the module did
  standin::Served result;
  std::string failure;  // the store's own failure; empty when the request was kept
};

Kept ServeStored(standin::Store& store, const std::string& path, const std::string& what,
                 const standin::Module& module, const standin::Registration& service,
                 NvLong func, standin::Items request, bool client) {
  Kept kept;
  std::string error;
  if (!store.Begin(&error)) {
    // The module has not run yet, so served stays false and there is no result to print.
    kept.failure = "the store " + path + " failed before " + what + " was served: " + error;
    return kept;
  }
  Watched upstream(store);
  // Without a client the module gets a null upstream instead of the store; the transaction is
  // still begun and committed around it.
  kept.result = standin::ServeWith(module.record(), service.handler, func, std::move(request),
                               client ? &upstream : nullptr, standin::kUnrecorded);
  kept.served = true;
  // This is tested before Commit, because the module may have finished normally after a failed
  // store call. served stays true: the result is still printed, and failure says that it was not
  // kept.
  if (!upstream.failure().empty()) {
    store.Rollback();
    kept.failure = "the store " + path + " failed while serving " + what + ", which it did not keep: " +
                   upstream.failure();
  } else if (!store.Commit(&error)) {
    // The module's answer assumes that its changes were stored, so once the commit fails the
    // answer is withheld.
    kept.served = false;
    kept.failure = "the store " + path + " could not keep " + what + ": " + error;
  }
  return kept;
}

// Only the text form carries the service's caption; the JSON form names the function by number
// alone.
void AppendResult(std::string* out, bool json, NvLong func, const standin::Registration& service,
                  const standin::Served& served) {
  if (json) {
    AppendResultJson(out, func, served);
  } else {
    AppendResultText(out, func, service.caption, served);
  }
}

std::string NoService(NvLong func) {
  return "no service is registered for function " + std::to_string(func);
}

// The output of a reading command, ended with its status.
int Finish(Output& out) { return out.Flush() ? kStatusOk : Fail(out.error()); }

}  // namespace

int Run(standin::Module& module, const RunOptions& options) {
  int fd = 0;
  std::string error;
  // The input is opened before the store, so a file that cannot be opened does not leave a new
  // store behind.
  if (!OpenInput(options.file, &fd, &error)) return Fail(error);
  auto store = standin::Store::Open(options.store, standin::Store::Access::kCreate, &error);
  if (!store) return Fail(error);
  Output out(kStdout);
  LineReader in(fd, options.file.empty() ? "standard input" : options.file, options.max_line, &out);
  const bool json = options.json;
  // Each line ends in one of three ways: kRefused with an error written to the output, kServed, or
  // kStop once the store itself has failed.
  return ServeCaseLines(in, out, !json, [&](long line, Case& c, Output& o) {
    const std::string where = "line " + std::to_string(line);
    const auto refuse = [&](const std::string& why) {
      if (json) {
        AppendLineErrorJson(&o.buffer(), line, why);
      } else {
        AppendErrorText(&o.buffer(), where, why);
      }
      return Outcome::kRefused;
    };
    if (!c.upstream.empty()) return refuse("a case of run has no upstream: the store answers");
    const standin::Registration* service = module.Find(c.func);
    if (!service) return refuse(NoService(c.func));
    // The request is moved out of the case here; after this only c.func is still read from it.
    Kept kept = ServeStored(*store, options.store, where, module, *service, c.func,
                            std::move(c.request), c.client);
    if (kept.served) AppendResult(&o.buffer(), json, c.func, *service, kept.result);
    // A reader of the output sees each request as soon as it is kept.
    o.Flush();
    if (!kept.failure.empty()) {
      // The result was flushed just above, so it is written out before the failure is told on
      // standard error.
      Fail(kept.failure);
      return Outcome::kStop;
    }
    return Outcome::kServed;
  });
}

// options is taken by value so that its request can be moved into ServeStored.
int Call(standin::Module& module, CallOptions options) {
  const standin::Registration* service = module.Find(options.func);
  // Checked before the store is opened with kCreate, so an unknown function does not create a
  // store.
  if (!service) return Fail(NoService(options.func));
  std::string error;
  auto store = standin::Store::Open(options.store, standin::Store::Access::kCreate, &error);
  if (!store) return Fail(error);
  Kept kept = ServeStored(*store, options.store, "the request", module, *service, options.func,
                          std::move(options.request), true);
  Output out(kStdout);
  if (kept.served) AppendResult(&out.buffer(), options.json, options.func, *service, kept.result);
  // The transaction is already over here, so a failed write gives kStatusFailed even when the
  // request was kept. The store's failure is looked at next, and only a request that was both kept
  // and printed takes its status from returned.
  if (!out.Flush()) return Fail(out.error());
  if (!kept.failure.empty()) return Fail(kept.failure);
  return kept.result.returned == kSuccess ? kStatusOk : kStatusRefused;
}

namespace {

constexpr NvLong kCustomerItem = 605;
constexpr NvLong kCategoryItem = 694;
constexpr NvLong kTextItem = 730;

// Writes one JSON object per line, or a title with the count and one text line per entry. name
// goes into the JSON and title into the text. customer is true for the customer log alone and adds
// item 605 ahead of the other items.
void AppendLog(std::string* out, bool json, const char* name, const char* title,
               const std::vector<standin::Store::LogEntry>& entries, bool customer) {
  if (!json) out->append(std::string(title) + " (" + std::to_string(entries.size()) + ")\n");
  for (const standin::Store::LogEntry& e : entries) {
    if (json) {
      out->append(std::string("{\"log\": \"") + name + "\", \"serial\": " + std::to_string(e.serial) +
                  ", \"at\": ");
      json::AppendQuoted(out, Readable(e.at));
      out->append(", \"items\": [");
      if (customer) {
        AppendBytesJson(out, kCustomerItem, e.customer);
        out->append(", ");
      }
      AppendBytesJson(out, kCategoryItem, e.category);
      out->append(", ");
      AppendBytesJson(out, kTextItem, e.text);
      out->append("]}\n");
      continue;
    }
    // Shown rather than Readable: this line goes to a terminal, so control characters in stored
    // text must be escaped or they could break the line.
    out->append("  #" + std::to_string(e.serial) + "  " + Shown(e.at) + "  " + Shown(e.category));
    if (customer) out->append("  " + std::to_string(kCustomerItem) + "=" + Shown(e.customer));
    out->append("  " + Shown(e.text) + "\n");
  }
}

// Columns line up on a terminal, where CJK characters take two places.
std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The lead byte keeps 5, 4 or 3 bits for lengths 2, 3 and 4. For E4 B8 AD, n is 3 and the mask
    // 0x0F leaves 4; adding B8 gives 0x138 and adding AD gives 0x4E2D, which is in the second
    // range below and counts two places.
    unsigned cp = n == 1 ? c : c & (0x3F >> (n - 1));
    // The test on i + k keeps a sequence cut short by the end of the string from being read past
    // that end.
    for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
    width += wide ? 2 : 1;
    i += n;
  }
  return width;
}

constexpr const char* kAbsent = "-";
constexpr const char* kReviewedColumn = "reviewed";

// One family as a table: a column per item, in the order the records first carry them.
void AppendTable(std::string* out, const standin::store::Family& family,
                 const std::vector<standin::Store::Record>& records) {
  // Compared by address, so the reviewed column appears only if family is the very object
  // DiscountFamily() refers to, not a copy of it.
  const bool reviews = &family == &standin::store::DiscountFamily();
  out->append(std::string(family.name) + " (" + std::to_string(records.size()) + ")\n");
  if (records.empty()) {
    out->append("\n");
    return;
  }
  // The first record that carries an item fixes its column: records with items 605, 694 and then
  // 730, 605 give the columns 605, 694, 730.
  std::vector<NvLong> items;
  for (const auto& r : records) {
    for (const standin::Item& item : r.items) {
      bool seen = false;
      for (const NvLong n : items) seen = seen || n == item.number;
      if (!seen) items.push_back(item.number);
    }
  }
  // The header is row 0, so it takes part in the width calculation like the records.
  std::vector<std::vector<std::string>> rows(1);
  for (const NvLong n : items) rows[0].push_back(std::to_string(n));
  if (reviews) rows[0].push_back(kReviewedColumn);
  for (const auto& r : records) {
    std::vector<std::string>& row = rows.emplace_back();
    for (const NvLong n : items) {
      // Null means that the record lacks the item, and the cell becomes a dash; this keeps later
      // cells under their own headers.
      const std::string* bytes = standin::FindItem(r.items, n);
      row.push_back(bytes ? Shown(*bytes) : kAbsent);
    }
    if (reviews) row.push_back(r.reviewed ? "yes" : "no");
  }
  // Each row has as many cells as the header, so row 0 gives the number of widths.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  }
  for (const auto& row : rows) {
    std::string line = " ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += " " + row[i];
      // Pads by places, not bytes: in a column 3 wide, a cell 2 wide gets 3 - 2 + 1 = 2 spaces,
      // and the next cell brings one more. The last cell gets none, so lines have no trailing
      // padding.
      if (i + 1 < row.size()) line.append(widths[i] - DisplayWidth(row[i]) + 1, ' ');
    }
    out->append(line + "\n");
  }
  out->append("\n");
}

// One object per line. Here reviewed is written for each family, and items keep the record's own
// order instead of being aligned in columns.
void AppendRecordsJson(std::string* out, const standin::store::Family& family,
                       const std::vector<standin::Store::Record>& records) {
  for (const auto& r : records) {
    out->append(std::string("{\"family\": \"") + family.name + "\", \"key\": [");
    for (std::size_t i = 0; i < r.key.size(); ++i) {
      if (i) out->append(", ");
      json::AppendQuoted(out, Readable(r.key[i]));
    }
    out->append(std::string("], \"reviewed\": ") + (r.reviewed ? "true" : "false") + ", \"items\": [");
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      if (i) out->append(", ");
      AppendBytesJson(out, r.items[i].number, r.items[i].bytes);
    }
    out->append("]}\n");
  }
}

// Call this only once failure() is not empty, since its text ends the message.
int ReadFailed(const std::string& path, const standin::Store& store) {
  return Fail("the store " + path + " could not be read: " + store.failure());
}

}  // namespace

int Log(const ReadOptions& options) {
  std::string error;
  auto store = standin::Store::Open(options.store, standin::Store::Access::kRead, &error);
  if (!store) return Fail(error);
  // Both logs are read before anything is printed, so a store that cannot be read
  // prints nothing but its failure.
  const auto operations = store->OperationLog();
  // An empty list can mean an empty log or a failed read; only failure() tells the two apart.
  if (!store->failure().empty()) return ReadFailed(options.store, *store);
  const auto customers = store->CustomerLog();
  if (!store->failure().empty()) return ReadFailed(options.store, *store);
  Output out(kStdout);
  AppendLog(&out.buffer(), options.json, "operation", "operation log", operations, false);
  if (!options.json) out.buffer().append("\n");
  AppendLog(&out.buffer(), options.json, "customer", "customer-operation log", customers, true);
  return Finish(out);
}

int Show(const ReadOptions& options) {
  const auto families = standin::store::Families();
  const standin::store::Family* only = nullptr;
  if (!options.family.empty()) {
    // The name is checked before the store is opened, so a wrong one is answered with the list of
    // families whatever state the store is in.
    only = standin::store::FindFamily(options.family.c_str());
    if (!only) {
      std::string names;
      for (const auto& f : families) names += std::string(names.empty() ? "" : ", ") + f.name;
      return Fail("there is no family \"" + options.family + "\" (the families: " + names + ")");
    }
  }
  std::string error;
  auto store = standin::Store::Open(options.store, standin::Store::Access::kRead, &error);
  if (!store) return Fail(error);
  // Every family shown is read before anything is printed, so a store that cannot be
  // read prints nothing but its failure.
  std::vector<std::pair<const standin::store::Family*, std::vector<standin::Store::Record>>> read;
  for (const auto& family : families) {
    // An address comparison: it relies on FindFamily and Families referring to the same objects.
    if (only && only != &family) continue;
    read.emplace_back(&family, store->Records(family.name));
    if (!store->failure().empty()) return ReadFailed(options.store, *store);
  }
  Output out(kStdout);
  for (const auto& [family, records] : read) {
    if (options.json) {
      AppendRecordsJson(&out.buffer(), *family, records);
    } else {
      AppendTable(&out.buffer(), *family, records);
    }
    out.Wrote();
  }
  return Finish(out);
}

#else

namespace {
// Answers for all four commands in a build without a store, each of which then exits with
// kStatusFailed.
int NoStore() {
  return Fail("this build has no store (it was built without SQLite): run, call, log and show "
              "are not available");
}
}  // namespace

int Run(standin::Module&, const RunOptions&) { return NoStore(); }
int Call(standin::Module&, CallOptions) { return NoStore(); }
int Log(const ReadOptions&) { return NoStore(); }
int Show(const ReadOptions&) { return NoStore(); }

#endif

}  // namespace xnlhost
