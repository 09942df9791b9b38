// The host side of the stand-in: loads a module through its export Service, starts it
// and serves one request at a time on the calling thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qel_hooks.h"
#include "transcript.h"

namespace standin {

class Module {
 public:
  // Loads the library and calls Service; null with *error set when that fails.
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

 private:
  Module() = default;
  void* handle_ = nullptr;
  ServiceExport export_ = nullptr;
  Service_Module* record_ = nullptr;
  std::vector<Registration> services_;
};

struct Served {
  NvLong returned = 0;
  Transcript transcript;
  std::size_t host_calls = 0;    // the calls the module made on the host's libraries
  std::size_t faults_fired = 0;  // those of them the fault plan failed
  bool escaped = false;          // an exception left the handler (returned is then 0)
};

struct ServeOptions {
  bool record_calls = true;  // off: Served.transcript.calls stays empty
  // The request's host calls fail as the plan says. With a plan, an exception that
  // leaves the handler is caught and marked in Served::escaped, so one faulty case does
  // not end the program that tries them all.
  FaultPlan faults = {};
};
// For hosts that print only the answers and the upstream requests (xnl-host, the
// benchmark's loop): the calls in between are not recorded.
constexpr ServeOptions kUnrecorded{.record_calls = false};

// Serves one request with the given upstream (null: the host has no upstream connection).
// It writes the record's channel field, so threads serving at once each pass their own
// copy of the module's record (the module never writes the record).
Served Serve(Service_Module* record, ServiceHandler handler, NvLong function, Items request,
             Upstream* upstream, const ServeOptions& options = {});

// Answers each function with its scripted answer; any other with code 0, no rows.
class ScriptedUpstream : public Upstream {
 public:
  void Script(NvLong function, UpstreamAnswer answer);
  UpstreamAnswer Call(const UpstreamRequest& request) override;

 private:
  std::vector<std::pair<NvLong, UpstreamAnswer>> answers_;
};

}  // namespace standin
