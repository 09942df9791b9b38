// Interface modules: 125005 add, 145005 modify, 165005 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// The upstream assigns the new module's ID and answers it in item 9211.
constexpr Service kAdd = {
    5805, kCategoryInterface,
    {{kModuleName, kNonEmpty}},
    {{"登记基金接口模块参数:模块ID.", kModuleId, When::kAlways, From::kUpstreamAnswer},
     {";模块名称.", kModuleName},
     {";文件路径.", kFilePath}},
    "增加接口模块参数成功"};

constexpr Service kMod = {
    5835, kCategoryInterface,
    {{kModuleId, kPresent}},
    {{"修改基金接口模块参数:接口模块ID.", kModuleId}},
    "修改接口模块参数成功"};

constexpr Service kDel = {
    5865, kCategoryInterface,
    {{kModuleId, kPresent}},
    {{"删除接口模块:模块ID.", kModuleId}},
    "删除接口模块参数成功"};

}  // namespace
}  // namespace xnl

using namespace xnl;

// Departs from the standard form: the ID the upstream assigned goes back to the caller
// as item 9211, before 507 and 508; both reads of it precede the log request, which
// replaces the relay's answer on the client.
NvLong AddInterfaceModule(Service_Module* m) {
  Call call(m);
  std::string note;
  if (auto stop = CheckAndRelay(call, kAdd, &note)) return *stop;
  const NvLong id = call.client->GetLong(item::kModuleId);
  WriteOperationLog(call, kAdd.category, LogText(call, note, kAdd.log));
  return AnswerSuccess(call, kAdd.success, {ExtraItem::kBefore, item::kModuleId, id});
}

NvLong ModInterfaceModule(Service_Module* m) { return Process(m, kMod); }
NvLong DelInterfaceModule(Service_Module* m) { return Process(m, kDel); }
