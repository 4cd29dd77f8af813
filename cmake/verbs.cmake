# The verb manifest and the verb catalogue, read at configure time.
#
# resources/verbs.json holds one row per verb, in the verb table's order (what
# each key means is written down in src/verbs/manifest.hpp), and
# resources/catalogue/<family>.json the catalogue entries of the verbs of one
# family (their form is written down in src/verbs/catalogue.hpp). Both are
# checked here, so that a malformed file fails the configure step with the
# file's name, and turned into two sources of ferrolink_core in the build folder:
#   generated/verbs/verb_rows.cpp        the rows (each with its handler), the verb
#                                        table and the catalogue's order
#   generated/handlers/verbs/handlers.hpp  the declaration of every handler a row
#                                        names (all share one signature), for the
#                                        rows and for tests
#   generated/verbs/catalogue_bytes.cpp  the bytes of every catalogue file
# The service never reads these files at run time.

set(_verbs_manifest ${PROJECT_SOURCE_DIR}/resources/verbs.json)
set(_verbs_catalogue_dir ${PROJECT_SOURCE_DIR}/resources/catalogue)
set(_verbs_out ${CMAKE_BINARY_DIR}/generated/verbs)

# string(JSON <out> <mode> <json> <path>...) on the text in the variable named
# `json_var`; a text that does not parse, or lacks what is asked, fails the
# configure step naming `file`.
function(_verbs_json out file mode json_var)
  string(JSON value ERROR_VARIABLE error ${mode} "${${json_var}}" ${ARGN})
  if(NOT error STREQUAL "NOTFOUND")
    message(FATAL_ERROR "${file}: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A generated source is written to <path>.tmp and then moved over <path> only
# when it changed, so that configuring again rebuilds nothing that did not.
function(_verbs_commit path)
  file(COPY_FILE ${path}.tmp ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.tmp)
endfunction()

# The class flags of a row, in the order VerbRow declares their members, and
# the member each one sets.
set(_verbs_flag_keys instanceFree observing takesForeground clearsBadge schematicEdit longRunning restoresDocument
    boardEdit)
set(_verbs_member_of_instanceFree instance_free)
set(_verbs_member_of_observing observing)
set(_verbs_member_of_takesForeground takes_foreground)
set(_verbs_member_of_clearsBadge clears_badge)
set(_verbs_member_of_schematicEdit schematic_edit)
set(_verbs_member_of_longRunning long_running)
set(_verbs_member_of_restoresDocument restores_document)
set(_verbs_member_of_boardEdit board_edit)
# The guard kinds a row names, and the value each one sets.
set(_verbs_guard_of_ready ready)
set(_verbs_guard_of_boardFile board_file)
# The companions an engine check's row may name, in the order the engine input gathers them.
set(_verbs_companions board pours stack rules)

# --- the manifest ---------------------------------------------------------
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_verbs_manifest})
file(READ ${_verbs_manifest} _manifest)
_verbs_json(_type ${_verbs_manifest} TYPE _manifest verbs)
if(NOT _type STREQUAL "ARRAY")
  message(FATAL_ERROR "${_verbs_manifest}: `verbs` is not an array")
endif()
_verbs_json(_rows ${_verbs_manifest} GET _manifest verbs)
_verbs_json(_count ${_verbs_manifest} LENGTH _rows)
if(_count EQUAL 0)
  message(FATAL_ERROR "${_verbs_manifest}: `verbs` holds no row")
endif()
math(EXPR _last "${_count} - 1")

set(_names "")
set(_families "")
set(_status_verbs "")
set(_row_lines "")
set(_handler_namespaces "")
set(_name_lines "")
foreach(_i RANGE ${_last})
  _verbs_json(_row ${_verbs_manifest} GET _rows ${_i})
  _verbs_json(_type ${_verbs_manifest} TYPE _rows ${_i})
  if(NOT _type STREQUAL "OBJECT")
    message(FATAL_ERROR "${_verbs_manifest}: row ${_i} is not an object")
  endif()
  _verbs_json(_name ${_verbs_manifest} GET _row name)
  if(NOT _name MATCHES "^[a-z0-9]+(_[a-z0-9]+)*$" OR _name MATCHES "^zeziru_")
    message(FATAL_ERROR "${_verbs_manifest}: row ${_i}: `${_name}` is not a bare verb name")
  endif()
  if(DEFINED _family_of_${_name})
    message(FATAL_ERROR "${_verbs_manifest}: ${_name} has two rows")
  endif()
  _verbs_json(_family ${_verbs_manifest} GET _row family)
  if(NOT _family MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "${_verbs_manifest}: ${_name}: family `${_family}` is not a lower-case word")
  endif()
  set(_family_of_${_name} ${_family})
  list(APPEND _names ${_name})
  list(APPEND _families ${_family})

  # Every other key, checked by kind; an unknown key is a typo.
  foreach(_key IN LISTS _verbs_flag_keys)
    set(_flag_${_key} OFF)
  endforeach()
  set(_built "")
  set(_order "")
  set(_status_verb "")
  set(_guard "")
  set(_handler "")
  set(_companions "")
  _verbs_json(_keys ${_verbs_manifest} LENGTH _row)
  math(EXPR _last_key "${_keys} - 1")
  foreach(_k RANGE ${_last_key})
    _verbs_json(_key ${_verbs_manifest} MEMBER _row ${_k})
    _verbs_json(_type ${_verbs_manifest} TYPE _row ${_key})
    _verbs_json(_value ${_verbs_manifest} GET _row ${_key})
    if(_key STREQUAL "name" OR _key STREQUAL "family")
      if(NOT _type STREQUAL "STRING")
        message(FATAL_ERROR "${_verbs_manifest}: ${_name}: `${_key}` is not a text")
      endif()
    elseif(_key STREQUAL "built" OR _key IN_LIST _verbs_flag_keys)
      if(NOT _type STREQUAL "BOOLEAN")
        message(FATAL_ERROR "${_verbs_manifest}: ${_name}: `${_key}` is not true or false")
      endif()
      if(_key STREQUAL "built")
        set(_built ${_value})
      else()
        set(_flag_${_key} ${_value})
      endif()
    elseif(_key STREQUAL "catalogueOrder")
      if(NOT _type STREQUAL "NUMBER" OR NOT _value MATCHES "^[1-9][0-9]*$" OR _value GREATER _count)
        message(FATAL_ERROR "${_verbs_manifest}: ${_name}: catalogueOrder `${_value}` is not a position from 1 to ${_count}")
      endif()
      if(DEFINED _at_order_${_value})
        message(FATAL_ERROR "${_verbs_manifest}: ${_name} and ${_at_order_${_value}} share catalogueOrder ${_value}")
      endif()
      set(_at_order_${_value} ${_name})
      set(_order ${_value})
    elseif(_key STREQUAL "statusVerb")
      if(NOT _type STREQUAL "STRING")
        message(FATAL_ERROR "${_verbs_manifest}: ${_name}: `statusVerb` is not a text")
      endif()
      set(_status_verb ${_value})
    elseif(_key STREQUAL "guard")
      if(NOT _type STREQUAL "STRING" OR NOT DEFINED _verbs_guard_of_${_value})
        message(FATAL_ERROR "${_verbs_manifest}: ${_name}: guard `${_value}` is not \"ready\" or \"boardFile\"")
      endif()
      set(_guard ${_value})
    elseif(_key STREQUAL "handler")
      if(NOT _type STREQUAL "STRING" OR NOT _value MATCHES "^([a-z][a-z0-9_]*)::([a-z][a-z0-9_]*)$")
        message(FATAL_ERROR "${_verbs_manifest}: ${_name}: handler `${_value}` is not a name module::function")
      endif()
      set(_handler ${_value})
    elseif(_key STREQUAL "companions")
      if(NOT _type STREQUAL "ARRAY")
        message(FATAL_ERROR "${_verbs_manifest}: ${_name}: `companions` is not a list")
      endif()
      _verbs_json(_n ${_verbs_manifest} LENGTH _row companions)
      if(_n EQUAL 0)
        message(FATAL_ERROR "${_verbs_manifest}: ${_name}: `companions` names none")
      endif()
      math(EXPR _last_c "${_n} - 1")
      foreach(_c RANGE ${_last_c})
        _verbs_json(_companion ${_verbs_manifest} GET _row companions ${_c})
        if(NOT _companion IN_LIST _verbs_companions OR _companion IN_LIST _companions)
          message(FATAL_ERROR "${_verbs_manifest}: ${_name}: companion `${_companion}` is not one of ${_verbs_companions}, each once")
        endif()
        list(APPEND _companions ${_companion})
      endforeach()
    else()
      message(FATAL_ERROR "${_verbs_manifest}: ${_name}: unknown key `${_key}`")
    endif()
  endforeach()
  if(_built STREQUAL "")
    message(FATAL_ERROR "${_verbs_manifest}: ${_name}: `built` is missing")
  endif()
  if(_order STREQUAL "")
    message(FATAL_ERROR "${_verbs_manifest}: ${_name}: `catalogueOrder` is missing")
  endif()
  if(_flag_longRunning AND _status_verb STREQUAL "")
    message(FATAL_ERROR "${_verbs_manifest}: ${_name}: a long-running verb names its `statusVerb`")
  elseif(NOT _flag_longRunning AND NOT _status_verb STREQUAL "")
    message(FATAL_ERROR "${_verbs_manifest}: ${_name}: `statusVerb` belongs to a long-running verb only")
  endif()
  if(NOT _handler STREQUAL "" AND NOT _built)
    message(FATAL_ERROR "${_verbs_manifest}: ${_name}: a row that is not built names no handler")
  endif()
  if(NOT _companions STREQUAL "" AND NOT _handler STREQUAL "")
    message(FATAL_ERROR "${_verbs_manifest}: ${_name}: a row names its handler or its engine companions, not both")
  endif()
  if(NOT _companions STREQUAL "" AND NOT _built)
    message(FATAL_ERROR "${_verbs_manifest}: ${_name}: a row that is not built names no companions")
  endif()
  if(NOT _guard STREQUAL "" AND _handler STREQUAL "" AND _companions STREQUAL "")
    message(FATAL_ERROR "${_verbs_manifest}: ${_name}: the dispatcher applies a guard only on a row that answers its verb")
  endif()
  # The members in the order VerbRow declares them, the false ones left out.
  set(_fields "")
  foreach(_key IN LISTS _verbs_flag_keys)
    if(_flag_${_key})
      string(APPEND _fields ", .${_verbs_member_of_${_key}} = true")
    endif()
  endforeach()
  if(NOT _status_verb STREQUAL "")
    list(APPEND _status_verbs ${_name}:${_status_verb})
    string(APPEND _fields ", .status_verb = \"${_status_verb}\"")
  endif()
  if(NOT _guard STREQUAL "")
    string(APPEND _fields ", .guard = zeziru::Guard::${_verbs_guard_of_${_guard}}")
  endif()
  if(NOT _handler STREQUAL "")
    string(APPEND _fields ", .handler = &${_handler}")
    string(REGEX MATCH "^[a-z0-9_]+" _handler_ns "${_handler}")
    string(REGEX REPLACE "^[a-z0-9_]+::" "" _handler_fn "${_handler}")
    list(APPEND _handler_namespaces ${_handler_ns})
    list(APPEND _handlers_in_${_handler_ns} ${_handler_fn})
  endif()
  if(NOT _companions STREQUAL "")
    list(TRANSFORM _companions PREPEND "companion::" OUTPUT_VARIABLE _bits)
    string(REPLACE ";" " | " _bits "${_bits}")
    string(APPEND _fields ", .companions = ${_bits}")
  endif()
  if(_built)
    set(_built true)
    if(_handler STREQUAL "" AND _companions STREQUAL "")
      message(FATAL_ERROR "${_verbs_manifest}: ${_name}: a built row names its handler or its engine companions")
    endif()
  else()
    set(_built false)
  endif()
  string(APPEND _row_lines
    "    {.name = \"${_name}\", .family = \"${_family}\", .built = ${_built}, .catalogue_order = ${_order}${_fields}},\n")
  string(APPEND _name_lines "    \"${_name}\",\n")
endforeach()

foreach(_pair IN LISTS _status_verbs)
  string(REPLACE ":" ";" _pair "${_pair}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _status_verb)
  if(NOT DEFINED _family_of_${_status_verb})
    message(FATAL_ERROR "${_verbs_manifest}: ${_name}: statusVerb `${_status_verb}` is not a verb")
  endif()
endforeach()

set(_order_lines "")
foreach(_p RANGE 1 ${_count})
  string(APPEND _order_lines "    \"${_at_order_${_p}}\",\n")
endforeach()

list(REMOVE_DUPLICATES _families)
list(SORT _families)

file(WRITE ${_verbs_out}/verb_rows.cpp.tmp
"// Generated from resources/verbs.json by cmake/verbs.cmake: edit the manifest, not this file.
#include <array>

#include \"verbs/catalogue.hpp\"
#include \"verbs/handlers.hpp\"
#include \"verbs/manifest.hpp\"

namespace verbs {
namespace {

constexpr std::array<VerbRow, ${_count}> kRows = {{
${_row_lines}}};

constexpr std::array<std::string_view, ${_count}> kNames = {
${_name_lines}};

constexpr std::array<std::string_view, ${_count}> kCatalogueOrder = {
${_order_lines}};

}  // namespace

std::span<const VerbRow> verb_rows() { return kRows; }
std::span<const std::string_view> verb_table() { return kNames; }
std::span<const std::string_view> catalogue_build_order() { return kCatalogueOrder; }

}  // namespace verbs
")
_verbs_commit(${_verbs_out}/verb_rows.cpp)

# The handlers' declarations, by namespace in byte order, each once: a row
# naming a handler that no module defines with this signature fails the link.
set(_handler_lines "")
list(REMOVE_DUPLICATES _handler_namespaces)
list(SORT _handler_namespaces)
foreach(_ns IN LISTS _handler_namespaces)
  list(REMOVE_DUPLICATES _handlers_in_${_ns})
  list(SORT _handlers_in_${_ns})
  string(APPEND _handler_lines "namespace ${_ns} {\n")
  foreach(_fn IN LISTS _handlers_in_${_ns})
    string(APPEND _handler_lines "nlohmann::json ${_fn}(const zeziru::Call& call, zeziru::Port& port);\n")
  endforeach()
  string(APPEND _handler_lines "}  // namespace ${_ns}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/generated/handlers/verbs/handlers.hpp.tmp
"// Generated from resources/verbs.json by cmake/verbs.cmake: edit the manifest, not this file.
// Every handler a row names, with the one signature all handlers share.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include \"zeziru/zeziru/call.hpp\"

${_handler_lines}")
_verbs_commit(${CMAKE_BINARY_DIR}/generated/handlers/verbs/handlers.hpp)
target_include_directories(ferrolink_core PUBLIC ${CMAKE_BINARY_DIR}/generated/handlers)

# The bare names alone, one quoted name a line, for the module that rewrites
# the checks engine's texts: it sits beside the dispatcher, which calls it, so
# it takes the names from the manifest rather than from the dispatcher.
file(WRITE ${_verbs_out}/verb_names.inc.tmp
"// Generated from resources/verbs.json by cmake/verbs.cmake: edit the manifest, not this file.
${_name_lines}")
_verbs_commit(${_verbs_out}/verb_names.inc)
target_include_directories(ferrolink_${FERROLINK_MODULE_bodies_LAYER} PRIVATE ${_verbs_out})

# --- the catalogue --------------------------------------------------------
file(GLOB _catalogue_files CONFIGURE_DEPENDS ${_verbs_catalogue_dir}/*.json)
foreach(_file IN LISTS _catalogue_files)
  get_filename_component(_family ${_file} NAME_WE)
  if(NOT _family IN_LIST _families)
    message(FATAL_ERROR "${_file}: no verb of the manifest has the family ${_family}")
  endif()
endforeach()

set(_data ${_verbs_out}/catalogue_bytes.cpp)
file(WRITE ${_data}.tmp
"// Generated from resources/catalogue/*.json by cmake/verbs.cmake: edit those files, not this one.
#include <array>
#include <cstddef>

#include \"verbs/catalogue.hpp\"

namespace verbs {
namespace {

")
set(_file_lines "")
foreach(_family IN LISTS _families)
  set(_file ${_verbs_catalogue_dir}/${_family}.json)
  if(NOT EXISTS ${_file})
    message(FATAL_ERROR "${_file}: missing: it holds the catalogue entries of the family ${_family}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
  file(READ ${_file} _text)
  _verbs_json(_type ${_file} TYPE _text)
  if(NOT _type STREQUAL "ARRAY")
    message(FATAL_ERROR "${_file}: not a JSON array of catalogue entries")
  endif()
  _verbs_json(_entries ${_file} LENGTH _text)
  if(_entries GREATER 0)
    math(EXPR _last "${_entries} - 1")
    foreach(_i RANGE ${_last})
      _verbs_json(_name ${_file} GET _text ${_i} name)
      if(NOT DEFINED _family_of_${_name})
        message(FATAL_ERROR "${_file}: entry ${_i}: `${_name}` is not a verb of the manifest")
      elseif(NOT _family_of_${_name} STREQUAL _family)
        message(FATAL_ERROR "${_file}: ${_name} belongs in ${_family_of_${_name}}.json, the file of its family")
      elseif(DEFINED _entry_of_${_name})
        message(FATAL_ERROR "${_file}: ${_name} has two entries")
      endif()
      set(_entry_of_${_name} ${_i})
    endforeach()
  endif()

  # The file's bytes as they are, 32 a line.
  file_as_byte_list(_hex ${_file})
  file(APPEND ${_data}.tmp "constexpr unsigned char k_${_family}[] = {\n${_hex}};\n\n")
  string(APPEND _file_lines "      CatalogueFile{\"${_family}\", text_of(k_${_family})},\n")
endforeach()

foreach(_name IN LISTS _names)
  if(NOT DEFINED _entry_of_${_name})
    message(FATAL_ERROR "${_verbs_catalogue_dir}/${_family_of_${_name}}.json: ${_name} has no entry")
  endif()
endforeach()

list(LENGTH _families _family_count)
file(APPEND ${_data}.tmp
"template <std::size_t N>
std::string_view text_of(const unsigned char (&bytes)[N]) {
  return {reinterpret_cast<const char*>(bytes), N};
}

}  // namespace

std::span<const CatalogueFile> catalogue_files() {
  static const std::array<CatalogueFile, ${_family_count}> files = {
${_file_lines}  };
  return files;
}

}  // namespace verbs
")
_verbs_commit(${_data})

# The bytes need none of the precompiled header, which only slows their compile.
set_source_files_properties(${_data} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
target_sources(ferrolink_core PRIVATE ${_verbs_out}/verb_rows.cpp ${_data})
