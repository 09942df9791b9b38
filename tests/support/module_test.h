// What the service tests share: the built module loaded as the host loads it, requests
// written in UTF-8 and sent as GBK, and readers of what the module did.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace xnltest {

// GBK bytes of UTF-8 text, converted on the test's own path; fails the test if impossible.
std::string Gbk(const std::string& utf8);
// GBK bytes as a reader can see them: quoted UTF-8, with any byte that is no GBK shown as
// \xNN, and the hex of all the bytes after it when there were such bytes.
std::string Readable(const std::string& gbk);
// EXPECT_GBK_EQ(actual, expected): GBK bytes against UTF-8 text converted to GBK, both
// printed readably when they differ, with the first byte where they part.
::testing::AssertionResult GbkEquals(const char* actual_expr, const char* expected_expr,
                                     const std::string& actual_gbk,
                                     const std::string& expected_utf8);
// The same for an item that may be absent (absent is never equal).
::testing::AssertionResult GbkEquals(const char* actual_expr, const char* expected_expr,
                                     const std::optional<std::string>& actual_gbk,
                                     const std::string& expected_utf8);
#define EXPECT_GBK_EQ(actual, expected_utf8) \
  EXPECT_PRED_FORMAT2(::xnltest::GbkEquals, actual, expected_utf8)
#define ASSERT_GBK_EQ(actual, expected_utf8) \
  ASSERT_PRED_FORMAT2(::xnltest::GbkEquals, actual, expected_utf8)
// The text with its one occurrence of `from` replaced by `to`; a failure of the test when
// `from` does not occur exactly once (the text could not tell which place was meant).
std::string ReplacedOnce(const std::string& text, const std::string& from, const std::string& to);

// A request or answer row written in UTF-8: item number and text.
struct Field {
  NvLong item;
  std::string utf8;
};
using Fields = std::vector<Field>;
standin::Items ToItems(const Fields& fields);

// The built module, loaded once and started with event code 1.
standin::Module& LoadedModule();
std::string ModulePath();

// Scenarios written in UTF-8: the request's fields and the upstream's answers, each
// converted to GBK on the test's own path.
standin::UpstreamAnswer Reply(NvLong code, const std::string& msg = "",
                              const std::vector<Fields>& rows = {});
// The answers of upstream functions, as standin::Scenario lists them.
using FunctionReply = std::pair<NvLong, standin::UpstreamAnswer>;
using Replies = std::vector<FunctionReply>;
// The request to func with the upstream answering as listed (a later answer of a function
// takes the place of an earlier one) and every other function with code 0.
standin::Scenario Request(NvLong func, const Fields& items = {}, const Replies& upstream = {});
// The same request where the host has no upstream connection.
standin::Scenario NoClient(NvLong func, const Fields& items = {});

// Serves the scenario through the handler the module registered for its function; fails
// the test when there is none.
standin::Served Serve(const standin::Scenario& scenario, const standin::FaultPlan& faults = {});
// What Module::Serve served; a failure of the test, naming the function, when nothing.
standin::Served ServedOrFail(std::optional<standin::Served> served, NvLong func);

// Readers of a served call.
std::optional<standin::SetValue> AnswerItem(const standin::Served& served, NvLong item);
NvLong AnswerCode(const standin::Served& served);
std::string AnswerMessage(const standin::Served& served);  // GBK bytes
std::vector<NvLong> AnswerItemOrder(const standin::Served& served);
std::vector<NvLong> UpstreamFunctions(const standin::Served& served);
const standin::UpstreamRequest* SentTo(const standin::Served& served, NvLong function);
// The text item of an upstream request, or nullopt.
std::optional<std::string> UpstreamText(const standin::UpstreamRequest& request, NvLong item);
// The channel calls in order, as "op" names.
std::vector<std::string> ChannelOps(const standin::Served& served);
// Whether the module read any request item, and which it read.
bool ReadAnyItem(const standin::Served& served);
std::vector<NvLong> ItemsRead(const standin::Served& served);

constexpr NvLong kNote = 730;            // the operation note; a log request's text
constexpr NvLong kOperationLog = 190001;  // the upstream functions that record an operation
constexpr NvLong kCustomerLog = 202022;

// The module's own messages and codes, as the tests expect them.
inline const char* const kNoUpstreamMessage = "XNL获取上级连接失败";
inline const char* const kInputErrorMessage = "输入参数有误(没有按照系统输入输出送入必要的数)";
// -(func * 1000) - offset in 32-bit two's complement.
NvLong FailureCode(NvLong func, NvLong offset);

// The two edits of a request or row: a copy without the item (a failure of the test when
// the fields do not carry it, since nothing would change), and a copy with the item's
// first occurrence set, or the item added at the end when absent.
Fields Without(Fields fields, NvLong item);
Fields With(Fields fields, NvLong item, const std::string& utf8);
// The text of the operation log request the call sent: item 730, or a note of its absence.
std::string LoggedText(const standin::Served& served);

}  // namespace xnltest
