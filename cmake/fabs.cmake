# The built-in fab capability files, resources/fabs/<slug>.json, one per fab
# house, compiled into the fab module as one generated source of their bytes:
#   generated/fab/fab_files.cpp   fab::fab_files(), the (slug, text) pairs in
#                                 the fixed order the record choice walks
# A file that is missing or does not parse fails the configure step with its
# name; the service never reads these files at run time.

set(_fabs_dir ${PROJECT_SOURCE_DIR}/resources/fabs)
set(_fabs_out ${CMAKE_BINARY_DIR}/generated/fab)
set(_fabs_order
  ovix-3rdpartyfab advanced-circuits-4pcb aisler allpcb elecrow eurocircuits jlcpcb
  macrofab nextpcb osh-park pcbway seeed-fusion sierra-circuits)

file(GLOB _fabs_present CONFIGURE_DEPENDS ${_fabs_dir}/*.json)
foreach(_file IN LISTS _fabs_present)
  get_filename_component(_slug ${_file} NAME_WE)
  if(NOT _slug IN_LIST _fabs_order)
    message(FATAL_ERROR "${_file}: not one of the fab files cmake/fabs.cmake lists")
  endif()
endforeach()

file(MAKE_DIRECTORY ${_fabs_out})
set(_fabs_data ${_fabs_out}/fab_files.cpp)
file(WRITE ${_fabs_data}.tmp
"// Generated from resources/fabs/*.json by cmake/fabs.cmake: edit those files, not this one.
#include <array>
#include <cstddef>

#include \"board/fab/fab.hpp\"

namespace fab {
namespace {

template <std::size_t N>
std::string_view text_of(const unsigned char (&bytes)[N]) {
  return {reinterpret_cast<const char*>(bytes), N};
}

")
set(_fabs_lines "")
set(_fabs_index 0)
foreach(_slug IN LISTS _fabs_order)
  set(_file ${_fabs_dir}/${_slug}.json)
  if(NOT EXISTS ${_file})
    message(FATAL_ERROR "${_file}: missing: it holds the capability records of ${_slug}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
  file(READ ${_file} _text)
  string(JSON _slug_in_file ERROR_VARIABLE _error GET "${_text}" vendorSlug)
  if(NOT _error STREQUAL "NOTFOUND")
    message(FATAL_ERROR "${_file}: ${_error}")
  elseif(NOT _slug_in_file STREQUAL _slug)
    message(FATAL_ERROR "${_file}: vendorSlug is ${_slug_in_file}, not ${_slug}")
  endif()
  file_as_byte_list(_hex ${_file})
  file(APPEND ${_fabs_data}.tmp "constexpr unsigned char k_${_fabs_index}[] = {\n${_hex}};\n\n")
  string(APPEND _fabs_lines "    FabFile{\"${_slug}\", text_of(k_${_fabs_index})},\n")
  math(EXPR _fabs_index "${_fabs_index} + 1")
endforeach()
file(APPEND ${_fabs_data}.tmp
"}  // namespace

std::span<const FabFile> fab_files() {
  static const std::array<FabFile, ${_fabs_index}> files = {{
${_fabs_lines}  }};
  return files;
}

}  // namespace fab
")
file(COPY_FILE ${_fabs_data}.tmp ${_fabs_data} ONLY_IF_DIFFERENT)
file(REMOVE ${_fabs_data}.tmp)
set_source_files_properties(${_fabs_data} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
target_sources(ferrolink_${FERROLINK_MODULE_fab_LAYER} PRIVATE ${_fabs_data})
