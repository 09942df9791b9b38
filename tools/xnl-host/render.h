// How xnl-host prints: for a person, or JSON Lines (docs/format.md), the one choice
// each command makes once, by the printer it is given. JSON output is valid UTF-8
// whatever the bytes; text for a person has its control characters escaped
// (terminal.h), so no stored text can move the cursor or forge a line.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract.h"
#include "host.h"
#include "io.h"
#include "stored.h"

namespace xnlhost {

// kMarkdown: describe's page for an integrator, printed for a person otherwise.
enum class Format { kHuman, kJson, kMarkdown };

// What an error line is about: a case line that cannot be served, or a function number
// the host refuses.
enum class About { kLine, kFunc };

// Whether the store kept what a request did; trace serves without one. kUnknown: the
// connection ended after COMMIT was sent and before its answer came.
// kUnknown: a server's connection ended while it committed; kUnknownOnDisk: a file's commit
// failed after its writes may have reached the disk. kRolledBack: served and rolled back
// as asked (a dry run, a single transaction that kept nothing).
enum class Keeping { kNoStore, kKept, kNotKept, kUnknown, kUnknownOnDisk, kRolledBack };

// A request served, as its result prints it.
struct ServedRequest {
  const standin::Registration& service;
  const standin::Served& served;
  Keeping keeping = Keeping::kNoStore;
  long line = 0;  // the case line it answers; 0: none (call)
  // For a person: which item decided an input refusal (describe::RefusalWords); empty:
  // none did, or it is not known. JSON lines never carry it.
  std::string refusal = {};
  // For a person: notes on how the module read the request (number_reads.h).
  std::vector<std::string> notes = {};
};

// One named value of a description (the module record): a number or GBK text.
struct Field {
  const char* name;
  bool is_number = false;
  long long number = 0;
  std::string bytes = {};
};

// Every command prints through one, into its output's buffer; the caller flushes. What
// log and show read comes to it piece by piece (StoreView): JSON lines go out as they
// come, a person's tables once each is whole (its columns need every row).
class Printer : public StoreView {
 public:
  explicit Printer(Output& out) : out_(out) {}
  Output& out() { return out_; }
  bool Going() override {
    out_.Wrote();
    return !out_.failed();
  }

  // A request served: what the module answered, what it asked upstream and what each
  // request was answered, and, when the store kept nothing of it, that it did not.
  virtual void Result(const ServedRequest& request) = 0;
  // A case line or a request that was not served, and why.
  virtual void Error(About about, long long number, const std::string& why) = 0;
  virtual void Service(const standin::Registration& service) = 0;
  virtual void Fields(const std::vector<Field>& fields) = 0;
  // describe: what comes before the first contract (of the module named, UTF-8), then
  // each contract as soon as it is known, or why a function named has none (nobody
  // registered it). For a person a contract's error and a missing one go to standard
  // error, never into the page; JSON has them in their place.
  virtual void ContractsHeading(std::string_view module_name) = 0;
  virtual void Contract(const describe::Contract& contract) = 0;
  virtual void NoContract(NvLong func, const std::string& why) = 0;

 protected:
  std::string& text() { return out_.buffer(); }

 private:
  Output& out_;
};

std::unique_ptr<Printer> MakePrinter(Format format, Output& out);

}  // namespace xnlhost
