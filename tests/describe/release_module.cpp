// A module of releases that each change one thing of a service, as a new DLL the back
// office has no sources for would: what describe must describe exactly, what it must call
// undecided, and handlers that crash, hang, throw past themselves or answer identical
// requests differently. Every service tests 9198 (or the item under change) and relays.
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "guarded.h"
#include "qel_base.h"
#include "service_module.h"

namespace {

using NorvComm::CSvrComm;

constexpr NvLong kCompany = 9198;
constexpr NvLong kPart = 1812;
constexpr NvLong kModule = 9211;
constexpr NvLong kDate = 651;
const char* const kInput = "输入参数有误";

NvLong Refuse(CSvrComm& comm, NvLong code, const std::string& msg) {
  comm.CreateAnswer();
  comm.SetItem(507, code, true);
  comm.SetItem(508, msg, true);
  comm.Write();
  return code;
}

NvLong Succeed(CSvrComm& comm) {
  comm.CreateAnswer();
  comm.SetItem(507, 1, true);
  comm.SetItem(508, std::string("成功"), true);
  comm.Write();
  return 1;
}

bool Relay(CNvClient& client, NvLong function) {
  client.CreateHead(function);
  client.DirectToDest();
  client.More(nullptr);
  return client.GetCode(nullptr) >= 0;
}

void Log(CNvClient& client) {
  client.CreateHead(190001);
  client.SetItem(694, std::string("30601"));
  client.Write();
}

// The service's end when its tests passed: the relay, the log, the success.
NvLong Accept(CSvrComm& comm, CNvClient& client, NvLong function, bool log = true) {
  if (!Relay(client, function)) return Refuse(comm, client.GetCode(nullptr), client.GetLastErrMsg(nullptr));
  if (log) Log(client);
  return Succeed(comm);
}

// A handler of the release: the test under change, or nullptr to accept.
using Test = bool (*)(CSvrComm& comm);

template <Test Passes, NvLong Function>
NvLong Tested(Service_Module* m) {
  CSvrComm& comm = *m->channel;
  CNvClient* client = NvGetClient(m);
  if (!client) return Refuse(comm, -Function * 1000 - 997, "XNL获取上级连接失败");
  if (!Passes(comm)) return Refuse(comm, -Function * 1000 - 996, kInput);
  return Accept(comm, *client, Function);
}

bool AtMostSix(CSvrComm& c) {
  const std::string v = c.GetItem(kCompany);
  return !v.empty() && v.size() <= 6;
}
bool EightToTwelve(CSvrComm& c) {
  const std::size_t n = c.GetItem(kCompany).size();
  return n >= 8 && n <= 12;
}
bool Rate(CSvrComm& c) {
  const double r = c.GetDouble(kCompany);
  return r > 0 && r <= 1;
}
bool Digits(CSvrComm& c) {
  const std::string v = c.GetItem(kCompany);
  return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
}
bool Flag(CSvrComm& c) {
  if (!c.HaveItem(kCompany)) return false;
  const NvLong v = c.GetLong(kCompany);
  return v == 0 || v == 1;
}
// 9211 is needed only when 1812 is given, whatever its value.
bool ModuleWhenPart(CSvrComm& c) {
  if (c.GetItem(kCompany).empty()) return false;
  if (c.HaveItem(kPart) && !c.HaveItem(kModule)) return false;
  return true;
}
// 9211 is needed only when 1812 is non-empty.
bool ModuleWhenPartNonEmpty(CSvrComm& c) {
  if (c.GetItem(kCompany).empty()) return false;
  if (!c.GetItem(kPart).empty() && !c.HaveItem(kModule)) return false;
  return true;
}
// Today (UTC) exactly, as YYYYMMDD.
bool Today(CSvrComm& c) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  const NvLong today = (utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday;
  return c.GetLong(kDate) == today;
}
bool NonEmpty(CSvrComm& c) { return !c.GetItem(kCompany).empty(); }

// Relays without a log request.
NvLong OnlyRelays(Service_Module* m) {
  CSvrComm& comm = *m->channel;
  CNvClient* client = NvGetClient(m);
  if (!client) return Refuse(comm, -125103997, "XNL获取上级连接失败");
  if (!NonEmpty(comm)) return Refuse(comm, -125103996, kInput);
  return Accept(comm, *client, 5801, false);
}

// A company its look-up finds already exists: refused.
NvLong LookUpRefusesWhatItFinds(Service_Module* m) {
  CSvrComm& comm = *m->channel;
  CNvClient* client = NvGetClient(m);
  if (!client) return Refuse(comm, -125104997, "XNL获取上级连接失败");
  if (!NonEmpty(comm)) return Refuse(comm, -125104996, kInput);
  client->CreateHead(105001);
  client->SetItem(kCompany, comm.GetItem(kCompany));
  client->More(nullptr);
  if (client->GetCount(nullptr) > 0) return Refuse(comm, -125104002, "基金公司已存在");
  return Accept(comm, *client, 5801);
}

// The log request is written before the tests.
NvLong LogBeforeTests(Service_Module* m) {
  CSvrComm& comm = *m->channel;
  CNvClient* client = NvGetClient(m);
  if (!client) return Refuse(comm, -145105997, "XNL获取上级连接失败");
  Log(*client);
  if (!NonEmpty(comm)) return Refuse(comm, -145105996, kInput);
  if (!Relay(*client, 5831)) return Refuse(comm, client->GetCode(nullptr), client->GetLastErrMsg(nullptr));
  return Succeed(comm);
}

// Its success message carries the request's company: "登记[F001]成功".
NvLong SuccessCarriesTheCompany(Service_Module* m) {
  CSvrComm& comm = *m->channel;
  CNvClient* client = NvGetClient(m);
  if (!client) return Refuse(comm, -125112997, "XNL获取上级连接失败");
  const std::string company = comm.GetItem(kCompany);
  if (company.empty()) return Refuse(comm, -125112996, kInput);
  if (!Relay(*client, 125112)) return Refuse(comm, client->GetCode(nullptr), client->GetLastErrMsg(nullptr));
  Log(*client);
  comm.CreateAnswer();
  comm.SetItem(507, 1, true);
  comm.SetItem(508, "登记[" + company + "]成功", true);
  comm.Write();
  return 1;
}

// Crashes on a request whose 9198 is three bytes long.
NvLong Crashes(Service_Module* m) {
  if (m->channel->GetItem(kCompany).size() == 3) std::raise(SIGSEGV);
  return Tested<NonEmpty, 125120>(m);
}

// Never answers a request whose 9198 is "0".
NvLong Hangs(Service_Module* m) {
  while (m->channel->GetItem(kCompany) == "0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return Tested<NonEmpty, 125121>(m);
}

// An empty 9198 throws past the handler.
NvLong Throws(Service_Module* m) {
  if (m->channel->HaveItem(kCompany) && m->channel->GetItem(kCompany).empty()) throw std::runtime_error("empty");
  return Tested<NonEmpty, 125122>(m);
}

// Every fifth request is answered busy.
NvLong Busy(Service_Module* m) {
  static int served = 0;
  if (++served % 5 == 0) return Refuse(*m->channel, -125123999, "系统繁忙");
  return Tested<NonEmpty, 125123>(m);
}

bool OnLifecycle(Service_Module* m) noexcept {
  if (m->event != 1) return true;
  try {
    NvRegServiceID(125101, Guarded<Tested<AtMostSix, 125101>>, "至多六字节", nullptr, "", 0);
    NvRegServiceID(125102, Guarded<Tested<EightToTwelve, 125102>>, "八至十二字节", nullptr, "", 0);
    NvRegServiceID(125103, Guarded<OnlyRelays>, "只转发", nullptr, "", 0);
    NvRegServiceID(125104, Guarded<LookUpRefusesWhatItFinds>, "查到即拒绝", nullptr, "", 0);
    NvRegServiceID(145105, Guarded<LogBeforeTests>, "先写日志", nullptr, "", 0);
    NvRegServiceID(125106, Guarded<Tested<Rate, 125106>>, "费率", nullptr, "", 0);
    NvRegServiceID(125107, Guarded<Tested<Digits, 125107>>, "只含数字", nullptr, "", 0);
    NvRegServiceID(125108, Guarded<Tested<Flag, 125108>>, "标志", nullptr, "", 0);
    NvRegServiceID(125109, Guarded<Tested<ModuleWhenPart, 125109>>, "给出即需要", nullptr, "", 0);
    NvRegServiceID(125110, Guarded<Tested<ModuleWhenPartNonEmpty, 125110>>, "非空即需要", nullptr, "", 0);
    NvRegServiceID(125111, Guarded<Tested<Today, 125111>>, "今天", nullptr, "", 0);
    NvRegServiceID(125112, Guarded<SuccessCarriesTheCompany>, "成功带值", nullptr, "", 0);
    NvRegServiceID(125120, Guarded<Crashes>, "崩溃", nullptr, "", 0);
    NvRegServiceID(125121, Guarded<Hangs>, "不返回", nullptr, "", 0);
    NvRegServiceID(125122, Throws, "抛出", nullptr, "", 0);
    NvRegServiceID(125123, Guarded<Busy>, "繁忙", nullptr, "", 0);
  } catch (...) {
    return false;
  }
  return true;
}

Service_Module g_record = {
    .field0 = 100,
    .vendor = "测试",
    .description = "每个服务改动一处的新版本",
    .name = "RELEASES",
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

extern "C" NV_EXPORT Service_Module* Service() noexcept { return &g_record; }
