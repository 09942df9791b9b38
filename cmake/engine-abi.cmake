# Writes OUT, the header that gives kEngineAbi: the first 16 hex digits of a SHA-256 of
# COMPILER and the HEADERS' contents (the model and what an engine library's calls pass),
# run at build time, so that a change to any of them refuses a library built before it.
set(text "${COMPILER}")
foreach(header IN LISTS HEADERS)
  file(READ "${header}" content)
  string(APPEND text "${content}")
endforeach()
string(SHA256 hash "${text}")
string(SUBSTRING "${hash}" 0 16 abi)
# Written only when it changes, so an unchanged hash rebuilds nothing.
file(CONFIGURE OUTPUT "${OUT}" CONTENT "// Made by the build (cmake/engine-abi.cmake): do not edit.
#pragma once

#include <cstdint>

namespace standin::store {

// The model an engine library was built against: a hash of the headers it shares with
// the store (engine_interface.h says which library it guards).
inline constexpr std::uint64_t kEngineAbi = 0x${abi}ULL;

}  // namespace standin::store
" @ONLY)
