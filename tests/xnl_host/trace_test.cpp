// xnl-host trace: case lines in, result lines out, with scripted upstream answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_command.h"

namespace xnltest {
namespace {

// Compares the whole output, not a part of it, so the order of the keys, the spacing and the
// single closing newline are all pinned: a change to how a result line is written shows up here
// first.
TEST(XnlHostTrace, SuccessLineIsExact) {
  // Three ways to write an item's value. The hex b5c7 is the GBK form of 登, so it comes back as
  // text and not as hex; the bare number 12.50 keeps the digits it was written with, where a trip
  // through a floating-point value would give 12.5.
  const CommandRun r = XnlHost(
      "trace",
      R"({"func": 145001, "request": {"9198": "F001", "77": {"hex": "b5c7"}, "78": 12.50}})" "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The case scripts no upstream answer, so both calls get the default: code 0, an empty msg and
  // no rows. The upstream entries stand in the order the module asked, 5831 before 190001, and
  // "line" closes the object.
  EXPECT_EQ(r.out,
            R"({"func": 145001, "returned": 1, "answers": [{"written": true, "errmark": null, "items": [{"item": 507, "long": 1}, {"item": 508, "text": "修改基金公司参数成功"}]}], )"
            R"("upstream": [{"func": 5831, "sent": "more", "items": [{"item": 9198, "text": "F001"}, {"item": 77, "text": "登"}, {"item": 78, "text": "12.50"}], )"
            R"("answer": {"code": 0, "msg": "", "rows": []}}, )"
            R"({"func": 190001, "sent": "write", "items": [{"item": 694, "text": "30601"}, {"item": 730, "text": "修改基金公司参数:基金公司代码.F001"}], )"
            R"("answer": {"code": 0, "msg": "", "rows": []}}], "line": 1})"
            "\n");
}

// Follows one scripted refusal through the module: code -17 becomes "returned" and item 507, and
// its msg becomes item 508.
TEST(XnlHostTrace, RefusalCarriesItsLocationAndUpstreamMessage) {
  const CommandRun r = XnlHost(
      "trace",
      R"({"func": 165001, "request": {"9198": "F9"}, "upstream": {"5861": {"code": -17, "msg": "无此基金公司"}}})" "\n");
  // A service that answers with a refusal is still a case served, so the exit status stays 0; the
  // status turns 1 for lines the host itself refuses.
  EXPECT_EQ(r.status, 0) << r.err;
  // The match stops after "services/", so moving the refusing statement to another line or source
  // file there does not break the test.
  EXPECT_NE(r.out.find(R"("returned": -17, "answers": [{"written": true, "errmark": {"file": "services/)"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"item": 507, "long": -17}, {"item": 508, "text": "无此基金公司"}]}])"),
            std::string::npos) << r.out;
  // The array closes right after the 5861 entry, which also proves that nothing further was asked
  // once it was refused: a successful 165001 goes on to ask 190001.
  EXPECT_NE(r.out.find(R"("upstream": [{"func": 5861, "sent": "more", "items": [{"item": 9198, "text": "F9"}], )"
                       R"("answer": {"code": -17, "msg": "无此基金公司", "rows": []}}], "line": 1})"),
            std::string::npos) << r.out;
}

// The byte ff starts no GBK character, so these two bytes have no text form. They must come back
// exactly as given, in the same {"hex": ...} value a case line uses for them.
TEST(XnlHostTrace, NonGbkBytesPrintAsHex) {
  const CommandRun r = XnlHost("trace", R"({"func": 145001, "request": {"9198": {"hex": "ff00"}}})" "\n");
  EXPECT_NE(r.out.find(R"({"item": 9198, "hex": "ff00"})"), std::string::npos) << r.out;
}

// Each way a case line cannot be read: its error line, status 1, and the next line still runs.
TEST(XnlHostTrace, UnreadableLinesGiveErrorsAndTheRestStillRun) {
  struct Bad {
    const char* name;
    // A std::string and not a C string: one line holds a NUL byte, which would end a C string
    // early, and another is put together at run time.
    std::string line;
    // Looked for in the error as printed, inside a JSON string. A quote in the message is
    // therefore preceded by a backslash there, which is why some entries spell it \\\" in C++.
    const char* says;  // in the error
  };
  // The numbers beyond 32 bits are picked to wrap onto good ones: 4295092297 cut to 32 bits is
  // 125001, 4294976494 is item 9198, 4294973157 is function 5861 and 4294967295 is code -1. A
  // reader that narrowed before checking its range would accept them silently. Likewise "9198" and
  // "09198" are different JSON keys but one item, so duplicates have to be found by number and not
  // by spelling.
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
    // Each bad line is followed by a good one in the same run, so a reader that gave up, or lost
    // its place in the input, fails the last check below.
    const CommandRun r = XnlHost("trace", b.line + "\n" + R"({"func": 165001, "request": {"9198": "F"}})" "\n");
    EXPECT_EQ(r.status, 1) << r.out;
    // rfind with position 0 looks at the start of the output only, so comparing it with 0 is a
    // prefix test: the error must come before the next case's result and carry line number 1.
    EXPECT_EQ(r.out.rfind(R"({"line": 1, "error": )", 0), 0u) << r.out;
    // Cut at the first newline, so the wanted words count only when they stand in the error line
    // itself and not in the result after it.
    EXPECT_NE(r.out.substr(0, r.out.find('\n')).find(b.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"({"func": 165001, "returned": 1,)"), std::string::npos) << r.out;
  }
}

// A pretty-printed file is an error a physical line: the first says how to make it one
// object a line, the others do not repeat it; a whole object that is wrong gets no hint.
TEST(XnlHostTrace, APrettyPrintedFileIsToldHowToBecomeOneObjectALine) {
  const std::string hint = "(a case is one JSON object on one line: jq -c . FILE writes a pretty-printed file so)";
  // Four physical lines: the opening brace, the func, the request and the closing brace. None is
  // valid JSON by itself, so each gives an error line of its own.
  const CommandRun pretty = XnlHost("trace", "{\n  \"func\": 125011,\n  \"request\": {\"1960\": \"2031\"}\n}\n");
  EXPECT_EQ(pretty.status, 1) << pretty.err;
  std::vector<std::string> lines;
  // Collects the lines without their newlines. Text after the last newline would be left out, so
  // the count below is of finished lines.
  for (std::size_t at = 0, end; (end = pretty.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(pretty.out.substr(at, end - at));
  // An assertion that ends the test, since lines[0] is read next and does not exist when there was
  // no output.
  ASSERT_EQ(lines.size(), 4u) << pretty.out;
  EXPECT_NE(lines[0].find(hint), std::string::npos) << lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].find("jq -c"), std::string::npos) << lines[i];
  // The object is whole and only its key is misspelt, so it parses and then fails on the unknown
  // key. Advice on joining lines would mislead here.
  const CommandRun whole = XnlHost("trace", "{\"func\": 125011, \"reqest\": {\"1960\": \"2031\"}}\n");
  EXPECT_EQ(whole.status, 1) << whole.err;
  EXPECT_EQ(whole.out.find("jq -c"), std::string::npos) << whole.out;
}

// The three bytes are the UTF-8 form of U+FEFF, which some editors put at the start of a file.
// Anywhere else they are ordinary input that JSON does not allow before a value.
TEST(XnlHostTrace, AByteOrderMarkIsSkippedBeforeTheFirstLineOnly) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string line = R"({"func": 165001, "request": {"9198": "F"}})" "\n";
  const CommandRun first = XnlHost("trace", mark + line);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out.rfind(R"({"func": 165001, "returned": 1,)", 0), 0u) << first.out;
  // The same marked line that passed as the first is refused as the second; the unmarked one
  // before it is served.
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
  EXPECT_NE(r.out.find("\n" R"({"line": 4, "error": "not valid JSON)"), std::string::npos) << r.out;
  // Two lines of output for four of input, the result and the error: the blank ones print nothing,
  // not even an empty line.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

TEST(XnlHostTrace, ALineOverTheLimitIsRefusedAndTheFlagRaisesIt) {
  // The note alone makes the line a little over 4,000 bytes: above the limit of 1000 and below
  // 8KiB (8,192), so the same input fails the first run and passes the second.
  const std::string note(4000, 'n');
  const std::string line = R"({"func": 145001, "request": {"9198": "F", "730": ")" + note + "\"}}\n";
  const std::string next = R"({"func": 165001, "request": {"9198": "F"}})" "\n";
  const CommandRun limited = XnlHost("trace --max-line 1000", line + next);
  EXPECT_EQ(limited.status, 1) << limited.err;
  EXPECT_EQ(limited.out.rfind(R"({"line": 1, "error": "the line is longer than 1000 bytes)", 0), 0u)
      << limited.out;
  // The rest of the long line has to be read and dropped up to its newline. Were it taken as a new
  // line, the case after it would not be the next thing served.
  EXPECT_NE(limited.out.find(R"({"func": 165001, "returned": 1,)"), std::string::npos) << limited.out;
  // Also covers the size suffix: read as a plain 8, the limit would refuse both lines.
  const CommandRun raised = XnlHost("trace --max-line 8KiB", line + next);
  EXPECT_EQ(raised.status, 0) << raised.out;
}

// The case has no request either, and the answer is still the missing connection. The code is the
// function number followed by 997: 145001 gives -145001997. As with other refusals by the module,
// the exit status is 0.
TEST(XnlHostTrace, NoClientGivesTheNoUpstreamCode) {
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
  const Way ways[] = {
      {.name = "JSON lines",
       .args = "trace",
       .out = R"({"func": 999999, "error": "no service is registered for function 999999"})" "\n"
              R"({"func": 165001, "returned": 1, )"},
      {.name = "for a person",
       .args = "trace --human",
       .out = "999999: no service is registered for function 999999\n\n"
              "line 2: 165001 删除基金公司参数\n  answered 1 (success)  "},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r =
        XnlHost(w.args, R"({"func": 999999, "request": {"9198": "F1"}})" "\n" R"({"func": 165001, "request": {"9198": "F1"}})" "\n");
    EXPECT_EQ(r.status, 1) << r.err;
    // A prefix test: the text must match from the first byte, and what follows it in the second
    // case's answer is left open.
    EXPECT_EQ(r.out.rfind(w.out, 0), 0u) << r.out;
    // The refusal belongs to the results on standard output, in its place among them, so standard
    // error stays empty.
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

// Each upstream entry carries what it was answered, rows as a case line scripts them,
// and a person reads the same facts, items by name.
TEST(XnlHostTrace, EachUpstreamEntryCarriesItsAnswerForJsonAndForAPerson) {
  struct Way {
    const char* name;
    const char* args;
    std::string says;
  };
  // Rows keep the order they were scripted in, both the rows and the items within each (9211
  // before 834). The byte ff, which has no text, is a hex value in JSON and \xff for a person. The
  // person's output is checked in two pieces because a source location, left open here, stands
  // between them.
  const Way ways[] = {
      {.name = "JSON lines",
       .args = "trace",
       .says = R"("items": [{"item": 9198, "text": "F9"}], "answer": {"code": -17, "msg": "无此基金公司", )"
               R"("rows": [{"9211": "7", "834": "某"}, {"9211": {"hex": "ff"}}]}}], "line": 1})" "\n"},
      {.name = "for a person",
       .args = "trace --human",
       .says = "line 1: 165001 删除基金公司参数\n  answered -17 (refused)  无此基金公司  (at services/"},
      {.name = "for a person, the answer",
       .args = "trace --human",
       .says = "  upstream 5861 (more): 9198(基金公司代码)=F9\n"
               "    answer -17  无此基金公司  [9211(模块ID)=7  834(基金公司名称)=某]  [9211(模块ID)=\\xff]\n\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(w.args, R"({"func": 165001, "request": {"9198": "F9"}, "upstream": {"5861": )"
                                         R"({"code": -17, "msg": "无此基金公司", "rows": [{"9211": "7", "834": "某"}, )"
                                         R"({"9211": {"hex": "ff"}}]}}})" "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(w.says), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

// A scripted answer the module never asked for tests nothing: a warning naming it and
// what the module asked, the result still printed; --strict-script refuses the line.
TEST(XnlHostTrace, AScriptNeverAskedForIsWarnedOfOrWithStrictScriptRefused) {
  struct Case {
    const char* name;
    std::string line;
    const char* flag;
    int status;
    std::string out;  // the output's first bytes
    std::string err;  // the whole of standard error
  };
  // 5816 is 5861 with two digits swapped. The real 5861 is then unscripted and gets the default
  // success, so the service returns 1 where the case meant -17: a mistake that the result alone
  // would not show.
  const std::string typo = R"({"func": 165001, "request": {"9198": "F9"}, "upstream": {"5816": {"code": -17}}})";
  // With no request, item 9198 is absent and the service refuses with -165001996 before it calls
  // anything, so even the correctly spelt 5861 goes unused.
  const std::string refused = R"({"func": 165001, "upstream": {"5861": {"code": -17}, "5816": {}}})";
  const std::string used = R"({"func": 165001, "request": {"9198": "F9"}, "upstream": {"5861": {"code": -17}}})";
  // The warning runs one way only: a call without a script, such as 190001, is merely listed among
  // those asked. Unused functions are named in the order they were scripted, 5861 before 5816.
  // Under --strict-script the same words move from standard error into an error line that takes
  // the place of the result, and the exit status becomes 1.
  const Case cases[] = {
      {.name = "a script the module asked for", .line = used, .flag = "", .status = 0,
       .out = R"({"func": 165001, "returned": -17,)", .err = ""},
      {.name = "a misspelt function", .line = typo, .flag = "", .status = 0,
       .out = R"({"func": 165001, "returned": 1,)",
       .err = "xnl-host: line 1: 5816 was scripted but never asked for; the module asked 5861, 190001\n"},
      {.name = "refused before anything went upstream", .line = refused, .flag = "", .status = 0,
       .out = R"({"func": 165001, "returned": -165001996,)",
       .err = "xnl-host: line 1: 5861, 5816 were scripted but never asked for; the module asked nothing upstream\n"},
      {.name = "a misspelt function, --strict-script", .line = typo, .flag = " --strict-script", .status = 1,
       .out = R"({"line": 1, "error": "5816 was scripted but never asked for; the module asked 5861, 190001"})" "\n"
              R"({"func": 165001, "returned": 1,)",
       .err = ""},
      {.name = "a script asked for, --strict-script", .line = used, .flag = " --strict-script", .status = 0,
       .out = R"({"func": 165001, "returned": -17,)", .err = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case scripts nothing, so it adds no warning of its own, and under --strict-script
    // it shows that a refused line does not stop the run.
    const CommandRun r = XnlHost(std::string("trace") + c.flag,
                                 c.line + "\n" + R"({"func": 165001, "request": {"9198": "F1"}})" "\n");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    // Compared whole, so an extra or repeated warning fails as surely as a missing one.
    EXPECT_EQ(r.err, c.err);
  }
}

// For a person, an input refusal says which item decided it, learned from the contract
// and the calls of the request just served; the module's answer and the JSON line are
// as they were.
TEST(XnlHostTrace, APersonIsToldWhichItemDecidedARefusal) {
  struct Case {
    const char* name;
    std::string line;
    std::string says;  // the line after the answer; empty: none
  };
  // Two of the items 125001 is given, shared by the first two cases so that 9171 alone, absent or
  // empty, decides the refusal.
  const std::string company = R"("9198": "F1", "834": "某")";
  // Absent and empty are told apart, though the service refuses both. A text is shown with the
  // number it was read as: x reads as 0, which is outside 2000 to 2050. The last three cases have
  // no deciding input item, being refused upstream, left without a client or successful, so no
  // such line may appear.
  const Case cases[] = {
      {.name = "an absent item", .line = R"({"func": 125001, "request": {)" + company + "}}",
       .says = "  refused: item 9171 is absent; this service needs it non-empty\n"},
      {.name = "an empty item", .line = R"({"func": 125001, "request": {)" + company + R"(, "9171": ""}})",
       .says = "  refused: item 9171 is empty; this service needs it non-empty\n"},
      {.name = "the first item, named", .line = R"({"func": 165001, "request": {"9198": ""}})",
       .says = "  refused: item 9198 (基金公司代码) is empty; this service needs it non-empty\n"},
      {.name = "a number out of range", .line = R"({"func": 125011, "request": {"1960": "1990"}})",
       .says = "  refused: item 1960 (年份) is 1990; this service needs it from 2000 to 2050\n"},
      {.name = "a text that reads as a number", .line = R"({"func": 125011, "request": {"1960": "x"}})",
       .says = "  refused: item 1960 (年份) is x, the number 0; this service needs it from 2000 to 2050\n"},
      {.name = "a length",
       .line = R"({"func": 125009, "request": {"9129": "990001", "9228": "A1", "9245": "P01", "605": "C1"}})",
       .says = "  refused: item 605 (customer-operation log key) is 2 bytes; this service needs it exactly 12 bytes\n"},
      {.name = "a refusal of the upstream's",
       .line = R"({"func": 165001, "request": {"9198": "F9"}, "upstream": {"5861": {"code": -17}}})",
       .says = ""},
      {.name = "no client", .line = R"({"func": 165001, "request": {"9198": "F9"}, "client": false})", .says = ""},
      {.name = "a success", .line = R"({"func": 165001, "request": {"9198": "F9"}})", .says = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same case is run twice, once for each way of printing, so the two answers can be
    // compared below.
    const CommandRun person = XnlHost("trace --human", c.line + "\n");
    const CommandRun json = XnlHost("trace", c.line + "\n");
    EXPECT_EQ(person.status, 0) << person.err;
    // Unlike a plain split, each line keeps its newline, so it can be compared for equality with
    // the expected text, which ends in one.
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> all;
      for (std::size_t at = 0, end; (end = person.out.find('\n', at)) != std::string::npos; at = end + 1)
        all.push_back(person.out.substr(at, end - at + 1));
      return all;
    }();
    // Ends the test before lines[1] and lines[2] are read. The order relied on is the case's
    // heading, then the answer, then the explanation if there is one.
    ASSERT_GE(lines.size(), 3u) << person.out;
    const std::string answered = lines[1];
    EXPECT_EQ(answered.rfind("  answered ", 0), 0u) << person.out;
    // With an explanation expected, the third line must equal it in full; with none, that line may
    // be anything that does not begin as an explanation does.
    EXPECT_EQ(c.says.empty() ? lines[2].rfind("  refused: ", 0) != 0 : lines[2] == c.says, true) << person.out;
    // The answer a person reads is the module's, as the JSON line gives it.
    const std::string code = answered.substr(11, answered.find(' ', 11) - 11);
    // The prefix "  answered " is 11 characters long, so the code runs from there to the next
    // space: "  answered -17 (refused)" gives -17, which must be item 507 in the JSON line.
    EXPECT_NE(json.out.find(R"({"item": 507, "long": )" + code + "}"), std::string::npos) << json.out;
    // The explanation is for a person only. A program reading the JSON lines must not meet it,
    // whichever way the case ended.
    EXPECT_EQ(json.out.find("refused"), std::string::npos) << json.out;
  }
}

}  // namespace
}  // namespace xnltest
