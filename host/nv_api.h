// Linkage of the host's libraries (NvCom20, QelBase20) as the module sees them.
#pragma once

#include <cstdint>

// The host's numbers (function numbers, item numbers, codes) are signed 32-bit.
typedef std::int32_t NvLong;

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
