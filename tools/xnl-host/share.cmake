# Writes xnl-host's man page and bash completion from the program itself, so both follow
# its command table: cmake -DHOST=... -DHELP2MAN=... -DSHARE=... -P share.cmake
# The completion is `xnl-host --completion bash`; the man page is help2man's of --help,
# with each command's own --help as a section of its own.
# Written with XNL_STORE unset, so that no builder's store goes into the page.
set(host ${CMAKE_COMMAND} -E env --unset=XNL_STORE "${HOST}")
execute_process(COMMAND ${host} --completion bash
  OUTPUT_FILE "${SHARE}/bash-completion/completions/xnl-host" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xnl-host --completion bash failed: ${status}")
endif()

execute_process(COMMAND ${host} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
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
  execute_process(COMMAND ${host} ${command} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "xnl-host ${command} --help failed: ${status}")
  endif()
  # As roff: a backslash is \e, and a line may not begin with a control character.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND include ".SS ${command}\n.nf\n${text}.fi\n")
endforeach()
# The sections a man page reader looks for, after the commands.
string(APPEND include [=[
[EXIT STATUS]
.TP
0
done: every case served (call: the module answered success)
.TP
1
a case line could not be read, a function is not registered, the module refused (call,
run \-\-fail\-on\-refusal), or show found nothing
.TP
2
a usage error; the module cannot be loaded; a read, write or store failure (an older
store too: xnl\-host upgrade upgrades it)
.TP
128 + N
run or call stopped by signal N (SIGINT 130, SIGTERM 143)
.TP
141
any command but run and call whose output went into a closed pipe
[ENVIRONMENT]
.TP
XNL_STORE
the store of run, call, show, log and upgrade when \-\-store is not given (a file or a
postgresql:// URI; a URI's password may stand here, never on the command line); else
xnl\-store.db in the current folder
.TP
PGPASSWORD, PGPASSFILE, PGSERVICE, PGSERVICEFILE
as libpq reads them, for a PostgreSQL store
[EXAMPLES]
.nf
xnl\-host describe \-\-human 125001
xnl\-host trace \-\-human examples/services.jsonl
xnl\-host call \-\-create \-\-store demo.db 125011 1960=2031
xnl\-host run \-\-store demo.db cases.jsonl
xnl\-host show \-\-store demo.db fund_company \-\-key F001
xnl\-host log \-\-store demo.db \-\-last 3
XNL_STORE='postgresql://xnl@db/backoffice?options=\-csearch_path%3Dxnl_team' xnl\-host show
XNL_STORE='postgresql://xnl@db/backoffice?options=\-csearch_path%3Dxnl_team' xnl\-host copy \-\-from team.db
.fi
[SEE ALSO]
The format page, what xnl\-host reads and prints (case lines, result lines, exit
statuses): share/doc/xnl\-host/format.md under the prefix xnl\-host is installed in
(../share/doc/xnl\-host/format.md from the folder of xnl\-host itself), docs/format.md in
its source tree.
.BR sqlite3 (1),
.BR psql (1),
.BR iconv (1),
.BR jq (1)
]=])
file(WRITE "${SHARE}/xnl-host.h2m" "${include}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=XNL_STORE "${HELP2MAN}" --no-info --no-discard-stderr
    --name "the stand-in host server of the Z_FENTRALOKE module"
    --include "${SHARE}/xnl-host.h2m" --output "${SHARE}/man/man1/xnl-host.1" "${HOST}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${status}")
endif()
