#include "qel_hooks.h"

namespace {
thread_local std::vector<standin::Registration>* g_sink = nullptr;
thread_local CNvClient* g_client = nullptr;
}  // namespace

namespace standin {
void SetRegistrationSink(std::vector<Registration>* sink) { g_sink = sink; }
void SetCurrentClient(CNvClient* client) { g_client = client; }
}  // namespace standin

bool NvRegServiceID(NvLong function, ServiceHandler handler, const char* caption,
                    ServiceHandler second, const char* text, NvLong number) {
  if (g_sink == nullptr) return false;
  g_sink->push_back(standin::Registration{function, handler, caption ? caption : "", second,
                                          text ? text : "", number});
  return true;
}

CNvClient* NvGetClient(Service_Module*) { return g_client; }
