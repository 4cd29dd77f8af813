// The played board exchange files of the output job manager: the ODB++ job
// (a gzip-compressed tar of its folder) and the IPC-2581 revision B document,
// both written from the board file's content as the Gerbers are.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace standin::played {

// A copper layer of the board in stack order: its layer id and the name the
// exchange files give it (the stack's name in lower case, spaces as '_').
struct ExchangeLayer {
  std::int64_t id = 0;
  std::string name;
};
// Top, the `copper - 2` mid-layers (ids 2...), bottom.
std::vector<ExchangeLayer> exchange_layers(const nlohmann::json& board, std::int64_t copper);

// A pad or via on one copper layer as the exchange files draw it: a symbol of
// `w` by `h` internal units (a disc or an obround when `round`) at (x, y),
// turned `turn` degrees counter-clockwise (0 when a right angle turn was
// taken into w and h).
struct ExchangePad {
  double x = 0, y = 0, w = 0, h = 0, turn = 0;
  bool round = false, via = false;
  std::string net;
};
// The pads (those of the layer and the multi-layer ones) and vias on a copper layer.
std::vector<ExchangePad> exchange_pads(const nlohmann::json& board, std::int64_t layer);
// A drilled hole of a via or a pad.
struct ExchangeHole {
  double x = 0, y = 0, drill = 0;
  std::string net;
};
std::vector<ExchangeHole> exchange_holes(const nlohmann::json& board);

// The ODB++ job `<stem>/` (matrix, misc/info, the pcb step's profile, a
// features file a copper layer and one for the drill) as .tgz bytes.
std::string odb_archive(const nlohmann::json& board, std::int64_t copper, const std::string& stem);
// The IPC-2581 revision B document of the board's layers, outline, copper and holes.
std::string ipc2581_document(const nlohmann::json& board, std::int64_t copper, const std::string& stem);

}  // namespace standin::played
