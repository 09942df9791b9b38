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

// A scripted upstream written in UTF-8.
struct Script {
  NvLong function;
  NvLong code = 0;
  std::string msg = "";
  std::vector<Fields> rows = {};
};

struct Request {
  NvLong func;
  Fields items = {};
  std::vector<Script> upstream = {};
  bool client = true;
};

standin::Served Serve(const Request& request);
// The same with the request's host calls failing as the plan says.
standin::Served Serve(const Request& request, const standin::FaultPlan& faults);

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

constexpr NvLong kOperationLog = 190001;

}  // namespace xnltest
