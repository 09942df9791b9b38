// xnl-host services and record: what the module registers and its record, and a module
// that cannot be loaded.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host_command.h"
#include "service_module.h"

namespace xnltest {
namespace {

TEST(XnlHostServices, ListsRegistrationsWithCaptions) {
  const CommandRun r = XnlHost("services");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(R"({"func": 125001, "caption": "增加基金公司参数"})" "\n", 0), 0u) << r.out;
}

TEST(XnlHostRecord, DescribesTheRecord) {
  const CommandRun r = XnlHost("record");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string size = "{\"size\": " + std::to_string(sizeof(Service_Module)) + ", \"field0\": 100, ";
  EXPECT_EQ(r.out.rfind(size, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"("name": "Z_FENTRALOKE", "category": "参数管理类", "built": ")"),
            std::string::npos) << r.out;
}

#if defined(_WIN32)
// The built module with an import renamed to a DLL that is nowhere.
std::string ModuleNeedingAMissingDll() {
  const std::string host = XNL_HOST_PATH;
  std::string dll = xnltest::ReadFile(host.substr(0, host.find_last_of("\\/") + 1) + "Z_FENTRALOKE.DLL");
  const std::string import = "NvCom20.dll";
  const std::size_t at = dll.find(import);
  if (at != std::string::npos) dll.replace(at, import.size(), "NvCom99.dll");
  return dll;
}
#endif

// A module that cannot be loaded is named with the reason the system gives, in words.
TEST(XnlHostModule, UnloadableModuleIsAClearError) {
  struct Unloadable {
    const char* name;
    std::string path;
    std::string content;  // empty: no file
    const char* says;     // after "cannot load the module PATH: "
  };
  const std::string not_a_module = TempPath("not-a-module.so");
  const Unloadable modules[] = {
#if defined(_WIN32)
      {.name = "missing", .path = "/nonexistent/Z_FENTRALOKE.DLL", .content = "", .says = "there is no such file"},
      {.name = "not a DLL", .path = not_a_module, .content = "not a module\n",
       .says = "it is not a DLL this 32-bit program can load (error 193)"},
      {.name = "a DLL it needs is missing", .path = TempPath("Z_NEEDS.DLL"), .content = ModuleNeedingAMissingDll(),
       .says = "a DLL it needs is missing (it is not beside it, in the system folder or on PATH) (error 126)"},
#else
      {.name = "missing", .path = "/nonexistent/Z_FENTRALOKE.so", .content = "", .says = "No such file"},
      {.name = "not a library", .path = not_a_module, .content = "not a module\n", .says = "file too short"},
#endif
  };
  for (const Unloadable& m : modules) {
    SCOPED_TRACE(m.name);
    if (!m.content.empty()) std::ofstream(m.path, std::ios::binary) << m.content;
    const CommandRun r = XnlHost("services --module \"" + m.path + "\"");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("xnl-host: cannot load the module " + m.path + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(m.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace xnltest
