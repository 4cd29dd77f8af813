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
#include <utility>
#include <variant>

#include "commands/board.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "played/played.hpp"
#include "eda_base/text_ascii.hpp"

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

std::string_view text_view_at(const json& item, std::size_t i) {
  const json& v = at(item, i);
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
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

namespace {

json repour_answer(const AgentCall&, json& board, std::string_view, bool& edited) {
  const std::int64_t rebuilt = played::fill_pours(board);
  edited = rebuilt > 0;
  return {{"ok", true}, {"rebuilt", rebuilt}};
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

// The drive form of the last document path asked on this thread: every
// member a script reads asks it again for the same document.
const std::string& windows_form_of(const std::string& path) {
  thread_local std::string last_path, last_form;
  thread_local bool known = false;
  if (!known || path != last_path) {
    last_form = windows_form(path);
    last_path = path;
    known = true;
  }
  return last_form;
}

// Runs work(board content, document name, edited) on a document whose board
// is read; an edit marks the document dirty.
template <class F>
auto work_on(State& s, std::size_t index, Document& doc, F&& work) {
  // A board answers the path its document was opened from, whatever file its
  // items were first read from (set only when it differs: the board's every
  // read passes here).
  if (!doc.path.empty() && doc.board_data.is_object()) {
    json& state = doc.board_data["routing_state"];
    if (state.is_object()) {
      const std::string& form = windows_form_of(doc.path);
      json& file = state["file"];
      if (!file.is_string() || file.get_ref<const std::string&>() != form) file = form;
    }
  }
  bool edited = false;
  auto reply = work(doc.board_data, std::string_view(doc.name), edited);
  if (edited && !doc.dirty) {
    doc.dirty = true;
    desktop::refresh_main(s, index);
  }
  return reply;
}

json answer_on(State& s, std::size_t index, Document& doc, const AgentCall& call, BoardAnswer answer) {
  if (doc.board_data.is_null()) return cannot_read(doc.name);
  return work_on(s, index, doc, [&](json& board, std::string_view name, bool& edited) {
    return answer(call, board, name, edited);
  });
}

Document* current_board(Instance& inst) {
  Document* doc = inst.focused < inst.documents.size() ? &inst.documents[inst.focused] : nullptr;
  if (doc == nullptr || !eda_checks::text::ends_with_ascii_nocase(doc->name, ".pcbdoc") || doc->board.empty()) {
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

bool with_board(Machine& m, const BoardWork& work) {
  // The board is looked up afresh under the lock on every call, so a switch
  // of the focused document or an edit is seen at once; once the document
  // holds its board that costs no allocation.
  enum class Found { none, worked, unread };
  const Found found = m.store().with([&](State& s) {
    Instance* inst = desktop::first_running(s);
    if (!inst) return Found::none;
    Document* doc = current_board(*inst);
    if (!doc) return Found::none;
    if (doc->board_data.is_null()) return Found::unread;
    const auto index = static_cast<std::size_t>(inst - s.instances.data());
    return work_on(s, index, *doc, work) ? Found::worked : Found::none;
  });
  if (found != Found::unread) return found == Found::worked;
  // Its first read: the board file is read without the lock.
  static const std::string command = "board";
  static const json no_params = json::object();
  static const std::optional<std::string> no_payload;
  thread_local const BoardWork* current = nullptr;
  struct Restore {
    const BoardWork* outer;
    ~Restore() { current = outer; }
  } restore{std::exchange(current, &work)};
  const json answer = on_board(m, AgentCall{command, no_params, no_payload},
                               [](const AgentCall&, json& content, std::string_view document, bool& edited) {
                                 return json{{"ok", (*current)(content, document, edited)}};
                               });
  const auto ok = answer.find("ok");
  return ok != answer.end() && *ok == true;
}

json repour_all(Machine& m) {
  static const std::string command = "repour";
  static const json no_params = json::object();
  static const std::optional<std::string> no_payload;
  return on_board(m, AgentCall{command, no_params, no_payload}, &with_routing_state<repour_answer>);
}

}  // namespace standin::commands
