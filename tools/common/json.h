// JSON as xnl-host and the tests read and write it: RapidJSON's reader builds a tree
// that keeps object members in order and numbers as written, refuses duplicate names
// and bounds the nesting; the writer's strings are valid UTF-8 whatever the bytes.
#pragma once

#include <cstdint>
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

// The length of the valid UTF-8 sequence at text[0], or 0 when it is not one.
std::size_t Utf8Length(std::string_view text);

// Writes JSON the way xnl-host prints it: ", " between members and elements, ": "
// after a name, on one line. Names and strings are UTF-8 (see AppendQuoted).
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  Writer& Object();  // opens {
  Writer& Array();   // opens [
  Writer& End();     // closes the innermost open object or array
  Writer& Key(std::string_view name);
  Writer& String(std::string_view text);
  Writer& Number(long long n);
  Writer& Bool(bool b);
  Writer& Null();

 private:
  void Separate();  // what comes before a value: nothing, ", " or (after a key) nothing
  Writer& Open(char opener, char closer);

  std::string* out_;
  char closers_[kMaxDepth] = {};
  bool filled_[kMaxDepth] = {};  // whether the container at each depth has a value yet
  int depth_ = 0;
  bool after_key_ = false;
};

}  // namespace json
