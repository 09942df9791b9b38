# Compiler settings shared by every target, and the GBK texts of the module.

# The module's texts must be GBK bytes in the binary. GCC converts UTF-8 sources with
# -fexec-charset; clang cannot, so it may build the module only with XNL_TEXTS_UTF8,
# which leaves the texts in UTF-8 (a fuzzing build, never shipped).
option(XNL_TEXTS_UTF8 "Leave the module's texts in UTF-8 (never for a shipped module)" OFF)

if(NOT XNL_TEXTS_UTF8 AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR
    "The module's texts must be compiled to GBK, which needs GCC's -fexec-charset; "
    "${CMAKE_CXX_COMPILER_ID} would leave them in UTF-8. Configure with GCC, or pass "
    "-DXNL_TEXTS_UTF8=ON for a build whose texts stay UTF-8 (never shipped).")
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
  # Source locations (SetErrMark) name files relative to the project.
  add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
endif()

set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

function(xnl_gbk_texts target)
  if(NOT XNL_TEXTS_UTF8)
    target_compile_options(${target} PRIVATE -finput-charset=UTF-8 -fexec-charset=GBK)
  endif()
endfunction()

# Sanitizer builds (the asan and tsan presets): every target, the module included, so a
# report points into the module's own code. UBSan stops at its first report.
set(XNL_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread")
if(XNL_SANITIZE)
  add_compile_options(-fsanitize=${XNL_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${XNL_SANITIZE})
  if(XNL_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()

# The fuzzing build (clang): coverage on every target, so the fuzzer sees the module's branches.
option(XNL_FUZZ "Build the libFuzzer harness (clang, with XNL_TEXTS_UTF8)" OFF)
if(XNL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzzing build needs clang's libFuzzer.")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
