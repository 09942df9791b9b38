// A module whose texts carry bytes that are no GBK character: its record, its caption and
// the file its refusal names. It refuses before anything goes upstream, so it needs no
// script and leaves a store as it found it.
#include "qel_base.h"
#include "service_module.h"

namespace {

using NorvComm::CSvrComm;

constexpr NvLong kFunction = 777001;

NvLong Refuse(Service_Module* m) noexcept {
  try {
    CSvrComm& comm = *m->channel;
    comm.CreateAnswer();
    comm.SetErrMark("f\xff.cpp", 7);
    comm.SetItem(507, -1, true);
    comm.SetItem(508, std::string("no\xff"), true);
    comm.Write();
  } catch (...) {
  }
  return -1;
}

bool OnLifecycle(Service_Module* m) noexcept {
  if (m->event != 1) return true;
  try {
    NvRegServiceID(kFunction, Refuse, "cap\xff\xfe", nullptr, "", 0);
  } catch (...) {
    return false;
  }
  return true;
}

Service_Module g_record = {
    .field0 = 100,
    .vendor = "v\xff",
    .description = "stray",
    .name = "STRAY\xff",
    .category = "test",
    .built = "today",
    .event = 0,
    .host_reserved1 = {},
    .channel = nullptr,
    .host_reserved2 = {},
    .callback = OnLifecycle,
    .host_reserved3 = {},
};

}  // namespace

extern "C" NV_EXPORT Service_Module* Service() noexcept { return &g_record; }
