// The routing-state read: the board that is current in Zeziru, through the
// agent commands "routing_state" and "layer_stack", as the board model reply.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "zeziru/agent/commands.hpp"
#include "eda_base/jsonio.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::text_member;

constexpr std::string_view kNoBoardText = "no current PCB board";
constexpr std::string_view kNoBoardHint = "Open the board first (zeziru_activate_document {path}: quiet, no picture), then retry.";
constexpr std::string_view kWrongBoardHint =
    "zeziru_activate_document {path} makes the board you want current, then retry.";
constexpr std::string_view kModelHint =
    "mm, KiCad layer names (F.Cu/B.Cu/In<n>.Cu, *.Cu = multi-layer pad). Pass revision as expectedRevision to the "
    "edit verbs; unconnected is computed from the copper (zeziruRatsnest is Zeziru's own count); isolatedCopper "
    "lists pours that reach nothing else of their net, not counted.";

using support::member;

bool ok_is_true(const json& data) {
  const json* ok = member(data, "ok");
  return ok != nullptr && ok->is_boolean() && ok->get<bool>();
}

// The agent's board answer: the board read from it, or only the known text
// when the answer repeats it byte for byte.
struct BoardAnswer {
  std::optional<AgentBoardRead> board;
  // The data's text: the known one when repeated, else a copy of the answer's
  // when asked for; null otherwise.
  std::shared_ptr<const std::string> text;
  bool repeated = false;
  json roundtrip_ms;
};

std::expected<BoardAnswer, json> ask_board(const json& args, zeziru::Port& io,
                                           const std::shared_ptr<const std::string>& known, bool keep_text) {
  const auto path = support::text_arg(args, "filePath");
  if (!path) return std::unexpected(path.error());
  if (*path && eda_checks::text::ends_with_ascii_nocase(**path, ".pcbdoc")) {
    if (auto failure = io.open_document(**path, kOpenBoardTimeout)) return std::unexpected(std::move(*failure));
  }

  // The board is read from the response text in the round trip itself; a
  // seam that answers a JSON value instead has it read from that value.
  BoardAnswer answer;
  BoardText seen{known ? std::string_view(*known) : std::string_view()};
  const auto read_response = [&](std::string_view text) {
    std::optional<json> value = read_board_response(text, answer.board, keep_text ? &seen : nullptr);
    answer.repeated = seen.repeated;
    answer.text = nullptr;
    if (seen.repeated) answer.text = known;
    else if (answer.board && !seen.data.empty()) answer.text = std::make_shared<const std::string>(seen.data);
    return value;
  };
  json reply = pcb::call_agent(io,
      AgentCommand{agent::cmd::routing_state, {}, std::nullopt, agent::cmd::routing_state.timeout, read_response});
  const json* data = member(reply, "data");
  if (data == nullptr) return std::unexpected(std::move(reply));
  if (!ok_is_true(*data)) {
    const std::string error = text_member(*data, "error");
    if (error.find(kNoBoardText) != std::string::npos) {
      reply["errorCode"] = "no_current_board";
      reply["error"] = error;
      reply["_hint"] = kNoBoardHint;
    }
    return std::unexpected(std::move(reply));
  }
  if (!answer.board && !answer.repeated) answer.board = read_agent_board(eda_checks::jsonio::dump(*data));

  const json stack = pcb::call_agent(io, AgentCommand{agent::cmd::layer_stack, {}, std::nullopt, agent::cmd::layer_stack.timeout});
  if (const json* stack_data = member(stack, "data"); stack_data != nullptr && ok_is_true(*stack_data)) {
    install_layer_names(*stack_data);
  }
  const json* roundtrip = member(reply, "roundtripMs");
  answer.roundtrip_ms = roundtrip != nullptr ? *roundtrip : json();
  return answer;
}

std::expected<BoardModel, json> finish_answer(const json& args, BoardAnswer answer, bool analyse) {
  AgentBoardRead read = answer.board ? std::move(*answer.board) : AgentBoardRead{};
  BoardModel model = analyse ? finish_board_model(std::move(read)) : finish_board_items(std::move(read));

  if (const json* expect = member(args, "expectPath"); expect != nullptr && expect->is_string()) {
    const std::string_view file = model.file.text_or_empty();
    const std::string& wanted = expect->get_ref<const std::string&>();
    if (!support::same_path_text(file, wanted)) {
      return std::unexpected(support::error_reply("wrong_board", "the current board is " + std::string(file) +
                                                                     ", not " + wanted,
                                                  kWrongBoardHint));
    }
  }
  return model;
}

std::expected<BoardModel, json> read_board_with(const json& args, zeziru::Port& io, json& roundtrip_ms,
                                                bool analyse) {
  auto answer = ask_board(args, io, nullptr, false);
  if (!answer) return std::unexpected(std::move(answer.error()));
  roundtrip_ms = std::move(answer->roundtrip_ms);
  return finish_answer(args, std::move(*answer), analyse);
}

}  // namespace

std::expected<BoardModel, json> read_board(const json& args, zeziru::Port& io, json& roundtrip_ms) {
  return read_board_with(args, io, roundtrip_ms, true);
}

std::expected<BoardModel, json> read_board_items(const json& args, zeziru::Port& io, json& roundtrip_ms) {
  return read_board_with(args, io, roundtrip_ms, false);
}

namespace {

json model_reply(json members, json roundtrip_ms) {
  members["success"] = true;
  members["roundtripMs"] = std::move(roundtrip_ms);
  members["_hint"] = kModelHint;
  return members;
}

}  // namespace

json model_state_reply(const BoardModel& model, json roundtrip_ms) {
  return model_reply(shared_board_model_json(model), std::move(roundtrip_ms));
}

json routing_state(const json& args, zeziru::Port& io) {
  // The engine verbs read one board in turn and hand it back: an answer that
  // repeats the text of the board handed back, under the same layer table,
  // takes that board whole instead of reading it again.
  // Without a board handed back, the model read_shared_board_items shares
  // serves alike: the tree is built from it without reading the text again.
  const bool reuse = member(args, "expectPath") == nullptr;
  std::shared_ptr<const std::string> known = reuse ? shelved_board_text() : nullptr;
  if (reuse && !known) known = shared_model_text();
  auto answer = ask_board(args, io, known, reuse);
  if (!answer) return std::move(answer.error());
  json roundtrip = std::move(answer->roundtrip_ms);
  std::shared_ptr<const std::string> text = answer->text;
  if (answer->repeated) {
    std::string layers = layer_table_text();
    if (auto board = take_shelved_board(text, layers)) {
      note_board_text(text_member(*board, "revision"), std::move(layers), std::move(text));
      return model_reply(std::move(*board), std::move(roundtrip));
    }
    if (auto shared = shared_board_model(text, layers)) {
      BoardModel model = *shared;  // a copy, which the connectivity analysis completes
      note_board_text(model.revision, std::move(layers), std::move(text));
      return model_reply(analysed_board_model_json(model), std::move(roundtrip));
    }
    // Another call took the board (or replaced the model) meanwhile: the repeated text is read.
    answer->board = read_agent_board(*text);
  }
  // The connectivity analysis runs as the board's tree is built.
  auto model = finish_answer(args, std::move(*answer), false);
  if (!model) return std::move(model.error());
  if (text) note_board_text(model->revision, layer_table_text(), std::move(text));
  return model_reply(analysed_board_model_json(*model), std::move(roundtrip));
}

std::expected<std::shared_ptr<const BoardModel>, json> read_shared_board_items(zeziru::Port& io) {
  const json args = json::object();
  auto answer = ask_board(args, io, shared_model_text(), true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::shared_ptr<const std::string> text = answer->text;
  std::string layers = layer_table_text();
  if (answer->repeated) {
    if (auto shared = shared_board_model(text, layers)) return shared;
    // The model shared was replaced meanwhile: the repeated text is read.
    answer->board = read_agent_board(*text);
  }
  auto model = finish_answer(args, std::move(*answer), false);
  if (!model) return std::unexpected(std::move(model.error()));
  auto shared = std::make_shared<const BoardModel>(std::move(*model));
  if (text) share_board_model(shared, std::move(layers), std::move(text));
  return shared;
}

json routing_state_reply(const json& args, zeziru::Port& io) {
  json roundtrip;
  // The connectivity analysis runs as the reply is written.
  auto model = read_board_items(args, io, roundtrip);
  if (!model) return std::move(model.error());
  return model_reply(board_model_reply_members(*model), std::move(roundtrip));
}

}  // namespace pcb
