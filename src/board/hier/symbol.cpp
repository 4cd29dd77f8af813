// One step of a hierarchical design: a sheet symbol for a child sheet placed
// on an open parent sheet with its entries, the child made from Zeziru's
// template when it does not exist, listed in the project, and given one
// hierarchical port per entry so that entries and ports join by name.
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "board/hier/hier.hpp"
#include "board/hier/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/sch/sch.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace hier {
namespace {

using nlohmann::json;
using eda_checks::text::iequals_ascii;

// Places a sheet symbol on a parent sheet and prepares the child it stands for. The arguments are
// checked first; then the child is made from a template if it does not exist, listed in the
// project if one is given, and only then is the parent opened and the symbol drawn. Last, the
// child is opened and given its ports. One pass over the entries writes the lines for both the
// symbol and the ports, so the names that must match come from the same value.
constexpr std::string_view kTemplate = "Templates\\ANSI B Landscape.SchDot";
constexpr std::uint64_t kOpenTimeout = 60;
constexpr std::string_view kHint =
    "Wire the child's circuit to its ports: zeziru_sch_connect {sheet: child, connections:[{designator, pin, net: "
    "<port name>, kind:'port'}]} or a wire from a pin to the port's stubEndMil. Then zeziru_compile {projectPath}: "
    "the entries and ports join by name, and the parent's nets reach the child.";

// Text such as "300" and floating-point numbers are not converted; they give the fallback.
std::int64_t int_arg(const json& obj, std::string_view key, std::int64_t fallback) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : fallback;
}

// The integer as decimal text, or the default when missing or not an integer.
std::string int_param_text(const json& obj, std::string_view key, std::int64_t fallback) {
  return std::to_string(int_arg(obj, key, fallback));
}

// A colon anywhere, a leading "/" or a leading "\\" makes the path absolute. One leading backslash
// does not.
bool is_absolute_text(std::string_view path) {
  return path.find(':') != std::string_view::npos || path.starts_with('/') || path.starts_with("\\\\");
}

// A missing or wrongly typed list gives no entries, which places a bare symbol and skips the
// ports.
std::vector<json> entries_of(const json& args) {
  const json* e = support::member(args, "entries");
  return e != nullptr && e->is_array() ? e->get<std::vector<json>>() : std::vector<json>{};
}

json agent_member(const json& data, std::string_view key) { return support::member_or_null(data, key); }

}  // namespace

// An explicit left or right wins. Any other side, or none, is decided by io: an input goes left
// and everything else right.
std::string entry_side(const json& entry) {
  const std::string side = support::text_member(entry, "side");
  if (iequals_ascii(side, "left")) return "left";
  if (iequals_ascii(side, "right")) return "right";
  return iequals_ascii(support::text_member(entry, "io"), "input") ? "left" : "right";
}

// Positions are cut to the 100 mil grid by integer division, so x 2050 becomes 2000. The width is
// taken as given.
SymbolGeometry symbol_geometry(const json& args, std::span<const json> entries) {
  SymbolGeometry g;
  g.x = int_arg(args, "x", 2000) / 100 * 100;
  g.y = int_arg(args, "y", 8000) / 100 * 100;
  g.w = int_arg(args, "widthMil", 1400);
  std::int64_t left = 0, right = 0;
  for (const json& e : entries) (entry_side(e) == "left" ? left : right) += 1;
  // The fuller side sets the height, 100 mil for each entry and 100 more: 3 on the left and 5 on
  // the right give 600. Up to three on a side stay at the minimum of 400.
  g.h = std::max<std::int64_t>(400, 100 * std::max(left, right) + 100);
  return g;
}

// A failure returns at once and the steps before it stay done. A repeated call then finds the
// child on disk and in the project, so it neither copies nor lists it twice.
json sch_sheet_symbol(const json& args, zeziru::Port& io) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  const auto sheet = support::arg_text(args, "sheet");
  if (!sheet || !eda_checks::text::to_lower(*sheet).ends_with(".schdoc")) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "sheet (the parent .SchDoc) is required"}};
  }
  const auto child_arg = support::arg_text(args, "child");
  if (!child_arg || !eda_checks::text::to_lower(*child_arg).ends_with(".schdoc")) {
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", "child (the .SchDoc the symbol stands for) is required"}};
  }
  const std::size_t cut = sheet->find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : sheet->substr(0, cut);
  // The child beside the parent, with the separator the parent's path uses.
  const char sep = cut == std::string::npos ? '\\' : (*sheet)[cut];
  // "Sub.SchDoc" beside "C:\p\Top.SchDoc" becomes "C:\p\Sub.SchDoc". An absolute child, or a
  // parent given without a folder, leaves the child's path as written.
  const std::string child =
      is_absolute_text(*child_arg) || folder.empty() ? *child_arg : folder + sep + *child_arg;

  const std::vector<json> entries = entries_of(args);
  // Checked before the first file is made, so an entry without a name leaves no child behind.
  for (const json& e : entries) {
    if (sch::json_text(support::member_or_null(e, "name")).empty()) {
      return {{"success", false}, {"errorCode", "bad_args"}, {"error", "every entry needs a name"}};
    }
  }
  json steps = json::array();
  bool created = false;
  std::error_code ec;
  // The error code form does not throw; a path that cannot be examined counts as not existing and
  // goes on to the copy.
  if (!std::filesystem::exists(support::local_path(child), ec)) {
    const auto found = zeziru::find_in_zeziru_documents(kTemplate);
    if (!found) return {{"success", false}, {"errorCode", "template_missing"}, {"error", found.error()}};
    if (auto copied = zeziru::copy_template_file(*found, child); !copied) {
      return {{"success", false}, {"errorCode", "write_failed"}, {"error", copied.error()}};
    }
    created = true;
    steps.push_back({{"childCreated", child}});
  }
  if (const auto project = support::arg_text(args, "projectPath")) {
    // Done before the parent is opened, because adding the child closes and reopens the project.
    // False means the child was already listed, so no step is recorded.
    auto added = edit_project_documents(*project, child, io);
    if (!added) return std::move(added.error());
    if (*added) steps.push_back({{"addedToProject", *project}});
  }
  const SymbolGeometry g = symbol_geometry(args, entries);
  // The symbol refers to the child relative to the parent's folder, unlike the project entry,
  // which is relative to the project's folder. Without a name the child's file stem is used, "Sub"
  // for "Sub.SchDoc".
  const std::string file = pcb::relative_path(folder, child);
  const auto given_name = support::arg_text(args, "name");
  const std::string name = given_name ? *given_name : support::path_file_stem(child);

  std::string symbol_lines, port_lines;
  for (const json& e : entries) {
    const std::string entry_name = sch::flatten_field(sch::json_text(support::member_or_null(e, "name")));
    const std::string entry_io =
        eda_checks::text::ascii_lower(sch::flatten_field(sch::json_text(support::member_or_null(e, "io"))));
    const std::string net = sch::flatten_field(sch::json_text(support::member_or_null(e, "net")));
    if (!symbol_lines.empty()) symbol_lines += '\n';
    // An entry CLK with io "Input" and net CLK_IN gives "CLK|left|input|CLK_IN|300" here and
    // "CLK|input" for the ports. The values pass through flatten_field because "|" and the line
    // end are separators.
    symbol_lines += entry_name + "|" + entry_side(e) + "|" + entry_io + "|" + net + "|" + int_param_text(e, "stubMil", 300);
    if (!port_lines.empty()) port_lines += '\n';
    port_lines += entry_name + "|" + entry_io;
  }

  // The symbol command carries no sheet path, so the parent has to be the open document when it
  // runs. The same holds for the child before the ports command.
  if (auto refused = zeziru::open_or_error_reply(*sheet, kOpenTimeout)) return std::move(*refused);
  const json placed_reply = agent::call_agent({agent::cmd::sheet_symbol,
                                               {{"x", std::to_string(g.x)},
                                                {"y", std::to_string(g.y)},
                                                {"w", std::to_string(g.w)},
                                                {"h", std::to_string(g.h)},
                                                {"name", sch::flatten_field(name)},
                                                {"file", sch::flatten_field(file)}},
                                               symbol_lines,
                                               agent::cmd::sheet_symbol.timeout});
  auto placed = sch::agent_reply_data(placed_reply);
  if (!placed) return std::move(placed.error());
  // Saved here, while the parent is still the open sheet and before the child is opened.
  const bool saved_parent = sch::save_if_asked(args, *sheet);

  json ports = nullptr;
  // Ports are made unless the argument is exactly false; leaving it out means yes. When they are
  // skipped, ports stays null in the reply.
  if (support::member_or_null(args, "ports") != false && !entries.empty()) {
    if (auto refused = zeziru::open_or_error_reply(child, kOpenTimeout)) return std::move(*refused);
    const json at = support::member_or_null(args, "portsAt");
    // Left, right and top each fall back on their own, so portsAt may give just one of them.
    const json ports_reply = agent::call_agent({agent::cmd::sheet_ports,
                                                {{"left", int_param_text(at, "left", 1000)},
                                                 {"right", int_param_text(at, "right", 15000)},
                                                 {"top", int_param_text(at, "top", 9500)}},
                                                port_lines,
                                                agent::cmd::sheet_ports.timeout});
    auto data = sch::agent_reply_data(ports_reply);
    if (!data) return std::move(data.error());
    (void)sch::save_if_asked(args, child);
    ports = {{"alreadyThere", agent_member(*data, "alreadyThere")}, {"placed", agent_member(*data, "placed")}};
  }
  // The entries, file and name of the symbol are those the agent reports, while position and size
  // are the computed ones, so atMil shows x and y after the cut to the grid.
  return {{"_hint", kHint},
          {"child", child},
          {"childCreated", created},
          {"parent", *sheet},
          {"ports", std::move(ports)},
          {"savedParent", saved_parent},
          {"steps", std::move(steps)},
          {"success", true},
          {"symbol",
           {{"atMil", {g.x, g.y}},
            {"entries", agent_member(*placed, "entries")},
            {"file", agent_member(*placed, "file")},
            {"name", agent_member(*placed, "name")},
            {"sizeMil", {g.w, g.h}}}}};
}

}  // namespace hier
