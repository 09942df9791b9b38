// The one presenter of bytes (tools/common/present.h): each form of bytes that are GBK,
// that are not, and that carry control characters.
#include <gtest/gtest.h>

#include <string>

#include "json.h"
#include "module_test.h"
#include "present.h"

namespace {

struct BytesCase {
  const char* name;
  std::string bytes;       // GBK
  const char* json_text;   // present::JsonText, UTF-8
  const char* json_value;  // present::JsonValue, as written
  const char* json_item;   // present::JsonItem of item 9198, as written
  const char* person;      // present::PersonText
  const char* value;       // present::PersonValue
};

const BytesCase kBytes[] = {
    {.name = "GBK text", .bytes = xnltest::Gbk("登记"), .json_text = "登记", .json_value = R"("登记")",
     .json_item = R"({"item": 9198, "text": "登记"})", .person = "登记", .value = "登记"},
    {.name = "a stray byte among GBK", .bytes = xnltest::Gbk("登") + "\xff" + xnltest::Gbk("记"),
     .json_text = "登\\xff记", .json_value = R"({"hex": "b5c7ffbcc7"})",
     .json_item = R"({"item": 9198, "hex": "b5c7ffbcc7"})", .person = "登\\xff记", .value = "登\\xff记"},
    {.name = "a lead byte at the end", .bytes = "AB\xb5", .json_text = "AB\\xb5", .json_value = R"({"hex": "4142b5"})",
     .json_item = R"({"item": 9198, "hex": "4142b5"})", .person = "AB\\xb5", .value = "AB\\xb5"},
    {.name = "a control character", .bytes = "a\x1b" "b", .json_text = "a\x1b" "b", .json_value = R"("a\u001bb")",
     .json_item = R"({"item": 9198, "text": "a\u001bb"})", .person = "a\\x1bb", .value = "a\\x1bb"},
    {.name = "a blank and a stray byte", .bytes = "\xff A", .json_text = "\\xff A", .json_value = R"({"hex": "ff2041"})",
     .json_item = R"({"item": 9198, "hex": "ff2041"})", .person = "\\xff A", .value = R"("\xff A")"},
    {.name = "a backslash", .bytes = "a\\b", .json_text = "a\\b", .json_value = R"("a\\b")",
     .json_item = R"({"item": 9198, "text": "a\\b"})", .person = "a\\b", .value = R"("a\\b")"},
    {.name = "empty", .bytes = "", .json_text = "", .json_value = R"("")", .json_item = R"({"item": 9198, "text": ""})",
     .person = "", .value = ""},
};

class Present : public ::testing::TestWithParam<BytesCase> {};

// Expected texts are UTF-8; a person's and JsonText's output is UTF-8 too.
TEST_P(Present, JsonText) { EXPECT_EQ(present::JsonText(GetParam().bytes), GetParam().json_text); }

TEST_P(Present, JsonValue) {
  std::string out;
  json::Writer w(&out);
  present::JsonValue(w, GetParam().bytes);
  EXPECT_EQ(out, GetParam().json_value);
}

TEST_P(Present, JsonItem) {
  std::string out;
  json::Writer w(&out);
  present::JsonItem(w, 9198, GetParam().bytes);
  EXPECT_EQ(out, GetParam().json_item);
}

TEST_P(Present, PersonText) { EXPECT_EQ(present::PersonText(GetParam().bytes), GetParam().person); }

TEST_P(Present, PersonValue) { EXPECT_EQ(present::PersonValue(GetParam().bytes), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Forms, Present, ::testing::ValuesIn(kBytes),
                         [](const ::testing::TestParamInfo<BytesCase>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.name)) name += ch == ' ' ? '_' : ch;
                           return name;
                         });

}  // namespace
