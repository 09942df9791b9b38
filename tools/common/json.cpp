#include "json.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "hex.h"
#include "utf8.h"

namespace json {
namespace {

// Numbers keep their text; the parse needs no stack of its own; the input must be UTF-8.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseValidateEncodingFlag;

// Objects up to this size are checked for a repeated name pair by pair, larger ones sorted.
constexpr std::size_t kPairwiseNames = 16;

bool Unique(const std::vector<Member>& members, std::string* repeated) {
  if (members.size() <= kPairwiseNames) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      for (std::size_t j = i + 1; j < members.size(); ++j) {
        if (members[i].name == members[j].name) {
          *repeated = members[i].name;
          return false;
        }
      }
    }
    return true;
  }
  std::vector<std::string_view> names;
  names.reserve(members.size());
  for (const Member& m : members) names.push_back(m.name);
  std::sort(names.begin(), names.end());
  const auto twice = std::adjacent_find(names.begin(), names.end());
  if (twice == names.end()) return true;
  *repeated = std::string(*twice);
  return false;
}

// Builds the tree from RapidJSON's events, in the order they come.
// rapidjson's own allocator writes through the null a failed realloc gives (its stack
// of a long string): this one throws std::bad_alloc instead, as new does.
class CheckedAllocator {
 public:
  static const bool kNeedFree = true;
  void* Malloc(std::size_t size) {
    if (size == 0) return nullptr;
    return Checked(std::malloc(size));
  }
  void* Realloc(void* original, std::size_t, std::size_t size) {
    if (size == 0) {
      std::free(original);
      return nullptr;
    }
    return Checked(std::realloc(original, size));
  }
  static void Free(void* p) { std::free(p); }

 private:
  static void* Checked(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
  }
};

class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  explicit TreeBuilder(Value* root) : root_(root) {}

  bool Null() { return Place() != nullptr; }
  bool Bool(bool b) {
    Value* v = Place();
    v->type = Value::Type::kBool;
    v->boolean = b;
    return true;
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return Text(Value::Type::kNumber, text, length);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Text(Value::Type::kString, text, length);
  }
  bool StartObject() { return Open(Value::Type::kObject); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    open_.back()->object.push_back(Member{std::string(text, length), Value()});
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    std::string repeated;
    if (!Unique(open_.back()->object, &repeated)) {
      error_ = "the name \"" + repeated + "\" is given twice in one object";
      return false;
    }
    open_.pop_back();
    return true;
  }
  bool StartArray() { return Open(Value::Type::kArray); }
  bool EndArray(rapidjson::SizeType) {
    open_.pop_back();
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // Where the next value goes: the root, the next element, or the last member's value.
  Value* Place() {
    if (open_.empty()) return root_;
    Value* top = open_.back();
    if (top->type == Value::Type::kArray) {
      top->array.emplace_back();
      return &top->array.back();
    }
    return &top->object.back().value;
  }
  bool Text(Value::Type type, const char* text, rapidjson::SizeType length) {
    Value* v = Place();
    v->type = type;
    v->text.assign(text, length);
    return true;
  }
  bool Open(Value::Type type) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      error_ = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    Value* v = Place();
    v->type = type;
    // Growing the members one by one would move each several times.
    if (type == Value::Type::kObject) v->object.reserve(kPairwiseNames);
    open_.push_back(v);
    return true;
  }

  Value* root_;
  std::vector<Value*> open_;  // the arrays and objects not yet closed, outermost first
  std::string error_;
};

}  // namespace

const Value* Value::Find(std::string_view name) const {
  for (const auto& member : object) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

bool Parse(std::string_view input, Value* out, std::string* error) {
  *out = Value();
  rapidjson::MemoryStream stream(input.data(), input.size());
  TreeBuilder builder(out);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, CheckedAllocator> reader;
  const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, builder);
  if (result.IsError()) {
    const std::string at = " at offset " + std::to_string(result.Offset());
    *error = builder.error().empty()
                 ? std::string("not valid JSON") + at + ": " + rapidjson::GetParseError_En(result.Code())
                 : builder.error() + at;
    *out = Value();
    return false;
  }
  // The stream reads a NUL byte as its end.
  if (stream.Tell() != input.size()) {
    *error = "not valid JSON at offset " + std::to_string(stream.Tell()) + ": a NUL byte";
    *out = Value();
    return false;
  }
  return true;
}

void AppendQuoted(std::string* out, std::string_view text) {
  // A long text has its room made once, with some to spare for what follows it (a
  // quote, a brace), so the string never doubles to take a few bytes more.
  constexpr std::size_t kSpare = 64;
  if (text.size() > kSpare) out->reserve(out->size() + text.size() + kSpare);
  out->push_back('"');
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const auto* p = begin;
  while (p < end) {
    // Runs of characters that need no escape, UTF-8 ones included, go in at once.
    const auto* run = p;
    while (p < end) {
      const unsigned char c = *p;
      if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
        ++p;
        continue;
      }
      const std::size_t n =
          c >= 0x80 ? utf8::Length({reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)}) : 0;
      if (n == 0) break;
      p += n;
    }
    out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = *p++;
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\t': out->append("\\t"); break;
      case '\r': out->append("\\r"); break;
      default:
        // A control character, or a byte that is not UTF-8 (as the text \xHH).
        out->append(c < 0x80 ? "\\u00" : "\\\\x");
        hex::AppendByte(out, c);
    }
  }
  out->push_back('"');
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(&out, text);
  return out;
}

Writer& Writer::String(std::string_view text) {
  Separate();
  AppendQuoted(out_, text);
  return *this;
}

}  // namespace json
