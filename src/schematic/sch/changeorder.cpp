// The driver of Zeziru's engineering change order: has Zeziru compare the
// project with its board, waits for the change-order window (answering the
// questions Zeziru asks on the way), reads its rows page by page through the
// relay's UI Automation trees, unticks the rows that must stay out, and then
// closes it unread (detail) or runs it, waits for it to settle, closes it,
// waits for the agent and saves the board (execute). Every wait goes through
// the clock seam.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/sch/update.hpp"
#include "base/support/settings.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/jsonbound.hpp"

namespace sch {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Bounds the agent calls made by keep_nets, which asks once per part.
constexpr std::size_t kMaxKeepParts = 300;
// Limits only the rows reported per group. Rows beyond it are still checked and unticked.
constexpr std::size_t kMaxGroupRows = 300;
// Ends the paging even if the list never repeats a page.
constexpr std::size_t kMaxPages = 60;
constexpr auto kDialogWait = 35s;
// How long a box that was answered may take to go, and how often it is
// looked for meanwhile.
constexpr auto kBoxGoneWait = 2s;
// The longest wait for an information or confirmation box to go after its OK was pressed.
constexpr auto kAnsweredBoxWait = 3s;
constexpr auto kClosedWait = 1s;
constexpr auto kBoxLookEvery = 100ms;
// The windows Zeziru's compare opens on its way to the change order.
constexpr std::string_view kCompareDialogs[] = {"engineering change order", "component links", "information", "confirm"};
constexpr std::uint64_t kExecuteSecs = 300;
// The pace of the wait after "Execute Changes" (Zeziru says nothing when it is
// done): the list is read this far apart until it stayed the same twice, the
// first time after one and a half of it. FERROLINK_CHANGE_ORDER_SETTLE_MS sets
// another pace.
constexpr std::uint64_t kSettleReadMs = 2000;

constexpr std::string_view kDetailHint =
    "changeOrder is Zeziru's own change order, every row, grouped; it was closed without running. wouldLeaveOut is "
    "what execute would untick (board-only classes/rules by default; board-only parts with keepBoardOnly). "
    "execute:true runs it.";
constexpr std::string_view kExecuteHint =
    "The change order ran. New parts land beside the board outline: place them (zeziru_move_parts) and check with "
    "zeziru_routing_drc. changeOrder is every row of the change order; leftOut is what was unticked (board-only "
    "classes, rules and, with keepBoardOnly, parts).";
constexpr std::string_view kUntickFailedHint =
    "Some rows that must stay out of the change order could not be unticked, so it was closed without running. Call "
    "again, or run it in Zeziru by hand.";

std::string lower(std::string_view text) { return eda_checks::text::ascii_lower(text); }

// A missing or non-numeric member counts as 0, so the click arithmetic always has a number to work
// with.
double number_in(const json& rect, std::string_view key) {
  const json* v = support::member(rect, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// Half away from zero, to a whole number.
std::int64_t rounded(double v) { return static_cast<std::int64_t>(std::round(v)); }

// True while a window of that handle is among the windows of Zeziru.
bool window_open(const UpdateIo& io, const json& hwnd) {
  // A window list that is not an array counts as closed. A null handle would match a window record
  // without one, so callers test for null first.
  const json windows = io.windows();
  if (!windows.is_array()) return false;
  return std::ranges::any_of(windows, [&](const json& w) { return support::member_or_null(w, "hwnd") == hwnd; });
}

// The window record's handle as a JSON integer, 0 when it has none.
json window_handle(const json& window) {
  // Any other form of handle becomes 0, so the relay calls that follow always receive an integer.
  const json* h = support::member(window, "hwnd");
  return h != nullptr && h->is_number_integer() ? *h : json(0);
}

// Only the title is lower-cased, so needle has to be passed in lower case. The main window is
// skipped, so that its own title cannot be mistaken for a dialog.
std::optional<json> find_window(const UpdateIo& io, std::string_view needle) {
  const json windows = io.windows();
  if (!windows.is_array()) return std::nullopt;
  for (const json& w : windows) {
    if (support::text_member(w, "kind") == "main") continue;
    if (lower(support::text_member(w, "title")).find(needle) != std::string::npos) return w;
  }
  return std::nullopt;
}

// The tree of a relay reply: `root`, else `root` of the JSON text in `output`.
json tree_root(const json& reply) {
  // Gives JSON null when neither form holds a tree. The walkers below find nothing in a null node,
  // so a failed relay call ends up as an empty list or a missing button.
  if (const json* root = support::member(reply, "root")) return *root;
  const json* output = support::member(reply, "output");
  if (output == nullptr || !output->is_string()) return nullptr;
  const json parsed = eda_checks::jsonio::parse_bounded(output->get_ref<const std::string&>());
  if (const json* root = support::member(parsed, "root")) return *root;
  return nullptr;
}

json read_tree(const UpdateIo& io, const json& hwnd, int max_nodes) {
  return tree_root(io.call_relay("desktop_ui_tree", {{"hwnd", hwnd}, {"maxDepth", 14}, {"maxNodes", max_nodes}}, 30));
}

// Asks for buttons only, which keeps the tree small, and returns the centre of the one named
// exactly "Close", or nullopt when there is none.
std::optional<std::pair<json, json>> find_close_button(const UpdateIo& io, const json& hwnd) {
  const json root = tree_root(io.call_relay(
      "desktop_ui_tree", {{"hwnd", hwnd}, {"maxDepth", 10}, {"maxNodes", 300}, {"roleFilter", json::array({"button"})}},
      30));
  return find_named_center(root, "Close");
}

json click(const UpdateIo& io, const json& hwnd, json x, json y, std::string_view reason) {
  return io.call_relay("desktop_click", {{"hwnd", hwnd}, {"x", std::move(x)}, {"y", std::move(y)}, {"reason", reason}}, 20);
}

// Waits up to 10 s for the agent's heartbeat, looking every 0.1 s.
bool wait_for_agent(const UpdateIo& io) { return clocks::poll_until([&io] { return io.heartbeat_fresh(); }, 10s, 100ms); }

// Prefers text and falls back to body. Dialogs with neither are left out, so the list can be
// shorter than the dialogs.
json dialog_texts(const json& dialogs) {
  json texts = json::array();
  if (!dialogs.is_array()) return texts;
  for (const json& d : dialogs) {
    const json* text = support::member(d, "text");
    if (text == nullptr || text->is_null()) text = support::member(d, "body");
    if (text != nullptr && !text->is_null()) texts.push_back(*text);
  }
  return texts;
}

// Leading blanks are skipped: "  R12 From Board" gives "R12", and an empty or blank text gives the
// empty text.
std::string first_word(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_first_of(" \t\r\n", start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// What one walk through the change order yields. An unticked row appears in left_out and also in
// groups, there with enabled false.
struct Reading {
  json groups = json::array();
  std::vector<std::string> left_out;
  std::vector<std::string> still_ticked;  // rows that had to be unticked but whose click failed
};

// Decides which ticked rows must stay out. The lists have to be filled in lower case, since keeps
// lowers only the text it looks up.
struct UntickRules {
  bool remove_classes = false;
  std::vector<std::string> keep_parts;  // lower-cased
  std::vector<std::string> keep_nets;   // lower-cased

  bool keeps(const std::vector<std::string>& list, std::string_view text) const {
    return std::ranges::find(list, lower(text)) != list.end();
  }

  // Decides from the group heading first and then from the row. The row must come without its
  // check state, because it is tested for a leading "Remove ".
  bool untick(std::string_view group, std::string_view row) const {
    const std::string g = lower(group);
    const bool removal = row.starts_with("Remove ");
    const std::string_view rest = removal ? row.substr(7) : std::string_view();
    const std::string word = first_word(rest);
    // These groups stay out as a whole, without a look at the row, unless the caller asked for
    // board-only classes to be removed.
    if (!remove_classes) {
      for (std::string_view prefix : {"remove net class", "remove differential pair", "remove rule", "remove room",
                                      "remove component class"}) {
        if (g.starts_with(prefix)) return true;
      }
    }
    // The two spellings keep this test clear of headings such as "remove net class". "Remove GND
    // From Board" gives the net "GND"; cutting at " From " instead of the first blank keeps net
    // names with blanks whole.
    if (g.starts_with("remove nets") || g.starts_with("remove net(")) {
      const std::size_t from = rest.find(" From ");
      const std::string_view net = from == std::string_view::npos ? std::string_view() : rest.substr(0, from);
      return keeps(keep_nets, net);
    }
    if (g.starts_with("remove components")) return keeps(keep_parts, word);
    // The pin is cut off at the first hyphen: "U3-4" is looked up as "U3". Without a hyphen the
    // whole word is used.
    if (g.starts_with("remove pins from nets")) return keeps(keep_parts, std::string_view(word).substr(0, word.find('-')));
    return false;
  }
};

// Rows that carry a check state are changes; read_rows takes all others as group headings.
bool is_change_row(std::string_view text) { return text.starts_with("True ") || text.starts_with("False "); }

// Reads the list one screen at a time and unticks rows on the way, while their rectangles still
// match the screen. Each page is matched against the rows seen so far, so that overlapping rows
// are counted once.
Reading read_rows(const UpdateIo& io, const json& hwnd, const UntickRules& rules) {
  Reading out;
  std::vector<std::string> seen;
  bool selected = false;
  bool nothing_new = false;
  std::optional<std::size_t> group;  // index of the current group
  for (std::size_t page = 0; page < kMaxPages; ++page) {
    std::vector<ListRow> rows;
    find_list_item_rect(read_tree(io, hwnd, 600), rows);
    if (rows.empty()) break;
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    // Compared without the check state, because a row unticked on one page shows False on the next
    // and would no longer match.
    for (const ListRow& r : rows) texts.push_back(strip_check_state(r.text));
    std::size_t overlap = 0;
    // Finds the longest end of seen that equals the start of this page. After A B C D, a page C D
    // E fails at length 3 and matches at 2, so only E is new.
    for (std::size_t k = std::min(seen.size(), texts.size()); k > 0; --k) {
      if (std::equal(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(k),
                     seen.end() - static_cast<std::ptrdiff_t>(k))) {
        overlap = k;
        break;
      }
    }
    // A page with nothing new is allowed once, in case the list had not moved yet; a second one in
    // a row means the end.
    if (!seen.empty() && overlap == texts.size()) {
      if (nothing_new) break;
      nothing_new = true;
    } else {
      nothing_new = false;
      for (std::size_t i = overlap; i < rows.size(); ++i) {
        seen.push_back(texts[i]);
        if (!is_change_row(rows[i].text)) {
          out.groups.push_back({{"group", rows[i].text}, {"rows", json::array()}});
          // Kept as an index because adding groups can move the array's elements, which would
          // leave a reference dangling.
          group = out.groups.size() - 1;
          continue;
        }
        // A change row that comes before the first heading has no group to be judged by and is
        // passed over.
        if (!group) continue;
        json& current = out.groups[*group];
        bool ticked = rows[i].text.starts_with("True ");
        if (ticked && rules.untick(current["group"].get_ref<const std::string&>(), texts[i])) {
          const json& rect = rows[i].rect;
          // The click point is measured in row heights from the left edge, so it scales with the
          // row: x 100 and height 16 give 156.
          const json reply = click(io, hwnd, rounded(number_in(rect, "x") + 3.5 * number_in(rect, "h")),
                                   rounded(number_in(rect, "centerY")), "leave a board-only item out of the change order");
          if (support::true_member(reply, "success")) {
            ticked = false;
            out.left_out.push_back(texts[i]);
            // A click on a row also selects it, so the extra selecting click below is not needed.
            selected = true;
          } else {
            // Kept apart from left_out, because a single entry here makes run_change_order close
            // the window without executing.
            out.still_ticked.push_back(texts[i]);
          }
        }
        json& list = current["rows"];
        if (list.size() < kMaxGroupRows) list.push_back({{"change", texts[i]}, {"enabled", ticked}});
      }
    }
    // Page Down needs a selected row to move the list. The click lands at 45 percent of the width,
    // away from the point used for unticking: x 100 and width 800 give 460.
    if (!selected) {
      const auto first = std::ranges::find_if(rows, [](const ListRow& r) { return is_change_row(r.text); });
      if (first != rows.end()) {
        click(io, hwnd, rounded(number_in(first->rect, "x") + 0.45 * number_in(first->rect, "w")),
              rounded(number_in(first->rect, "centerY")), "select a change-order row to page through it");
        selected = true;
      }
    }
    io.call_relay("desktop_press_key",
                  {{"key", "PageDown"}, {"hwnd", hwnd}, {"reason", "page through the change order to read every row"}},
                  20);
    // Gives the list time to redraw before the next page is read.
    clocks::sleep_for(400ms);
  }
  return out;
}

// Keep nets: the nets of the keep parts' pins, each once, in the order met.
std::vector<std::string> keep_nets(const std::vector<std::string>& parts, const UpdateIo& io) {
  std::vector<std::string> nets;
  for (std::size_t i = 0; i < parts.size() && i < kMaxKeepParts; ++i) {
    const json reply = io.call_agent(
        agent::AgentRequest{std::string(agent::cmd::component_pins.name), {{"designator", parts[i]}}, std::nullopt, 30s});
    const json* data = support::member(reply, "data");
    const json* pins = data != nullptr ? support::member(*data, "pins") : nullptr;
    // A part whose pins cannot be read adds no nets, and the loop goes on with the next one.
    if (pins == nullptr || !pins->is_array()) continue;
    for (const json& pin : *pins) {
      std::string net = json_text(support::member_or_null(pin, "net"));
      // Pins without a net are skipped, so the empty text never becomes a net to keep.
      if (!net.empty() && std::ranges::find(nets, net) == nets.end()) nets.push_back(std::move(net));
    }
  }
  return nets;
}

json not_found_reply(const ChangeOrderInput& input, json steps, const UpdateIo& io) {
  // The part comparison made beforehand decides how a missing window is judged: an error when
  // parts differ, possibly a plain "nothing to do" when they do not.
  const bool differs = !input.add_parts.empty() || !input.remove_parts.empty();
  json reply = {{"executed", false},
                {"preview", input.preview},
                {"dialogs", io.dialogs()},
                {"elapsedSec", support::secs_since(input.started_unix_secs)}};
  if (differs) {
    reply["success"] = false;
    reply["errorCode"] = "eco_dialog_not_found";
    reply["error"] = "the sheets and the board differ, but Zeziru opened no change order";
    reply["_hint"] =
        "preview lists the parts that differ. Open the project with zeziru_open_project and check the board belongs to "
        "it (zeziru_project_info), then try again.";
  } else {
    // With no part differences, a box that was shown and acknowledged counts as an answer and
    // makes this a success. Without one, there is no sign that the compare ran.
    const bool acknowledged = std::ranges::any_of(steps, [](const json& s) { return s.contains("dialog"); });
    reply["success"] = acknowledged;
    reply["errorCode"] = acknowledged ? json(nullptr) : json("eco_dialog_not_found");
    reply["_hint"] =
        "No Engineering Change Order opened: Zeziru found no differences between the sheets and the board that its "
        "change order carries. Parts, nets and parameters are carried. If you expected changes, check the sheets are "
        "saved and that no second project with the same file names is open.";
  }
  reply["steps"] = std::move(steps);
  return reply;
}

// Waits up to 35 s for the change-order window, answering the component-links
// question and acknowledging information and confirmation boxes meanwhile.
std::optional<json> wait_for_change_order(const UpdateIo& io, json& steps) {
  // The limit is tested between rounds, so a round that is answering a box can run somewhat past
  // it.
  const auto start = clocks::now();
  while (clocks::now() - start < kDialogWait) {
    if (auto eco = find_window(io, "engineering change order")) return eco;
    if (auto links = find_window(io, "component links")) {
      const json hwnd = support::member_or_null(*links, "hwnd");
      const json pressed =
          io.call_relay("desktop_ui_click", {{"hwnd", hwnd}, {"contains", "Automatically Create Component Links"}}, 20);
      const auto links_gone = [&] { return !find_window(io, "component links"); };
      const json* control = support::member(pressed, "control");
      const json* rect = control != nullptr ? support::member(*control, "rect") : nullptr;
      // The wait comes first: a mouse click at the control's centre follows only if the box is
      // still there after two seconds and its rectangle is known.
      if (!clocks::poll_until(links_gone, kBoxGoneWait, kBoxLookEvery) && rect != nullptr) {
        click(io, hwnd, support::member_or_null(*rect, "centerX"), support::member_or_null(*rect, "centerY"),
              "link schematic and board parts by designator for the change order");
      }
      steps.push_back({{"componentLinks", "matched by designator"}});
      // Waits again so that the next round does not find the same box and answer it twice.
      clocks::poll_until(links_gone, kBoxGoneWait, kBoxLookEvery);
      continue;
    }
    auto box = find_window(io, "information");
    if (!box) box = find_window(io, "confirm");
    if (box) {
      // The text is collected before OK is pressed, since the box is gone afterwards.
      steps.push_back({{"dialog", support::member_or_null(*box, "title")}, {"text", dialog_texts(io.dialogs())}});
      const json box_hwnd = support::member_or_null(*box, "hwnd");
      if (!box_hwnd.is_null()) {
        io.call_relay("desktop_ui_click", {{"hwnd", box_hwnd}, {"contains", "OK"}, {"role", "button"}}, 15);
      }
      // Zeziru goes on once the box is gone.
      clocks::poll_until([&] { return !box_hwnd.is_null() && !window_open(io, box_hwnd); }, kAnsweredBoxWait, kBoxLookEvery);
      continue;
    }
    clocks::sleep_for(500ms);
  }
  return std::nullopt;
}

json groups_or_empty(const Reading& reading) { return reading.groups; }

}  // namespace

// Searches depth first and returns the first node whose name matches exactly. A match without a
// rectangle still counts and gives null coordinates.
std::optional<std::pair<json, json>> find_named_center(const json& node, std::string_view name) {
  if (!node.is_object()) return std::nullopt;
  if (const json* n = support::member(node, "name"); n != nullptr && n->is_string() && *n == name) {
    const json rect = support::member_or_null(node, "rect");
    return std::pair{support::member_or_null(rect, "centerX"), support::member_or_null(rect, "centerY")};
  }
  if (const json* children = support::member(node, "children"); children != nullptr && children->is_array()) {
    for (const json& child : *children) {
      if (auto found = find_named_center(child, name)) return found;
    }
  }
  return std::nullopt;
}

namespace {

// "  True   Add R1 " becomes "True Add R1". The tests for "True " and "False " and the comparison
// of pages both rely on this single-blank form.
std::string collapse_blanks(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n\f\v", i);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\r\n\f\v", start);
    if (end == std::string_view::npos) end = text.size();
    if (!out.empty()) out += ' ';
    out.append(text.substr(start, end - start));
    i = end;
  }
  return out;
}

// Visits a node before its children, so rows come in tree order. Items whose value is missing, not
// text or blank are skipped, but their children are still searched.
template <class Visit>
void each_list_item(const json& node, const Visit& visit) {
  if (!node.is_object()) return;
  if (support::text_member(node, "role") == "ListItem") {
    if (const json* value = support::member(node, "value"); value != nullptr && value->is_string()) {
      std::string text = collapse_blanks(value->get_ref<const std::string&>());
      if (!text.empty()) visit(std::move(text), node);
    }
  }
  if (const json* children = support::member(node, "children"); children != nullptr && children->is_array()) {
    for (const json& child : *children) each_list_item(child, visit);
  }
}

}  // namespace

void find_list_item_rect(const json& node, std::vector<ListRow>& out) {
  each_list_item(node, [&](std::string text, const json& item) {
    const json* rect = support::member(item, "rect");
    // A row without a rectangle cannot be clicked, so it is left out here; find_list_item keeps
    // it.
    if (rect != nullptr && rect->is_object()) out.push_back({std::move(text), *rect});
  });
}

void find_list_item(const json& node, std::vector<std::string>& out) {
  each_list_item(node, [&](std::string text, const json&) { out.push_back(std::move(text)); });
}

// "True Remove R5" becomes "Remove R5", the form that UntickRules::untick expects.
std::string strip_check_state(std::string_view text) {
  while (text.starts_with("True ")) text.remove_prefix(5);
  while (text.starts_with("False ")) text.remove_prefix(6);
  return std::string(text);
}

// Runs strictly in order: rules, compare, wait for the window, read and untick, then close or
// execute. Each step drives the window the previous one left open, and from the reading on every
// path tries to close it.
json run_change_order(const ChangeOrderInput& input, const UpdateIo& io) {
  UntickRules rules;
  rules.remove_classes = input.remove_board_only_classes;
  // The nets are asked for before the compare starts, because the agent cannot answer while
  // Zeziru's dialogs are up.
  if (input.keep_board_only) {
    for (const std::string& part : input.remove_parts) rules.keep_parts.push_back(lower(part));
    for (const std::string& net : keep_nets(input.remove_parts, io)) rules.keep_nets.push_back(lower(net));
  }

  // The agent stays busy while Zeziru's modal dialogs are up: the wait for
  // its reply ends as soon as one of the dialogs the compare opens shows.
  agent::AgentRequest compare{std::string(agent::cmd::run_process.name),
                              {{"process", "WorkspaceManager:Compare"}, {"params", "ObjectKind=Project|Action=UpdateMe"}},
                              std::nullopt,
                              6s};
  compare.stop_waiting = [&io] {
    return std::ranges::any_of(kCompareDialogs, [&](std::string_view needle) { return find_window(io, needle).has_value(); });
  };
  // The reply is not used; whether the compare worked is judged by the window that appears.
  io.call_agent(compare);

  json steps = json::array();
  const auto eco = wait_for_change_order(io, steps);
  if (!eco) return not_found_reply(input, std::move(steps), io);
  const json hwnd = window_handle(*eco);

  // Rows are unticked on a detail call as well. That changes nothing on the board, since the
  // window is then closed without running.
  const Reading reading = read_rows(io, hwnd, rules);
  steps.push_back({{"walked", reading.groups.size()}, {"unticked", reading.left_out.size()}});

  // Gives the success of the click, or null when no Close button was found. It waits for the agent
  // so that the next command does not meet one still held up by the dialog.
  const auto close_unrun = [&] {
    const auto button = find_close_button(io, hwnd);
    json closed = nullptr;
    if (button) {
      closed = support::member_or_null(
          click(io, hwnd, button->first, button->second, "close the change order without running it"), "success");
    }
    wait_for_agent(io);
    return closed;
  };

  if (!input.execute) {
    json closed = close_unrun();
    return {{"success", true},
            {"executed", false},
            {"preview", input.preview},
            {"changeOrder", groups_or_empty(reading)},
            {"wouldLeaveOut", reading.left_out},
            {"closed", std::move(closed)},
            {"elapsedSec", support::secs_since(input.started_unix_secs)},
            {"_hint", kDetailHint}};
  }

  // A row that had to stay out but is still ticked would run: never execute then.
  if (!reading.still_ticked.empty()) {
    close_unrun();
    return {{"success", false},
            {"errorCode", "untick_failed"},
            {"executed", false},
            {"preview", input.preview},
            {"changeOrder", groups_or_empty(reading)},
            {"stillTicked", reading.still_ticked},
            {"steps", std::move(steps)},
            {"dialogs", io.dialogs()},
            {"elapsedSec", support::secs_since(input.started_unix_secs)},
            {"_hint", kUntickFailedHint}};
  }

  // The success of this click becomes the success of the final reply; the later steps are only
  // reported.
  const json executed = io.call_relay("desktop_ui_click", {{"hwnd", hwnd}, {"contains", "Execute Changes"}, {"role", "button"}}, 60);
  steps.push_back({{"uiClick", "Execute Changes"}, {"success", support::member_or_null(executed, "success")}});

  const auto deadline = support::timeout_duration(input.args, kExecuteSecs);
  const std::chrono::milliseconds read_every(support::whole_number_setting("FERROLINK_CHANGE_ORDER_SETTLE_MS", kSettleReadMs));
  const auto noted = clocks::now();
  // At the default pace of 2000 ms the first reading comes after 3000 ms.
  clocks::sleep_for(read_every * 3 / 2);
  // previous is what the next reading is compared with; last is the newest reading and goes into
  // the reply as afterExecute.
  std::vector<std::string> previous, last;
  int stable = 0;
  while (clocks::now() - noted < deadline) {
    std::vector<std::string> now;
    find_list_item(read_tree(io, hwnd, 400), now);
    last = now;
    // Two matches in a row are needed, so three equal readings: at the default pace about 3, 5 and
    // 7 seconds after the click at the earliest. An empty reading never matches and starts the
    // count again.
    if (!now.empty() && now == previous) {
      if (++stable >= 2) break;
    } else {
      stable = 0;
    }
    previous = std::move(now);
    clocks::sleep_for(read_every);
  }

  json close;
  // Prefers a click at the button's centre and falls back to pressing it by name when the tree
  // shows no such button. The key in the step tells which way was used.
  if (const auto button = find_close_button(io, hwnd)) {
    close = {{"realClick",
              support::member_or_null(click(io, hwnd, button->first, button->second, "close the change order dialog"),
                                      "success")}};
  } else {
    close = {{"uiClick", support::member_or_null(
                             io.call_relay("desktop_ui_click", {{"hwnd", hwnd}, {"contains", "Close"}, {"role", "button"}}, 30),
                             "success")}};
  }
  // A window that is still open after a second is only noted in the steps; the save goes ahead.
  const bool closed =
      clocks::poll_until([&] { return !find_window(io, "engineering change order"); }, kClosedWait, kBoxLookEvery);
  steps.push_back({{"close", std::move(close)}, {"stillOpen", !closed}});

  // The save needs a responsive agent, so recovery is tried first when no fresh heartbeat shows up
  // in time.
  if (!wait_for_agent(io)) io.recover("after the change order");
  const json saved = io.save(json{{"filePath", input.board_path}});
  steps.push_back({{"saveBoard", support::member_or_null(saved, "success")}});

  return {{"success", support::true_member(executed, "success")},
          {"executed", true},
          {"projectPath", input.project_path},
          {"board", input.board_path},
          {"preview", input.preview},
          {"changeOrder", groups_or_empty(reading)},
          {"leftOut", reading.left_out},
          {"afterExecute", last},
          {"steps", std::move(steps)},
          {"dialogs", io.dialogs()},
          {"elapsedSec", support::secs_since(input.started_unix_secs)},
          {"windowEtiquette", "background"},
          {"_hint", kExecuteHint}};
}

}  // namespace sch
