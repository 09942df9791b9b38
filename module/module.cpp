// The module record, the export Service and the lifecycle callback.
#include "module_texts.h"
#include "qel_base.h"
#include "service_module.h"
#include "service_table.h"

namespace {

constexpr NvLong kEventRegister = 1;

// A registration the host refuses goes unnoticed; one that throws stops the registration,
// and the host is told with false, the exception staying here.
bool OnLifecycle(Service_Module* module) noexcept {
  if (module->event != kEventRegister) return true;
  try {
    for (const xnl::ServiceRow& row : xnl::kServiceTable) {
      NvRegServiceID(row.function, row.handler, row.caption, nullptr, "", 0);
    }
  } catch (...) {
    return false;
  }
  return true;
}

Service_Module g_record = {
    .field0 = 100,
    .vendor = XNL_MODULE_VENDOR,
    .description = XNL_MODULE_DESCRIPTION,
    .name = "Z_FENTRALOKE",
    .category = "参数管理类",
    .built = __DATE__,
    .event = 0,
    .host_reserved1 = {},
    .channel = nullptr,
    .host_reserved2 = {},
    .callback = OnLifecycle,
    .host_reserved3 = {},
};

}  // namespace

extern "C" Service_Module* Service() noexcept { return &g_record; }
