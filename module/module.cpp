// The module record, the export Service and the lifecycle callback.
#include "module_texts.h"
#include "qel_base.h"
#include "service_module.h"
#include "service_table.h"

namespace {

constexpr NvLong kEventRegister = 1;

bool OnLifecycle(Service_Module* module) {
  if (module->event != kEventRegister) return true;
  for (const xnl::ServiceRow& row : xnl::kServiceTable) {
    NvRegServiceID(row.function, row.handler, row.caption, nullptr, "", 0);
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

extern "C" Service_Module* Service() { return &g_record; }
