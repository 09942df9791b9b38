/*
 * Answers the module's registration and client requests from pointers the host sets beforehand.
 * They are thread local, so threads serving at once do not see each other's client or counter, and
 * a call from a thread where nothing was set gets false or null.
 */
#include "qel_hooks.h"

namespace {
thread_local std::vector<standin::Registration>* g_sink = nullptr;
thread_local CNvClient* g_client = nullptr;
thread_local standin::FaultCounter* g_faults = nullptr;
thread_local std::vector<std::size_t>* g_client_calls = nullptr;

// Whether the fault plan fails this call: throws for a throwing fault, true for a failure result.
bool Faulted() {
  if (!g_faults || !g_faults->Due(true)) return false;
  g_faults->Fire();
  return true;
}
}  // namespace

namespace standin {
void SetRegistrationSink(std::vector<Registration>* sink) { g_sink = sink; }
void SetCurrentClient(CNvClient* client) { g_client = client; }
void SetCurrentFaults(FaultCounter* faults) { g_faults = faults; }
void SetClientCallSink(std::vector<std::size_t>* sink) { g_client_calls = sink; }
}  // namespace standin

bool NvRegServiceID(NvLong function, ServiceHandler handler, const char* caption,
                    ServiceHandler second, const char* text, NvLong number) {
  // The fault check comes first, so the counter is consulted even when there is no sink.
  if (Faulted() || g_sink == nullptr) return false;
  g_sink->push_back(standin::Registration{function, handler, caption ? caption : "", second,
                                          text ? text : "", number});
  return true;
}

CNvClient* NvGetClient(Service_Module*) {
  // Noted before Faulted consults the counter, hence the + 1: after four counted calls this one is
  // the fifth.
  if (g_client_calls) g_client_calls->push_back(g_faults ? g_faults->calls() + 1 : 0);
  return Faulted() ? nullptr : g_client;
}
