// The host side of the stand-in, the one door every driver of the module goes through:
// a Scenario (a request, the upstream's scripted answers, whether there is a client), a
// Module that loads a module and starts it, and Module::Serve, which finds the handler
// registered for the request's function (or is given it) and serves it on the calling
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_hooks.h"
#include "transcript.h"

namespace standin {

// One request as a caller sends it, with what the upstream answers it.
struct Scenario {
  NvLong func = 0;  // the request's function number, as the channel reports it
  Items request = {};  // the caller's items, in the order they are carried
  // The scripted answers by upstream function; every request to a listed function gets
  // its answer, every other one `fallback`, or code 0, no message and no rows without it.
  std::vector<std::pair<NvLong, UpstreamAnswer>> upstream = {};
  std::optional<UpstreamAnswer> fallback = {};
  bool client = true;  // false: NvGetClient gives no client

  const UpstreamAnswer& AnswerFor(NvLong function) const;
  // The answer of one listed function, added (as the fallback answers) when absent.
  UpstreamAnswer& OwnAnswer(NvLong function);
};

// Answers each upstream request from a scenario's script.
class ScriptedUpstream : public Upstream {
 public:
  explicit ScriptedUpstream(const Scenario& scenario) : scenario_(scenario) {}
  UpstreamAnswer Call(const UpstreamRequest& request) override;

 private:
  const Scenario& scenario_;
};

struct Served {
  NvLong returned = 0;
  Items request;  // with ServeOptions::hand_back_request, the caller's items as served (moved, not copied)
  Transcript transcript;
  std::size_t host_calls = 0;    // the calls the module made on the host's libraries
  std::size_t faults_fired = 0;  // those of them the fault plan failed
  bool escaped = false;          // an exception left the handler (returned is then 0)
};

struct ServeOptions {
  bool record_calls = true;  // off: Served.transcript.calls stays empty
  bool hand_back_request = false;  // Served.request gets the request's items once served
  // The request's host calls fail as the plan says. With a plan, an exception that
  // leaves the handler is caught and marked in Served::escaped, so one faulty case does
  // not end the program that tries them all.
  FaultPlan faults = {};
  // The record the handler is given. Serving writes the record's channel field, so
  // threads serving at once each pass their own copy (the module never writes it);
  // null: the module's own.
  Service_Module* record = nullptr;
  // Called in place of the registered handler, the rest of serving unchanged: the
  // benchmark's floor, the same request's host calls made without the module. Null: the
  // registered handler.
  ServiceHandler handler = nullptr;
};
// For hosts that print only the answers and the upstream requests (xnl-host, the
// benchmark's loop): the calls in between are not recorded.
constexpr ServeOptions kUnrecorded{.record_calls = false};

// What a host says of a function number nobody registered.
std::string Unregistered(NvLong function);

// Whether a recorded call reads an item: of the request on the channel, of the current
// answer row on the client.
bool ReadsAnItem(const Event& call);

// The module a driver of it loads: the build the environment's XNL_MODULE names (a
// sanitizer's, the shipped compiler's), otherwise `built`.
std::string ModuleToLoad(const char* built);

class Module {
 public:
  // Loads the library, calls Service and starts the module (event code 1, keeping its
  // registrations). Null with *error set, naming the path and the reason, on failure.
  static std::unique_ptr<Module> Open(const std::string& path, std::string* error);
  // Loads the library and calls Service without starting it, for the lifecycle's tests.
  static std::unique_ptr<Module> Load(const std::string& path, std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  Service_Module* record() const { return record_; }
  ServiceExport service_export() const { return export_; }

  // Writes the event code and calls the lifecycle callback, collecting what it registers.
  bool Signal(NvLong event, std::vector<Registration>* registered);
  // The same with NvRegServiceID failing as the counter's plan says.
  bool Signal(NvLong event, std::vector<Registration>* registered, FaultCounter* faults);
  // Signal(1), keeping the registrations for Find.
  bool Start();
  const std::vector<Registration>& services() const { return services_; }
  const Registration* Find(NvLong function) const;

  // Serves the scenario with its scripted upstream through the handler registered for
  // its function; nullopt when none is (the host refuses such a request).
  std::optional<Served> Serve(Scenario scenario, const ServeOptions& options = {}) const;
  // The same against an upstream of the caller's (a store): the scenario's script is
  // not used, its `client` still decides whether there is a client.
  std::optional<Served> Serve(Scenario scenario, Upstream& upstream,
                              const ServeOptions& options = {}) const;
  // Both through a registration the caller found already (Find), for a host that says
  // itself why it refuses a function nobody registered, and so asks only once.
  Served Serve(const Registration& service, Scenario scenario, const ServeOptions& options = {}) const;
  Served Serve(const Registration& service, Scenario scenario, Upstream& upstream,
               const ServeOptions& options = {}) const;

 private:
  Module() = default;
  void* handle_ = nullptr;
  ServiceExport export_ = nullptr;
  Service_Module* record_ = nullptr;
  std::vector<Registration> services_;
};

// Serves one request through the given handler, whatever is registered (beneath
// Module::Serve, and for the fuzzer's deliberate misroutes of a number nobody registered)
// on the given record; `upstream` null: no client. options.record and options.handler are
// not used.
Served ServeWith(Service_Module* record, ServiceHandler handler, NvLong function, Items request,
                 Upstream* upstream, const ServeOptions& options = {});

}  // namespace standin
