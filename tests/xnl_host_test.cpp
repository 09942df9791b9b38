// xnl-host as integrators run it: case lines in, result lines out.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "command.h"
#include "json.h"
#include "service_module.h"

namespace {

using xnltest::CommandRun;

// Joins the name to the folder the build defines as XNL_TEST_TMP. It creates nothing and does not
// make the name unique, so two callers that pass the same name share one file.
std::string TempPath(const std::string& name) {
  return std::string(XNL_TEST_TMP) + "/" + name;
}

// Runs xnl-host with the given arguments and standard input.
CommandRun XnlHost(const std::string& args, const std::string& input = "") {
  // Each test its own files: CTest runs tests in parallel.
  const std::string base = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
  // The name holds the test's name without its suite, so test names here have to differ across
  // suites as well. A second call in the same test overwrites the files of the first, which is why
  // results are taken from the returned CommandRun.
  const std::string in = base + ".in.jsonl";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the host opens it. Binary mode keeps the bytes as given, with no line-end
  // conversion. The file is written for empty input too, since the redirection below needs one to
  // open.
  std::ofstream(in, std::ios::binary) << input;
  return xnltest::RunCommand(
      std::string("\"") + XNL_HOST_PATH + "\" " + args + " < \"" + in + "\"", base);
}

// Compares the whole line byte for byte, so key order and spacing are part of what integrators may
// rely on. A change to either has to be made here as well.
TEST(XnlHostTrace, SuccessLineIsExact) {
  // Three kinds of value in one request. The hex bytes b5c7 are the GBK form of 登 and come out as
  // that text. The number 12.50 keeps its digits as written and reaches the upstream as "12.50",
  // not 12.5.
  const CommandRun r = XnlHost(
      "trace",
      R"({"func": 145001, "request": {"9198": "F001", "77": {"hex": "b5c7"}, "78": 12.50}})" "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The upstream list is in call order: function 5831 gets the request's items first, and the
  // write to 190001 follows. No upstream answer is scripted in the case, and the service still
  // returns 1.
  EXPECT_EQ(r.out,
            R"({"func": 145001, "returned": 1, "answers": [{"written": true, "errmark": null, "items": [{"item": 507, "long": 1}, {"item": 508, "text": "修改基金公司参数成功"}]}], )"
            R"("upstream": [{"func": 5831, "sent": "more", "items": [{"item": 9198, "text": "F001"}, {"item": 77, "text": "登"}, {"item": 78, "text": "12.50"}]}, )"
            R"({"func": 190001, "sent": "write", "items": [{"item": 694, "text": "30601"}, {"item": 730, "text": "修改基金公司参数:基金公司代码.F001"}]}]})"
            "\n");
}

TEST(XnlHostTrace, RefusalCarriesItsLocationAndUpstreamMessage) {
  // The scripted answer for 5861 is what makes the service refuse. Its code -17 comes back both as
  // "returned" and as item 507, and its msg comes back as item 508.
  const CommandRun r = XnlHost(
      "trace",
      R"({"func": 165001, "request": {"9198": "F9"}, "upstream": {"5861": {"code": -17, "msg": "无此基金公司"}}})" "\n");
  // A refusal by the service is an ordinary result, so the exit status stays 0. Status 1 is for
  // case lines the host could not read or serve.
  EXPECT_EQ(r.status, 0) << r.err;
  // The match stops after "services/", so the source file and what follows it in errmark can
  // change without breaking the test.
  EXPECT_NE(r.out.find(R"("returned": -17, "answers": [{"written": true, "errmark": {"file": "services/)"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"item": 507, "long": -17}, {"item": 508, "text": "无此基金公司"}]}])"),
            std::string::npos) << r.out;
  // The closing brackets belong to the pattern: they show that 5861 is the last upstream call and
  // that nothing is written after the refusal.
  EXPECT_NE(r.out.find(R"("upstream": [{"func": 5861, "sent": "more", "items": [{"item": 9198, "text": "F9"}]}]})"),
            std::string::npos) << r.out;
}

TEST(XnlHostTrace, NonGbkBytesPrintAsHex) {
  // ff cannot begin a GBK character, so the value has no text form and is printed under "hex" in
  // place of "text".
  const CommandRun r = XnlHost("trace", R"({"func": 145001, "request": {"9198": {"hex": "ff00"}}})" "\n");
  EXPECT_NE(r.out.find(R"({"item": 9198, "hex": "ff00"})"), std::string::npos) << r.out;
}

// Each way a case line cannot be read: its error line, status 1, and the next line still runs.
TEST(XnlHostTrace, UnreadableLinesGiveErrorsAndTheRestStillRun) {
  // The line is a std::string because one row holds a NUL byte, where a C string would end.
  struct Bad {
    const char* name;
    std::string line;
    const char* says;  // in the error
  };
  // Where an expected text quotes a key, it has a backslash before the quote, because the message
  // is itself inside a JSON string. The numbers beyond 32 bits are chosen to look valid once cut
  // down: 4295092297 would become 125001, 4294976494 would become 9198, 4294973157 would become
  // 5861, and the code 4294967295 would become -1. A parser that truncated would accept them, and
  // the row would fail.
  const Bad bad[] = {
      {.name = "bad JSON", .line = "{not json", .says = "not valid JSON"},
      {.name = "no func", .line = R"({"request": {}})", .says = "no func"},
      {.name = "key not an item number", .line = R"({"func": 145001, "request": {"x9198": "F"}})",
       .says = "not an item number"},
      {.name = "no GBK form", .line = R"({"func": 145001, "request": {"9198": "€😀"}})",
       .says = "no GBK form"},
      {.name = "odd hex", .line = R"({"func": 145001, "request": {"9198": {"hex": "abc"}}})",
       .says = "hex"},
      {.name = "unknown case key",
       .line = R"({"func": 165001, "request": {"9198": "F1"}, "upstrem": {}})",
       .says = "unknown key \\\"upstrem"},
      {.name = "unknown answer key",
       .line = R"({"func": 165001, "upstream": {"5861": {"cod": -1}}})",
       .says = "unknown key \\\"cod"},
      {.name = "unknown hex key",
       .line = R"({"func": 145001, "request": {"9198": {"hex": "41", "text": "A"}}})",
       .says = "(expected hex)"},
      {.name = "duplicate case key", .line = R"({"func": 165001, "func": 145001})",
       .says = "is given twice"},
      {.name = "duplicate item",
       .line = R"({"func": 145001, "request": {"9198": "A", "9198": "B"}})", .says = "twice"},
      {.name = "one item written two ways",
       .line = R"({"func": 145001, "request": {"9198": "A", "09198": "B"}})",
       .says = "item 9198 is given twice"},
      {.name = "duplicate upstream function",
       .line = R"({"func": 165001, "upstream": {"5861": {}, "5861": {}}})", .says = "twice"},
      {.name = "duplicate answer key",
       .line = R"({"func": 165001, "upstream": {"5861": {"code": 0, "code": -1}}})",
       .says = "twice"},
      {.name = "duplicate row item",
       .line = R"({"func": 165001, "upstream": {"5861": {"rows": [{"1": "a", "1": "b"}]}}})",
       .says = "twice"},
      {.name = "not UTF-8", .line = "{\"func\": 145001, \"request\": {\"9198\": \"\xff\"}}",
       .says = "encoding"},
      {.name = "NUL byte after the case", .line = std::string(R"({"func": 165001})") + '\0' + "x",
       .says = "NUL"},
      {.name = "func beyond 32 bits (125001 + 2^32)", .line = R"({"func": 4295092297})",
       .says = "func must be a 32-bit integer"},
      {.name = "func below 32 bits", .line = R"({"func": -2147483649})", .says = "32-bit integer"},
      {.name = "func as a string", .line = R"({"func": "165001"})", .says = "32-bit integer"},
      {.name = "func with a fraction", .line = R"({"func": 165001.0})", .says = "32-bit integer"},
      {.name = "a case that is no object", .line = "[165001]", .says = "a case is a JSON object"},
      {.name = "request that is no object", .line = R"({"func": 145001, "request": ["9198"]})",
       .says = "request: items must be an object"},
      {.name = "item beyond 32 bits (9198 + 2^32)",
       .line = R"({"func": 145001, "request": {"4294976494": "F"}})", .says = "not an item number"},
      {.name = "value of another kind", .line = R"({"func": 145001, "request": {"9198": true}})",
       .says = "a value is a string, a number or"},
      {.name = "hex that is no string",
       .line = R"({"func": 145001, "request": {"9198": {"hex": 41}}})",
       .says = "even number of hex digits"},
      {.name = "upstream that is no object", .line = R"({"func": 165001, "upstream": [5861]})",
       .says = "upstream must be an object"},
      {.name = "upstream key no function number",
       .line = R"({"func": 165001, "upstream": {"f5861": {}}})",
        .says = "is not a function number"},
      {.name = "upstream function beyond 32 bits",
       .line = R"({"func": 165001, "upstream": {"4294973157": {}}})",
        .says = "is not a function number"},
      {.name = "answer that is no object", .line = R"({"func": 165001, "upstream": {"5861": -1}})",
       .says = "upstream 5861: an answer is an object"},
      {.name = "code beyond 32 bits",
       .line = R"({"func": 165001, "upstream": {"5861": {"code": 4294967295}}})",
       .says = "upstream 5861: code must be a 32-bit integer"},
      {.name = "code as a string",
       .line = R"({"func": 165001, "upstream": {"5861": {"code": "-1"}}})",
       .says = "code must be a 32-bit integer"},
      {.name = "msg that is no string",
       .line = R"({"func": 165001, "upstream": {"5861": {"msg": 5}}})",
       .says = "msg must be a string"},
      {.name = "msg with no GBK form",
       .line = R"({"func": 165001, "upstream": {"5861": {"msg": "😀"}}})",
       .says = "upstream 5861: msg: "},
      {.name = "rows that are no array",
       .line = R"({"func": 165001, "upstream": {"5861": {"rows": {}}}})",
       .says = "rows must be an array"},
      {.name = "row that is no object",
       .line = R"({"func": 165001, "upstream": {"5861": {"rows": ["a"]}}})",
       .says = "upstream 5861: row: items must be an object"},
      {.name = "client that is no boolean", .line = R"({"func": 165001, "client": 0})",
       .says = "client must be true or false"},
      {.name = "nested too deep",
       .line = R"({"func": 165001, "request": {"9198": )" + std::string(100, '[') +
                              std::string(100, ']') + "}}", .says = "deeper"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    // The second line is a good case. It shows that reading picks up again at the next line,
    // whatever was wrong with the first.
    const CommandRun r = XnlHost("trace", b.line + "\n" + R"({"func": 165001, "request": {"9198": "F"}})" "\n");
    // One unreadable line is enough for status 1, even though the last case succeeded.
    EXPECT_EQ(r.status, 1) << r.out;
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test. The same form is used throughout these tests.
    EXPECT_EQ(r.out.rfind(R"({"line": 1, "error": )", 0), 0u) << r.out;
    // The search is cut at the first line end, so the expected words have to be in the error line
    // and cannot be found by chance in the result after it.
    EXPECT_NE(r.out.substr(0, r.out.find('\n')).find(b.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"({"func": 165001, "returned": 1,)"), std::string::npos) << r.out;
  }
}

TEST(XnlHostTrace, AByteOrderMarkIsSkippedBeforeTheFirstLineOnly) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string line = R"({"func": 165001, "request": {"9198": "F"}})" "\n";
  const CommandRun first = XnlHost("trace", mark + line);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out.rfind(R"({"func": 165001, "returned": 1,)", 0), 0u) << first.out;
  const CommandRun later = XnlHost("trace", line + mark + line);
  EXPECT_EQ(later.status, 1) << later.out;
  EXPECT_NE(later.out.find(R"({"line": 2, "error": "not valid JSON)"), std::string::npos) << later.out;
}

// A line of nothing but blanks is no case: it gives no result, and the lines after it
// keep their numbers.
TEST(XnlHostTrace, ABlankLineIsSkippedAndStillCounted) {
  const CommandRun r = XnlHost("trace", R"({"func": 165001, "request": {"9198": "F"}})"
                                        "\n \t \n\n{not json\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind(R"({"func": 165001, "returned": 1,)", 0), 0u) << r.out;
  // The leading line end in the pattern ties the error to the start of an output line.
  EXPECT_NE(r.out.find("\n" R"({"line": 4, "error": "not valid JSON)"), std::string::npos) << r.out;
  // Two line ends mean one result and one error, so the blank lines left no output, not even an
  // empty line.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

TEST(XnlHostTrace, ALineOverTheLimitIsRefusedAndTheFlagRaisesIt) {
  // 4000 bytes put the line well over the limit of 1000 and well under 8KiB (8192), so the same
  // input is refused in the first run and accepted in the second.
  const std::string note(4000, 'n');
  const std::string line = R"({"func": 145001, "request": {"9198": "F", "730": ")" + note + "\"}}\n";
  const std::string next = R"({"func": 165001, "request": {"9198": "F"}})" "\n";
  const CommandRun limited = XnlHost("trace --max-line 1000", line + next);
  EXPECT_EQ(limited.status, 1) << limited.err;
  EXPECT_EQ(limited.out.rfind(R"({"line": 1, "error": "the line is longer than 1000 bytes)", 0), 0u)
      << limited.out;
  // The rest of the long line has to be skipped up to its line end. Otherwise its tail would be
  // read as a further case and this one would not follow as it should.
  EXPECT_NE(limited.out.find(R"({"func": 165001, "returned": 1,)"), std::string::npos) << limited.out;
  // The limit also takes a unit suffix. With it raised both lines are served, hence status 0.
  const CommandRun raised = XnlHost("trace --max-line 8KiB", line + next);
  EXPECT_EQ(raised.status, 0) << raised.out;
}

// Every output line is UTF-8, and a person's output carries no control character.
bool IsUtf8(const std::string& text) {
  // The loop header has no step because the advance depends on the length of the sequence at i.
  // Empty text counts as UTF-8.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = json::Utf8Length(std::string_view(text).substr(i));
    // A length of 0 means that no valid sequence starts here. Returning at once also keeps the
    // loop from standing still, since i would not move.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

TEST(XnlHostOutput, JsonStringsEscapeBytesThatAreNotUtf8) {
  // e9 opens a three-byte sequence but just one byte follows it, so both bytes are escaped one by
  // one. In the JSON the backslash is doubled, so a reader gets the four characters \xff back and
  // not a character U+00FF.
  EXPECT_EQ(json::Quote("a\xff\xe9\x9d"), R"("a\\xff\\xe9\\x9d")");
  // Valid UTF-8 passes through unchanged, while control characters take JSON's own escapes.
  EXPECT_EQ(json::Quote("界\x1b\n"), R"("界\u001b\n")");
  // c0 af is a two-byte spelling of "/", and ed a0 80 would be U+D800. Both have the shape of a
  // sequence, so a check of lead and continuation bytes alone would let them through.
  EXPECT_TRUE(IsUtf8(json::Quote("\xc0\xaf\xed\xa0\x80")));  // overlong and surrogate forms
}

TEST(XnlHostOutput, TextForAPersonEscapesControlCharacters) {
  // The first case carries an escape sequence that clears a terminal and a carriage return that
  // would let "forged" overwrite the start of the line. The second puts control characters in an
  // unknown key, so they reach the error message rather than a result. That second line is also
  // why the status is 1.
  const CommandRun r = XnlHost("trace --human",
                               R"({"func": 145001, "request": {"9198": "F1\u001b[2J\rforged"}})" "\n"
                               R"({"func": 145001, "x\u009b\u001b": 2})" "\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("9198=F1\\x1b[2J\\x0dforged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("x\\u009b\\u001b"), std::string::npos) << r.out;
  for (const char c : r.out) {
    // Plain char may be signed. Without the cast the bytes of Chinese text, 0x80 and up, could be
    // negative and fail the test against 0x20.
    const unsigned char u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f)) << "control byte " << int(u) << " in\n" << r.out;
  }
  // U+009B is a control character too, but its UTF-8 bytes c2 9b both pass the loop above, so it
  // needs a search of its own.
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
}

TEST(XnlHostTrace, NoClientGivesTheNoUpstreamCode) {
  // With "client": false the service has no upstream connection. The answer's code is the negated
  // function number followed by 997, so 145001 gives -145001997. It is still an answer from the
  // service, hence status 0.
  const CommandRun r = XnlHost("trace", R"({"func": 145001, "client": false})" "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"({"item": 507, "long": -145001997}, {"item": 508, "text": "XNL获取上级连接失败"})"),
            std::string::npos) << r.out;
}

// The host refuses a function nobody registered, as run and call do: its error, either
// way of printing, the next case still served, and exit status 1.
TEST(XnlHostTrace, AnUnregisteredFunctionIsRefusedWithStatusOne) {
  struct Way {
    const char* name;
    const char* args;
    const char* out;  // the whole output
  };
  // In both rows the error comes first and the good case after it, so the order of the output
  // follows the order of the input.
  const Way ways[] = {
      {.name = "JSON lines",
       .args = "trace",
       .out = R"({"func": 999999, "error": "no service is registered for function 999999"})" "\n"
              R"({"func": 165001, "returned": 1, )"},
      {.name = "for a person",
       .args = "trace --human",
       .out = "999999: no service is registered for function 999999\n\n"
              "165001 删除基金公司参数\n  answered 1  "},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r =
        XnlHost(w.args, R"({"func": 999999, "request": {"9198": "F1"}})" "\n" R"({"func": 165001, "request": {"9198": "F1"}})" "\n");
    EXPECT_EQ(r.status, 1) << r.err;
    // The start of the output is compared; what follows the second case's return code is left
    // open.
    EXPECT_EQ(r.out.rfind(w.out, 0), 0u) << r.out;
    // The refusal is printed among the results, so standard error stays empty.
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

// Every command that prints results prints them either way, its own way by default:
// the flag that names the default changes nothing.
TEST(XnlHostFormat, TraceServicesAndRecordPrintAsJsonOrForAPerson) {
  // The expected start is a std::string because the record rows are built from a size known at
  // compile time.
  struct Way {
    const char* name;
    const char* args;
    std::string starts;  // the output's first bytes
  };
  const std::string trace_json = R"({"func": 145001, "returned": 1, "answers": [{"written": true, )";
  const std::string services_json = R"({"func": 125001, "caption": "增加基金公司参数"})" "\n"
                                    R"({"func": 125002, "caption": "增加基金代码参数"})" "\n";
  // The size comes from the test's own compilation of service_module.h, so it follows the
  // platform's layout. It matches as long as the module is built with the same layout.
  const std::string record_json = "{\"size\": " + std::to_string(sizeof(Service_Module)) + ", \"field0\": 100, ";
  const Way ways[] = {
      {.name = "trace", .args = "trace", .starts = trace_json},
      {.name = "trace --json", .args = "trace --json", .starts = trace_json},
      {.name = "trace --human", .args = "trace --human",
       .starts = "145001 修改基金公司参数\n  answered 1  修改基金公司参数成功\n  upstream 5831 (more): 9198=F001\n"},
      {.name = "services", .args = "services", .starts = services_json},
      {.name = "services --json", .args = "services --json", .starts = services_json},
      {.name = "services --human", .args = "services --human",
       .starts = "125001 增加基金公司参数\n125002 增加基金代码参数\n"},
      {.name = "record", .args = "record", .starts = record_json},
      {.name = "record --json", .args = "record --json", .starts = record_json},
      {.name = "record --human", .args = "record --human",
       .starts = "size         " + std::to_string(sizeof(Service_Module)) + "\nfield0       100\nvendor       "},
  };
  // The services and record runs get this input as well; their expected output does not depend on
  // it.
  const std::string input = R"({"func": 145001, "request": {"9198": "F001"}})" "\n";
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(w.args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(w.starts, 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  // These fields come after the vendor line, whose value the table leaves open, so they are
  // searched for in the middle of the output. Labels are padded to 13 characters, which makes the
  // spaces part of the match.
  const CommandRun record = XnlHost("record --human");
  EXPECT_NE(record.out.find("\nname         Z_FENTRALOKE\ncategory     参数管理类\nbuilt        "),
            std::string::npos) << record.out;
}

TEST(XnlHostServices, ListsRegistrationsWithCaptions) {
  const CommandRun r = XnlHost("services");
  EXPECT_EQ(r.status, 0) << r.err;
  // The first line is enough to show the form; more registrations may follow it.
  EXPECT_EQ(r.out.rfind(R"({"func": 125001, "caption": "增加基金公司参数"})" "\n", 0), 0u) << r.out;
}

TEST(XnlHostRecord, DescribesTheRecord) {
  const CommandRun r = XnlHost("record");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string size = "{\"size\": " + std::to_string(sizeof(Service_Module)) + ", \"field0\": 100, ";
  EXPECT_EQ(r.out.rfind(size, 0), 0u) << r.out;
  // The match ends at the opening quote of "built", so the field must be present while its value
  // stays open.
  EXPECT_NE(r.out.find(R"("name": "Z_FENTRALOKE", "category": "参数管理类", "built": ")"),
            std::string::npos) << r.out;
}

#if defined(_WIN32)
// The built module with an import renamed to a DLL that is nowhere.
std::string ModuleNeedingAMissingDll() {
  const std::string host = XNL_HOST_PATH;
  // The module is looked for beside the host. If the host's path has no separator, find_last_of
  // gives npos, npos + 1 wraps to 0, and the name is taken relative to the current folder.
  std::string dll = xnltest::ReadFile(host.substr(0, host.find_last_of("\\/") + 1) + "Z_FENTRALOKE.DLL");
  const std::string import = "NvCom20.dll";
  const std::size_t at = dll.find(import);
  // Both names have 11 characters. The replacement must keep that length, because offsets inside
  // the DLL would otherwise shift and the loader would reject the file for another reason than a
  // missing import.
  if (at != std::string::npos) dll.replace(at, import.size(), "NvCom99.dll");
  return dll;
}
#endif

// A module that cannot be loaded is named with the reason the system gives, in words.
TEST(XnlHostModule, UnloadableModuleIsAClearError) {
  // An empty content doubles as the sign that no file is to be made, so a row cannot ask for an
  // empty file.
  struct Unloadable {
    const char* name;
    std::string path;
    std::string content;  // empty: no file
    const char* says;     // after "cannot load the module PATH: "
  };
  const std::string not_a_module = TempPath("not-a-module.so");
  // The reasons differ by system, so the rows do too. The paths under the temporary folder are
  // fixed names and not built from the test's name.
  const Unloadable modules[] = {
#if defined(_WIN32)
      {.name = "missing", .path = "/nonexistent/Z_FENTRALOKE.DLL", .content = "", .says = "there is no such file"},
      {.name = "not a DLL", .path = not_a_module, .content = "not a module\n",
       .says = "it is not a DLL this 32-bit program can load (error 193)"},
      {.name = "a DLL it needs is missing", .path = TempPath("Z_NEEDS.DLL"), .content = ModuleNeedingAMissingDll(),
       .says = "a DLL it needs is missing (it is not beside it, in the system folder or on PATH) (error 126)"},
#else
      {.name = "missing", .path = "/nonexistent/Z_FENTRALOKE.so", .content = "", .says = "No such file"},
      {.name = "not a library", .path = not_a_module, .content = "not a module\n", .says = "file too short"},
#endif
  };
  for (const Unloadable& m : modules) {
    SCOPED_TRACE(m.name);
    // The file is complete before the host starts, since the unnamed stream closes at the end of
    // the statement.
    if (!m.content.empty()) std::ofstream(m.path, std::ios::binary) << m.content;
    const CommandRun r = XnlHost("services --module \"" + m.path + "\"");
    // Status 2 means the command could not do its work at all, unlike status 1 for single bad
    // cases.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("xnl-host: cannot load the module " + m.path + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(m.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A shell line with the host's path for HOST and this test's files for TMP.
CommandRun Shell(std::string line) {
  const std::string base = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
  // The first pair is spelled out so that the compiler can deduce the list's type; the second
  // converts to it. HOST is replaced before TMP, so a TMP inside the host's path would be replaced
  // as well.
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"HOST", XNL_HOST_PATH},
                                    {"TMP", base}}) {
    // Replaces until the mark is gone. The replacement must not contain its own mark, or the loop
    // would find it again and not end.
    for (std::size_t at; (at = line.find(mark)) != std::string::npos;) line.replace(at, mark.size(), value);
  }
  return xnltest::RunCommand(line, base);
}

std::string CasesFile(int copies) {
  const std::string path = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".cases";
  // The stream closes when the function returns, so the file is complete by the time a command
  // line uses the path. A second call in the same test overwrites it.
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < copies; ++i) out << R"({"func": 145001, "request": {"9198": "F001", "834": "青岚基金"}})" "\n";
  return path;
}

// Each misuse of the command line, the input or the output: a message naming the
// cause on standard error, exit status 2, and no result that looks like a success.
TEST(XnlHostMisuse, EachEndsWithItsCauseAndStatusTwo) {
  struct Misuse {
    const char* name;
    std::string line;  // HOST and TMP are replaced
    std::string says;  // on standard error
  };
  // 3000 cases give a long output, so the rows with a failing output cover a failure in a long
  // run, while the help and version rows cover it for a few lines.
  const std::string cases = CasesFile(3000);
#if defined(_WIN32)
  const char* const current_folder = ".\\";
#else
  const char* const current_folder = "./";
#endif
  // A module given without a folder is reported with the current folder in front of it, so the
  // message shows which file was meant.
  const std::string bare_module = std::string(current_folder) + "Z_FENTRALOKE.so";
  const std::string utf16 = TempPath("utf16.jsonl");
  // The length is passed because the literal holds NUL bytes, where a plain C string would stop.
  // The 8 bytes are the mark ff fe and then "{", "}" and a line end in two bytes each.
  std::ofstream(utf16, std::ios::binary) << std::string("\xff\xfe{\0}\0\n\0", 8);
  const std::string utf16_unmarked = TempPath("utf16-unmarked.jsonl");
  // The same text without the mark, 6 bytes, so the host has to recognise it by its NUL bytes.
  std::ofstream(utf16_unmarked, std::ios::binary) << std::string("{\0}\0\n\0", 6);
  // In the device rows the parentheses tie the redirection to the host inside a subshell, apart
  // from redirections put on the line as a whole. Those rows need /dev/full or a closed
  // descriptor, and so a POSIX shell.
  const Misuse misuses[] = {
      {"folder as FILE", "\"HOST\" trace \"" + std::string(XNL_TEST_TMP) + "\"", "folder"},
      {"missing FILE", "\"HOST\" trace /nonexistent/cases.jsonl", "/nonexistent/cases.jsonl: No such file"},
      {"UTF-16 FILE", "\"HOST\" trace \"" + utf16 + "\"",
       "cannot read " + utf16 + ": it is UTF-16 text (it begins with a UTF-16 byte-order mark); case lines are UTF-8"},
      {"UTF-16 on standard input", "\"HOST\" trace < \"" + utf16 + "\"",
       "cannot read standard input: it is UTF-16 text"},
      {"UTF-16 without a byte-order mark", "\"HOST\" trace < \"" + utf16_unmarked + "\"",
       "cannot read standard input: it is UTF-16 text (every other byte of its first line is NUL)"},
#if !defined(_WIN32)  // devices of a POSIX shell
      {"a folder as standard input", "\"HOST\" trace < \"" + std::string(XNL_TEST_TMP) + "\"",
       "cannot read standard input: Is a directory"},
      {"full output device", "( \"HOST\" trace \"" + cases + "\" > /dev/full )", "No space left on device"},
      {"standard output closed", "( \"HOST\" trace \"" + cases + "\" >&- )",
       "cannot write the output: Bad file descriptor"},
      {"help to a full device", "( \"HOST\" --help > /dev/full )", "cannot write the output: No space left on device"},
      {"a command's help to a full device", "( \"HOST\" show --help > /dev/full )", "No space left on device"},
      {"version with standard output closed", "( \"HOST\" --version >&- )",
       "cannot write the output: Bad file descriptor"},
#endif
      {"a command's option before the command", "\"HOST\" --store x.db show",
       "--store is an option of the command show, so it comes after it: xnl-host show --store x.db"},
      {"a command's option and no command", "\"HOST\" --json",
       "--json is an option of a command, and comes after the command (the commands: trace, "},
      {"FUNC not a number", "\"HOST\" call F001 9198=F001",
       "FUNC must be a function number (decimal, such as 125001), not \"F001\""},
      {"FUNC out of range", "\"HOST\" call 99999999999 9198=F001", "not \"99999999999\""},
      {"bare module name", "cd \"" + std::string(XNL_TEST_TMP) + "\" && \"HOST\" services --module Z_FENTRALOKE.so",
       bare_module.c_str()},
      {"unknown command", "\"HOST\" frobnicate", "there is no command \"frobnicate\" (the commands: trace, "},
      {"no command", "\"HOST\"", "--help"},
      {"unknown option", "\"HOST\" trace --bogus", "--bogus"},
      {"two files", "\"HOST\" trace a.jsonl b.jsonl", "--help"},
      {"line limit of zero", "\"HOST\" trace --max-line 0", "--max-line"},
      {"line limit not a size", "\"HOST\" trace --max-line lots", "--max-line"},
      {"option without its value", "\"HOST\" trace --module", "--module"},
      {"both ways of printing", "\"HOST\" trace --json --human", "--json and --human: give one of them"},
      {"both ways of printing, in the other order", "\"HOST\" services --human --json", "give one of them"},
  };
  for (const Misuse& m : misuses) {
    SCOPED_TRACE(m.name);
    const CommandRun r = Shell(m.line);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find(m.says), std::string::npos) << r.err;
    // A run may have begun printing before it failed, so the output is searched for a success
    // rather than required to be empty.
    EXPECT_EQ(r.out.find("\"returned\": 1"), std::string::npos) << r.out;
  }
}

#if !defined(_WIN32)
// SIGPIPE is ignored: output into a pipe nobody reads is a write error like any other,
// named, with status 2, in every command that prints (help included).
TEST(XnlHostMisuse, AClosedPipeIsAWriteError) {
  struct Command {
    const char* name;
    std::string args;
  };
  // Three cases make little output, so the failure may show up as late as the final flush. The
  // host has to check that one too.
  const std::string cases = CasesFile(3);
  const Command commands[] = {
      {.name = "trace", .args = "trace \"" + cases + "\""},
      {.name = "trace --human", .args = "trace --human \"" + cases + "\""},
      {.name = "services", .args = "services"},
      {.name = "record --human", .args = "record --human"},
      {.name = "--help", .args = "--help"},
      {.name = "--version", .args = "--version"},
  };
  const std::string base = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    // If SIGPIPE were not ignored, the signal would end the process before it could print its
    // message or return status 2.
    const CommandRun r = xnltest::RunIntoClosedPipe("\"" + std::string(XNL_HOST_PATH) + "\" " + c.args, base);
    EXPECT_EQ(r.status, 2) << r.err;
    // The whole of standard error is compared, so the failure is reported once and with nothing
    // beside it.
    EXPECT_EQ(r.err, "xnl-host: cannot write the output: Broken pipe\n");
  }
}

// Progress goes to standard error only while it is a terminal (here script(1)'s), and
// never into the results.
TEST(XnlHostProgress, ShowsOnATerminalOnly) {
  const std::string cases = CasesFile(2000);
  const CommandRun terminal =
      Shell("script -qec '\"HOST\" trace \"" + cases + "\" > \"TMP.results\"' /dev/null");
  EXPECT_EQ(terminal.status, 0) << terminal.err;
  EXPECT_NE(terminal.out.find("xnl-host: 2000 cases, "), std::string::npos) << terminal.out;
  // The same base that Shell puts in place of TMP, needed here to find the results file.
  const std::string base = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
  EXPECT_EQ(xnltest::ReadFile(base + ".results").find("cases/s"), std::string::npos);
  // The counterpart: the same cases without a terminal must leave standard error empty.
  const CommandRun file = Shell("\"HOST\" trace \"" + cases + "\"");
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(file.err.empty()) << file.err;
}
#endif

TEST(XnlHostHelp, GoesToStandardOutputWithStatusZero) {
  // call is given no FUNC here, so asking for help has to win over the check for required
  // arguments.
  for (const char* args : {"--help", "trace --help", "call --help", "show --help"}) {
    SCOPED_TRACE(args);
    const CommandRun r = XnlHost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Usage: xnl-host"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  const CommandRun version = XnlHost("--version");
  EXPECT_EQ(version.status, 0) << version.err;
  // The version itself is left open, so a new release does not break the test.
  EXPECT_EQ(version.out.rfind("xnl-host ", 0), 0u) << version.out;
}

}  // namespace
