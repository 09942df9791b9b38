// JSON as xnl-host and the tests read and write it: RapidJSON's reader builds a tree
// that keeps object members in order and numbers as written, refuses duplicate names
// and bounds the nesting; the writer's strings are valid UTF-8 whatever the bytes.
#pragma once

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace json {

struct Member;

struct Value {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject } type = Type::kNull;
  bool boolean = false;
  std::string text;  // a string's UTF-8 text, or a number as written
  std::vector<Value> array;
  std::vector<Member> object;  // in the order written

  // The member with this name, or null.
  const Value* Find(std::string_view name) const;
};

struct Member {
  std::string name;
  Value value;
};

// Deeper documents are refused: nothing a case needs comes near it.
constexpr int kMaxDepth = 64;

// Parses one JSON text (UTF-8, checked); false with *error set when it is not valid
// JSON, names a member twice in one object, or nests deeper than kMaxDepth.
bool Parse(std::string_view input, Value* out, std::string* error);

// Appends a JSON string literal, with its quotes. Bytes that are not UTF-8 are written
// as the text \xHH, so the output stays valid UTF-8.
void AppendQuoted(std::string* out, std::string_view text);
std::string Quote(std::string_view text);

// Writes JSON the way xnl-host prints it: ", " between members and elements, ": "
// after a name, on one line. Strings are UTF-8 (see AppendQuoted). Defined here, as
// trace writes a great many of them.
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  Writer& Object() { return Open('{', '}'); }
  Writer& Array() { return Open('[', ']'); }
  // Closes the innermost open object or array.
  Writer& End() {
    --depth_;
    out_->push_back(closers_[depth_]);
    return *this;
  }
  // A name of the writer's own: plain ASCII, nothing to escape.
  Writer& Key(std::string_view name) {
    Separate();
    out_->push_back('"');
    out_->append(name);
    out_->append("\": ", 3);
    after_key_ = true;
    return *this;
  }
  // The same for a literal, which goes in with its separator and quotes in one piece.
  template <std::size_t N>
  Writer& Key(const char (&name)[N]) {
    char piece[N + 5];
    std::size_t n = 0;
    if (filled_[depth_ - 1]) {
      piece[n++] = ',';
      piece[n++] = ' ';
    }
    filled_[depth_ - 1] = true;
    piece[n++] = '"';
    std::memcpy(piece + n, name, N - 1);
    n += N - 1;
    piece[n++] = '"';
    piece[n++] = ':';
    piece[n++] = ' ';
    out_->append(piece, n);
    after_key_ = true;
    return *this;
  }
  Writer& String(std::string_view text);
  Writer& Number(long long n) {
    Separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out_->append(digits, end);
    return *this;
  }
  Writer& Bool(bool b) { return Literal(b ? "true" : "false"); }
  Writer& Null() { return Literal("null"); }

 private:
  // What comes before a value: ", " unless it is the first of its container or follows a name.
  void Separate() {
    if (after_key_) {
      after_key_ = false;
    } else if (depth_ > 0) {
      if (filled_[depth_ - 1]) out_->append(", ", 2);
      filled_[depth_ - 1] = true;
    }
  }
  Writer& Open(char opener, char closer) {
    Separate();
    out_->push_back(opener);
    closers_[depth_] = closer;
    filled_[depth_] = false;
    ++depth_;
    return *this;
  }
  Writer& Literal(std::string_view text) {
    Separate();
    out_->append(text);
    return *this;
  }

  std::string* out_;
  char closers_[kMaxDepth] = {};
  bool filled_[kMaxDepth] = {};  // whether the container at each depth has a value yet
  int depth_ = 0;
  bool after_key_ = false;
};

}  // namespace json
