#include "wire.h"

#include <charconv>

namespace describe::wire {
namespace {

class Writer {
 public:
  Writer& Number(long long n) {
    out_ += std::to_string(n) + ';';
    return *this;
  }
  Writer& Text(const std::string& s) {
    out_ += std::to_string(s.size()) + ':' + s;
    return *this;
  }
  Writer& Flag(bool b) { return Number(b ? 1 : 0); }
  Writer& Answer(const Answered& a) { return Number(a.code).Text(a.msg); }
  template <class T, class F>
  Writer& Maybe(const std::optional<T>& v, F each) {
    Flag(v.has_value());
    if (v) each(*v);
    return *this;
  }
  std::string out_;
};

class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  bool ok() const { return ok_; }
  bool done() const { return at_ == in_.size(); }
  long long Number() { return Until(';'); }
  std::string Text() {
    const long long n = Until(':');
    if (!ok_ || n < 0 || static_cast<std::size_t>(n) > in_.size() - at_) return Failed(), "";
    std::string s = in_.substr(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return s;
  }
  bool Flag() { return Number() != 0; }
  Answered Answer() {
    Answered a;
    a.code = static_cast<NvLong>(Number());
    a.msg = Text();
    return a;
  }

 private:
  long long Until(char end) {
    const std::size_t stop = in_.find(end, at_);
    long long n = 0;
    if (stop == std::string::npos) return Failed(), 0;
    const auto [p, e] = std::from_chars(in_.data() + at_, in_.data() + stop, n);
    if (e != std::errc() || p != in_.data() + stop) return Failed(), 0;
    at_ = stop + 1;
    return n;
  }
  void Failed() {
    ok_ = false;
    at_ = in_.size();
  }
  const std::string& in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string Encode(const Contract& c) {
  Writer w;
  w.Number(c.func).Text(c.caption);
  w.Maybe(c.error, [&](const std::string& e) { w.Text(e); });
  w.Maybe(c.no_client, [&](const Answered& a) { w.Answer(a); });
  w.Flag(c.accepted).Number(static_cast<long long>(c.tests.size()));
  for (const ItemTest& t : c.tests) {
    w.Number(t.item).Number(static_cast<long long>(t.kind)).Number(t.bytes).Number(t.lowest);
    w.Number(t.highest).Answer(t.refusal);
    w.Maybe(t.when, [&](const Condition& when) { w.Number(when.item).Flag(when.present); });
  }
  w.Number(static_cast<long long>(c.reads.size()));
  for (NvLong item : c.reads) w.Number(item);
  w.Maybe(c.input_refusal, [&](const Answered& a) { w.Answer(a); });
  w.Number(static_cast<long long>(c.upstream.size()));
  for (NvLong f : c.upstream) w.Number(f);
  w.Flag(c.above_zero);
  w.Maybe(c.log, [&](const LogRequest& log) {
    w.Number(log.func).Maybe(log.category, [&](const std::string& s) { w.Text(s); });
  });
  w.Maybe(c.success, [&](const Success& s) {
    w.Answer(s.answer).Number(static_cast<long long>(s.items.size()));
    for (NvLong item : s.items) w.Number(item);
  });
  return w.out_;
}

std::optional<Contract> Decode(const std::string& text) {
  Reader r(text);
  Contract c;
  c.func = static_cast<NvLong>(r.Number());
  c.caption = r.Text();
  if (r.Flag()) c.error = r.Text();
  if (r.Flag()) c.no_client = r.Answer();
  c.accepted = r.Flag();
  for (long long n = r.Number(); r.ok() && n > 0; --n) {
    ItemTest t;
    t.item = static_cast<NvLong>(r.Number());
    const long long kind = r.Number();
    if (kind < 0 || kind > static_cast<long long>(TestKind::kUndecided)) return std::nullopt;
    t.kind = static_cast<TestKind>(kind);
    t.bytes = static_cast<NvLong>(r.Number());
    t.lowest = static_cast<NvLong>(r.Number());
    t.highest = static_cast<NvLong>(r.Number());
    t.refusal = r.Answer();
    if (r.Flag()) {
      const NvLong item = static_cast<NvLong>(r.Number());
      t.when = Condition{.item = item, .present = r.Flag()};
    }
    c.tests.push_back(std::move(t));
  }
  for (long long n = r.Number(); r.ok() && n > 0; --n) c.reads.push_back(static_cast<NvLong>(r.Number()));
  if (r.Flag()) c.input_refusal = r.Answer();
  for (long long n = r.Number(); r.ok() && n > 0; --n) c.upstream.push_back(static_cast<NvLong>(r.Number()));
  c.above_zero = r.Flag();
  if (r.Flag()) {
    c.log = LogRequest{.func = static_cast<NvLong>(r.Number()), .category = std::nullopt};
    if (r.Flag()) c.log->category = r.Text();
  }
  if (r.Flag()) {
    Success s;
    s.answer = r.Answer();
    for (long long n = r.Number(); r.ok() && n > 0; --n) s.items.push_back(static_cast<NvLong>(r.Number()));
    c.success = std::move(s);
  }
  if (!r.ok() || !r.done()) return std::nullopt;
  return c;
}

}  // namespace describe::wire
