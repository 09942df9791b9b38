# Writes xnl-host's man page and bash completion from the program itself, so both follow
# its command table: cmake -DHOST=... -DHELP2MAN=... -DSHARE=... -P share.cmake
# The completion is `xnl-host --completion bash`; the man page is help2man's of --help,
# with each command's own --help as a section of its own.
execute_process(COMMAND "${HOST}" --completion bash
  OUTPUT_FILE "${SHARE}/bash-completion/completions/xnl-host" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xnl-host --completion bash failed: ${status}")
endif()

execute_process(COMMAND "${HOST}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xnl-host --help failed: ${status}")
endif()
# The commands are the lines of the help's "Subcommands:" part, up to its first blank line.
string(REGEX REPLACE ".*\nSubcommands:\n" "" listed "${help}")
string(REGEX REPLACE "\n\n.*" "" listed "${listed}")
string(REPLACE "\n" ";" listed "${listed}")
set(include "[COMMANDS]\nEach command's own help (xnl-host COMMAND --help):\n")
foreach(line IN LISTS listed)
  if(NOT line MATCHES "^  ([a-z][a-z-]*) ")
    continue()
  endif()
  set(command "${CMAKE_MATCH_1}")
  execute_process(COMMAND "${HOST}" ${command} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "xnl-host ${command} --help failed: ${status}")
  endif()
  # As roff: a backslash is \e, and a line may not begin with a control character.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND include ".SS ${command}\n.nf\n${text}.fi\n")
endforeach()
file(WRITE "${SHARE}/xnl-host.h2m" "${include}")
execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr
    --name "the stand-in host server of the Z_FENTRALOKE module"
    --include "${SHARE}/xnl-host.h2m" --output "${SHARE}/man/man1/xnl-host.1" "${HOST}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${status}")
endif()
