// Loading a shared library at run time: dlopen on POSIX, LoadLibrary on Windows.
#pragma once

#include <string>

namespace standin::dynlib {

void* Open(const std::string& path, std::string* error);
void* Find(void* handle, const char* name);
void Close(void* handle);

}  // namespace standin::dynlib
