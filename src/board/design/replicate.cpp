// Layout replication: each target channel keeps its anchor part where it is
// and takes the source channel's offsets from the source anchor, turned by the
// difference of the two anchors' rotations. Every move is worked out from one
// board read before anything changes, then all go to move_parts in one call.
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace design {
namespace {

using nlohmann::json;

constexpr std::string_view kHint =
    "Each target channel's anchor stayed put and its other parts took the source's offsets and rotations (turned by "
    "the anchors' rotation difference). Routing is not copied: route the targets (zeziru_route_net) or use Zeziru's "
    "Copy Room Formats for copper. Check with zeziru_find_space {check:true} and zeziru_routing_drc.";

// A board part's place in the units of the board model, with the footprint name that
// replicate_layout compares between source and target.
struct PartRecord {
  double x = 0, y = 0, rotation = 0;
  std::string pattern;
};

json bad_args(std::string error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", std::move(error)}}; }

json not_on_board(const std::string& ref) {
  return {{"success", false}, {"errorCode", "part_not_found"}, {"error", ref + " is not on the board"}};
}

// A missing or non-numeric member reads as 0, so a part without a rotation counts as unrotated
// instead of failing the call.
double number_or_zero(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// Walks the component list from its start and copies out the first entry whose ref matches,
// ignoring ASCII case. Entries without a text ref are passed over, and no match gives nullopt,
// which replicate_layout turns into the part_not_found reply.
std::optional<PartRecord> find_part(const json& model, const std::string& ref) {
  for (const json& comp : pcb::json_array(model, "components")) {
    const json* r = support::member(comp, "ref");
    if (r == nullptr || !r->is_string() || !eda_checks::text::iequals_ascii(r->get_ref<const std::string&>(), ref)) {
      continue;
    }
    return PartRecord{number_or_zero(comp, "x"), number_or_zero(comp, "y"), number_or_zero(comp, "rotation"),
                      support::text_member(comp, "pattern")};
  }
  return std::nullopt;
}

using eda_checks::text::quoted_list;

using eda_checks::round4;

}  // namespace

// Arguments are checked before the board is read, and every part is looked up before move_parts is
// called. A bad argument or a missing part in the last target therefore returns an error with no
// part moved for the earlier targets either.
json replicate_layout(const json& args, zeziru::Port& io) {
  const std::vector<std::string> source = string_list_arg(support::member(args, "source"));
  std::vector<std::vector<std::string>> targets;
  if (const json* t = support::member(args, "targets"); t != nullptr && t->is_array()) {
    for (const json& target : *t) targets.push_back(string_list_arg(&target));
  }
  // With one source part there would be an anchor and nothing to place around it.
  if (source.size() < 2 || targets.empty()) {
    return bad_args("source: [refs] (2 or more) and targets: [[refs], ...] in the same order are required");
  }
  // Parts are paired by position: target[i] takes the place of source[i]. Equal lengths also keep
  // target[anchor] and src[i] in range further down.
  for (const auto& target : targets) {
    if (target.size() != source.size()) {
      return bad_args("target " + quoted_list(target) + " has " + std::to_string(target.size()) + " parts, the source " +
                      std::to_string(source.size()));
    }
  }
  // The anchor is an index into the source and serves each target at the same position. It stays
  // at the first part when the argument is absent, is not text or names no source part.
  std::size_t anchor = 0;
  if (const json* a = support::member(args, "anchor"); a != nullptr && a->is_string()) {
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (eda_checks::text::iequals_ascii(source[i], a->get_ref<const std::string&>())) {
        anchor = i;
        break;
      }
    }
  }

  const BoardRead board = read_board_model(io);
  if (board.failed) return board.reply;
  std::vector<PartRecord> src;
  for (const std::string& ref : source) {
    auto part = find_part(board.reply, ref);
    if (!part) return not_on_board(ref);
    src.push_back(std::move(*part));
  }
  // This refers into src, so src must not grow or be reassigned from here on.
  const PartRecord& a = src[anchor];

  json moves = json::array();
  json mismatches = json::array();
  for (const auto& target : targets) {
    const auto t = find_part(board.reply, target[anchor]);
    if (!t) return not_on_board(target[anchor]);
    // The source offset is rotated by the angle between the two anchors. With the source anchor at
    // (10, 10) unrotated and a part at (15, 10), the offset is (5, 0). A target anchor at (50, 20)
    // turned 90 degrees gives c = 0 and s = 1, so the target part goes to (50, 25).
    const double turn = t->rotation - a.rotation;
    const double radians = turn * std::numbers::pi / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    for (std::size_t i = 0; i < target.size(); ++i) {
      if (i == anchor) continue;
      const auto part = find_part(board.reply, target[i]);
      if (!part) return not_on_board(target[i]);
      // A different footprint is reported but does not stop the move.
      if (part->pattern != src[i].pattern) {
        mismatches.push_back({{"footprint", part->pattern},
                              {"ref", target[i]},
                              {"source", source[i]},
                              {"sourceFootprint", src[i].pattern}});
      }
      const double dx = src[i].x - a.x, dy = src[i].y - a.y;
      // std::fmod keeps the sign of its first operand, so a negative sum needs one more full turn:
      // 30 with a turn of -90 gives -60, which becomes 300.
      double rotation = std::fmod(src[i].rotation + turn, 360.0);
      if (rotation < 0) rotation += 360.0;
      moves.push_back({{"ref", target[i]},
                       {"x", round4(t->x + c * dx - s * dy)},
                       {"y", round4(t->y + s * dx + c * dy)},
                       {"rotation", rotation}});
    }
  }

  // Counts the moves asked for, whatever move_parts reports, and is taken before the list is moved
  // into the reply.
  const std::size_t moved = moves.size();
  const json reply = pcb::move_parts(json{{"parts", moves}}, io);
  // Success, errorCode and mismatches are passed on from the move_parts reply, while
  // footprintMismatches is the list collected above.
  return {{"success", support::true_member(reply, "success")},
          {"errorCode", support::member_or_null(reply, "errorCode")},
          {"mismatches", support::member_or_null(reply, "mismatches")},
          {"footprintMismatches", std::move(mismatches)},
          {"moved", moved},
          {"moves", std::move(moves)},
          {"_hint", kHint}};
}

}  // namespace design
