// The routing-state read: the board that is current in Zeziru, through the
// agent commands "routing_state" and "layer_stack", as the board model reply.
#include <nlohmann/json.hpp>

#include <string>

#include "agent/commands.hpp"
#include "jsonio.hpp"
#include "routing/routing.hpp"
#include "support/caller_paths.hpp"
#include "support/support.hpp"
#include "text_ascii.hpp"

namespace routing {
namespace {

using nlohmann::json;
using support::text_member;

// Looked for anywhere inside the agent's error text, so it has to match the agent's wording
// exactly, letter case included.
constexpr std::string_view kNoBoardText = "no current PCB board";
constexpr std::string_view kNoBoardHint = "Open the board first (zeziru_activate_document {path}: quiet, no picture), then retry.";
constexpr std::string_view kWrongBoardHint =
    "zeziru_activate_document {path} makes the board you want current, then retry.";
constexpr std::string_view kModelHint =
    "mm, KiCad layer names (F.Cu/B.Cu/In<n>.Cu, *.Cu = multi-layer pad). Pass revision as expectedRevision to the "
    "edit verbs; unconnected is computed from the copper (zeziruRatsnest is Zeziru's own count); isolatedCopper "
    "lists pours that reach nothing else of their net, not counted.";

using support::member;

// Holds only for the JSON boolean true. A missing ok, the text "true" or the number 1 all count as
// a refusal.
bool ok_is_true(const json& data) {
  const json* ok = member(data, "ok");
  return ok != nullptr && ok->is_boolean() && ok->get<bool>();
}

// Does the work of both public reads. A failure comes back as a complete JSON reply that the
// caller can answer as it stands. roundtrip_ms is written only on success, and analyse picks which
// finisher turns the raw read into the model.
std::expected<BoardModel, json> read_board_with(const json& args, const BoardIo& io, json& roundtrip_ms,
                                                bool analyse) {
  const auto path = support::text_arg(args, "filePath");
  if (!path) return std::unexpected(path.error());
  // Only a path ending in .pcbdoc, in any letter case, is opened. With no filePath, or with
  // another ending, nothing is opened and the board that is already current is read.
  if (*path && eda_checks::text::ends_with_ascii_nocase(**path, ".pcbdoc")) {
    if (auto failure = io.open_document(**path, kOpenBoardTimeout)) return std::unexpected(std::move(*failure));
  }

  // The board is read from the response text in the round trip itself; a
  // seam that answers a JSON value instead has it read from that value.
  std::optional<AgentBoardRead> board;
  // The callback fills board through a reference while the call runs, so board has to be declared
  // before this call and outlive it.
  json reply = io.call_agent(AgentCommand{agent::cmd::routing_state, {}, std::nullopt, agent::cmd::routing_state.timeout,
                                          [&board](std::string_view text) { return read_board_response(text, board); }});
  const json* data = member(reply, "data");
  // Without data there is nothing to interpret, so the agent reply itself becomes the error. From
  // here on data points into reply, so reply must stay in place while data is in use.
  if (data == nullptr) return std::unexpected(std::move(reply));
  if (!ok_is_true(*data)) {
    const std::string error = text_member(*data, "error");
    // This one refusal gets its own code and hint, and its text is lifted from data to the top
    // level of the reply. Other refusals go back unchanged.
    if (error.find(kNoBoardText) != std::string::npos) {
      reply["errorCode"] = "no_current_board";
      reply["error"] = error;
      reply["_hint"] = kNoBoardHint;
    }
    return std::unexpected(std::move(reply));
  }
  // Runs only when the callback left board empty. The data value is written back to text so that
  // it goes through a text reader here too.
  if (!board) board = read_agent_board(eda_checks::jsonio::dump(*data));

  // The layer stack is an extra: when the call fails or is refused, the install is skipped and the
  // board read goes on. The names are installed before the model is finished below.
  const json stack = io.call_agent(AgentCommand{agent::cmd::layer_stack, {}, std::nullopt, agent::cmd::layer_stack.timeout});
  if (const json* stack_data = member(stack, "data"); stack_data != nullptr && ok_is_true(*stack_data)) {
    install_layer_names(*stack_data);
  }

  // If neither reader produced a board, a default-constructed read is finished instead, so an
  // empty optional is never dereferenced.
  AgentBoardRead read = board ? std::move(*board) : AgentBoardRead{};
  BoardModel model = analyse ? finish_board_model(std::move(read)) : finish_board_items(std::move(read));

  // The check comes this late because the path to compare is taken from the finished model. A
  // missing or non-string expectPath switches it off; a mismatch discards the model and returns
  // wrong_board, naming both paths.
  if (const json* expect = member(args, "expectPath"); expect != nullptr && expect->is_string()) {
    const std::string_view file = model.file.text_or_empty();
    const std::string& wanted = expect->get_ref<const std::string&>();
    if (!support::same_path_text(file, wanted)) {
      return std::unexpected(support::error_reply("wrong_board", "the current board is " + std::string(file) +
                                                                     ", not " + wanted,
                                                  kWrongBoardHint));
    }
  }
  // A reply without a round-trip time gives JSON null, so the caller's key is still present in its
  // answer.
  const json* roundtrip = member(reply, "roundtripMs");
  roundtrip_ms = roundtrip != nullptr ? *roundtrip : json();
  return model;
}

}  // namespace

// Returns the model with finish_board_model already applied, for callers that use the analysed
// result directly.
std::expected<BoardModel, json> read_board(const json& args, const BoardIo& io, json& roundtrip_ms) {
  return read_board_with(args, io, roundtrip_ms, true);
}

// Stops at finish_board_items, for a caller such as routing_state_reply that leaves the analysis
// to the writing of the reply.
std::expected<BoardModel, json> read_board_items(const json& args, const BoardIo& io, json& roundtrip_ms) {
  return read_board_with(args, io, roundtrip_ms, false);
}

namespace {

// Takes both values by copy or move and adds the keys the two state replies share. A member
// already present under one of these names is overwritten.
json model_reply(json members, json roundtrip_ms) {
  members["success"] = true;
  members["roundtripMs"] = std::move(roundtrip_ms);
  members["_hint"] = kModelHint;
  return members;
}

}  // namespace

// Expects a model from read_board, since nothing is analysed here; the model is only turned into
// JSON and wrapped.
json model_state_reply(const BoardModel& model, json roundtrip_ms) {
  return model_reply(shared_board_model_json(model), std::move(roundtrip_ms));
}

// A failed read is not wrapped again: its error is already a full reply and is returned as the
// answer.
json routing_state(const json& args, const BoardIo& io) {
  json roundtrip;
  auto model = read_board(args, io, roundtrip);
  if (!model) return std::move(model.error());
  return model_state_reply(*model, std::move(roundtrip));
}

// Gives the same kind of answer as routing_state but starts from the unanalysed items, so the
// model it holds must not be passed to code that expects read_board's result.
json routing_state_reply(const json& args, const BoardIo& io) {
  json roundtrip;
  // The connectivity analysis runs as the reply is written.
  auto model = read_board_items(args, io, roundtrip);
  if (!model) return std::move(model.error());
  return model_reply(board_model_reply_members(*model), std::move(roundtrip));
}

}  // namespace routing
