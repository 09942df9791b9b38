#include "host.h"

#include "dynlib.h"
#include "nvcom_impl.h"

namespace standin {

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  void* handle = dynlib::Open(path, error);
  if (!handle) return nullptr;
  auto fn = reinterpret_cast<ServiceExport>(dynlib::Find(handle, "Service"));
  if (!fn) {
    *error = "no export Service";
    dynlib::Close(handle);
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module);
  module->handle_ = handle;
  module->export_ = fn;
  module->record_ = fn();
  if (!module->record_) {
    *error = "Service returned no module record";
    return nullptr;
  }
  return module;
}

Module::~Module() {
  if (handle_) dynlib::Close(handle_);
}

bool Module::Signal(NvLong event, std::vector<Registration>* registered) {
  return Signal(event, registered, nullptr);
}

bool Module::Signal(NvLong event, std::vector<Registration>* registered, FaultCounter* faults) {
  record_->event = event;
  SetRegistrationSink(registered);
  SetCurrentFaults(faults);
  struct Reset {
    ~Reset() {
      SetCurrentFaults(nullptr);
      SetRegistrationSink(nullptr);
    }
  } reset;
  return record_->callback ? record_->callback(record_) : false;
}

bool Module::Start() {
  services_.clear();
  return Signal(1, &services_);
}

const Registration* Module::Find(NvLong function) const {
  for (const Registration& r : services_) {
    if (r.function == function) return &r;
  }
  return nullptr;
}

Served Serve(Service_Module* record, ServiceHandler handler, NvLong function, Items request,
             Upstream* upstream, const ServeOptions& options) {
  Served served;
  const FaultPlan& faults = options.faults;
  FaultCounter counter(faults);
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
    Serving serving(record, &channel, upstream ? &client : nullptr, &counter);
    try {
      served.returned = handler(record);
    } catch (...) {
      // Without a fault plan the exception is the caller's to see, as before.
      if (faults.kind == FaultKind::kNone) throw;
      served.escaped = true;
    }
  }
  served.host_calls = counter.calls();
  served.faults_fired = counter.fired();
  return served;
}

void ScriptedUpstream::Script(NvLong function, UpstreamAnswer answer) {
  for (auto& entry : answers_) {
    if (entry.first == function) {
      entry.second = std::move(answer);
      return;
    }
  }
  answers_.emplace_back(function, std::move(answer));
}

UpstreamAnswer ScriptedUpstream::Call(const UpstreamRequest& request) {
  for (const auto& entry : answers_) {
    if (entry.first == request.function) return entry.second;
  }
  return {};
}

}  // namespace standin
