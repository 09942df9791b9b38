// The module record shared between the host and a service module.
#pragma once

#include <cstddef>

#include "nv_api.h"

namespace NorvComm {
class CSvrComm;
}

struct Service_Module;

// A service handler answers one request and returns the code it wrote to item 507.
typedef NvLong (*ServiceHandler)(Service_Module* module);
// Called by the host with the event code set in the record; returns true.
typedef bool (*LifecycleCallback)(Service_Module* module);

// The module's one export, Service: the address of its record, the same on every call.
typedef Service_Module* (*ServiceExport)();

// Laid out as the host reads it: on the 32-bit build 92 bytes, little-endian.
struct Service_Module {
  NvLong field0;                     // 100; read by the host only
  const char* vendor;                // GBK, NUL-terminated
  const char* description;
  const char* name;
  const char* category;
  const char* built;                 // "Mmm dd yyyy"
  NvLong event;                      // written by the host; 1 asks for registration
  unsigned char host_reserved1[20];
  NorvComm::CSvrComm* channel;       // the request being served, set before each call
  unsigned char host_reserved2[16];
  LifecycleCallback callback;
  unsigned char host_reserved3[20];
};

#if INTPTR_MAX == INT32_MAX || defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(Service_Module) == 92, "module record must be 92 bytes");
static_assert(offsetof(Service_Module, field0) == 0, "field0 offset");
static_assert(offsetof(Service_Module, vendor) == 4, "vendor offset");
static_assert(offsetof(Service_Module, description) == 8, "description offset");
static_assert(offsetof(Service_Module, name) == 12, "name offset");
static_assert(offsetof(Service_Module, category) == 16, "category offset");
static_assert(offsetof(Service_Module, built) == 20, "built offset");
static_assert(offsetof(Service_Module, event) == 24, "event offset");
static_assert(offsetof(Service_Module, host_reserved1) == 28, "reserved1 offset");
static_assert(offsetof(Service_Module, channel) == 48, "channel offset");
static_assert(offsetof(Service_Module, host_reserved2) == 52, "reserved2 offset");
static_assert(offsetof(Service_Module, callback) == 68, "callback offset");
static_assert(offsetof(Service_Module, host_reserved3) == 72, "reserved3 offset");
#endif
