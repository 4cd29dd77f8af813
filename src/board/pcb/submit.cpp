// The revision guard every board edit runs first, and the one submitter that
// sends a verb's edit lines to the agent as one script (one undo step in
// Zeziru), reads the board again and answers the BoardEditReply.
#include <nlohmann/json.hpp>

#include <string>

#include "zeziru/agent/commands.hpp"
#include "eda_base/jsonio.hpp"
#include "projects/project/project.hpp"
#include "board/pcb/limits.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::error_reply;
using support::member;

constexpr std::string_view kMismatchHint =
    "zeziru_activate_document {path} the board you mean, then read zeziru_routing_state again.";
constexpr std::string_view kStaleHint = "Read zeziru_routing_state again and plan against the board as it is now.";
constexpr std::string_view kLandedHint = "Landed as one undo step. Pass revision as expectedRevision to the next edit.";
constexpr std::string_view kPartialHint =
    "results[] answers each edit in order; the ones marked err: did not land. The rest did (one undo step in "
    "Zeziru). Re-plan from the new revision.";

const std::string* text_arg(const json& args, std::string_view key) {
  const json* v = member(args, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The number of lines that did not land when the agent's `failed` is not an
// integer: those whose result begins "err:" and those that got no result.
std::int64_t failed_from_results(const json& results, std::size_t lines) {
  std::int64_t failed = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    if (!results.is_array() || i >= results.size()) {
      ++failed;
      continue;
    }
    const json& r = results[i];
    if (r.is_string() && r.get_ref<const std::string&>().starts_with("err:")) ++failed;
  }
  return failed;
}

}  // namespace

std::int64_t failed_lines(const json& results, std::size_t lines) { return failed_from_results(results, lines); }

std::unique_lock<std::recursive_mutex> hold_board_edits() {
  static auto* edits = new std::recursive_mutex;
  return std::unique_lock(*edits);
}

namespace {

// A value of the agent's answer as an error text shows it: a text as it
// stands, anything else in its JSON form (null when the board has no file).
std::string shown_value(const AgentValue& value) {
  switch (value.kind) {
    case AgentValue::Kind::text:
    case AgentValue::Kind::other: return value.text;
    case AgentValue::Kind::integer: return std::to_string(value.integer);
    case AgentValue::Kind::null: break;
  }
  return "null";
}

}  // namespace

std::expected<BoardModel, json> check_board_revision(const json& args, zeziru::Port& io) {
  // The read takes the caller's board arguments as given; an absent one stays absent.
  json read_args = json::object();
  for (const char* key : {"expectPath", "filePath"}) {
    if (const json* value = member(args, key)) read_args[key] = *value;
  }
  json roundtrip;
  auto model = read_board(read_args, io, roundtrip);
  if (!model) return model;
  if (const std::string* wanted = text_arg(args, "boardId")) {
    if (!support::same_path_text(model->file.text_or_empty(), *wanted)) {
      return std::unexpected(error_reply("board_mismatch",
                                         "the current board is " +
                                             shown_value(model->file) +
                                             ", not " + *wanted,
                                         kMismatchHint));
    }
  }
  if (const std::string* expected = text_arg(args, "expectedRevision")) {
    if (model->revision != *expected) {
      return std::unexpected(error_reply("stale_board",
                                         "the board changed since revision " + *expected + " (now " +
                                             eda_checks::jsonio::dump(json(model->revision)) + ")",
                                         kStaleHint));
    }
  }
  return model;
}

namespace {

json submit_script(EditScript script, const BoardModel& before, std::string_view verb, zeziru::Port& io,
                   std::optional<BoardModel>& after_model) {
  after_model.reset();
  if (script.lines == 0) {
    return error_reply("nothing_to_do", std::string(verb) + ": no edits in the request", "Pass at least one item.");
  }
  const std::size_t lines = script.lines;
  json agent =
      pcb::call_agent(io, AgentCommand{agent::cmd::edit_board, {}, std::move(script.text), agent::cmd::edit_board.timeout});
  const json* data = member(agent, "data");
  if (data == nullptr || !support::true_member(*data, "ok")) return agent;

  json roundtrip;
  auto after = read_board(json::object(), io, roundtrip);

  const json applied = support::member_or_null(*data, "applied");
  const json results = support::member_or_null(*data, "results");
  const json* failed_value = member(*data, "failed");
  const std::optional<std::int64_t> failed_int =
      failed_value != nullptr ? support::int_value(*failed_value) : std::nullopt;
  const std::int64_t failed = failed_int ? *failed_int : failed_from_results(results, lines);

  // The edited board counts as unsaved once a line landed; a failed re-read
  // names no document, so nothing is recorded then.
  if (const auto landed = support::int_value(applied); landed && *landed > 0 && after) {
    if (const std::string_view file = after->file.text_or_empty(); !file.empty()) project::mark_unsaved_edit(file);
  }

  json reply = {{"success", failed == 0},
                {"applied", applied},
                {"failed", failed},
                {"results", results},
                {"revisionBefore", before.revision},
                {"countsBefore", board_counts(before)}};
  if (after) {
    reply["revision"] = after->revision;
    reply["boardId"] = agent_value_json(after->file);
    reply["unconnected"] = after->connectivity.unconnected;
    reply["counts"] = board_counts(*after);
    reply["state"] = model_state_reply(*after, std::move(roundtrip));
  } else {
    for (const char* key : {"revision", "boardId", "unconnected", "counts"}) reply[key] = nullptr;
    reply["state"] = std::move(after.error());
  }
  if (failed > 0) {
    reply["errorCode"] = "partial_edit";
    reply["_hint"] = kPartialHint;
  } else {
    reply["_hint"] = kLandedHint;
  }
  if (after) after_model = std::move(*after);
  return reply;
}

}  // namespace

json submit_board_edit(std::span<const std::string> lines, const BoardModel& before, std::string_view verb,
                       zeziru::Port& io, std::optional<BoardModel>& after) {
  return submit_script(EditScript{join_lines(lines), lines.size()}, before, verb, io, after);
}

json edit_board(std::span<const std::string> lines, const BoardModel& before, std::string_view verb,
                zeziru::Port& io) {
  std::optional<BoardModel> after;
  return submit_board_edit(lines, before, verb, io, after);
}

json edit_board_script(EditScript script, const BoardModel& before, std::string_view verb, zeziru::Port& io) {
  std::optional<BoardModel> after;
  return submit_script(std::move(script), before, verb, io, after);
}

}  // namespace pcb
