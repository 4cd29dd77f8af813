# Compiles the agent template as installed (cmake -P; see agent_compile.cmake).
# Inputs: FPC (the compiler), TEMPLATE, MODEL_DIR, WORK_DIR.
# Fails on any error, and on the warnings that hide faults: a function whose
# result is not set, a variable read before it is set, unreachable code.
# (A duplicate case label is an error of its own.)
if(NOT FPC OR NOT EXISTS "${FPC}")
  message(FATAL_ERROR "agent template: Free Pascal (fpc) was not found; scripts/setup installs fp-compiler")
endif()

file(READ "${TEMPLATE}" template)
# The install names the generation after the template text as read, and puts
# the inbox folder into a single-quoted string with apostrophes doubled and
# other characters as '#code' pieces. The folder here, C:\Users\O'Brien\Büro\
# ferrolink\inbox\, has both, so a placeholder outside a string literal shows.
string(SHA256 digest "${template}")
string(SUBSTRING "${digest}" 0 10 digest)
set(workspace "C:\\Users\\O''Brien\\B'#252'ro\\ferrolink\\inbox\\")
string(REPLACE "__WORKSPACE__" "${workspace}" filled "${template}")
string(REPLACE "__GEN__" "OvixAgent_${digest}" filled "${filled}")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/OvixAgent.pas" "${filled}")
# The script engine gives every script the runtime library (SysUtils, Classes)
# and its own interface; the template itself names no unit.
file(WRITE "${WORK_DIR}/OvixAgentCheck.pas"
  "program OvixAgentCheck;\n{$mode delphi}\nuses SysUtils, Classes, Variants, ZeziruScript;\n{$I OvixAgent.pas}\nbegin\nend.\n")

# -s: stop before the assembler; every check the compiler makes is done by then.
execute_process(
  COMMAND "${FPC}" -Mdelphi -vewq -s "-Fu${MODEL_DIR}" "-FU${WORK_DIR}" "-FE${WORK_DIR}" OvixAgentCheck.pas
  WORKING_DIRECTORY "${WORK_DIR}"
  OUTPUT_VARIABLE out ERROR_VARIABLE out
  RESULT_VARIABLE rc)

# 5033 result not set; 5036, 5037, 5089, 5090, 5093 read before set; 6018 unreachable code.
string(REGEX MATCHALL "[^\n]*((Error|Fatal): |Warning: \\((5033|5036|5037|5089|5090|5093|6018)\\))[^\n]*" faults "${out}")
if(NOT rc EQUAL 0 OR faults)
  if(NOT faults)
    set(faults "${out}")
  endif()
  string(REPLACE ";" "\n" faults "${faults}")
  message(FATAL_ERROR "agent template does not compile (lines of ${WORK_DIR}/OvixAgent.pas):\n${faults}")
endif()
message(STATUS "agent template compiles")
