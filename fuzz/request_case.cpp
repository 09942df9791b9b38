/*
 * Turns bytes into scenarios and back, serves them, and writes scenarios and results as text.
 * Decode pulls its fields through a Reader that never runs past the input; Encode writes the same
 * fields in the same order, so a layout change must be made in both. ServeCase tries the module's
 * own dispatch first and falls back to ServeMisrouted with the handler Route picks. Digest
 * flattens what a call did for comparison, while Describe prints the scenario for a person. The
 * functions keep no state of their own between calls.
 */
#include "request_case.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace xnlfuzz {

using standin::Scenario;

namespace {

// A cursor over borrowed bytes, which must outlive it. Numbers are read little-endian, and pos_
// never passes size_.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // At the end it gives 0 and leaves the position alone, so a number cut short has zero high
  // bytes.
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t U16() {
    const std::uint16_t lo = U8();
    return static_cast<std::uint16_t>(lo | (U8() << 8));
  }
  NvLong I32() {
    std::uint32_t v = 0;
    // Widened to 32 unsigned bits before the shift, as a byte of 0x80 or more shifted by 24 would
    // overflow an int.
    for (int shift = 0; shift < 32; shift += 8) v |= std::uint32_t{U8()} << shift;
    return static_cast<NvLong>(v);
  }
  std::string Bytes(std::size_t n) {
    // Clamped to what is left, so a length of 500 with 3 bytes remaining gives those 3. The
    // subtraction cannot wrap because pos_ stays within size_.
    n = std::min(n, size_ - pos_);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A value: length, repeat exponent, bytes; the bytes are repeated 2^r times, so that a
// short input can make a very long value.
std::string ReadValue(Reader& in) {
  const std::size_t length = in.U16();
  const unsigned repeat = in.U8() & 15u;
  std::string unit = in.Bytes(length);
  if (repeat == 0 || unit.empty()) return unit;
  // The cap stops at the first whole repetition past kMaxItemBytes: a 3-byte unit with exponent 15
  // asks for 32768 copies but gets 65536 / 3 + 1 = 21846, which is 65538 bytes.
  const std::size_t times = std::min(std::size_t{1} << repeat, kMaxItemBytes / unit.size() + 1);
  std::string bytes;
  bytes.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) bytes += unit;
  return bytes;
}

// An item: number, value.
standin::Item ReadItem(Reader& in) {
  standin::Item item;
  item.number = in.I32();
  item.bytes = ReadValue(in);
  return item;
}

// Counts above the bounds are clamped, not rejected; the bytes after the last row read go to the
// next field. A row with count 0 stays as an empty row.
standin::UpstreamAnswer ReadAnswer(Reader& in) {
  standin::UpstreamAnswer answer;
  answer.code = in.I32();
  answer.message = ReadValue(in);
  const std::size_t rows = std::min<std::size_t>(in.U8(), kMaxRows);
  for (std::size_t r = 0; r < rows; ++r) {
    answer.rows.emplace_back();
    const std::size_t n = std::min<std::size_t>(in.U8(), kMaxRowItems);
    for (std::size_t i = 0; i < n; ++i) answer.rows.back().push_back(ReadItem(in));
  }
  return answer;
}

void PutU8(std::string& out, unsigned v) { out.push_back(static_cast<char>(v & 0xff)); }
void PutU16(std::string& out, std::size_t v) {
  PutU8(out, static_cast<unsigned>(v));
  PutU8(out, static_cast<unsigned>(v >> 8));
}
void PutI32(std::string& out, NvLong v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int shift = 0; shift < 32; shift += 8) PutU8(out, u >> shift);
}
// The largest exponent that survives the 15u mask in ReadValue.
constexpr unsigned kMaxRepeat = 15;

// The shortest unit whose 2^r repetitions make the bytes, as ReadItem repeats it.
std::pair<std::size_t, unsigned> Unit(const std::string& bytes) {
  // An empty value must leave here, as its unit of 0 would be a divisor below.
  if (bytes.size() < 2) return {bytes.size(), 0};
  // Largest exponent first, so the first match has the shortest unit. For "abababab", r = 3 fails
  // because the unit "a" does not repeat, and r = 2 gives "ab" four times.
  for (unsigned r = kMaxRepeat; r > 0; --r) {
    const std::size_t times = std::size_t{1} << r;
    if (bytes.size() % times != 0) continue;
    const std::size_t unit = bytes.size() / times;
    // Skips what ReadValue would cut short. For 98304 equal bytes, r = 2 needs 4 copies of 24576
    // where only 3 are allowed; r = 1 needs 2 copies of 49152, which just fits.
    if (unit > kMaxUnitBytes || times > kMaxItemBytes / unit + 1) continue;
    bool repeated = true;
    for (std::size_t i = unit; i < bytes.size() && repeated; i += unit) {
      repeated = bytes.compare(i, unit, bytes, 0, unit) == 0;
    }
    if (repeated) return {unit, r};
  }
  // No usable repetition: the value is written plainly, cut to the longest length a U16 can hold.
  return {std::min(bytes.size(), kMaxUnitBytes), 0};
}

// "abababab" becomes five bytes: length 2, 0, exponent 2, then "ab".
void PutValue(std::string& out, const std::string& bytes) {
  const auto [unit, repeat] = Unit(bytes);
  PutU16(out, unit);
  PutU8(out, repeat);
  out.append(bytes, 0, unit);
}

void PutItem(std::string& out, const standin::Item& item) {
  PutI32(out, item.number);
  PutValue(out, item.bytes);
}

// The count written and the loop after it must use the same capped number, or the decoder would
// take later fields for items.
template <typename T>
std::size_t Capped(const std::vector<T>& v, std::size_t cap) { return std::min(v.size(), cap); }
void PutAnswer(std::string& out, const standin::UpstreamAnswer& a) {
  PutI32(out, a.code);
  PutValue(out, a.message);
  const std::size_t rows = Capped(a.rows, kMaxRows);
  PutU8(out, static_cast<unsigned>(rows));
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t n = Capped(a.rows[r], kMaxRowItems);
    PutU8(out, static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; ++i) PutItem(out, a.rows[r][i]);
  }
}

}  // namespace

void SetItem(standin::Items& items, NvLong number, const std::string& bytes) {
  for (standin::Item& i : items) {
    if (i.number == number) {
      i.bytes = bytes;
      // Later duplicates of the number keep their old bytes.
      return;
    }
  }
  items.push_back(standin::Item{number, bytes});
}

std::unique_ptr<standin::Module> LoadStarted(const std::string& path, const char* tool) {
  std::string error;
  auto module = standin::Module::Open(path, &error);
  if (!module) std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
  return module;
}

// Layout: flags (bit 0: no client, bit 1: a fallback answer follows the listed ones),
// function, item count, items, answer count, answers (function, answer).
Scenario Decode(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  Scenario c;
  const std::uint8_t flags = in.U8();
  // The bit means no client, so an empty input decodes to function 0 with a client, no items and
  // no answers.
  c.client = (flags & 1u) == 0;
  c.func = in.I32();
  const std::size_t items = std::min<std::size_t>(in.U8(), kMaxItems);
  for (std::size_t i = 0; i < items; ++i) c.request.push_back(ReadItem(in));
  const std::size_t answers = std::min<std::size_t>(in.U8(), kMaxAnswers);
  for (std::size_t i = 0; i < answers; ++i) {
    // Read in its own statement because the order in which call arguments are evaluated is not
    // fixed, and the number comes before the answer in the input.
    const NvLong function = in.I32();
    c.upstream.emplace_back(function, ReadAnswer(in));
  }
  if (flags & 2u) c.fallback = ReadAnswer(in);
  return c;
}

std::string Encode(const Scenario& c) {
  std::string out;
  // The fallback bit must agree with the last line of the encoding, since Decode reads a fallback
  // only when it is set.
  PutU8(out, (c.client ? 0u : 1u) | (c.fallback ? 2u : 0u));
  PutI32(out, c.func);
  const std::size_t items = Capped(c.request, kMaxItems);
  PutU8(out, static_cast<unsigned>(items));
  for (std::size_t i = 0; i < items; ++i) PutItem(out, c.request[i]);
  const std::size_t answers = Capped(c.upstream, kMaxAnswers);
  PutU8(out, static_cast<unsigned>(answers));
  for (std::size_t i = 0; i < answers; ++i) {
    PutI32(out, c.upstream[i].first);
    PutAnswer(out, c.upstream[i].second);
  }
  if (c.fallback) PutAnswer(out, *c.fallback);
  return out;
}

namespace {

const standin::Registration* Routed(const standin::Module& module, NvLong func) {
  if (const standin::Registration* r = module.Find(func)) return r;
  const auto& services = module.services();
  if (services.empty()) return nullptr;
  // The unsigned cast keeps the index in range for negative numbers and the same on 32- and 64-bit
  // builds: -1 with 10 services is 4294967295 % 10 = 5.
  return &services[static_cast<std::uint32_t>(func) % services.size()];
}

}  // namespace

ServiceHandler Route(const standin::Module& module, NvLong func) {
  const standin::Registration* r = Routed(module, func);
  return r ? r->handler : nullptr;
}

NvLong RoutedService(const standin::Module& module, NvLong func) {
  const standin::Registration* r = Routed(module, func);
  return r ? r->function : 0;
}

// Finds out by serving the scenario for real on the module's own record, so it must not overlap
// another call using that record. A function called twice is listed twice.
std::vector<NvLong> UpstreamFunctions(const standin::Module& module, const Scenario& c) {
  std::vector<NvLong> functions;
  for (const auto& r : ServeCase(module, c, module.record()).transcript.upstream) {
    functions.push_back(r.function);
  }
  return functions;
}

standin::Served ServeCase(const standin::Module& module, const Scenario& c,
                          Service_Module* record) {
  // An empty result means the module did not serve the number itself; only then is a substitute
  // handler chosen.
  if (std::optional<standin::Served> served = module.Serve(c, {.record = record})) {
    return *std::move(served);
  }
  return ServeMisrouted(Route(module, c.func), c, record);
}

standin::Served ServeMisrouted(ServiceHandler handler, const Scenario& c,
                               Service_Module* record) {
  // Built anew for each call, so no scripted answer is carried over from an earlier one. Without a
  // client the handler's side gets a null upstream instead.
  standin::ScriptedUpstream upstream(c);
  return standin::ServeWith(record, handler, c.func, c.request, c.client ? &upstream : nullptr);
}

namespace {

// The length goes before the text so that spaces or colons inside a value cannot blur where it
// ends: item 507, a long, overload 0, text "12" gives "507=L0:2:12 ".
void AppendValue(std::string& out, const standin::SetValue& v) {
  out += std::to_string(v.item);
  out += v.kind == standin::SetValue::Kind::kLong ? "=L" : "=T";
  out += std::to_string(static_cast<int>(v.overload));
  out += ':';
  out += std::to_string(v.text.size());
  out += ':';
  out += v.text;
  out += ' ';
}

}  // namespace

// Each list is written in its recorded order, so two runs that make the same calls in a different
// order give different digests.
std::string Digest(const standin::Served& served) {
  std::string out = "returned " + std::to_string(served.returned) + "\n";
  for (const standin::Event& e : served.transcript.calls) {
    out += e.side == standin::Event::Side::kChannel ? "channel " : "client ";
    out += e.op + " " + std::to_string(e.item) + " " + std::to_string(e.value.size()) + ":" +
           e.value + "\n";
  }
  for (const standin::Answer& a : served.transcript.answers) {
    out += a.written ? "answer written " : "answer unwritten ";
    if (a.errmark) out += "mark " + a.errmark->file + ":" + std::to_string(a.errmark->line) + " ";
    for (const auto& v : a.items) AppendValue(out, v);
    out += "\n";
  }
  for (const standin::UpstreamRequest& r : served.transcript.upstream) {
    out += "upstream " + std::to_string(r.function) + " sent " +
           std::to_string(static_cast<int>(r.sent)) + " ";
    for (const auto& v : r.items) AppendValue(out, v);
    out += "\n";
  }
  return out;
}

namespace {

// Shows at most 64 bytes, then the full size if some were left out. The backslash is escaped too,
// so "\x" in the output always starts an escape; a newline shows as \x0a.
std::string Shown(const std::string& bytes) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  const std::size_t n = std::min<std::size_t>(bytes.size(), 64);
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, since a negative char would give a negative index into kHex.
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  if (bytes.size() > n) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

void DescribeItems(std::string& out, const standin::Items& items) {
  for (const standin::Item& i : items) out += " " + std::to_string(i.number) + "=" + Shown(i.bytes);
}

void DescribeAnswer(std::string& out, const standin::UpstreamAnswer& a) {
  out += " code " + std::to_string(a.code) + " msg " + Shown(a.message);
  for (const standin::Items& row : a.rows) {
    out += " row{";
    DescribeItems(out, row);
    out += " }";
  }
  out += "\n";
}

}  // namespace

std::string Describe(const Scenario& c) {
  std::string out = "func " + std::to_string(c.func) + (c.client ? "" : " (no client)") + "\n";
  out += "request:";
  DescribeItems(out, c.request);
  out += "\n";
  for (const auto& [function, answer] : c.upstream) {
    out += "upstream " + std::to_string(function) + ":";
    DescribeAnswer(out, answer);
  }
  if (c.fallback) {
    out += "upstream (any other):";
    DescribeAnswer(out, *c.fallback);
  }
  return out;
}

}  // namespace xnlfuzz
