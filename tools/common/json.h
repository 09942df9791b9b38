// A small JSON reader that keeps object members in order and numbers as written,
// and the escaping a JSON writer needs.
#pragma once

#include <string>
#include <vector>

namespace json {

struct Member;

struct Value {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject } type = Type::kNull;
  bool boolean = false;
  std::string text;  // a string's UTF-8 text, or a number as written
  std::vector<Value> array;
  std::vector<Member> object;  // in the order written

  // The first member with this name, or null.
  const Value* Find(const std::string& name) const;
};

struct Member {
  std::string name;
  Value value;
};

// Parses one JSON text; false with *error set when it is not valid JSON.
bool Parse(const std::string& input, Value* out, std::string* error);

// A JSON string literal for UTF-8 text, with its quotes.
std::string Quote(const std::string& utf8);

}  // namespace json
