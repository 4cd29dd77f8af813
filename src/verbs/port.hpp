// The live port every handler reaches the world through, and the board seams
// of the branch families that still take them one by one.
#pragma once

namespace pcb {
struct BoardIo;
struct ProjectIo;
struct DrcIo;
}  // namespace pcb
namespace zeziru {
class Port;
}  // namespace zeziru

namespace verbs {

// The one live port: the selected Zeziru's readiness and agent, Zeziru's open,
// the save verb, the dispatcher, the documents' change state, the document in
// front, the first install's version and the one clock. It holds no state.
zeziru::Port& live_port();

// The board seams over the live port (pcb::board_io and its kin).
pcb::BoardIo live_board_io();
// The seams of the verbs that write design files: the board's, the save verb
// and the documents' change state.
pcb::ProjectIo live_project_io();
// The routing check's seams: the board's, the batch DRC verb and the first install's version.
pcb::DrcIo live_drc_io();

}  // namespace verbs
