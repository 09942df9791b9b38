/*
 * Opens a shared library, finds symbols in it and closes it, with _WIN32 choosing between two
 * implementations at compile time. Open returns an opaque handle that Find and Close take back, so
 * symbols found must not be used after Close. A failed Open returns null and puts the reason in
 * *error, which success leaves untouched.
 */
#include "dynlib.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace standin::dynlib {

#if defined(_WIN32)

namespace {

// What LoadLibrary's error says of the file: 126 is given both for a missing file and
// for a missing DLL the file imports, which only the file's presence tells apart.
std::string LoadError(const std::string& path, DWORD code) {
  const bool present = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  std::string why;
  switch (code) {
    case ERROR_MOD_NOT_FOUND:
      why = present ? "a DLL it needs is missing (it is not beside it, in the system folder or on PATH)"
                    : "there is no such file";
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      why = "there is no such file";
      break;
    case ERROR_BAD_EXE_FORMAT:
      why = "it is not a DLL this 32-bit program can load";
      break;
    case ERROR_PROC_NOT_FOUND:
      why = "a function it imports is missing from a DLL it needs";
      break;
    case ERROR_ACCESS_DENIED:
      why = "access is denied";
      break;
    default:
      why = "LoadLibrary failed";
      break;
  }
  return why + " (error " + std::to_string(code) + ")";
}

}  // namespace

void* Open(const std::string& path, std::string* error) {
  HMODULE handle = LoadLibraryA(path.c_str());
  // GetLastError is read as an argument, before LoadError makes a system call of its own that
  // could overwrite it.
  if (!handle) *error = LoadError(path, GetLastError());
  return reinterpret_cast<void*>(handle);
}

void* Find(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void Close(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

#else

void* Open(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved symbol fail here rather than at first use; RTLD_LOCAL keeps the
  // library's symbols from those loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* reason = dlerror();
    *error = reason ? reason : "dlopen failed";
  }
  return handle;
}

void* Find(void* handle, const char* name) { return dlsym(handle, name); }

void Close(void* handle) { dlclose(handle); }

#endif

}  // namespace standin::dynlib
