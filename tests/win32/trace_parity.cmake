# xnl-host.exe under Wine and the native xnl-host, run on the same case files, must
# print the same bytes and exit with the same status.
#   cmake -DWINE_RUN=... -DWINDOWS_HOST=... -DNATIVE_HOST=... -DCASES=a.jsonl;b.jsonl
#         -DEXAMPLES=<folder> -DOUT=<folder> -P trace_parity.cmake
if(NOT EXISTS "${NATIVE_HOST}")
  message("SKIPPED: no native xnl-host at ${NATIVE_HOST}; build the native preset first")
  return()
endif()

file(GLOB examples "${EXAMPLES}/*.jsonl")
list(APPEND CASES ${examples})
file(MAKE_DIRECTORY "${OUT}")

# CMake's lists cannot hold JSON lines ('[' and ';'): diff shows where they part.
function(first_difference windows native)
  execute_process(COMMAND diff --unified=0 --label native --label Windows "${native}" "${windows}"
    OUTPUT_VARIABLE shown)
  string(SUBSTRING "${shown}" 0 2000 shown)
  message("${shown}")
endfunction()

set(differences 0)
function(compare label)
  string(MAKE_C_IDENTIFIER "${label}" stem)
  execute_process(COMMAND ${WINE_RUN} ${WINDOWS_HOST} ${ARGN}
    OUTPUT_FILE "${OUT}/${stem}.win32.out" ERROR_VARIABLE windows_err
    RESULT_VARIABLE windows_status)
  execute_process(COMMAND ${NATIVE_HOST} ${ARGN}
    OUTPUT_FILE "${OUT}/${stem}.native.out" ERROR_VARIABLE native_err
    RESULT_VARIABLE native_status)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
    "${OUT}/${stem}.win32.out" "${OUT}/${stem}.native.out" RESULT_VARIABLE differ)
  if(differ OR NOT windows_status STREQUAL native_status)
    message("DIFFERENT ${label}: exit ${windows_status} (Windows) vs ${native_status} (native); "
      "outputs in ${OUT}/${stem}.{win32,native}.out\n${windows_err}")
    first_difference("${OUT}/${stem}.win32.out" "${OUT}/${stem}.native.out")
    math(EXPR n "${differences} + 1")
    set(differences ${n} PARENT_SCOPE)
  else()
    message("same: ${label} (exit ${native_status})")
  endif()
endfunction()

compare("services" services)
compare("services --human" services --human)
foreach(file IN LISTS CASES)
  get_filename_component(name "${file}" NAME)
  compare("trace ${name}" trace "${file}")
  compare("trace --human ${name}" trace --human "${file}")
endforeach()

if(differences GREATER 0)
  message(FATAL_ERROR "${differences} of the runs differ")
endif()
