# The header-only Debian libraries the tools use (RapidJSON, CLI11), as one target.
# The cross build finds nothing under /usr, and -isystem /usr/include would put the
# host's C headers before mingw's own: it gets a folder of its own holding links to
# the libraries' header folders only.
set(XNL_HEADER_LIBS rapidjson CLI)

add_library(xnl_header_libs INTERFACE)
# Case lines are read with RapidJSON's own checks: a missing header is an error at
# configure time, not a failure to compile.
foreach(dir IN LISTS XNL_HEADER_LIBS)
  if(NOT IS_DIRECTORY /usr/include/${dir})
    message(FATAL_ERROR "No /usr/include/${dir}: install rapidjson-dev and libcli11-dev "
      "(scripts/setup.sh does).")
  endif()
endforeach()

if(CMAKE_CROSSCOMPILING)
  set(links ${CMAKE_BINARY_DIR}/header-libs)
  file(MAKE_DIRECTORY ${links})
  foreach(dir IN LISTS XNL_HEADER_LIBS)
    file(CREATE_LINK /usr/include/${dir} ${links}/${dir} SYMBOLIC)
  endforeach()
  target_include_directories(xnl_header_libs SYSTEM INTERFACE ${links})
endif()
