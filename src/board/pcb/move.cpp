// Move parts: absolute moves, offsets from where a part is, rotations and
// side changes as "M" lines of one edit script, then every part looked up
// again in the re-read board and compared with what was asked.
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <unordered_map>

#include "board/pcb/limits.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::error_reply;
using support::member;

// Carries out a list of part moves in stages: check the revision, turn each request into absolute
// values, write the script lines, submit them, and compare the board read back with the request.
// Each stage before the submission returns its error at once, so a bad part anywhere in the list
// stops the whole edit before it is sent. The resolved parts serve twice, as the source of the
// lines and as the yardstick for the comparison, so both must read a missing field alike.
constexpr double kPositionToleranceMm = 0.001;
constexpr double kRotationToleranceDeg = 0.01;

// The components by designator, the first of equal ones.
std::unordered_map<std::string_view, const Component*> components_by_ref(const BoardModel& board) {
  // The index points into the board's components, so the board must outlive it and its component
  // list must stay unchanged meanwhile.
  std::unordered_map<std::string_view, const Component*> index;
  index.reserve(board.components.size());
  for (const Component& c : board.components) {
    if (c.ref.kind == AgentValue::Kind::text) index.try_emplace(c.ref.text, &c);
  }
  return index;
}

const Component* find_in(const std::unordered_map<std::string_view, const Component*>& index, std::string_view ref) {
  const auto it = index.find(ref);
  return it != index.end() ? it->second : nullptr;
}

// A missing key or a value that is no number counts as 0, so dx alone moves a part along x and
// leaves y.
double number_or_zero(const json& part, std::string_view key) {
  const json* v = member(part, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// std::fmod keeps the sign of its first argument: -90 stays -90 there and becomes 270 here.
double positive_mod_360(double v) {
  const double r = std::fmod(v, 360.0);
  return r < 0.0 ? r + 360.0 : r;
}

// Takes the shorter way round the circle: 359.995 asked and 0 got differ by 0.005, not 359.995,
// and agree.
bool rotations_agree(double asked, double got) {
  return std::min(positive_mod_360(got - asked), positive_mod_360(asked - got)) < kRotationToleranceDeg;
}

bool holds_as_asked(const Component* got, const json& part) {
  if (got == nullptr) return false;
  if (std::abs(got->at.x - number_or_zero(part, "x")) > kPositionToleranceMm) return false;
  if (std::abs(got->at.y - number_or_zero(part, "y")) > kPositionToleranceMm) return false;
  if (!rotations_agree(number_or_zero(part, "rotation"), got->rotation)) return false;
  // A part without a side makes no demand on it, so either side passes.
  const json* side = member(part, "side");
  return side == nullptr || *side == json(got->bottom ? "bottom" : "top");
}

}  // namespace

// A missing or non-array list gives no parts rather than an error. Each part is copied before it
// is filled in, so the caller's arguments stay as given.
std::expected<std::vector<json>, json> resolve_parts(const BoardModel& board, const json& args) {
  const json* list = member(args, "parts");
  std::vector<json> parts;
  if (list == nullptr || !list->is_array()) return parts;
  parts.reserve(list->size());
  const auto index = components_by_ref(board);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& entry = (*list)[i];
    // An entry that is no object becomes an empty one, which has neither a position nor an offset
    // and so is refused below.
    json part = entry.is_object() ? entry : json::object();
    const std::string ref = support::text_member(part, "ref");
    // The ref is written into a script line later, so it is checked before any line is built.
    if (auto refused = refuse_script_breaks("parts[" + std::to_string(i) + "].ref", ref)) {
      return std::unexpected(std::move(*refused));
    }
    const Component* comp = find_in(index, ref);
    // Offsets count only when x or y is missing; with both given, dx and dy are ignored. A part at
    // (10, 20) with dx 2.5 resolves to (12.5, 20). An offset for a part that is not on the board
    // has nothing to start from and is refused.
    if (!(part.contains("x") && part.contains("y"))) {
      if ((part.contains("dx") || part.contains("dy")) && comp != nullptr) {
        part["x"] = comp->at.x + number_or_zero(part, "dx");
        part["y"] = comp->at.y + number_or_zero(part, "dy");
      } else {
        return std::unexpected(error_reply(
            "bad_args", "part " + ref + ": give x and y (mm), or dx/dy to move it from where it is", ""));
      }
    }
    // Written out because a missing rotation reads as 0 later, which would turn a part that was
    // only to be moved.
    if (!part.contains("rotation") && comp != nullptr) part["rotation"] = comp->rotation;
    // A part not found counts as being on top, so a flip asks for the bottom. A side given as text
    // takes precedence over flip.
    const std::string current = comp != nullptr && comp->bottom ? "bottom" : "top";
    const json* side = member(part, "side");
    if (side != nullptr && side->is_string()) {
      const std::string& s = side->get_ref<const std::string&>();
      if (s != "top" && s != "bottom") {
        return std::unexpected(error_reply("bad_args", "part " + ref + ": side is top or bottom, not " + s, ""));
      }
    } else if (support::true_member(part, "flip")) {
      part["side"] = current == "bottom" ? "top" : "bottom";
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::expected<std::vector<std::string>, json> move_lines(std::span<const json> parts) {
  std::vector<std::string> lines;
  lines.reserve(parts.size());
  for (const json& part : parts) {
    const std::string ref = support::text_member(part, "ref");
    const json* x = member(part, "x");
    const json* y = member(part, "y");
    // resolve_parts tests only that x and y are present, so their types are checked here, before
    // get<double>.
    if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) {
      return std::unexpected(error_reply("bad_args", "part " + ref + ": x and y are required (mm)", ""));
    }
    // The bound is applied in millimetres, before the conversion to units.
    for (const auto& [axis, value] : {std::pair{"x", x}, std::pair{"y", y}}) {
      if (auto refused = coordinate_refusal("part " + ref + ": " + axis, value->get<double>())) {
        return std::unexpected(std::move(*refused));
      }
    }
    const std::string side = support::text_member(part, "side");
    // The order of the fields is ref, x, y, rotation, side. An empty side stands for a part that
    // named none.
    lines.push_back(EditLine("M")
                        .text(ref)
                        .num(mm_to_units(x->get<double>()))
                        .num(mm_to_units(y->get<double>()))
                        .num(degrees_to_millidegrees(number_or_zero(part, "rotation")))
                        .text(side == "bottom" ? "B" : side == "top" ? "T" : "")
                        .take());
  }
  return lines;
}

// Returns positions in `parts`, ascending. A part the board no longer has counts as mismatched.
// Entries with the same ref are held against one component, so two that ask for different places
// cannot both match.
std::vector<std::size_t> readback_mismatches(const BoardModel& after, std::span<const json> parts) {
  const auto index = components_by_ref(after);
  std::vector<std::size_t> mismatched;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!holds_as_asked(find_in(index, support::text_member(parts[i], "ref")), parts[i])) mismatched.push_back(i);
  }
  return mismatched;
}

json move_parts(const json& args, zeziru::Port& io) {
  auto board = check_board_revision(args, io);
  if (!board) return std::move(board.error());
  auto parts = resolve_parts(*board, args);
  if (!parts) return std::move(parts.error());
  auto lines = move_lines(*parts);
  if (!lines) return std::move(lines.error());
  std::optional<BoardModel> after;
  json reply = submit_board_edit(*lines, *board, "move_parts", io, after);
  // A reply without a state is handed back as it came, with no comparison.
  if (!reply.is_object() || !reply.contains("state")) return reply;

  std::vector<std::size_t> mismatched;
  if (after) {
    mismatched = readback_mismatches(*after, *parts);
  } else {
    // With no board read back nothing confirms the moves, so all parts are reported.
    for (std::size_t i = 0; i < parts->size(); ++i) mismatched.push_back(i);
  }
  if (mismatched.empty()) return reply;

  // `got` is the re-read model's component as the reply shows it.
  std::unordered_map<std::string, const json*> shown;
  // The map points into `reply`, so the components are copied into `mismatches` before the reply
  // is changed. A ref not shown there gives a null `got`.
  if (const json* comps = member(reply["state"], "components"); comps != nullptr && comps->is_array()) {
    for (const json& c : *comps) {
      if (const json* ref = member(c, "ref"); ref != nullptr && ref->is_string()) shown.try_emplace(ref->get<std::string>(), &c);
    }
  }
  json mismatches = json::array();
  for (const std::size_t i : mismatched) {
    const json& part = (*parts)[i];
    const std::string ref = support::text_member(part, "ref");
    const auto got = shown.find(ref);
    mismatches.push_back({{"ref", support::member_or_null(part, "ref")},
                          {"asked", part},
                          {"got", got != shown.end() ? *got->second : json()}});
  }
  // The edit is not undone here: the reply keeps its state and only its verdict changes.
  reply["success"] = false;
  reply["errorCode"] = "readback_mismatch";
  reply["mismatches"] = std::move(mismatches);
  return reply;
}

}  // namespace pcb
