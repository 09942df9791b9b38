# Compiler settings shared by every target, and the GBK texts of the module.

# The module's texts must be GBK bytes in the binary. GCC converts UTF-8 sources with
# -fexec-charset, MSVC's cl with /execution-charset:.936 (code page 936, GBK). clang and
# clang-cl only ever write UTF-8 (clang-cl refuses /execution-charset:.936), so they may
# build the module only with XNL_TEXTS_UTF8, which leaves the texts in UTF-8 (a fuzzing
# build, never shipped).
option(XNL_TEXTS_UTF8 "Leave the module's texts in UTF-8 (never for a shipped module)" OFF)

if(MSVC AND CMAKE_CXX_COMPILER_ID STREQUAL "MSVC")
  set(XNL_GBK_COMPILER ON)  # cl
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(XNL_GBK_COMPILER ON)
else()
  set(XNL_GBK_COMPILER OFF)
endif()
if(NOT XNL_TEXTS_UTF8 AND NOT XNL_GBK_COMPILER)
  message(FATAL_ERROR
    "The module's texts must be compiled to GBK, which needs GCC's -fexec-charset or "
    "MSVC cl's /execution-charset:.936; ${CMAKE_CXX_COMPILER_ID} would leave them in "
    "UTF-8. Configure with GCC or cl, or pass -DXNL_TEXTS_UTF8=ON for a build whose texts "
    "stay UTF-8 (never shipped).")
endif()

if(MSVC)
  # cl and clang-cl. /EHsc: standard C++ exceptions, which the module's edge catches
  # (CMake's default flags carry it too; the guard must not depend on that). /W4: the
  # warnings GCC gives with -Wall -Wextra.
  add_compile_options(/W4 /EHsc)
  # Every other target keeps its UTF-8 sources' texts in UTF-8 (the tests convert on their
  # own path); /utf-8 cannot stand beside the module's /execution-charset.
  add_compile_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:XNL_GBK_TEXTS>>>:/utf-8>")
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
endif()

set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# The module's and the services' texts: GBK from UTF-8 sources.
function(xnl_gbk_texts target)
  if(XNL_TEXTS_UTF8)
    return()
  endif()
  set_target_properties(${target} PROPERTIES XNL_GBK_TEXTS ON)
  if(MSVC)
    # C4566 (a character the code page has no form for, written as '?') is an error, as
    # GCC's conversion error is.
    target_compile_options(${target} PRIVATE /source-charset:utf-8 /execution-charset:.936
      /we4566)
  else()
    target_compile_options(${target} PRIVATE -finput-charset=UTF-8 -fexec-charset=GBK)
  endif()
endfunction()

# The resource compiler reads the UTF-8 version resource by its code page flag: rc and
# llvm-rc take /c65001, windres (MinGW builds only) -c 65001.
if(MSVC)
  set(XNL_RC_UTF8_FLAG "/c65001")
elseif(MINGW)
  set(XNL_RC_UTF8_FLAG "-c 65001")
endif()

# Failure answers name the failing step's source file relative to the project; the
# module cuts this folder off the compiler's file name itself (pipeline.cpp).
function(xnl_source_root target)
  target_compile_definitions(${target} PRIVATE "XNL_SOURCE_ROOT=\"${PROJECT_SOURCE_DIR}\"")
endfunction()

# module/ and services/ are built against the host's interface alone: the build stops
# when any folder but host/ and their own (the stand-in's above all) reaches their
# include path, also through a library they link.
set(XNL_MODULE_INCLUDE_PATH ${PROJECT_SOURCE_DIR}/host ${PROJECT_SOURCE_DIR}/services
  ${PROJECT_SOURCE_DIR}/module)
function(xnl_host_interface_only target)
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${target}.include-path)
  file(GENERATE OUTPUT ${list}
    CONTENT "$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\n>\n")
  add_custom_command(OUTPUT ${list}.checked
    COMMAND ${CMAKE_COMMAND} -DLIST=${list} -DTARGET=${target}
      "-DALLOWED=${XNL_MODULE_INCLUDE_PATH}"
      -P ${PROJECT_SOURCE_DIR}/cmake/check-include-path.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${list}.checked
    DEPENDS ${list} ${PROJECT_SOURCE_DIR}/cmake/check-include-path.cmake VERBATIM)
  add_custom_target(${target}_include_path DEPENDS ${list}.checked)
  add_dependencies(${target} ${target}_include_path)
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
