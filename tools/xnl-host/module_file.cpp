#include "module_file.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <climits>
#  include <unistd.h>
#endif

#include "standard_error.h"

namespace xnlhost {

namespace {

#if defined(_WIN32)
constexpr const char* kModuleFile = "Z_FENTRALOKE.DLL";
constexpr const char* kCurrentFolder = ".\\";
constexpr const char* kPathSeparators = "\\/:";
#else
constexpr const char* kModuleFile = "Z_FENTRALOKE.so";
constexpr const char* kCurrentFolder = "./";
constexpr const char* kPathSeparators = "/";
#endif

// The module built with xnl-host lies beside it.
std::string DefaultModulePath() {
  std::string exe;
#if defined(_WIN32)
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  exe.assign(buf, n);
  const auto slash = exe.find_last_of("\\/");
#else
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) exe.assign(buf, static_cast<std::size_t>(n));
  const auto slash = exe.find_last_of('/');
#endif
  if (slash == std::string::npos) return kModuleFile;
  return exe.substr(0, slash + 1) + kModuleFile;
}

// A bare name is a file in the current folder: the system's library search (which
// would find the build's own module first) never applies.
std::string ModulePath(const std::string& given) {
  if (given.empty()) return DefaultModulePath();
  if (given.find_first_of(kPathSeparators) == std::string::npos) return kCurrentFolder + given;
  return given;
}

}  // namespace

std::unique_ptr<standin::Module> LoadModule(const std::string& given) {
  const std::string path = ModulePath(given);
  std::string error;
  auto module = standin::Module::Open(path, &error);
  if (!module) Fail(error);
  return module;
}


}  // namespace xnlhost
