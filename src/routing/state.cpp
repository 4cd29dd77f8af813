// The routing-state read: the board that is current in Zeziru, through the
// agent commands "routing_state" and "layer_stack", as the board model reply.
#include <nlohmann/json.hpp>

#include <string>

#include "routing/routing.hpp"
#include "support/support.hpp"
#include "text_ascii.hpp"

namespace routing {
namespace {

using nlohmann::json;
using support::text_member;

constexpr std::string_view kNoBoardText = "no current PCB board";
constexpr std::string_view kNoBoardHint = "Open the board first (zeziru_show_2d_board {filePath}), then retry.";
constexpr std::string_view kWrongBoardHint =
    "zeziru_show_2d_board {filePath} makes the board you want current, then retry.";
constexpr std::string_view kModelHint =
    "mm, KiCad layer names (F.Cu/B.Cu/In<n>.Cu, *.Cu = multi-layer pad). Pass revision as expectedRevision to the "
    "edit verbs; unconnected is computed from the copper (zeziruRatsnest is Zeziru's own count); isolatedCopper "
    "lists pours that reach nothing else of their net, not counted.";


using support::member;

bool ok_is_true(const json& data) {
  const json* ok = member(data, "ok");
  return ok != nullptr && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

json routing_state(const json& args, const BoardIo& io) {
  if (const auto path = support::arg_text(args, "filePath"); path && eda_checks::text::ends_with_ascii_nocase(*path, ".pcbdoc")) {
    if (auto failure = io.open_document(*path, kOpenBoardTimeout)) return std::move(*failure);
  }

  json reply = io.call_agent(AgentCommand{"routing_state", {}, std::nullopt, kRoutingStateTimeout});
  const json* data = member(reply, "data");
  if (data == nullptr) return reply;
  if (!ok_is_true(*data)) {
    const std::string error = text_member(*data, "error");
    if (error.find(kNoBoardText) != std::string::npos) {
      reply["errorCode"] = "no_current_board";
      reply["error"] = error;
      reply["_hint"] = kNoBoardHint;
    }
    return reply;
  }

  const json stack = io.call_agent(AgentCommand{"layer_stack", {}, std::nullopt, kLayerStackTimeout});
  if (const json* stack_data = member(stack, "data"); stack_data != nullptr && ok_is_true(*stack_data)) {
    install_layer_names(*stack_data);
  }

  json model = build_board_model(*data);

  if (const json* expect = member(args, "expectPath"); expect != nullptr && expect->is_string()) {
    const std::string file = text_member(model, "file");
    const std::string& wanted = expect->get_ref<const std::string&>();
    if (!eda_checks::text::iequals_ascii(file, wanted)) {
      return support::error_reply("wrong_board", "the current board is " + file + ", not " + wanted, kWrongBoardHint);
    }
  }

  model["success"] = true;
  const json* roundtrip = member(reply, "roundtripMs");
  model["roundtripMs"] = roundtrip != nullptr ? *roundtrip : json();
  model["_hint"] = kModelHint;
  return model;
}

}  // namespace routing
