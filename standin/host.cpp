/*
 * Loads a service module, collects the handlers it registers and runs single requests through them
 * against a scripted or caller-supplied upstream. Open goes through Load and Start, and Start
 * through Signal, which fills the table that Find searches. The Serve overloads that take no
 * registration look one up there; all of them end in ServeWith, which builds the channel and
 * client for one request. Signal and ServeWith both publish pointers outside their own objects
 * before calling into the module, and scope guards clear them on return or exception.
 */
#include "host.h"

#include <cstdlib>

#include "dynlib.h"
#include "nvcom_impl.h"

namespace standin {

namespace {

// Lives at namespace scope because AnswerFor returns a reference to it.
const UpstreamAnswer kNoAnswer{};

// Serves through the registration's handler, or the options' own.
Served ServeThrough(const Module& module, const Registration& service, Scenario& scenario,
                    Upstream& upstream, const ServeOptions& options) {
  // Only the request items are moved out; a ScriptedUpstream still refers to this scenario and
  // reads its answers during the call.
  return ServeWith(options.record ? options.record : module.record(),
                   options.handler ? options.handler : service.handler, scenario.func,
                   std::move(scenario.request), scenario.client ? &upstream : nullptr, options);
}

}  // namespace

// The first entry wins when a function is listed twice.
const UpstreamAnswer& Scenario::AnswerFor(NvLong function) const {
  for (const auto& [f, answer] : upstream) {
    if (f == function) return answer;
  }
  return fallback ? *fallback : kNoAnswer;
}

UpstreamAnswer& Scenario::OwnAnswer(NvLong function) {
  for (auto& [f, answer] : upstream) {
    if (f == function) return answer;
  }
  // No entry matched, so AnswerFor yields the fallback or kNoAnswer, never an element that growing
  // the vector could move. The returned reference holds only until the vector grows again.
  upstream.emplace_back(function, AnswerFor(function));
  return upstream.back().second;
}

UpstreamAnswer ScriptedUpstream::Call(const UpstreamRequest& request) {
  return scenario_.AnswerFor(request.function);
}

std::string Unregistered(NvLong function) {
  return "no service is registered for function " + std::to_string(function);
}

bool ReadsAnItem(const Event& call) {
  return call.op == "GetItem" || call.op == "GetLong" || call.op == "GetDouble" ||
         call.op == "HaveItem";
}

std::string ModuleToLoad(const char* built) {
  const char* named = std::getenv("XNL_MODULE");
  // Only an unset variable selects `built`.
  return named ? named : built;
}

std::unique_ptr<Module> Module::Open(const std::string& path, std::string* error) {
  std::unique_ptr<Module> module = Load(path, error);
  if (module && !module->Start()) {
    *error = "the module " + path + " did not start (its lifecycle callback refused event 1)";
    // Dropping the module here also closes its library.
    return nullptr;
  }
  return module;
}

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  const std::string cannot = "cannot load the module " + path + ": ";
  void* handle = dynlib::Open(path, error);
  if (!handle) {
    *error = cannot + *error;
    return nullptr;
  }
  auto fn = reinterpret_cast<ServiceExport>(dynlib::Find(handle, "Service"));
  if (!fn) {
    *error = cannot + "no export Service";
    // No Module owns the handle yet, so it is closed by hand; once handle_ is set below, the
    // destructor does it.
    dynlib::Close(handle);
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module);
  module->handle_ = handle;
  module->export_ = fn;
  module->record_ = fn();
  if (!module->record_) {
    *error = cannot + "Service returned no module record";
    return nullptr;
  }
  return module;
}

// Registered handlers are code in this library, so no registration or handler taken from the
// module may be called afterwards.
Module::~Module() {
  if (handle_) dynlib::Close(handle_);
}

bool Module::Signal(NvLong event, std::vector<Registration>* registered) {
  return Signal(event, registered, nullptr);
}

bool Module::Signal(NvLong event, std::vector<Registration>* registered, FaultCounter* faults) {
  // The event, sink and counter must be in place before the callback, which reads the event and
  // registers services while it runs.
  record_->event = event;
  SetRegistrationSink(registered);
  SetCurrentFaults(faults);
  struct Reset {
    ~Reset() {
      SetCurrentFaults(nullptr);
      SetRegistrationSink(nullptr);
    }
  } reset;
  // A record without a callback counts as a refusal, so Open fails on it.
  return record_->callback ? record_->callback(record_) : false;
}

bool Module::Start() {
  // Without this, a second Start would append to the old registrations.
  services_.clear();
  return Signal(1, &services_);
}

// The pointer goes stale when Start refills the table.
const Registration* Module::Find(NvLong function) const {
  for (const Registration& r : services_) {
    if (r.function == function) return &r;
  }
  return nullptr;
}

std::optional<Served> Module::Serve(Scenario scenario, const ServeOptions& options) const {
  const Registration* service = Find(scenario.func);
  if (!service) return std::nullopt;
  return Serve(*service, std::move(scenario), options);
}

std::optional<Served> Module::Serve(Scenario scenario, Upstream& upstream,
                                    const ServeOptions& options) const {
  const Registration* service = Find(scenario.func);
  if (!service) return std::nullopt;
  return Serve(*service, std::move(scenario), upstream, options);
}

Served Module::Serve(const Registration& service, Scenario scenario, const ServeOptions& options) const {
  // Holds a reference to the by-value parameter, which outlives the call below.
  ScriptedUpstream upstream(scenario);
  return ServeThrough(*this, service, scenario, upstream, options);
}

Served Module::Serve(const Registration& service, Scenario scenario, Upstream& upstream,
                     const ServeOptions& options) const {
  return ServeThrough(*this, service, scenario, upstream, options);
}

Served ServeWith(Service_Module* record, ServiceHandler handler, NvLong function, Items request,
                 Upstream* upstream, const ServeOptions& options) {
  Served served;
  const FaultPlan& faults = options.faults;
  FaultCounter counter(faults);
  // Channel and client share one counter, so a plan with at = 3 counts calls on both together, in
  // the order made.
  NorvComm::CSvrComm::Impl channel_state{function, std::move(request), &served.transcript,
                                         &counter, options.record_calls};
  NorvComm::CSvrComm channel(&channel_state);
  CNvClient::Impl client_state;
  client_state.channel = &channel_state;
  client_state.upstream = upstream;
  client_state.transcript = &served.transcript;
  client_state.faults = &counter;
  client_state.record_calls = options.record_calls;
  CNvClient client(&client_state);

  // Whatever the handler does, the thread and the record no longer point at this request.
  struct Serving {
    Serving(Service_Module* r, NorvComm::CSvrComm* channel, CNvClient* client,
            FaultCounter* faults)
        : record(r) {
      record->channel = channel;
      SetCurrentClient(client);
      SetCurrentFaults(faults);
    }
    ~Serving() {
      SetCurrentFaults(nullptr);
      SetCurrentClient(nullptr);
      record->channel = nullptr;
    }
    Service_Module* record;
  };
  {
    // The inner block ends the guard before the totals are read, and a rethrown exception passes
    // through its destructor too.
    Serving serving(record, &channel, upstream ? &client : nullptr, &counter);
    try {
      served.returned = handler(record);
    } catch (...) {
      // Without a fault plan the exception is the caller's to see, as before.
      if (faults.kind == FaultKind::kNone) throw;
      // The assignment above never completed, so returned keeps its initial 0.
      served.escaped = true;
    }
  }
  served.host_calls = counter.calls();
  served.faults_fired = counter.fired();
  // Moved only now, since the channel works on these items while the handler runs.
  if (options.hand_back_request) served.request = std::move(channel_state.request);
  return served;
}

}  // namespace standin
