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
    100,
    XNL_MODULE_VENDOR,
    XNL_MODULE_DESCRIPTION,
    "Z_FENTRALOKE",
    "参数管理类",
    __DATE__,
    0,
    {},
    nullptr,
    {},
    OnLifecycle,
    {},
};

}  // namespace

extern "C" Service_Module* Service() noexcept { return &g_record; }
