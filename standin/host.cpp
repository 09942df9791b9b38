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
  record_->event = event;
  SetRegistrationSink(registered);
  const bool result = record_->callback ? record_->callback(record_) : false;
  SetRegistrationSink(nullptr);
  return result;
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
  NorvComm::CSvrComm::Impl channel_state{function, std::move(request), &served.transcript,
                                         options.record_calls};
  NorvComm::CSvrComm channel(&channel_state);
  CNvClient::Impl client_state;
  client_state.channel = &channel_state;
  client_state.upstream = upstream;
  client_state.transcript = &served.transcript;
  client_state.record_calls = options.record_calls;
  CNvClient client(&client_state);

  record->channel = &channel;
  SetCurrentClient(upstream ? &client : nullptr);
  served.returned = handler(record);
  SetCurrentClient(nullptr);
  record->channel = nullptr;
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
