#include "case.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "gbk.h"

namespace xnlhost {

using json::Value;

bool ReadNumber(const std::string& text, NvLong* out) {
  if (text.empty() || text.size() > 12) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<NvLong>(v);
  return true;
}

static bool ReadBytes(const std::string& key, const Value& value, std::string* bytes,
                      std::string* error) {
  switch (value.type) {
    case Value::Type::kString:
      if (gbk::FromUtf8(value.text, bytes)) return true;
      *error = "item " + key + ": a character has no GBK form";
      return false;
    case Value::Type::kNumber:
      *bytes = value.text;
      return true;
    case Value::Type::kObject: {
      const Value* hex = value.Find("hex");
      if (hex && hex->type == Value::Type::kString && value.object.size() == 1 &&
          gbk::Unhex(hex->text, bytes))
        return true;
      *error = "item " + key + ": an object value must be {\"hex\": \"<even number of hex digits>\"}";
      return false;
    }
    default:
      *error = "item " + key + ": a value is a string, a number or {\"hex\": ...}";
      return false;
  }
}

bool ReadItems(const Value& object, standin::Items* items, std::string* error) {
  if (object.type != Value::Type::kObject) {
    *error = "items must be an object of item number to value";
    return false;
  }
  for (const auto& [key, value] : object.object) {
    NvLong number = 0;
    if (!ReadNumber(key, &number)) {
      *error = "\"" + key + "\" is not an item number";
      return false;
    }
    std::string bytes;
    if (!ReadBytes(key, value, &bytes, error)) return false;
    items->push_back(standin::Item{number, std::move(bytes)});
  }
  return true;
}

static bool ReadAnswer(const std::string& key, const Value& value, standin::UpstreamAnswer* answer,
                       std::string* error) {
  if (value.type != Value::Type::kObject) {
    *error = "upstream " + key + ": an answer is an object";
    return false;
  }
  if (const Value* code = value.Find("code")) {
    if (code->type != Value::Type::kNumber || !ReadNumber(code->text, &answer->code)) {
      *error = "upstream " + key + ": code must be a 32-bit integer";
      return false;
    }
  }
  if (const Value* msg = value.Find("msg")) {
    if (msg->type != Value::Type::kString) {
      *error = "upstream " + key + ": msg must be a string";
      return false;
    }
    if (!gbk::FromUtf8(msg->text, &answer->message)) {
      *error = "upstream " + key + ": a character of msg has no GBK form";
      return false;
    }
  }
  if (const Value* rows = value.Find("rows")) {
    if (rows->type != Value::Type::kArray) {
      *error = "upstream " + key + ": rows must be an array";
      return false;
    }
    for (const Value& row : rows->array) {
      answer->rows.emplace_back();
      if (!ReadItems(row, &answer->rows.back(), error)) {
        *error = "upstream " + key + " row: " + *error;
        return false;
      }
    }
  }
  return true;
}

bool ReadCase(const std::string& line, Case* out, std::string* error) {
  Value doc;
  if (!json::Parse(line, &doc, error)) return false;
  if (doc.type != Value::Type::kObject) {
    *error = "a case is a JSON object";
    return false;
  }
  const Value* func = doc.Find("func");
  if (!func) {
    *error = "no func";
    return false;
  }
  if (func->type != Value::Type::kNumber || !ReadNumber(func->text, &out->func)) {
    *error = "func must be a 32-bit integer";
    return false;
  }
  if (const Value* request = doc.Find("request")) {
    if (!ReadItems(*request, &out->request, error)) {
      *error = "request: " + *error;
      return false;
    }
  }
  if (const Value* upstream = doc.Find("upstream")) {
    if (upstream->type != Value::Type::kObject) {
      *error = "upstream must be an object of function number to answer";
      return false;
    }
    for (const auto& [key, value] : upstream->object) {
      NvLong function = 0;
      if (!ReadNumber(key, &function)) {
        *error = "upstream: \"" + key + "\" is not a function number";
        return false;
      }
      standin::UpstreamAnswer answer;
      if (!ReadAnswer(key, value, &answer, error)) return false;
      out->upstream.emplace_back(function, std::move(answer));
    }
  }
  if (const Value* client = doc.Find("client")) {
    if (client->type != Value::Type::kBool) {
      *error = "client must be true or false";
      return false;
    }
    out->client = client->boolean;
  }
  return true;
}

}  // namespace xnlhost
