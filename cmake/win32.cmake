# The 32-bit Windows build: the C++ runtime beside the binaries, Wine in a prefix of the
# build's own to run them, and GoogleTest compiled for this toolchain.

# Every binary of this build shares one C++ runtime, as the native build shares
# libstdc++.so: a std::string that NvCom20 allocates is freed in the module, and an
# exception may unwind through frames of several DLLs (i686 uses DWARF unwinding, which
# cannot cross copies of a statically linked libgcc).
set(XNL_RUNTIME_DLLS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
set(runtime_copies)
foreach(dll IN LISTS XNL_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} ships no ${dll}")
  endif()
  file(REAL_PATH "${found}" found)
  set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${found} ${copy}
    DEPENDS ${found} VERBATIM)
  list(APPEND runtime_copies ${copy})
endforeach()
add_custom_target(xnl_runtime_dlls ALL DEPENDS ${runtime_copies})

# build-win32/wine-run runs a program of this build under Wine in the prefix
# build-win32/wine, so nothing outside the build folder is touched. CTest runs every test
# through build-win32/wine-test, which runs it with wine-run and tells a fault of Wine's
# at the end of a process from a failure of the test's (see cmake/wine-test.in).
find_program(XNL_WINE wine)
find_program(XNL_WINESERVER wineserver)
if(NOT XNL_WINE OR NOT XNL_WINESERVER)
  message(FATAL_ERROR "The Windows build runs its tests under Wine: install wine and wine32 "
    "(scripts/setup.sh win32 does).")
endif()
set(XNL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(XNL_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${XNL_WINE_RUN} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
set(XNL_WINE_TEST ${CMAKE_BINARY_DIR}/wine-test)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-test.in ${XNL_WINE_TEST} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${XNL_WINE_TEST})

# A new prefix takes Wine several seconds to set up, longer than test discovery waits:
# the build sets it up once, before any test runs.
add_custom_command(OUTPUT ${XNL_WINEPREFIX}/system.reg
  COMMAND ${XNL_WINE_RUN} wineboot --init
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${XNL_WINEPREFIX} ${XNL_WINESERVER} -w
  DEPENDS ${XNL_WINE_RUN}
  COMMENT "Setting up the Wine prefix ${XNL_WINEPREFIX}" VERBATIM)
add_custom_target(xnl_wine_prefix ALL DEPENDS ${XNL_WINEPREFIX}/system.reg)

if(XNL_BUILD_TESTS)
  # Debian's googletest package ships the sources; its libraries are for the native build.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
