// The project netlist: the project compiled in Zeziru, its nets across every
// sheet with the hierarchy resolved, checked to be the project asked for,
// filtered by name and compared with an expected netlist.
#include <nlohmann/json.hpp>

#include <set>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "files/bom/bom.hpp"
#include "board/hier/hier.hpp"
#include "board/hier/internal.hpp"
#include "files/inspect/inspect.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace hier {
namespace {

using nlohmann::json;
using eda_checks::text::iequals_ascii;
using namespace std::chrono_literals;

// Answers one request for a project's nets: it opens the project and its first sheet, compiles,
// reads the nets back, and refuses the result if Zeziru reports another project. The nets may then
// be narrowed to one name and compared with an expected list, where the pins of both sides are
// first brought to one sorted form so that plain set differences work. The order of calls matters,
// since the compile and net commands carry no project path and act on what Zeziru has current.
constexpr std::string_view kHint =
    "Pins are Designator.PinNumber across every sheet, the hierarchy resolved (a net named by a port or entry carries "
    "its parent's name). Pass expect:{net:[pins]} to compare.";

// Accepts the full path in any letter case, with "/" turned to "\", or else an equal file name, so
// a folder spelled another way is not refused. A reported value that is not a string, such as
// null, counts as a different project.
bool same_project(const json& reported, const std::string& asked) {
  if (!reported.is_string()) return false;
  const std::string& c = reported.get_ref<const std::string&>();
  std::string p = asked;
  std::ranges::replace(p, '/', '\\');
  if (iequals_ascii(c, p)) return true;
  return support::path_file_name(c) == support::path_file_name(asked);
}

// What a has and b lacks. set_difference needs both inputs sorted, which holds for lists that come
// from pin_set.
std::vector<std::string> without(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::ranges::set_difference(a, b, std::back_inserter(out));
  return out;
}

}  // namespace

// Upper-cases, sorts and removes duplicates through the set: ["r1.1", "R1.1", "C2.2"] becomes
// ["C2.2", "R1.1"]. A value that is not an array gives an empty list, and items that are not
// strings are skipped.
std::vector<std::string> pin_set(const json& value) {
  std::set<std::string> set;
  if (value.is_array()) {
    for (const json& v : value) {
      if (v.is_string()) set.insert(eda_checks::text::to_upper(v.get_ref<const std::string&>()));
    }
  }
  return {set.begin(), set.end()};
}

json net_mismatches(const json& nets, const json& expect) {
  json found = json::array();
  for (const auto& [name, pins] : expect.items()) {
    const std::vector<std::string> want = pin_set(pins);
    std::vector<std::string> have;
    // The first net whose name matches in any letter case is taken. Without a match have stays
    // empty, so each wanted pin is reported missing, while a net expected with no pins passes.
    for (const auto& [net, members] : nets.items()) {
      if (iequals_ascii(net, name)) {
        have = pin_set(members);
        break;
      }
    }
    if (want != have) found.push_back({{"extra", without(have, want)}, {"missing", without(want, have)}, {"net", name}});
  }
  for (const auto& [net, members] : nets.items()) {
    const bool named = std::ranges::any_of(expect.items(), [&](const auto& e) { return iequals_ascii(e.key(), net); });
    // A net with fewer than two distinct pins joins nothing, so it is not reported as unexpected.
    if (!named && pin_set(members).size() > 1) found.push_back({{"net", net}, {"unexpected", members}});
  }
  return found;
}

json netlist(const json& args) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  const auto project = support::arg_text(args, "projectPath");
  if (!project || !eda_checks::text::ends_with_ascii_nocase(*project, ".prjpcb")) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "projectPath (.PrjPcb) is required"}};
  }
  (void)agent::call_agent({agent::cmd::open, {{"path", *project}}, std::nullopt, 120s});
  const auto bytes = support::read_caller_bytes(*project);
  const std::string text = bytes ? inspect::utf8_lossy(*bytes) : std::string();
  const std::size_t cut = project->find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string(".") : project->substr(0, cut);
  const auto sheets = bom::read_project_variants(text, folder).schematic_documents;
  // Opening a sheet of the project brings that project forward for the compile below, which names
  // no path. The same_project check later confirms that it worked.
  if (!sheets.empty()) {
    if (auto refused = zeziru::open_or_error_reply(sheets.front(), 60)) return std::move(*refused);
  }
  const json compiled =
      agent::call_agent({agent::cmd::compile, {{"objectKind", "Project"}}, std::nullopt, 300s});
  auto data = sch::agent_reply_data(agent::call_agent({agent::cmd::project_nets, {}, std::nullopt, 120s}));
  if (!data) return std::move(data.error());
  const json reported = support::member_or_null(*data, "project");
  if (!same_project(reported, *project)) {
    return {{"success", false},
            {"errorCode", "wrong_project"},
            {"error", "Zeziru compiled " + schwire::compact_text(reported) + " instead"},
            {"_hint", "Open a sheet of the project you mean (zeziru_open_document), then call again."}};
  }
  const json* all = support::member(*data, "nets");
  // The full set is kept beside the filtered one: the "net" argument narrows what is returned,
  // while the comparison with expect still runs over every net.
  const json every = all != nullptr && all->is_object() ? *all : json::object();
  json nets = every;
  if (const auto wanted = support::arg_text(args, "net")) {
    json kept = json::object();
    for (const auto& [name, pins] : every.items()) {
      if (iequals_ascii(name, *wanted)) kept[name] = pins;
    }
    nets = std::move(kept);
  }
  json errors = json::array();
  const json compile_data = support::member_or_null(compiled, "data");
  if (const json* messages = support::member(compile_data, "messages"); messages != nullptr && messages->is_array()) {
    for (const json& m : *messages) {
      const json* cls = support::member(m, "class");
      // Matches any class containing "error" in any letter case, so "Fatal Error" is kept and
      // "Warning" is not.
      if (cls != nullptr && cls->is_string() &&
          eda_checks::text::to_lower(cls->get_ref<const std::string&>()).find("error") != std::string::npos) {
        errors.push_back(m);
      }
    }
  }
  json reply = {{"_hint", kHint},
                {"compileErrors", std::move(errors)},
                {"netCount", support::member_or_null(*data, "netCount")},
                {"nets", std::move(nets)},
                {"project", *project},
                {"success", true}};
  // With expect given, success means that no mismatch was found. Compile errors are listed in the
  // reply but do not change success.
  if (const json* expect = support::member(args, "expect"); expect != nullptr && expect->is_object()) {
    json found = net_mismatches(every, *expect);
    reply["success"] = found.empty();
    reply["mismatches"] = std::move(found);
  }
  return reply;
}

}  // namespace hier
