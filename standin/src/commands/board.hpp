// What the board command families share: the current document's board as
// the commands see it, and the readers of the '|'-separated script lines.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine.hpp"

namespace standin::commands {

// What a board command computes: the answer from the document's board (its
// content in memory) and its file name; an edit changes the board and sets
// `edited`.
using BoardAnswer = nlohmann::json (*)(const AgentCall& call, nlohmann::json& board, std::string_view document,
                                       bool& edited);
// The answer on the agent's instance's current board (read from its file on
// first use); an edit marks the document dirty.
nlohmann::json on_board(Machine& m, const AgentCall& call, BoardAnswer answer);
// Runs work(content, document name, edited) under the lock on the agent's
// instance's current board as on_board does (the file read on first use, the
// document marked dirty by an edit); false when there is no current board or
// its file holds none, or when `work` answers false. The scripts' member
// reads come here, one call a member.
using BoardWork = std::function<bool(nlohmann::json& content, std::string_view document, bool& edited)>;
bool with_board(Machine& m, const BoardWork& work);
// Zeziru's names of the board's layers that are not in the copper stack.
const std::map<std::int64_t, std::string_view>& fixed_layers();
// A parameter as a whole decimal integer; none when it does not read as one.
std::optional<std::int64_t> param_int(const nlohmann::json& params, const char* key);
// The answer of a board whose file holds no routing state.
nlohmann::json cannot_read(std::string_view document);
// The reads and the edits need the board's routing state.
template <BoardAnswer kAnswer>
nlohmann::json with_routing_state(const AgentCall& call, nlohmann::json& board, std::string_view document,
                                  bool& edited) {
  if (!board.contains("routing_state") || !board["routing_state"].is_object()) return cannot_read(document);
  return kAnswer(call, board, document, edited);
}
// A command handler answering kAnswer on the current board's routing state.
template <BoardAnswer kAnswer>
nlohmann::json state_command(Machine& m, const AgentCall& call) {
  return on_board(m, call, &with_routing_state<kAnswer>);
}

// Position i of a positional item (null past its end or when it is not an
// array), as an integer (0 when it is not one) and as a text (empty).
const nlohmann::json& at(const nlohmann::json& item, std::size_t i);
std::int64_t int_at(const nlohmann::json& item, std::size_t i);
std::string text_at(const nlohmann::json& item, std::size_t i);
// The same text without a copy: a view into the item, valid while it is.
std::string_view text_view_at(const nlohmann::json& item, std::size_t i);

// A line's fields split at '|'; the payload's non-empty lines.
std::vector<std::string> split_fields(std::string_view line);
std::vector<std::string> script_lines(const std::optional<std::string>& payload);
// Field i as a whole integer; none when it does not read.
std::optional<std::int64_t> int_field(const std::vector<std::string>& f, std::size_t i);
// Field i; empty past the end.
std::string field(const std::vector<std::string>& f, std::size_t i);
// The integers of fields [from, from + n), or none when one does not read.
std::optional<std::vector<std::int64_t>> ints(const std::vector<std::string>& f, std::size_t from, std::size_t n);
// Zeziru's gloss of the selected tracks (the "selection" of a board file's
// content): collinear pieces of one net, layer and width that meet end to end
// become one track. The number of joins.
std::int64_t gloss_selection(nlohmann::json& board);
// Zeziru's own Repour All on the current document's board (the played fill):
// {"ok": true, "rebuilt": <pours>}.
nlohmann::json repour_all(Machine& m);

// A part's designator or comment label as the board shows it: where it was
// put (the board file's `labels`, per designator its `name` and `comment`),
// else Zeziru's default place (the designator shown above the part's pads,
// the comment hidden below them; 1 mm high; a bottom part's labels mirrored,
// anchored at the right edge); its box as Zeziru measures a text.
struct PartLabel {
  std::string text;
  std::int64_t x = 0, y = 0, height = 0;
  double rotation = 0;  // degrees
  bool shown = false, mirrored = false;
  std::array<std::int64_t, 4> box{};
};
PartLabel part_label(const nlohmann::json& board, const nlohmann::json& comp, bool designator);
// Its text alone, which needs none of the board's measuring.
std::string part_text(const nlohmann::json& board, const nlohmann::json& comp, bool designator);
// Sets the members of a part's label that `fields` names ("x", "y",
// "height", "rotation", "shown"); the others keep what the board shows.
void set_part_label(nlohmann::json& board, const nlohmann::json& comp, bool designator, const nlohmann::json& fields);
// The box of a text as Zeziru measures it: 0.6 of its height a character
// wide, turned about its location; mirrored text reads from right to left,
// so it lies left of its location.
std::array<std::int64_t, 4> text_box(std::int64_t x, std::int64_t y, std::int64_t height, double rotation,
                                     std::size_t length, bool mirrored = false);

// A layer stack's sums after an edit of its layers: its layer count and
// its thickness in um.
void restack(nlohmann::json& stack);
// The extent (mm) of a STEP text's CARTESIAN_POINTs: min x, y, z, max x, y, z;
// none when it holds no point.
std::optional<std::array<double, 6>> step_extent(const std::string& text);

// The member as an array (made one when it is not).
nlohmann::json& array_member(nlohmann::json& obj, const char* key);

// The silkscreen preparation tool's run on a board file's content, by its
// dialog's settings: with "Move Text" on, every shown designator whose box
// lies on a pad moves above its part's body where that spot is clear.
nlohmann::json clip_silkscreen(nlohmann::json& board, const nlohmann::json& settings);

}  // namespace standin::commands
