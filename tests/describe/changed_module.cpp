// A module of three services written against the host interface alone, each departing on
// purpose from the service of the same number in Z_FENTRALOKE: 125001 tests 834 for
// presence only and 9171 not at all, and refuses with a code and messages of its own;
// 125011 takes the years 1990 to 2100; 165009 wants a 605 of eight bytes.
#include <string>

#include "guarded.h"
#include "qel_base.h"
#include "service_module.h"

namespace {

using NorvComm::CSvrComm;

// The item numbers below are used by more than one handler or helper; numbers used in a single
// place stay inline.
constexpr NvLong kNote = 730;
constexpr NvLong kYear = 1960;
constexpr NvLong kAgreement = 1077;
constexpr NvLong kKey = 605;
constexpr NvLong kLogValue = 797;

// All refusals of the three handlers end here, those passed on from upstream included. The answer
// is opened before its items are set and sent last. The code is both item 507 of the answer and
// the return value, so the two cannot disagree.
NvLong Refuse(CSvrComm& comm, NvLong code, const std::string& msg) {
  comm.CreateAnswer();
  comm.SetErrMark(__FILE__, __LINE__);
  comm.SetItem(507, code, true);
  comm.SetItem(508, msg, true);
  comm.Write();
  return code;
}

// A null log_value leaves item 797 out of the answer. StopAgreement is the one caller that passes
// a value.
NvLong Succeed(CSvrComm& comm, const char* msg, const NvLong* log_value = nullptr) {
  comm.CreateAnswer();
  comm.SetItem(507, 1, true);
  comm.SetItem(508, msg, true);
  if (log_value) comm.SetItem(kLogValue, *log_value, true);
  comm.Write();
  return 1;
}

// Sends the caller's request on; its code, which passes at `lowest` and above.
bool Relay(CNvClient& client, NvLong function, NvLong lowest) {
  client.CreateHead(function);
  client.DirectToDest();
  client.More(nullptr);
  // With lowest 0 a code of 0 passes; with lowest 1, as for 5811, the same 0 is a refusal.
  return client.GetCode(nullptr) >= lowest;
}

// Reads the code and message of the client's latest answer, so no other request may go out between
// the failed relay and this call.
NvLong RelayRefused(CSvrComm& comm, CNvClient& client) {
  return Refuse(comm, client.GetCode(nullptr), client.GetLastErrMsg(nullptr));
}

// Nothing is read back, so the outcome of the log request does not change the answer to the
// caller.
void Log(CNvClient& client, const char* category, const std::string& text) {
  client.CreateHead(190001);
  client.SetItem(694, std::string(category));
  client.SetItem(kNote, text);
  client.Write();
}

NvLong AddCompany(Service_Module* m) {
  CSvrComm& comm = *m->channel;
  CNvClient* client = NvGetClient(m);
  // The client is tested before any input, so a request that is wrong in both ways gets the 997
  // refusal, not the 950 one.
  if (!client) return Refuse(comm, -125001997, "上级连接不可用");
  const std::string note = comm.GetItem(kNote);
  if (comm.GetItem(9198).empty() || !comm.HaveItem(834)) {
    return Refuse(comm, -125001950, "缺少必要的输入项");
  }
  if (!Relay(*client, 5801, 0)) return RelayRefused(comm, *client);
  Log(*client, "30601", note.empty() ? "登记基金公司参数" : note);
  return Succeed(comm, "登记基金公司参数成功");
}

NvLong AddYear(Service_Module* m) {
  CSvrComm& comm = *m->channel;
  CNvClient* client = NvGetClient(m);
  if (!client) return Refuse(comm, -125011997, "XNL获取上级连接失败");
  const std::string note = comm.GetItem(kNote);
  const NvLong year = comm.GetLong(kYear);
  // Both ends are inside the range: 1990 and 2100 pass, 1989 and 2101 are refused.
  if (year < 1990 || year > 2100) return Refuse(comm, -125011001, "年份参数非法");
  // The note was copied into a string above, so the log still has it once the item is gone from
  // the request.
  comm.DelReqItem(kNote);
  if (!Relay(*client, 5811, 1)) return RelayRefused(comm, *client);
  Log(*client, "30599", note.empty() ? "新增基金交易日参数" : note);
  return Succeed(comm, "添加某年基金交易日参数成功");
}

NvLong StopAgreement(Service_Module* m) {
  CSvrComm& comm = *m->channel;
  CNvClient* client = NvGetClient(m);
  if (!client) return Refuse(comm, -165009997, "XNL获取上级连接失败");
  const std::string note = comm.GetItem(kNote);
  // The size is in bytes, not characters: "12345678" passes, seven or nine bytes do not. A missing
  // 605 and a wrong length share one refusal.
  if (!comm.HaveItem(kAgreement) || comm.GetItem(kKey).size() != 8) {
    return Refuse(comm, -165009996, "输入参数有误");
  }
  const std::string key = comm.GetItem(kKey);
  client->CreateHead(105008);
  client->SetItem(kKey, key);
  client->SetItem(kAgreement, comm.GetLong(kAgreement));
  client->More(nullptr);
  // Both halves are needed: an answer can report success and still hold no row, which also means
  // there is no such agreement.
  if (client->GetCode(nullptr) < 0 || client->GetCount(nullptr) <= 0) {
    return Refuse(comm, -165009001, "无有效的协议编号");
  }
  if (!Relay(*client, 5869, 0)) return RelayRefused(comm, *client);
  client->CreateHead(202022);
  client->SetItem(kKey, key);
  client->SetItem(694, std::string("30605"));
  client->SetItem(kNote, note.empty() ? "中止定期定额申购协议" : note);
  // This log goes out with More and not through Log, because its answer carries item 797, which is
  // handed back to the caller.
  client->More(nullptr);
  const NvLong logged = client->GetLong(kLogValue);
  return Succeed(comm, "中止客户定期定额申购协议成功", &logged);
}

bool OnLifecycle(Service_Module* m) noexcept {
  // Other events are acknowledged without doing anything; registration belongs to event 1.
  if (m->event != 1) return true;
  try {
    // The order of these calls is the order in which a description of the whole module lists the
    // services.
    NvRegServiceID(125001, Guarded<AddCompany>, "增加基金公司参数", nullptr, "", 0);
    NvRegServiceID(125011, Guarded<AddYear>, "添加某年基金交易日参数", nullptr, "", 0);
    NvRegServiceID(165009, Guarded<StopAgreement>, "中止客户定期定额申购协议", nullptr, "", 0);
  } catch (...) {
    return false;
  }
  return true;
}

// The record has static storage, so the pointer that Service hands out stays valid while the
// module is loaded. It is not const: event and channel start empty here and are read by the
// callback and the handlers after the host has filled them.
Service_Module g_record = {
    .field0 = 100,
    .vendor = "测试",
    .description = "有意改动的参数服务",
    .name = "CHANGED_PARA",
    .category = "参数管理类",
    .built = __DATE__,
    .event = 0,
    .host_reserved1 = {},
    .channel = nullptr,
    .host_reserved2 = {},
    .callback = OnLifecycle,
    .host_reserved3 = {},
};

}  // namespace

// C linkage keeps the exported name unmangled, so it can be looked up by name.
extern "C" NV_EXPORT Service_Module* Service() noexcept { return &g_record; }
