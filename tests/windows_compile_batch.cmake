# One batch of the Windows compile check: cmake -DSETUP=<setup.cmake>
# -DBATCH=<batch file> -P windows_compile_batch.cmake. Every line of the batch
# file is "<service|engine> <name> <path>"; each file is compiled on its own,
# and the batch fails when any of them does not compile, naming each one with
# the compiler's messages.
include(${SETUP})
if(NOT EXISTS ${pch})
  message(FATAL_ERROR "${pch} is missing: build the target windows_pch first")
endif()
file(STRINGS ${BATCH} lines)
set(failed)
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(service|engine) ([^ ]+) (.+)$")
    message(FATAL_ERROR "${BATCH}: unreadable line `${line}`")
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(source ${CMAKE_MATCH_3})
  execute_process(COMMAND ${launcher} ${compiler} ${flags_${kind}} ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  math(EXPR count "${count} + 1")
  if(NOT rc EQUAL 0)
    message("windows_compile: ${name} does not compile for Windows:\n${out}")
    list(APPEND failed ${name})
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " failed_text)
  message(FATAL_ERROR "windows_compile: these files do not compile for Windows:\n  ${failed_text}")
endif()
message("windows_compile: ${count} files compile for Windows")
