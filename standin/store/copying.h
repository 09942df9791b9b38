// Copying a whole store to another, on any engine: what the copy moves, as it is kept
// (records with their ids and reviewed marks, the counters, the calendar, both logs with
// their serials and times), the order it moves it in, and the digest that checks both
// sides. Below the store and its engines, as model.h is: an engine exports into a
// CopySink and imports from one (copy.cpp in its folder), and the store (copying.cpp)
// runs the target's one transaction.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "model.h"

namespace standin::store {

// A record as kept: its place among every family's records (the order they were added
// in), its family and key as stored, its reviewed mark and its items in their order.
struct CopiedRecord {
  long long id = 0;
  std::string family;
  std::string key1;
  std::string key2;  // empty for a family of one key item
  std::optional<std::string> reviewed_at;  // the stamp of its review; none: not reviewed
  Items items;
};

// A family's counter: the last number it handed out or was given.
struct CopiedCounter {
  std::string kind;
  long long last = 0;
};

// A day of the trading-day calendar, with the year it was kept under.
struct CopiedDay {
  NvLong date = 0;
  NvLong year = 0;
  NvLong flag = 0;
};

// Takes what a copy moves, in this order: every record by id, the counters by kind (in
// byte order), the calendar's days by date, then the operation log and the
// customer-operation log by serial. Each returns false to stop the copy (its own
// failure, which it keeps).
class CopySink {
 public:
  virtual ~CopySink() = default;
  virtual bool Record(const CopiedRecord& record) = 0;
  virtual bool Counter(const CopiedCounter& counter) = 0;
  virtual bool Day(const CopiedDay& day) = 0;
  virtual bool Entry(Log log, const LogEntry& entry) = 0;
};

// What a store holds; a copy's target must hold none of it.
struct Holdings {
  bool records = false;
  bool counters = false;  // numbers handed out (a family whose records were all deleted)
  bool days = false;
  bool entries = false;   // of either log
  bool empty() const { return !records && !counters && !days && !entries; }
};

// How much a copy moved, counted on one side.
struct CopyCounts {
  long long records = 0;
  long long items = 0;
  long long reviewed = 0;
  long long counters = 0;
  long long days = 0;
  long long years = 0;
  long long operation_entries = 0;
  long long customer_entries = 0;
  bool operator==(const CopyCounts&) const = default;
};

// A sink that counts what it is given and digests it (SHA-256 over a canonical
// serialisation: each piece tagged, each number 8 bytes big-endian, each text its
// length and its bytes; record ids and item places are the order, not the content), so
// that two stores that hold the same give the same digest whatever their engines.
class CopyDigest final : public CopySink {
 public:
  CopyDigest();
  ~CopyDigest() override;
  CopyDigest(const CopyDigest&) = delete;
  CopyDigest& operator=(const CopyDigest&) = delete;

  bool Record(const CopiedRecord& record) override;
  bool Counter(const CopiedCounter& counter) override;
  bool Day(const CopiedDay& day) override;
  bool Entry(Log log, const LogEntry& entry) override;

  // Whether this build can make the digest (it has the library).
  static bool Built();

  const CopyCounts& counts() const { return counts_; }
  // The digest in lower-case hex, once everything was given; empty when it could not
  // be made (the library failed).
  std::string Hex();

  struct Hash;  // the library's (copying.cpp)

 private:
  void Tag(char tag);
  void Number(long long n);
  void Text(const std::string& bytes);

  std::unique_ptr<Hash> hash_;
  CopyCounts counts_;
  bool any_day_ = false;
  NvLong last_year_ = 0;
};

}  // namespace standin::store
