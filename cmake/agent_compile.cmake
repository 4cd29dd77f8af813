# The agent template and the scripts the stand-in runs are compiled with Free
# Pascal in Delphi mode against our model of Zeziru's scripting interface
# (agent/zeziru-script/).
find_program(FERROLINK_FPC fpc)
if(NOT FERROLINK_FPC)
  set(FERROLINK_FPC fpc)
endif()

# The template's dispatch checked against the agent command table
# (src/zeziru/agent/commands.hpp) by a small program that includes the table itself:
# every row dispatched once, every parameter a branch reads one its row
# sends, every parameter a row sends read (cmake/agent_compile_rows.hpp). A
# fault stops the build before the template is copied beside the service or
# compiled by the stand-in, so a parameter renamed on one side cannot pass.
add_executable(agent_compile_rows ${CMAKE_SOURCE_DIR}/cmake/agent_compile_rows.cpp)
target_include_directories(agent_compile_rows PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/cmake)
set(agent_rows_stamp ${CMAKE_BINARY_DIR}/agent-compile-rows.ok)
add_custom_command(
  OUTPUT ${agent_rows_stamp}
  COMMAND agent_compile_rows ${CMAKE_SOURCE_DIR}/agent/OvixAgent.pas.tmpl ${agent_rows_stamp}
  DEPENDS agent_compile_rows ${CMAKE_SOURCE_DIR}/agent/OvixAgent.pas.tmpl
  COMMENT "Checking the agent template's dispatch against the agent command table"
  VERBATIM)
add_custom_target(agent_rows ALL DEPENDS ${agent_rows_stamp})
add_dependencies(ferrolink_assets agent_rows)
if(TARGET standin_lib)
  add_dependencies(standin_lib agent_rows)
endif()
# The command table test runs the same check on the template and on texts
# with faults of each kind.
if(TARGET standin_tests)
  target_include_directories(standin_tests PRIVATE ${CMAKE_SOURCE_DIR}/cmake)
endif()

# The stand-in's played scripting engine: its compiler, the model unit it
# compiles scripts against (the model's declarations, each member played as a
# call into the stand-in's documents; written by agent_compile_model.cmake),
# and the folder where it keeps each script's compile outcome and library.
if(TARGET standin_lib)
  set(played_model_dir ${CMAKE_BINARY_DIR}/played-model)
  set(model_src ${CMAKE_SOURCE_DIR}/agent/zeziru-script)
  add_custom_command(
    OUTPUT ${played_model_dir}/ZeziruScript.pas ${played_model_dir}/ZeziruScriptCommon.inc
      ${played_model_dir}/ZeziruPlayedGlobals.inc
    COMMAND ${CMAKE_COMMAND} -DMODEL=${model_src}/ZeziruScript.pas -DPLAYED_DIR=${model_src}/played
      -DOUT_DIR=${played_model_dir} -P ${CMAKE_SOURCE_DIR}/cmake/agent_compile_model.cmake
    DEPENDS ${model_src}/ZeziruScript.pas ${model_src}/ZeziruScriptCommon.inc ${model_src}/played/ZeziruPlayedHost.inc
      ${model_src}/played/ZeziruPlayedGlobals.inc ${CMAKE_SOURCE_DIR}/cmake/agent_compile_model.cmake
    COMMENT "Writing the played scripting engine's model unit")
  add_custom_target(played_model DEPENDS ${played_model_dir}/ZeziruScript.pas)
  add_dependencies(standin_lib played_model)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/standin/src/script_engine.cpp
    DIRECTORY ${CMAKE_SOURCE_DIR}/standin
    PROPERTIES COMPILE_DEFINITIONS
      "ZEZIRU_SCRIPT_FPC=\"${FERROLINK_FPC}\";ZEZIRU_SCRIPT_MODEL_DIR=\"${played_model_dir}\";ZEZIRU_SCRIPT_CACHE_DIR=\"${CMAKE_BINARY_DIR}/played-engine\"")
endif()

# The test fills the template in as the install does, wraps it with the model
# in a Free Pascal program and compiles that. It runs with the other tests and
# takes a few seconds; the build itself does not wait for it.
if(FERROLINK_TESTS)
  add_test(NAME agent_template_compiles
    COMMAND ${CMAKE_COMMAND}
      -DFPC=${FERROLINK_FPC}
      -DTEMPLATE=${CMAKE_SOURCE_DIR}/agent/OvixAgent.pas.tmpl
      -DMODEL_DIR=${CMAKE_SOURCE_DIR}/agent/zeziru-script
      -DWORK_DIR=${CMAKE_BINARY_DIR}/agent-compile
      -P ${CMAKE_SOURCE_DIR}/cmake/agent_compile_check.cmake)
endif()
