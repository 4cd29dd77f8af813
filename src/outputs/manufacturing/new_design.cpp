// The schematic of a new design: the board model's schematic builder, with
// the project's OutJobs written from the templates once the sheet is built.
// It lives here, where the builder and the OutJob writer both reach.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "board/pcb/pcb.hpp"
#include "board/pcb/schematic.hpp"
#include "outputs/manufacturing/manufacturing.hpp"
#include "zeziru/zeziru/call.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace manufacturing {

nlohmann::json build_schematic(const zeziru::Call& call, zeziru::Port& port) {
  return pcb::build_schematic(
      call.args,
      pcb::SchematicIo{port,
                       [](std::string_view relative) { return zeziru::find_in_zeziru_documents(relative); },
                       [](const std::string& project, const std::string& board) {
                         return write_outjobs_from_templates(OutJobRequest{project, board, std::nullopt, {}, {}},
                                                             zeziru_document_finder());
                       }});
}

}  // namespace manufacturing
