# The layers of the service, lowest first: each layer is one subsystem's folder
# of src/ and one static library, ferrolink_<layer>, linking only the layers it
# builds on. A layer's folder holds one folder a module (src/board/design/ is
# the module design of the layer board), or, when its one module has the
# layer's name, that module's files (src/verbs/, src/service/). Files of a
# module may include the headers of their own layer, of the layers it builds on
# and of the layers beneath those, and the checks engine's; modules of one layer
# include each other without a cycle. A layer builds only on layers listed
# before it, so the libraries form no cycle. The build (src/CMakeLists.txt) and
# the include check (tests/check_layers.cmake, the test layers_include_direction)
# both read this table.
#
#  layer      | builds on          | modules
set(FERROLINK_LAYER_TABLE
  "base       |                    | platform trace clocks support progress"
  "files      | base               | schdoc schsheet dsnwrk bom pos gerberoutline inspect layermap"
  "desktop    | base               | win32 ob instance installs dialogs shot powershell"
  "zeziru     | files desktop      | agent zeziru lifecycle taskbar misc workspace prefs install"
  "cloud      | zeziru             | a365"
  "projects   | zeziru             | project layermap_verb importdesign surfaces review"
  "libraries  | cloud projects     | library footprint toolupdate"
  "schematic  | projects           | sch schwire schbatch"
  "board      | schematic          | pcb board design fplayers features coppermap tuning route silk fab bodies hier dimensions"
  "outputs    | libraries board    | outputs manufacturing render report gloss panel order geom3d"
  "simulation | schematic          | sim simmodel simcopy"
  "verbs      | outputs simulation | verbs"
  "service    | verbs              | service")

# Reads the table into FERROLINK_LAYERS (in order), FERROLINK_LAYER_<layer>_USES,
# FERROLINK_LAYER_<layer>_MODULES, FERROLINK_LAYER_<layer>_REACH (the layers its
# modules may include, itself first), FERROLINK_MODULE_<module>_LAYER and
# FERROLINK_MODULE_<module>_DIR (its folder under src/); stops
# with an error on a layer that builds on one not listed before it or on a module
# listed twice.
set(FERROLINK_LAYERS)
foreach(row IN LISTS FERROLINK_LAYER_TABLE)
  string(REPLACE "|" ";" cells "${row}")
  list(LENGTH cells count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "layers.cmake: the row \"${row}\" is not \"layer | builds on | modules\"")
  endif()
  list(GET cells 0 layer)
  list(GET cells 1 uses)
  list(GET cells 2 modules)
  string(STRIP "${layer}" layer)
  string(STRIP "${uses}" uses)
  string(STRIP "${modules}" modules)
  separate_arguments(uses UNIX_COMMAND "${uses}")
  separate_arguments(modules UNIX_COMMAND "${modules}")
  set(reach ${layer})
  foreach(used IN LISTS uses)
    if(NOT used IN_LIST FERROLINK_LAYERS)
      message(FATAL_ERROR "layers.cmake: ${layer} builds on ${used}, which is not a layer listed before it")
    endif()
    list(APPEND reach ${FERROLINK_LAYER_${used}_REACH})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  foreach(module IN LISTS modules)
    if(DEFINED FERROLINK_MODULE_${module}_LAYER)
      message(FATAL_ERROR "layers.cmake: ${module} is listed in ${FERROLINK_MODULE_${module}_LAYER} and ${layer}")
    endif()
    set(FERROLINK_MODULE_${module}_LAYER ${layer})
    if(modules STREQUAL layer)
      set(FERROLINK_MODULE_${module}_DIR ${layer})
    else()
      set(FERROLINK_MODULE_${module}_DIR ${layer}/${module})
    endif()
  endforeach()
  set(FERROLINK_LAYER_${layer}_USES ${uses})
  set(FERROLINK_LAYER_${layer}_MODULES ${modules})
  set(FERROLINK_LAYER_${layer}_REACH ${reach})
  list(APPEND FERROLINK_LAYERS ${layer})
endforeach()
