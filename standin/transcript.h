// What the stand-in host records of one handler call, and the upstream it answers from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nv_api.h"

namespace standin {

// One item of a request or an upstream answer row: its number and its bytes.
struct Item {
  NvLong number;
  std::string bytes;
};
using Items = std::vector<Item>;

// An item the module set, on an answer or an upstream request.
struct SetValue {
  enum class Kind { kLong, kText } kind;
  enum class Overload { kNone, kLong, kCString, kString } overload;
  NvLong item;
  NvLong number;     // kLong
  std::string text;  // kText; for kLong the decimal text of the number
};

struct ErrMark {
  std::string file;
  NvLong line;
};

struct Answer {
  bool written = false;
  std::optional<ErrMark> errmark;
  std::vector<SetValue> items;
};

enum class Sent { kNone, kMore, kWrite };

struct UpstreamAnswer {
  NvLong code = 0;
  std::string message;
  std::vector<Items> rows;
};

struct UpstreamRequest {
  NvLong function;
  std::vector<SetValue> items;  // those DirectToDest copied, then those set
  Sent sent = Sent::kNone;
  std::optional<UpstreamAnswer> outcome = {};  // what the upstream answered, once sent
};

// Answers the module's upstream requests.
class Upstream {
 public:
  virtual ~Upstream() = default;
  virtual UpstreamAnswer Call(const UpstreamRequest& request) = 0;
};

// One call the module made on the channel or the client, in order.
struct Event {
  enum class Side { kChannel, kClient } side;
  std::string op;     // the member called, with the overload: "SetItem(long)"
  NvLong item = 0;    // the item or function argument, where there is one
  std::string value;  // the value passed or the result, as text
};

struct Transcript {
  std::vector<Event> calls;
  std::vector<Answer> answers;
  std::vector<UpstreamRequest> upstream;
};

// Numeric reads of item text, as C's strtol (base 10, clamped to 32 bits) and strtod
// in the C locale read it.
NVCOM_API NvLong ParseLong(const std::string& text);
NVCOM_API double ParseDouble(const std::string& text);
// A double as the stand-in records it: every digit that tells it apart (%.17g).
NVCOM_API std::string DoubleText(double value);

// The bytes of the first occurrence of an item, or null when absent.
NVCOM_API const std::string* FindItem(const Items& items, NvLong number);

}  // namespace standin
