# The include direction of the service's layers: fails when a file of src/
# includes a header of a module its layer may not reach (src/layers.cmake), or
# when a module folder and the table disagree.
#   cmake -DSRC=<the src folder> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
include(${SRC}/layers.cmake)

set(problems)
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SRC} ${SRC}/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${SRC}/${entry} AND NOT DEFINED FERROLINK_MODULE_${entry}_LAYER)
    list(APPEND problems "src/${entry}/ is a module folder without a layer")
  endif()
endforeach()
foreach(layer IN LISTS FERROLINK_LAYERS)
  foreach(module IN LISTS FERROLINK_LAYER_${layer}_MODULES)
    if(NOT IS_DIRECTORY ${SRC}/${module})
      list(APPEND problems "the layer ${layer} lists ${module}, which has no folder src/${module}/")
    endif()
  endforeach()
endforeach()

# main.cpp, the one file directly in src/, sits above every layer.
list(GET FERROLINK_LAYERS -1 top_layer)
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.hpp)
foreach(file IN LISTS files)
  if(file MATCHES "^([^/]+)/")
    set(module ${CMAKE_MATCH_1})
    if(NOT DEFINED FERROLINK_MODULE_${module}_LAYER)
      continue()  # reported above
    endif()
    set(layer ${FERROLINK_MODULE_${module}_LAYER})
  else()
    set(module "(main)")
    set(layer ${top_layer})
  endif()
  file(STRINGS ${SRC}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"([^\"]+)\"" quoted "${line}")
    set(path ${CMAKE_MATCH_1})
    # A path names the module of its first folder, also after climbing out of
    # the including file's own folder; a bare name is a header of that folder
    # or of the checks engine, and a first folder that is not a module folder
    # is the engine's (geom/, writers/).
    if(path MATCHES "^(\\.\\./)+([^/]+)/")
      set(target ${CMAKE_MATCH_2})
    elseif(path MATCHES "^([^/]+)/")
      set(target ${CMAKE_MATCH_1})
    else()
      continue()
    endif()
    if(NOT IS_DIRECTORY ${SRC}/${target})
      continue()
    endif()
    if(NOT DEFINED FERROLINK_MODULE_${target}_LAYER)
      list(APPEND problems "src/${file}: #include \"${path}\" names ${target}, a module without a layer")
      continue()
    endif()
    set(target_layer ${FERROLINK_MODULE_${target}_LAYER})
    if(NOT target_layer IN_LIST FERROLINK_LAYER_${layer}_REACH)
      list(APPEND problems
        "src/${file}: #include \"${path}\" reaches ${target} (layer ${target_layer}) from ${module} (layer ${layer})")
    endif()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems count)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${count} include(s) or folder(s) against the layer table (src/layers.cmake):\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "layers: the includes of ${count} files follow the layer table")
