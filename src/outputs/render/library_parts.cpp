// The library verbs whose work reaches the board model and the rendering of
// library files besides the libraries: a part turned into a small project, a
// part exported into libraries of its own, and the lint of a library, which
// reads its footprints' layers.
#include <nlohmann/json.hpp>

#include "board/fplayers/fplayers.hpp"
#include "board/hier/hier.hpp"
#include "board/pcb/pcb.hpp"
#include "libraries/library/library.hpp"
#include "libraries/library/liblint.hpp"
#include "outputs/render/render.hpp"
#include "projects/project/project.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "zeziru/zeziru/port.hpp"

namespace render {
namespace {

project::PartLookupIo part_lookup() {
  return {[](const schdoc::CompoundFileStreams& streams, std::string_view part) {
            return symbol_footprint_model_name(streams, part);
          },
          [](std::string_view folder, std::string_view footprint) { return find_sibling_pcblib(folder, footprint); }};
}

}  // namespace

// The part project is made of other verbs, each answered as the dispatcher
// answers it.
nlohmann::json create_part_project(const zeziru::Call& call, zeziru::Port& port) {
  return project::create_part_project(
      call.args, port,
      {part_lookup(),
       [&port](const std::string& project, const std::string& document) -> std::optional<nlohmann::json> {
         auto added = hier::edit_project_documents(project, document, port);
         if (!added) return std::move(added.error());
         return std::nullopt;
       },
       // The board model as a JSON tree: the routing_state verb's own reply
       // carries its large arrays as text already written, for the wire.
       [&port](const nlohmann::json& state_args) { return pcb::routing_state(state_args, port); }});
}

nlohmann::json export_library_part(const zeziru::Call& call, zeziru::Port& port) {
  return project::export_library_part(
      call.args, port,
      {part_lookup(), [](const nlohmann::json& read_args) { return fplayers::read_footprint(read_args); }});
}

nlohmann::json lint_library(const zeziru::Call& call, zeziru::Port& port) {
  return library::lint_library(call.args,
                               {[&port] { return port.require_ready(); },
                                [](const nlohmann::json& args) { return surfaces::list_library(args); },
                                [](const nlohmann::json& args) { return fplayers::read_footprint(args); },
                                [&port](const nlohmann::json& args) { return library::read_symbol(library::ports(port), args); }});
}

}  // namespace render
