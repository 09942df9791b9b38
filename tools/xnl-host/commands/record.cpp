// xnl-host record.
#include "command_table.h"

#include "finish.h"

namespace xnlhost {

namespace {

int ModuleRecord(Invocation& call) {
  Printer& print = *call.print;
  const Service_Module& r = *call.module->record();
  const auto text = [](const char* name, const char* gbk) {
    return Field{.name = name, .bytes = gbk ? gbk : ""};
  };
  print.Fields({
      {.name = "size", .is_number = true, .number = sizeof(Service_Module)},
      {.name = "field0", .is_number = true, .number = r.field0},
      text("vendor", r.vendor),
      text("description", r.description),
      text("name", r.name),
      text("category", r.category),
      text("built", r.built),
  });
  return Finish(print.out());
}

}  // namespace

const Command kRecordCommand = {.name = "record",
     .help = "the module record",
     .output = Format::kJson,
     .json = "print it as a JSON line",
     .module = true,
     .store = false,
     .options = nullptr,
     .check = nullptr,
     .run = ModuleRecord,
     .keeps = false};

}  // namespace xnlhost
