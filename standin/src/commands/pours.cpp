// The resident agent's commands on the current board's silkscreen that the
// agent script's own code does not serve here yet, in the agent's wire format
// (lengths in 1/10000 mil): silk_state and apply_silk.
//
// What the positional arrays of `routing_state` hold no place for lives in
// members of the board file: for the silkscreen `labels` (per designator its
// `name` and `comment` labels), `texts` (the free texts; those on layers 33
// and 34 are silkscreen) and `silk_lines`.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <ranges>

#include "commands/board.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "played/played.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

constexpr std::int64_t kTopOverlay = 33, kBottomOverlay = 34, kBottomLayer = 32, kMechanicalBase = 56;
constexpr std::int64_t kUnitsPerMm = 393701;  // near enough for the played labels
constexpr std::size_t kCompRef = 0, kCompX = 1, kCompY = 2, kCompRot = 3, kCompLayer = 4, kCompPattern = 5;

std::optional<double> real(const std::string& text) {
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// ---- The silkscreen --------------------------------------------------------

json& part_labels(json& board, const std::string& ref) {
  json& labels = board["labels"];
  if (!labels.is_object()) labels = json::object();
  json& part = labels[ref];
  if (!part.is_object()) part = json::object();
  return part;
}

// The box of a text as Zeziru measures it: 0.6 of its height a character
// wide, turned about its location; mirrored text (a bottom part's labels)
// reads from right to left, so it lies left of its location.
json text_box(std::int64_t x, std::int64_t y, std::int64_t height, double rotation, std::size_t length,
              bool mirrored = false) {
  const double w = 0.6 * static_cast<double>(height) * static_cast<double>(length), h = static_cast<double>(height);
  const double a = rotation * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  const std::array<std::pair<double, double>, 4> corners = {{{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}};
  for (const auto& [px, py] : corners) {
    const double rx = (px * c - py * s) * (mirrored ? -1.0 : 1.0), ry = px * s + py * c;
    x1 = std::min(x1, rx), y1 = std::min(y1, ry), x2 = std::max(x2, rx), y2 = std::max(y2, ry);
  }
  return {x + std::llround(x1), y + std::llround(y1), x + std::llround(x2), y + std::llround(y2)};
}

// The box of a part's pads, or 1 mm about its origin when it has none.
std::array<std::int64_t, 4> body_box(const json& state, const json& comp) {
  const std::string ref = text_at(comp, kCompRef);
  std::optional<std::array<std::int64_t, 4>> box;
  for (const json& p : state.contains("pads") && state["pads"].is_array() ? state["pads"] : json::array()) {
    if (text_at(p, 0) != ref) continue;
    const std::int64_t hx = std::max(int_at(p, 4), int_at(p, 5)) / 2;
    const std::array<std::int64_t, 4> pad = {int_at(p, 2) - hx, int_at(p, 3) - hx, int_at(p, 2) + hx, int_at(p, 3) + hx};
    if (!box) box = pad;
    box = std::array{std::min((*box)[0], pad[0]), std::min((*box)[1], pad[1]), std::max((*box)[2], pad[2]),
                     std::max((*box)[3], pad[3])};
  }
  const std::int64_t x = int_at(comp, kCompX), y = int_at(comp, kCompY);
  return box.value_or(std::array{x - kUnitsPerMm, y - kUnitsPerMm, x + kUnitsPerMm, y + kUnitsPerMm});
}

// A label as stored, or its place by default: the designator shown above the
// body, the comment hidden below it; 1 mm high. A bottom part's labels are
// mirrored, anchored at the body's right edge by default.
json label_of(json& board, const json& comp, const std::array<std::int64_t, 4>& body, const char* which) {
  const bool mirrored = int_at(comp, kCompLayer) == kBottomLayer;
  const std::string ref = text_at(comp, kCompRef);
  const json& stored = part_labels(board, ref)[which];
  const bool name = std::string_view(which) == "name";
  std::string text = ref;
  if (!name) {
    const json& parts = board["parts"];
    text = parts.is_object() && parts.contains(ref) ? text_of(parts[ref], "comment") : std::string();
  }
  const std::int64_t left = mirrored ? body[2] : body[0];
  const std::int64_t x = stored.is_object() ? stored.value("x", left) : left;
  const std::int64_t y = stored.is_object() ? stored.value("y", std::int64_t{0}) : name ? body[3] + 78740 : body[1] - 472441;
  const std::int64_t height = stored.is_object() ? stored.value("height", kUnitsPerMm) : kUnitsPerMm;
  const std::int64_t rotation = stored.is_object() ? stored.value("rotation", std::int64_t{0}) : 0;
  const bool shown = stored.is_object() ? stored.value("shown", name) : name;
  return {text, x, y, height, rotation, shown,
          text_box(x, y, height, static_cast<double>(rotation), text.size(), mirrored)};
}

json silk_state(const AgentCall&, json& board, std::string_view, bool&) {
  json& state = board["routing_state"];
  json comps = json::array();
  for (const json& c : array_member(state, "comps")) {
    const auto body = body_box(state, c);
    comps.push_back({text_at(c, kCompRef), text_at(c, kCompPattern), int_at(c, kCompX), int_at(c, kCompY),
                     static_cast<double>(int_at(c, kCompRot)) / 1000.0, int_at(c, kCompLayer) == kBottomLayer, body,
                     label_of(board, c, body, "name"), label_of(board, c, body, "comment")});
  }
  json texts = json::array();
  for (const json& t : array_member(board, "texts")) {
    const std::int64_t layer = t.value("layer", std::int64_t{0});
    if (layer != kTopOverlay && layer != kBottomOverlay) continue;
    const std::string text = text_of(t, "text");
    const std::int64_t x = t.value("x", std::int64_t{0}), y = t.value("y", std::int64_t{0});
    const std::int64_t height = t.value("height", std::int64_t{0}), rotation = t.value("rotation", std::int64_t{0});
    texts.push_back({layer, text, x, y, height, rotation, false, text_box(x, y, height, static_cast<double>(rotation), text.size())});
  }
  json lines = json::array();
  for (const json& l : array_member(board, "silk_lines")) {
    lines.push_back({l.value("layer", std::int64_t{0}), l.value("x1", std::int64_t{0}), l.value("y1", std::int64_t{0}),
                     l.value("x2", std::int64_t{0}), l.value("y2", std::int64_t{0}), l.value("width", std::int64_t{0})});
  }
  return {{"ok", true}, {"top", kTopOverlay}, {"bottom", kBottomOverlay}, {"comps", std::move(comps)},
          {"texts", std::move(texts)}, {"lines", std::move(lines)}};
}

// The square reach of a pad, as the body box takes it.
std::array<std::int64_t, 4> pad_box(const json& pad) {
  const std::int64_t hx = std::max(int_at(pad, 4), int_at(pad, 5)) / 2;
  return {int_at(pad, 2) - hx, int_at(pad, 3) - hx, int_at(pad, 2) + hx, int_at(pad, 3) + hx};
}

bool boxes_overlap(const json& a, const std::array<std::int64_t, 4>& b) {
  return int_at(a, 0) < b[2] && b[0] < int_at(a, 2) && int_at(a, 1) < b[3] && b[1] < int_at(a, 3);
}

bool on_any_pad(const json& label_box, const json& pads) {
  return std::ranges::any_of(pads, [&](const json& p) { return boxes_overlap(label_box, pad_box(p)); });
}

bool has_component(json& board, const std::string& ref) {
  return std::ranges::any_of(array_member(board["routing_state"], "comps"),
                             [&](const json& c) { return !ref.empty() && text_at(c, kCompRef) == ref; });
}

std::string apply_silk_line(json& board, const std::string& line) {
  const std::vector<std::string> f = split_fields(line);
  const std::string kind = field(f, 0);
  if (kind == "DT") {
    const auto layer = int_field(f, 1), x = int_field(f, 3), y = int_field(f, 4);
    json& texts = array_member(board, "texts");
    const auto found = std::ranges::find_if(texts, [&](const json& t) {
      return layer && x && y && t.value("layer", std::int64_t{-1}) == *layer && t.value("x", std::int64_t{0}) == *x &&
             t.value("y", std::int64_t{0}) == *y && (field(f, 2).empty() || text_of(t, "text") == field(f, 2));
    });
    if (found == texts.end()) return "err:no text there";
    texts.erase(found);
    return "ok:DT";
  }
  if (kind == "DL") {
    const auto v = ints(f, 1, 5);
    json& lines = array_member(board, "silk_lines");
    const auto found = std::ranges::find_if(lines, [&](const json& l) {
      return v && l.value("layer", std::int64_t{-1}) == (*v)[0] && l.value("x1", std::int64_t{0}) == (*v)[1] &&
             l.value("y1", std::int64_t{0}) == (*v)[2] && l.value("x2", std::int64_t{0}) == (*v)[3] &&
             l.value("y2", std::int64_t{0}) == (*v)[4];
    });
    if (found == lines.end()) return "err:no line there";
    lines.erase(found);
    return "ok:DL";
  }
  if (kind == "N" || kind == "V") {
    const std::string ref = field(f, 1);
    const auto v = ints(f, 2, 4);
    if (!v) return "err:bad line";
    if (!has_component(board, ref)) return "err:no component " + ref;
    part_labels(board, ref)[kind == "N" ? "name" : "comment"] = {
        {"x", (*v)[0]}, {"y", (*v)[1]}, {"height", (*v)[2]}, {"rotation", (*v)[3]}, {"shown", field(f, 6) != "0"}};
    return "ok:" + ref;
  }
  if (kind == "T") {
    const auto v = ints(f, 3, 4);
    if (!v) return "err:bad line";
    array_member(board, "texts").push_back({{"layer", field(f, 1) == "B" ? kBottomOverlay : kTopOverlay},
                                            {"text", field(f, 2)}, {"x", (*v)[0]}, {"y", (*v)[1]},
                                            {"height", (*v)[2]}, {"width", (*v)[2] / 10}, {"rotation", (*v)[3]}});
    return "ok:T";
  }
  if (kind == "L") {
    const auto v = ints(f, 2, 5);
    if (!v) return "err:bad line";
    array_member(board, "silk_lines").push_back({{"layer", field(f, 1) == "B" ? kBottomOverlay : kTopOverlay},
                                                 {"x1", (*v)[0]}, {"y1", (*v)[1]}, {"x2", (*v)[2]}, {"y2", (*v)[3]},
                                                 {"width", (*v)[4]}});
    return "ok:L";
  }
  return "err:unknown kind " + kind;
}

json apply_silk(const AgentCall& call, json& board, std::string_view, bool& edited) {
  json results = json::array();
  std::int64_t applied = 0, failed = 0;
  for (const std::string& line : script_lines(call.payload)) {
    std::string result = apply_silk_line(board, line);
    ++(result.starts_with("err:") ? failed : applied);
    results.push_back(std::move(result));
  }
  edited = applied > 0;
  return {{"ok", true}, {"applied", applied}, {"failed", failed}, {"results", std::move(results)}};
}

// Every command needs the board's routing state.
template <BoardAnswer kAnswer>
json with_state(const AgentCall& call, json& board, std::string_view document, bool& edited) {
  if (!board.contains("routing_state") || !board["routing_state"].is_object()) {
    return {{"ok", false}, {"error", "cannot read the board of " + std::string(document)}};
  }
  return kAnswer(call, board, document, edited);
}

template <BoardAnswer kAnswer>
json command(Machine& m, const AgentCall& call) {
  return on_board(m, call, &with_state<kAnswer>);
}

constexpr Row<Handler> kRows[] = {
    {"silk_state", command<silk_state>},
    {"apply_silk", command<apply_silk>},
};

}  // namespace

Rows pour_commands() { return kRows; }

json clip_silkscreen(json& board, const json& settings) {
  std::int64_t moved = 0;
  if (!bool_of(settings, "Move Text", false)) return {{"ok", true}, {"moved", moved}};
  json& state = board["routing_state"];
  const json pads = array_member(state, "pads");
  for (const json& c : array_member(state, "comps")) {
    const auto body = body_box(state, c);
    const json label = label_of(board, c, body, "name");
    if (!label[5].get<bool>() || !on_any_pad(label[6], pads)) continue;
    // Above the body, where the designator sits by default.
    const bool mirrored = int_at(c, kCompLayer) == kBottomLayer;
    const std::int64_t x = mirrored ? body[2] : body[0], y = body[3] + 78740;
    const std::int64_t height = label[3].get<std::int64_t>();
    const json spot = text_box(x, y, height, 0.0, label[0].get_ref<const std::string&>().size(), mirrored);
    if (on_any_pad(spot, pads)) continue;
    part_labels(board, text_at(c, kCompRef))["name"] = {{"x", x}, {"y", y}, {"height", height}, {"rotation", 0}, {"shown", true}};
    ++moved;
  }
  return {{"ok", true}, {"moved", moved}};
}

}  // namespace standin::commands
