// The Components panel driver: finding the panel's WPF host among Zeziru's
// windows (opening the panel once when it is not there), reading its UI tree
// into rows, and typing a search.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "zeziru/workspace/workspace.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "eda_base/jsonbound.hpp"

namespace workspace {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The argument open_components_panel hands to run_helper when its first look finds no host.
constexpr std::string_view kOpenPanel =
    "-RClient:CustomizeResources(Action=Show|ObjectKind=Panel|ID=Zeziru.Edp.ComponentSearch.Plugin)";
// Bounds the climb in find_panel_host, so parent links that form a loop cannot keep it running.
constexpr int kMaxAncestors = 8;
constexpr auto kAfterRaise = 600ms;
constexpr auto kHelperLimit = 10s;
constexpr auto kAfterHelper = 3s;
// Waits before each look for the search box, one after another: the tree is read at once, then
// after 3 s more, then after 5 s more, and the looks end as soon as the box is found.
constexpr std::chrono::milliseconds kSearchBoxWaits[] = {0ms, 3s, 5s};
// These add up to due times counted from the Enter key: 3 s, 7 s and 13 s. They are not pauses,
// since the panel is read every kResultLookEvery in between.
constexpr std::chrono::milliseconds kResultWaits[] = {3s, 4s, 6s};
constexpr auto kPanelLookEvery = 250ms;
constexpr auto kResultLookEvery = 250ms;

// Compares the texts in order and leaves rect out, so rows that only moved on screen do not pass
// for the answer to a new search.
bool same_rows(const std::vector<PanelRow>& a, const std::vector<PanelRow>& b) {
  return std::ranges::equal(a, b, [](const PanelRow& x, const PanelRow& y) {
    return x.name == y.name && x.description == y.description && x.footprint == y.footprint;
  });
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // A character outside the blank set is known to exist here, so last is a valid position at or
  // after first.
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> integer_member(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v->get<std::uint64_t>());
  }
  return std::nullopt;
}

// Both coordinates must be integers. A rect with only one of them gives none, so a caller never
// clicks on half a point.
std::optional<std::pair<std::int64_t, std::int64_t>> centre_of(const json& rect) {
  if (!rect.is_object()) return std::nullopt;
  const auto x = integer_member(rect, "centerX"), y = integer_member(rect, "centerY");
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

// The pointer points into the caller's vector and holds only while that vector is alive and
// unchanged. Null means the handle is not among the listed windows, which ends the climb in
// find_panel_host.
const win32::ChildWindow* by_hwnd(const std::vector<win32::ChildWindow>& windows, win32::Hwnd hwnd) {
  const auto it = std::ranges::find_if(windows, [hwnd](const win32::ChildWindow& w) { return w.hwnd == hwnd; });
  return it == windows.end() ? nullptr : &*it;
}

// Cuts at each "; " and keeps empty pieces, so positions stay fixed: "RC0402; ; 0402" gives
// "RC0402", "" and "0402". The result has at least one piece, even for an empty name. A semicolon
// without a space after it does not cut.
std::vector<std::string> split_row(std::string_view name) {
  std::vector<std::string> pieces;
  while (true) {
    const auto at = name.find("; ");
    pieces.emplace_back(name.substr(0, at));
    if (at == std::string_view::npos) break;
    name.remove_prefix(at + 2);
  }
  return pieces;
}

}  // namespace

bool is_xp_panel_class(const win32::ChildWindow& w) { return w.class_name == "TXPPanel"; }
// WPF adds text of its own after this prefix in the class name, so only the start can be compared.
bool is_hwnd_wrapper_class(const win32::ChildWindow& w) { return w.class_name.starts_with("HwndWrapper"); }
bool is_components_title(const win32::ChildWindow& w) { return w.visible && w.text == "Components"; }

// Collects the visible "Components" windows first, then climbs from each visible wrapper through
// the parent handles until it meets one of them. The title sits on an ancestor, not on the
// wrapper, so a wrapper that is itself titled "Components" does not count on that ground. The
// first match in list order wins.
std::optional<win32::Hwnd> find_panel_host(const std::vector<win32::ChildWindow>& windows) {
  std::vector<win32::Hwnd> titled;
  for (const auto& w : windows) {
    if (is_components_title(w)) titled.push_back(w.hwnd);
  }
  for (const auto& w : windows) {
    if (!w.visible || !is_hwnd_wrapper_class(w)) continue;
    const win32::ChildWindow* at = &w;
    for (int step = 0; step < kMaxAncestors; ++step) {
      const win32::ChildWindow* parent = by_hwnd(windows, at->parent);
      // The chain has left the listed windows, so no further ancestor can be looked up and the
      // next wrapper is tried.
      if (parent == nullptr) break;
      if (std::ranges::find(titled, parent->hwnd) != titled.end()) return w.hwnd;
      at = parent;
    }
  }
  return std::nullopt;
}

// Takes a look, runs the helper if that finds nothing, polls for the panel, then takes one last
// look. Every look reads the main window handle again instead of keeping the first one. None means
// that Zeziru's window was missing or that the panel stayed hidden.
std::optional<win32::Hwnd> open_components_panel(const PanelIo& io) {
  if (const auto main = io.zeziru_hwnd()) {
    io.call_relay("desktop_bring_to_front",
                  {{"hwnd", *main}, {"reason", "the workspace search types into Zeziru's Components panel"}}, 20);
    clocks::sleep_for(kAfterRaise);
  }
  for (int look = 1; look <= 2; ++look) {
    const auto main = io.zeziru_hwnd();
    if (!main) return std::nullopt;
    if (auto host = find_panel_host(io.child_windows(*main))) return host;
    // The helper runs once at most: after the second look there is nothing left to try.
    if (look == 2) break;
    io.run_helper(kOpenPanel, kHelperLimit);
    // Zeziru shows the panel a moment after its helper has ended.
    std::optional<win32::Hwnd> shown;
    // The last value of shown is what counts afterwards. A main window missing during one poll
    // only clears it, and the next poll can still succeed.
    clocks::poll_until(
        [&] {
          const auto now = io.zeziru_hwnd();
          shown = now ? find_panel_host(io.child_windows(*now)) : std::nullopt;
          return shown.has_value();
        },
        kAfterHelper, kPanelLookEvery);
    if (shown) return shown;
  }
  return std::nullopt;
}

// Lists hidden windows too, with their visible flag, so the reply tells a panel that exists but is
// hidden from one that is absent. Each panel entry is [hwnd, text, visible] and each host entry is
// [hwnd, parent, visible].
json list_panel_hosts(const PanelIo& io) {
  const auto main = io.zeziru_hwnd();
  if (!main) return {{"main", nullptr}};
  const auto windows = io.child_windows(*main);
  json panels = json::array(), hosts = json::array();
  for (const auto& w : windows) {
    if (is_xp_panel_class(w)) panels.push_back({w.hwnd, w.text, w.visible});
    if (is_hwnd_wrapper_class(w)) hosts.push_back({w.hwnd, w.parent, w.visible});
  }
  return {{"children", windows.size()}, {"main", *main}, {"panels", std::move(panels)}, {"wpfHosts", std::move(hosts)}};
}

// Walks the tree depth first and adds to the reading, so the caller passes in a fresh one.
// inside_grid is handed down from the grid node to everything below it, because a DataItem
// elsewhere in the panel is not a search result.
void parse_panel_rows(const json& node, PanelReading& reading, bool inside_grid) {
  if (!node.is_object()) return;
  const std::string role = support::text_member(node, "role");
  const std::string name = support::text_member(node, "name");
  const std::string automation = support::text_member(node, "automationId");
  const bool inside = inside_grid || automation == "ComponentsGrid";
  const json rect = support::member_or_null(node, "rect");
  if (automation == "TextBoxSearchAdv") {
    // A box node without a usable centre leaves an earlier find in place.
    if (auto centre = centre_of(rect)) reading.search_box = centre;
  }
  if (inside && role == "DataItem") {
    const auto pieces = split_row(name);
    // A row with a blank name is dropped, but its children are still skipped by the return below.
    if (!pieces.empty() && !trim(pieces[0]).empty()) {
      // Pieces the row does not have become empty texts, so "TPS54202; Buck converter" gives a row
      // with an empty footprint.
      const auto piece = [&](std::size_t i) { return i < pieces.size() ? std::string(trim(pieces[i])) : std::string(); };
      reading.rows.push_back({piece(0), piece(1), piece(2), rect});
    }
    return;  // a row's own children are not rows
  }
  if (role == "Text" && name.starts_with("Results: ")) {
    const std::string_view rest = trim(std::string_view(name).substr(9));
    std::int64_t count = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
    // The whole rest must be digits with an optional minus: "Results: 12" gives 12, while
    // "Results: 12+" stops at the plus sign and gives none. An unreadable count therefore never
    // passes for zero, which type_components_search would take as an answer.
    reading.results_count = ec == std::errc() && end == rest.data() + rest.size() && !rest.empty()
                                ? std::optional<std::int64_t>(count)
                                : std::nullopt;
  }
  if (const json* children = support::member(node, "children"); children != nullptr && children->is_array()) {
    for (const json& child : *children) parse_panel_rows(child, reading, inside);
  }
}

PanelReading panel_ui_tree(win32::Hwnd host, const PanelIo& io) {
  // The relay gets 160 s against the 150 s named in the arguments, so the operation's own limit
  // runs out first.
  const json reply = io.call_relay("desktop_ui_tree", {{"hwnd", host}, {"maxDepth", 8}, {"maxNodes", 600}, {"timeout", 150}}, 160);
  json root = nullptr;
  if (const json* r = support::member(reply, "root")) {
    // The tree comes either directly as "root" or as JSON text inside "output". With neither, root
    // stays null, the walk returns at once and the reading is empty.
    root = *r;
  } else if (const json* output = support::member(reply, "output"); output != nullptr && output->is_string()) {
    root = support::member_or_null(eda_checks::jsonio::parse_bounded(output->get_ref<const std::string&>()), "root");
  }
  PanelReading reading;
  parse_panel_rows(root, reading, false);
  return reading;
}

// Finds the box, replaces its text, notes what the panel shows, presses Enter and then polls. An
// empty vector is a success without rows; only a missing search box gives the error side.
std::expected<std::vector<PanelRow>, json> type_components_search(win32::Hwnd host, const std::string& query,
                                                                  const PanelIo& io) {
  std::optional<std::pair<std::int64_t, std::int64_t>> box;
  for (const auto wait : kSearchBoxWaits) {
    clocks::sleep_for(wait);
    box = panel_ui_tree(host, io).search_box;
    if (box) break;
  }
  if (!box) {
    return std::unexpected(json{{"success", false},
                                {"errorCode", "search_box_not_found"},
                                {"error", "the Components panel's search box is not in its UI tree"}});
  }
  const win32::Hwnd main = io.zeziru_hwnd().value_or(0);
  io.call_relay("desktop_click", {{"hwnd", main}, {"x", box->first}, {"y", box->second}, {"reason", "focus the Components panel search"}}, 20);
  io.call_relay("desktop_press_key", {{"key", "ctrl+a"}, {"hwnd", main}, {"reason", "select the old search text"}}, 20);
  io.call_relay("desktop_type", {{"hwnd", main}, {"text", query}, {"reason", "search the Zeziru workspace library"}}, 30);
  // What the panel showed before this search: the same rows or count read
  // back at once are the last search's, not this one's.
  const PanelReading before = panel_ui_tree(host, io);
  io.call_relay("desktop_press_key", {{"key", "Enter"}, {"hwnd", main}, {"reason", "run the workspace search"}}, 20);
  std::vector<PanelRow> rows;
  // The panel is read often: a reading that answers (rows, or a count of
  // none) is taken as soon as it differs from the one before the search; at
  // each of the longer reading times (after each wait of kResultWaits) what
  // it shows is taken even when it is the same.
  const auto started = clocks::now();
  // Due times are added to the start, not to the current time, so slow tree reads do not stretch
  // the total wait.
  auto due = started;
  for (const auto wait : kResultWaits) {
    due += wait;
    bool answered = false;
    while (true) {
      // Sleeps no longer than what is left until the due time, and not below zero when a slow read
      // has already passed it.
      clocks::sleep_for(std::min<clocks::Steady::duration>(kResultLookEvery, std::max<clocks::Steady::duration>(due - clocks::now(), 0ms)));
      PanelReading reading = panel_ui_tree(host, io);
      // A missing count does not equal 0 here, so a panel that is still loading, with no rows and
      // no count, is not taken as an answer.
      const bool answers = !reading.rows.empty() || reading.results_count == 0;
      const bool fresh = reading.results_count != before.results_count || !same_rows(reading.rows, before.rows);
      const bool at_due = clocks::now() >= due;
      if ((answers && fresh) || at_due) {
        rows = std::move(reading.rows);
        // At a due time without an answer this stays false and the next, longer wait begins. After
        // the last one the empty rows are returned.
        answered = answers;
        break;
      }
    }
    if (answered) break;
  }
  return rows;
}

// The index is the position in the full list, the same number workspace_place accepts as "pick".
json result_rows(const std::vector<PanelRow>& rows, std::size_t n) {
  json out = json::array();
  for (std::size_t i = 0; i < std::min(n, rows.size()); ++i) {
    out.push_back({{"description", rows[i].description}, {"footprint", rows[i].footprint}, {"index", i}, {"name", rows[i].name}});
  }
  return out;
}

// Builds the seams on the real relay, desktop and agent. A caller that goes on to workspace_place
// needs save filled in as well, because calling an empty std::function throws.
PanelIo live_panel_io() {
  PanelIo io;
  io.ready = [] { return zeziru::require_zeziru_ready(); };
  io.call_relay = [](std::string_view op, const json& args, std::uint64_t secs) { return ob::call_relay(op, args, secs); };
  io.zeziru_hwnd = []() -> std::optional<win32::Hwnd> {
    // The cache is dropped on each call, so a Zeziru that was closed or restarted between two
    // steps is noticed.
    instance::invalidate_instance_cache();
    const auto main = instance::main_window_of_instance();
    if (!main) return std::nullopt;
    const json* hwnd = support::member(*main, "hwnd");
    if (hwnd == nullptr || !hwnd->is_number_integer()) return std::nullopt;
    return hwnd->get<win32::Hwnd>();
  };
  io.child_windows = [](win32::Hwnd hwnd) { return win32::child_window_texts(hwnd); };
  io.stop_all_agent_loops = [] { return lifecycle::stop_all_agent_loops(); };
  io.run_helper = [](std::string_view argument, std::chrono::milliseconds limit) {
    const auto exe = lifecycle::zeziru_exe_path();
    if (!exe) return;
    auto child = lifecycle::spawn_zeziru_helper(*exe, argument);
    if (!child) return;  // a refusal only means the second look finds nothing
    const auto start = clocks::now();
    // Polls every 200 ms until the helper ends or the limit is reached. Reaching the limit is not
    // reported, since the caller judges by whether the panel shows up.
    while (clocks::now() - start < limit && win32::child_state(*child) == win32::ChildState::running) {
      clocks::sleep_for(200ms);
    }
  };
  io.call_agent = [](const agent::AgentRequest& request) { return agent::call_agent(request); };
  io.open_document = [](const std::string& path, std::uint64_t secs) { return zeziru::open_or_error_reply(path, secs); };
  return io;
}

}  // namespace workspace
