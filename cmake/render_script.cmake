# The render script, resources/render/render.ps1, compiled into the render
# module as one generated source of its bytes:
#   generated/render/render_script.cpp   render::render_script(), the text the
#                                        render steps write before they run it
# The stand-in's powershell compiles the same source, so that it knows the
# script it plays when it is handed that file.

set(_render_script_file ${PROJECT_SOURCE_DIR}/resources/render/render.ps1)
set(_render_out ${CMAKE_BINARY_DIR}/generated/render)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_render_script_file})
file(MAKE_DIRECTORY ${_render_out})
set(RENDER_SCRIPT_SOURCE ${_render_out}/render_script.cpp)
file_as_byte_list(_hex ${_render_script_file})
file(WRITE ${RENDER_SCRIPT_SOURCE}.tmp
"// Generated from resources/render/render.ps1 by cmake/render_script.cmake: edit that file, not this one.
#include <string_view>

namespace render {
namespace {
constexpr unsigned char k_render_script[] = {
${_hex}};
}  // namespace

std::string_view render_script() {
  return {reinterpret_cast<const char*>(k_render_script), sizeof k_render_script};
}

}  // namespace render
")
file(COPY_FILE ${RENDER_SCRIPT_SOURCE}.tmp ${RENDER_SCRIPT_SOURCE} ONLY_IF_DIFFERENT)
file(REMOVE ${RENDER_SCRIPT_SOURCE}.tmp)
set_source_files_properties(${RENDER_SCRIPT_SOURCE} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
set(RENDER_SCRIPT_SOURCE ${RENDER_SCRIPT_SOURCE} PARENT_SCOPE)
target_sources(ferrolink_${FERROLINK_MODULE_render_LAYER} PRIVATE ${RENDER_SCRIPT_SOURCE})
