// The resident agent's board commands on the current document's board, as
// the agent works on the board that is current in Zeziru, that the agent
// script's own code does not serve here yet: the layer stack edit and the
// STEP import, in the agent's wire format.
// The board file is read into the document on the first command, without the
// machine's lock, and edits change it in memory and mark the document dirty.
// The board's items are the positional arrays of its "routing_state"
// answer (lengths in 1/10000 mil); the reads answer what the real script reads
// from the same board.
#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <fstream>
#include <cmath>
#include <map>
#include <numbers>
#include <ranges>
#include <set>
#include <variant>

#include "commands/board.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "played/played.hpp"
#include "text_ascii.hpp"

namespace standin::commands {

// Zeziru's names of the board's layers that are not in the copper stack.
const std::map<std::int64_t, std::string_view>& fixed_layers() {
  static const std::map<std::int64_t, std::string_view> names = {
      {33, "Top Overlay"},    {34, "Bottom Overlay"}, {35, "Top Paste"},    {36, "Bottom Paste"},
      {37, "Top Solder"},     {38, "Bottom Solder"},  {56, "Keep-Out Layer"}, {57, "Mechanical 1"},
      {74, "Multi-Layer"},
  };
  return names;
}

namespace {

using nlohmann::json;

constexpr double kUnitsPerMil = 10000.0;



// The stack's sums after an edit: its copper layer count and thickness.
void restack(json& stack) {
  json& layers = stack["layers"];
  double total = 0;
  for (std::size_t k = 0; k < layers.size(); ++k) {
    total += layers[k].value("copperUm", 0.0);
    if (k + 1 < layers.size()) total += layers[k].value("dielectricUm", 0.0);
  }
  stack["copperLayers"] = layers.size();
  stack["totalUm"] = total;
}

json layer_stack_edit(const json& params, json& board, bool& edited) {
  if (!board.is_object()) return {{"ok", false}, {"error", "the board has no layer stack"}};
  json& stack = board["layer_stack"];
  if (!stack.is_object() || !stack.contains("layers") || !stack["layers"].is_array()) {
    return {{"ok", false}, {"error", "the board has no layer stack"}};
  }
  json& layers = stack["layers"];
  const std::string op = text_of(params, "op");
  const std::string kind = text_of(params, "kind");
  const char* index_key = kind == "plane" ? "plane" : "mid";
  const auto find_numbered = [&](std::int64_t n) {
    return std::ranges::find_if(layers, [&](const json& l) {
      return l.is_object() && l.contains(index_key) && l[index_key] == n;
    });
  };
  if (op == "insert" || op == "remove") {
    const auto n = param_int(params, "n");
    if (!n || (kind != "plane" && kind != "signal")) return {{"ok", false}, {"error", "layer_stack_edit: bad kind or n"}};
    const auto found = find_numbered(*n);
    if (op == "remove") {
      if (found == layers.end()) return {{"ok", false}, {"error", kind + " " + std::to_string(*n) + " is not in the stack"}};
      layers.erase(found);
    } else {
      if (found != layers.end()) return {{"ok", false}, {"error", kind + " " + std::to_string(*n) + " is already in the stack"}};
      if (layers.empty()) return {{"ok", false}, {"error", "the board has no layer stack"}};
      const bool plane = kind == "plane";
      std::string name = text_of(params, "name");
      if (name.empty()) name = (plane ? "Internal Plane " : "Mid-Layer ") + std::to_string(*n);
      json layer = {{index_key, *n}, {"layerId", plane ? *n + 38 : *n + 1}, {"name", name},
                    {"copperUm", plane ? 18 : 35}, {"dielectricUm", 200}};
      if (plane) layer["net"] = text_of(params, "net");
      layers.insert(layers.end() - 1, std::move(layer));  // inner layers go above the bottom one
    }
  } else if (op == "set") {
    const std::string target = text_of(params, "target");
    const auto found = std::ranges::find_if(layers, [&](const json& l) {
      return l.is_object() && eda_checks::text::iequals_ascii(l.value("name", ""), target);
    });
    if (found == layers.end()) return {{"ok", false}, {"error", "no layer named " + target}};
    for (const char* key : {"copperUm", "dielectricUm", "dk1000", "pullbackUm"}) {
      if (const auto v = param_int(params, key)) (*found)[key] = *v;
    }
    for (const char* key : {"material", "net", "name"}) {
      if (params.contains(key)) (*found)[key] = text_of(params, key);
    }
  } else {
    return {{"ok", false}, {"error", "layer_stack_edit: unknown op '" + op + "'"}};
  }
  restack(stack);
  edited = true;
  json answer = stack;
  answer["ok"] = true;
  return answer;
}

// ---- Edit scripts ----------------------------------------------------------
//
// The readers of the '|'-separated script lines the pour and stack edits
// share.

}  // namespace

const json& at(const json& item, std::size_t i) {
  static const json null;
  return item.is_array() && i < item.size() ? item[i] : null;
}

std::int64_t int_at(const json& item, std::size_t i) {
  const json& v = at(item, i);
  return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

std::string text_at(const json& item, std::size_t i) {
  const json& v = at(item, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  for (const auto piece : std::views::split(line, '|')) fields.emplace_back(piece.begin(), piece.end());
  return fields;
}

std::vector<std::string> script_lines(const std::optional<std::string>& payload) {
  std::vector<std::string> lines;
  if (!payload) return lines;
  for (const auto piece : std::views::split(std::string_view(*payload), '\n')) {
    std::string line(piece.begin(), piece.end());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<std::int64_t> int_field(const std::vector<std::string>& f, std::size_t i) {
  if (i >= f.size()) return std::nullopt;
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(f[i].data(), f[i].data() + f[i].size(), v);
  if (f[i].empty() || ec != std::errc{} || ptr != f[i].data() + f[i].size()) return std::nullopt;
  return v;
}

std::string field(const std::vector<std::string>& f, std::size_t i) { return i < f.size() ? f[i] : std::string(); }

// The integers of fields [from, from + n), or none when one does not read.
std::optional<std::vector<std::int64_t>> ints(const std::vector<std::string>& f, std::size_t from, std::size_t n) {
  std::vector<std::int64_t> out;
  for (std::size_t i = from; i < from + n; ++i) {
    const auto v = int_field(f, i);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

json& array_member(json& obj, const char* key) {
  json& v = obj[key];
  if (!v.is_array()) v = json::array();
  return v;
}

namespace {

json repour_answer(const AgentCall&, json& board, std::string_view, bool& edited) {
  const std::int64_t rebuilt = played::fill_pours(board);
  edited = rebuilt > 0;
  return {{"ok", true}, {"rebuilt", rebuilt}};
}

json layer_stack_edit_answer(const AgentCall& call, json& board, std::string_view, bool& edited) {
  return layer_stack_edit(call.params, board, edited);
}

// The extent (mm) of a STEP text's CARTESIAN_POINTs: min x, y, z, max x, y, z.
std::optional<std::array<double, 6>> step_extent(const std::string& text) {
  std::optional<std::array<double, 6>> box;
  for (std::size_t at = text.find("CARTESIAN_POINT"); at != std::string::npos; at = text.find("CARTESIAN_POINT", at + 1)) {
    const auto open = text.find("(", text.find(",", at));
    const auto close = open == std::string::npos ? open : text.find(")", open);
    if (close == std::string::npos) break;
    std::array<double, 3> p{};
    std::size_t n = 0;
    for (const std::string& piece : split_text(text.substr(open + 1, close - open - 1), ',')) {
      if (n < 3) p[n++] = std::strtod(piece.c_str(), nullptr);
    }
    if (n < 3) continue;
    if (!box) box = std::array<double, 6>{p[0], p[1], p[2], p[0], p[1], p[2]};
    for (std::size_t k = 0; k < 3; ++k) {
      (*box)[k] = std::min((*box)[k], p[k]);
      (*box)[k + 3] = std::max((*box)[k + 3], p[k]);
    }
  }
  return box;
}

// A board body placed from the payload's STEP extent: the box's corners
// turned about x, y and z, mirrored for the bottom side, moved to (x, y) and
// lifted by the standoff; recorded as a body of no part ("-").
json import_step_answer(const AgentCall& call, json& board, std::string_view, bool& edited) {
  const json extent = json::parse(call.payload.value_or(std::string()), nullptr, false);
  if (!extent.is_array() || extent.size() != 6) return {{"ok", false}, {"error", "no extent"}};
  const auto number = [&](const char* key) { return std::strtod(text_of(call.params, key).c_str(), nullptr); };
  const double deg = std::numbers::pi / 180.0;
  const double rx = number("rx") * deg, ry = number("ry") * deg, rz = number("rz") * deg;
  const bool bottom = text_of(call.params, "side") == "bottom";
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (int corner = 0; corner < 8; ++corner) {
    double p[3] = {extent[(corner & 1) ? 3 : 0].get<double>(), extent[(corner & 2) ? 4 : 1].get<double>(),
                   extent[(corner & 4) ? 5 : 2].get<double>()};
    const double y1 = p[1] * std::cos(rx) - p[2] * std::sin(rx), z1 = p[1] * std::sin(rx) + p[2] * std::cos(rx);
    const double x2 = p[0] * std::cos(ry) + z1 * std::sin(ry), z2 = -p[0] * std::sin(ry) + z1 * std::cos(ry);
    const double x3 = x2 * std::cos(rz) - y1 * std::sin(rz), y3 = x2 * std::sin(rz) + y1 * std::cos(rz);
    const double q[3] = {bottom ? -x3 : x3, y3, z2};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], q[k]);
      hi[k] = std::max(hi[k], q[k]);
    }
  }
  const double per_mm = kUnitsPerMil / 0.0254;
  const auto units = [&](double mm) { return static_cast<std::int64_t>(std::llround(mm * per_mm)); };
  const double x = number("x"), y = number("y"), standoff = number("standoff");
  const std::int64_t layer = param_int(call.params, "layer").value_or(57);
  json& records = array_member(board, "bodies");
  const std::string id = "body-" + std::to_string(records.size() + 1);
  const json box = {units(x + lo[0]), units(y + lo[1]), units(x + hi[0]), units(y + hi[1])};
  records.push_back({"-", layer, units(standoff + hi[2]), units(standoff + lo[2]), box[0], box[1], box[2], box[3]});
  edited = true;
  return {{"ok", true}, {"id", id}, {"box", box}, {"standoff", units(standoff + lo[2])}, {"height", units(standoff + hi[2])}};
}

// The 3D models of the board's parts: [name, footprint, bodies], a body
// [model, top, bottom, sizeX, sizeY] from the board file's `bodies` records
// (overall and standoff heights, the box's size; the model name is a record's
// eleventh element, empty for an extruded body).
json model_check_answer(const AgentCall&, json& board, std::string_view, bool&) {
  const auto number = [](const json& item, std::size_t i) {
    const json& v = at(item, i);
    return v.is_number() ? v.get<double>() : 0.0;
  };
  std::map<std::string, json> bodies;
  const auto records = board.find("bodies");
  if (records != board.end() && records->is_array()) {
    for (const json& body : *records) {
      json& list = bodies[text_at(body, 0)];
      if (list.is_null()) list = json::array();
      list.push_back({text_at(body, 10), number(body, 2), number(body, 3), number(body, 6) - number(body, 4),
                      number(body, 7) - number(body, 5)});
    }
  }
  json parts = json::array();
  for (const json& comp : json_list(json_member(board, "routing_state"), "comps")) {
    const auto found = bodies.find(text_at(comp, 0));
    parts.push_back({text_at(comp, 0), text_at(comp, 5), found == bodies.end() ? json::array() : found->second});
  }
  return {{"ok", true}, {"kind", "board"}, {"parts", std::move(parts)}};
}

// The current document's board, and whether its file is still to be read.
struct Current {
  std::size_t instance;
  std::size_t document;
  std::string name;
  std::string board;  // the board file
};

// A document opened by its path on the played disk (<disk>/drive_c/...) is
// known to Zeziru by its drive path (C:\\...), as every path it answers.
std::string windows_form(const std::string& path) {
  const std::size_t at = path.rfind("/drive_");
  if (path.empty() || path.front() != '/' || at == std::string::npos || at + 8 >= path.size() || path[at + 8] != '/') {
    return path;
  }
  std::string drive = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[at + 7])))) + ":";
  std::string rest = path.substr(at + 8);
  std::ranges::replace(rest, '/', '\\');
  return drive + rest;
}

json answer_on(State& s, std::size_t index, Document& doc, const AgentCall& call, BoardAnswer answer) {
  if (doc.board_data.is_null()) return cannot_read(doc.name);
  // A board answers the path its document was opened from, whatever file its
  // items were first read from.
  if (!doc.path.empty() && doc.board_data.is_object() && doc.board_data["routing_state"].is_object()) {
    doc.board_data["routing_state"]["file"] = windows_form(doc.path);
  }
  bool edited = false;
  json reply = answer(call, doc.board_data, doc.name, edited);
  if (edited && !doc.dirty) {
    doc.dirty = true;
    desktop::refresh_main(s, index);
  }
  return reply;
}

Document* current_board(Instance& inst) {
  Document* doc = inst.focused < inst.documents.size() ? &inst.documents[inst.focused] : nullptr;
  if (doc == nullptr || !eda_checks::text::ascii_lower(doc->name).ends_with(".pcbdoc") || doc->board.empty()) {
    return nullptr;
  }
  return doc;
}

}  // namespace

std::optional<std::int64_t> param_int(const json& params, const char* key) {
  const std::string text = text_of(params, key);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

json cannot_read(std::string_view document) {
  return {{"ok", false}, {"error", "cannot read the board of " + std::string(document)}};
}

json on_board(Machine& m, const AgentCall& call, BoardAnswer answer) {
  const json no_board = {{"ok", false}, {"error", "no current PCB board"}};
  const auto first = in_instance(m, [&](State& s, Instance& inst, std::size_t index) -> std::variant<json, Current> {
    Document* doc = current_board(inst);
    if (!doc) return no_board;
    if (!doc->board_data.is_null()) return answer_on(s, index, *doc, call, answer);
    return Current{index, inst.focused, doc->name, doc->board};
  });
  if (!first) return no_instance();
  if (const json* reply = std::get_if<json>(&*first)) return *reply;
  const Current current = std::get<Current>(*first);
  std::ifstream in(current.board, std::ios::binary);
  json data = in ? json::parse(in, nullptr, false) : json();
  if (!data.is_object()) data = nullptr;
  return m.store().with([&](State& s) -> json {
    Instance& inst = s.instances[current.instance];
    if (current.document >= inst.documents.size()) return no_board;
    Document& doc = inst.documents[current.document];
    if (doc.name != current.name || doc.board != current.board) return no_board;  // closed meanwhile
    if (doc.board_data.is_null()) doc.board_data = std::move(data);
    return answer_on(s, current.instance, doc, call, answer);
  });
}

namespace {

template <BoardAnswer kAnswer>
json board_command(Machine& m, const AgentCall& call) {
  return on_board(m, call, kAnswer);
}

// The STEP file is read from the played disk before the board is touched.
json import_step(Machine& m, const AgentCall& call) {
  const std::string path = text_of(call.params, "path");
  std::ifstream in(m.setup().local_path(path), std::ios::binary);
  if (!in) return {{"ok", false}, {"errorCode", "step_not_found"}, {"error", "STEP file not found: " + path}};
  const auto extent = step_extent(std::string((std::istreambuf_iterator<char>(in)), {}));
  if (!extent) return {{"ok", false}, {"errorCode", "step_unreadable"}, {"error", "no geometry in " + path}};
  const std::optional<std::string> carried = json(*extent).dump();
  return on_board(m, AgentCall{call.command, call.params, carried}, &import_step_answer);
}

// The model check names the saved document it read, the current board's file.
json model_check(Machine& m, const AgentCall& call) {
  const auto path = in_instance(m, [](State&, Instance& inst, std::size_t) {
    const Document* doc = current_board(inst);
    return doc ? doc->path : std::string();
  });
  if (!path || path->empty()) return {{"ok", false}, {"error", "no board or footprint library is current"}};
  json reply = on_board(m, call, model_check_answer);
  if (reply.value("ok", false) == true) reply["document"] = *path;
  return reply;
}

constexpr Row<Handler> kRows[] = {
    {"layer_stack_edit", board_command<with_routing_state<layer_stack_edit_answer>>},
    {"import_step", import_step},
    {"model_check", model_check},
};

}  // namespace

Rows board_commands() { return kRows; }

json repour_all(Machine& m) {
  static const std::string command = "repour";
  static const json no_params = json::object();
  static const std::optional<std::string> no_payload;
  return on_board(m, AgentCall{command, no_params, no_payload}, &with_routing_state<repour_answer>);
}

}  // namespace standin::commands
