// The board update from the sheets: the preview of the parts that differ, the
// verb's front and body, and the driver of Zeziru's engineering change order
// through the relay, each with its seams to Zeziru given so that tests run
// them without a desktop. Every wait goes through the clock seam.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {
struct AgentRequest;
}  // namespace agent

namespace sch {

struct UpdateIo {
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  // None when Zeziru opened the document, else the failure reply to answer.
  std::function<std::optional<nlohmann::json>(const std::string& path, std::uint64_t timeout_secs)> open_document;
  std::function<nlohmann::json(std::string_view operation, const nlohmann::json& args, std::uint64_t timeout_secs)>
      call_relay;
  // The windows of the selected Zeziru, read afresh (instance window records).
  std::function<nlohmann::json()> windows;
  // The dialogs of the selected Zeziru with their texts.
  std::function<nlohmann::json()> dialogs;
  std::function<bool()> heartbeat_fresh;
  std::function<void(std::string_view reason)> recover;
  // The save verb, given {filePath}.
  std::function<nlohmann::json(const nlohmann::json& args)> save;
  // The Yes/No boxes answered with the stored answer during this call.
  std::function<nlohmann::json()> asked;
};
// The seams filled with the live agent, relay, windows, dialogs and saver.
UpdateIo live_update_io();

// The preview {addParts, boardParts, removeParts, sheetParts}.
nlohmann::json update_preview(const std::vector<std::string>& sheet_parts, const std::vector<std::string>& board_parts);

// The verb after the readiness guard: stores the Yes/No answer for the run,
// runs the body and adds what Zeziru asked.
nlohmann::json update_pcb_front(const nlohmann::json& args, const UpdateIo& io);
// The body: reads the parts, previews, refuses or drives the change order.
nlohmann::json update_pcb_run(const nlohmann::json& args, const UpdateIo& io);

// What the body hands the change-order driver.
struct ChangeOrderInput {
  bool execute = false;  // else detail
  nlohmann::json preview;
  std::vector<std::string> add_parts, remove_parts;
  bool keep_board_only = false;
  bool remove_board_only_classes = false;
  nlohmann::json args;  // the verb's arguments (its `timeout`)
  std::string project_path, board_path;
  double started_unix_secs = 0;
};
nlohmann::json run_change_order(const ChangeOrderInput& input, const UpdateIo& io);

// One ListItem row of a UI Automation tree: its value (words joined by single
// blanks) and its rect.
struct ListRow {
  std::string text;
  nlohmann::json rect;
};
// The centre (centerX, centerY of its rect) of the first node, depth first,
// named exactly `name`.
std::optional<std::pair<nlohmann::json, nlohmann::json>> find_named_center(const nlohmann::json& node,
                                                                           std::string_view name);
void find_list_item_rect(const nlohmann::json& node, std::vector<ListRow>& out);
// The non-empty ListItem value texts, depth first.
void find_list_item(const nlohmann::json& node, std::vector<std::string>& out);
// The row text with every leading "True " and then every leading "False " removed.
std::string strip_check_state(std::string_view text);

}  // namespace sch
