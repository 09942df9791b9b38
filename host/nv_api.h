// Linkage of the host's libraries (NvCom20, QelBase20) as the module sees them.
#pragma once

#include <climits>
#include <cstdint>

// The host's numbers (function numbers, item numbers, codes) are its own `long`, 32 bits
// on Windows: declared as long there, so the module imports the host's calls under the
// host's own signatures. Only where long is wider (64-bit Linux) a 32-bit type stands in.
#if LONG_MAX == 2147483647L
typedef long NvLong;
#else
typedef std::int32_t NvLong;
#endif
static_assert(sizeof(NvLong) == 4, "the host's numbers are 32 bits wide");

#if defined(_WIN32)
#  define NV_EXPORT __declspec(dllexport)
#  define NV_IMPORT __declspec(dllimport)
#else
#  define NV_EXPORT __attribute__((visibility("default")))
#  define NV_IMPORT
#endif

#if defined(NVCOM20_BUILD)
#  define NVCOM_API NV_EXPORT
#else
#  define NVCOM_API NV_IMPORT
#endif

#if defined(QELBASE20_BUILD)
#  define QELBASE_API NV_EXPORT
#else
#  define QELBASE_API NV_IMPORT
#endif
