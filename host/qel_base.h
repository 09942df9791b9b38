// The host base library QelBase20: service registration and the upstream client.
#pragma once

#include "nv_api.h"
#include "nv_com.h"
#include "service_module.h"

QELBASE_API bool NvRegServiceID(NvLong function, ServiceHandler handler, const char* caption,
                                ServiceHandler second, const char* text, NvLong number);

// The client of the call being served, or null when the host has no upstream connection.
QELBASE_API CNvClient* NvGetClient(Service_Module* module);
