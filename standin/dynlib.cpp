#include "dynlib.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace standin::dynlib {

#if defined(_WIN32)

void* Open(const std::string& path, std::string* error) {
  HMODULE handle = LoadLibraryA(path.c_str());
  if (!handle) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(handle);
}

void* Find(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void Close(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

#else

void* Open(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    *error = reason ? reason : "dlopen failed";
  }
  return handle;
}

void* Find(void* handle, const char* name) { return dlsym(handle, name); }

void Close(void* handle) { dlclose(handle); }

#endif

}  // namespace standin::dynlib
