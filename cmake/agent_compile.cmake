# The agent template compiles: the test fills it in as the install does, wraps
# it with our model of Zeziru's scripting interface (agent/zeziru-script/) in a
# Free Pascal program and compiles that in Delphi mode. It runs with the other
# tests and takes a few seconds; the build itself does not wait for it.
find_program(FERROLINK_FPC fpc)
add_test(NAME agent_template_compiles
  COMMAND ${CMAKE_COMMAND}
    -DFPC=${FERROLINK_FPC}
    -DTEMPLATE=${CMAKE_SOURCE_DIR}/agent/OvixAgent.pas.tmpl
    -DMODEL_DIR=${CMAKE_SOURCE_DIR}/agent/zeziru-script
    -DWORK_DIR=${CMAKE_BINARY_DIR}/agent-compile
    -P ${CMAKE_SOURCE_DIR}/cmake/agent_compile_check.cmake)
