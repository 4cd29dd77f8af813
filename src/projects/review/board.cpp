// zeziru_review_board: makes the named board current and reads it, then the
// named (or current) sheet, through the resident agent; runs the selected
// checks over what could be read, skipping those whose input is missing; and
// answers the findings in one order with counts per severity.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <string>

#include "zeziru/agent/agent.hpp"
#include "projects/review/internal.hpp"
#include "projects/review/review.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace review {
namespace {

using nlohmann::json;

// This is handed whole to each agent request, not shared out. A review given both paths makes four
// requests (open, read board, open, read sheet), each with its own 90 seconds.
constexpr std::uint64_t kDefaultTimeoutSecs = 90;
// A check that reads another board section needs its name added here. The checks read an absent
// section as an empty list, so such a check would run, find nothing and still be listed in
// checksRun.
constexpr std::string_view kBoardSections = "components,nets,layers,copper,rules,occupancy,outline";
constexpr std::string_view kNoSchematic = "no schematic read \u2014 pass includeSchematic:true or sheet:<path>";
constexpr std::string_view kNoBoard = "no board read";
constexpr std::string_view kHint =
    "A clean result means the checks that RAN found nothing. `skipped` lists checks with no data; `notImplemented` "
    "lists what this review cannot see yet.";
constexpr std::string_view kNothingRead =
    "Nothing could be read. Pass board:<path> and/or sheet:<path> \u2014 Zeziru holds only ONE document current, so "
    "the review activates each in turn.";

// The names must match those in check_table. duplicate_designators belongs here although it also
// reads the board, because it can still work from the sheet alone when the board read fails.
bool in_schematic_set(std::string_view name) {
  return name == "vendor_part_numbers" || name == "missing_datasheets" || name == "schematic_placeholder_values" ||
         name == "duplicate_designators";
}

// Each inner pair starts with a text, so the library builds an object keyed by check name from
// this list, not an array of arrays.
json not_implemented() {
  return {{"pads_near_board_edge",
           "needs per-PAD geometry; components_near_board_edge measures component origins instead, which is a weaker "
           "claim"},
          {"outline_shape_checks",
           "the outline read carries a BOUNDING BOX, not the polygon \u2014 a part inside the box but outside an "
           "L-shaped or slotted outline is not caught"},
          {"unrouted_connections", "needs the ratsnest"},
          {"silkscreen_over_pad", "needs per-layer primitive geometry"},
          {"via_antennas", "needs via/track topology"},
          {"missing_decoupling", "needs net-to-part topology"}};
}

// The reply's data object, moved out of it (a board read is large), or an
// empty object.
json data_of(json reply) {
  // The empty object carries no "ok", so review_board takes it as a failed read, while
  // make_current, which looks for an explicit false, does not take it as a refusal.
  if (!reply.is_object()) return json::object();
  const auto data = reply.find("data");
  return data != reply.end() && data->is_object() ? std::move(*data) : json::object();
}

std::optional<std::string> string_member(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}

}  // namespace

Io live_io() {
  return Io{[](const agent::AgentRequest& request) { return agent::call_agent(request); }};
}

// Answers nullopt on success and an object with "error" otherwise. The document kind is checked
// first, so a refused path does not reach the agent.
std::optional<json> make_current(const std::string& path, std::chrono::nanoseconds timeout, const Io& io) {
  if (auto refused = zeziru::check_document_kind(path)) return refused;
  const json data = data_of(io.call_agent(agent::AgentRequest{agent::cmd::open, {{"path", path}}, std::nullopt, timeout}));
  // Only an explicit false counts as a refusal. A reply without usable data passes here, and the
  // read that follows decides whether there is anything to review.
  if (!support::false_member(data, "ok")) return std::nullopt;
  return json{{"error", support::member_or_null(data, "error")}};
}

json review_board(const json& args, const Io& io) {
  const auto timeout = support::timeout_duration(args, kDefaultTimeoutSecs);

  if (const auto board_path = support::arg_text(args, "board")) {
    // A board that cannot be opened ends the review, since going on would read whatever board was
    // current before. A sheet that cannot be opened is recorded in sheet_error instead, and the
    // review goes on.
    if (auto refused = make_current(*board_path, timeout, io)) {
      (*refused)["success"] = false;
      (*refused)["stage"] = "board";
      // The object lives inside the optional, so without std::move the return would copy it.
      return std::move(*refused);
    }
  }

  const std::string limit = support::arg_text_or(args, "limit", "2000");
  json board_read = data_of(io.call_agent(agent::AgentRequest{
      agent::cmd::read_board, {{"sections", std::string(kBoardSections)}, {"limit", limit}}, std::nullopt, timeout}));
  // Stays an empty object when the read fails, so read_input has an object to point to in either
  // case.
  json board = json::object();
  std::optional<std::string> board_error;
  if (support::true_member(board_read, "ok")) {
    board = std::move(board_read);
  } else {
    board_error = string_member(board_read, "error").value_or("board read failed");
  }

  // The presence of "sheet" is enough to ask for a schematic. If arg_text yields no path from it,
  // the current document is read.
  const bool want_sheet = support::flag_on(args, "includeSchematic") || (args.is_object() && args.contains("sheet"));
  std::optional<json> sheet;
  std::optional<std::string> sheet_error;
  if (want_sheet) {
    bool current = true;
    if (const auto sheet_path = support::arg_text(args, "sheet")) {
      if (auto refused = make_current(*sheet_path, timeout, io)) {
        sheet_error = string_member(*refused, "error").value_or("could not open sheet");
        current = false;
      }
    }
    // After a failed open some other document is still current, and reading it would report on the
    // wrong sheet.
    if (current) {
      json read = data_of(io.call_agent(agent::AgentRequest{
          agent::cmd::read_schematic, {{"sections", "components"}, {"params", "1"}}, std::nullopt, timeout}));
      if (support::true_member(read, "ok")) {
        sheet = std::move(read);
      } else {
        sheet_error = string_member(read, "error").value_or("schematic read failed");
      }
    }
  }

  // One usable document is enough to continue; the failed one is then reported beside the
  // findings. From here on, a missing board implies that a sheet is present.
  if (board_error && !sheet) {
    return {{"success", false},
            {"boardError", *board_error},
            {"schematicError", sheet_error ? json(*sheet_error) : json(nullptr)},
            {"_hint", kNothingRead}};
  }

  // No value means that all checks run. An array, even an empty one or one without texts, sets it,
  // so "checks": [] runs none.
  std::optional<std::vector<std::string>> selected;
  json unknown = json::array();
  if (const json* checks = support::member(args, "checks"); checks != nullptr && checks->is_array()) {
    selected.emplace();
    for (const json& name : *checks) {
      if (!name.is_string()) continue;
      const std::string& n = name.get_ref<const std::string&>();
      selected->push_back(n);
      const auto table = check_table();
      // An unknown name also stays in `selected`, where it matches no table entry. The run loop
      // walks the table, so a name given twice runs its check once.
      if (std::ranges::none_of(table, [&](const ReviewCheck& c) { return c.name == n; })) unknown.push_back(n);
    }
  }

  json ran = json::array();
  json available = json::array();
  std::map<std::string, std::string> skipped;
  // The input keeps a pointer to `board`, so `board` must stay in place and unchanged until the
  // checks have run.
  const ReviewInput input = read_input(board, sheet ? &*sheet : nullptr);
  Findings findings;
  for (const ReviewCheck& check : check_table()) {
    available.push_back(check.name);
    if (selected && std::ranges::find(*selected, check.name) == selected->end()) continue;
    const bool schematic_check = in_schematic_set(check.name);
    // With a board, the checks that need the sheet are skipped when there is none, and
    // duplicate_designators runs on the board alone. Without a board, the schematic set runs and
    // the others are skipped.
    if (!board_error) {
      if (schematic_check && check.name != "duplicate_designators" && !sheet) {
        skipped[std::string(check.name)] = kNoSchematic;
        continue;
      }
    } else if (!schematic_check) {
      skipped[std::string(check.name)] = board_error ? "no board read (" + *board_error + ")" : std::string(kNoBoard);
      continue;
    }
    ran.push_back(check.name);
    std::ranges::move(check.run(input), std::back_inserter(findings));
  }
  // Sorting after all checks have run puts the severities in order across checks. It must be
  // stable: findings that compare equal, such as two of one rule check, keep the order in which
  // the check produced them.
  std::ranges::stable_sort(findings, finding_before);

  // The severity is the index, so its values must stay within 0 to 2; a further severity needs a
  // larger array and a place in the loop below.
  std::array<std::size_t, 3> per_severity{};
  json listed(json::value_t::array);
  auto& list = listed.get_ref<json::array_t&>();
  list.reserve(findings.size());
  for (Finding& f : findings) {
    ++per_severity[static_cast<std::size_t>(f.severity)];
    list.push_back(finding_json(std::move(f)));
  }
  json counts = json::object();
  // A severity without findings is left out of the counts rather than given as 0.
  for (const Severity s : {Severity::error, Severity::warning, Severity::info}) {
    if (const std::size_t n = per_severity[static_cast<std::size_t>(s)]) counts[std::string(severity_name(s))] = n;
  }

  json reply = {{"success", true},
                {"board", board_error ? json(nullptr) : support::member_or_null(board, "board")},
                {"sheet", sheet ? support::member_or_null(*sheet, "document") : json(nullptr)},
                {"findings", std::move(listed)},
                {"counts", std::move(counts)},
                {"checksRun", std::move(ran)},
                {"availableChecks", std::move(available)},
                {"notImplemented", not_implemented()},
                {"_hint", kHint}};
  // The members below appear only when they have something to tell. A reply can thus have success
  // true together with boardError or schematicError.
  if (!skipped.empty()) reply["skipped"] = skipped;
  if (!unknown.empty()) reply["unknownChecks"] = std::move(unknown);
  if (board_error) reply["boardError"] = *board_error;
  if (sheet_error) reply["schematicError"] = *sheet_error;
  return reply;
}

}  // namespace review
