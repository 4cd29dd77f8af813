// The live port every handler reaches the world through.
#pragma once

namespace zeziru {
class Port;
}  // namespace zeziru

namespace verbs {

// The one live port: the selected Zeziru's readiness and agent, Zeziru's open,
// the save verb, the dispatcher, the documents' change state, the document in
// front, the first install's version and the one clock. It holds no state.
zeziru::Port& live_port();

}  // namespace verbs
