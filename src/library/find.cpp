// find_symbol: part of a symbol or footprint name searched in library files,
// one library opened after another and listed by the agent; exact names
// first, then shorter ones, each group in the order found.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "support/agent_path.hpp"
#include "library/library.hpp"
#include "support/support.hpp"
#include "text.hpp"

namespace library {

using nlohmann::json;

namespace {

struct SymbolSearchMatch {
  std::string name;
  std::string library;
  bool exact = false;
};

// Anything but an array gives an empty list, and elements that are not strings are dropped, so
// callers can pass an agent reply straight in without checking its shape.
std::vector<std::string> string_elements(const json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& element : array) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

// Settles the list of libraries, opens each one and lists its names through the agent, collects
// the names containing the query, then sorts them once at the end.
json find_symbol(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  // Both sides of the later comparison are lower-cased, so matching ignores case; the reply's
  // query field carries this lowered form.
  const std::string query = eda_checks::text::to_lower(support::arg_text_or(args, "query", ""));
  if (query.empty()) return {{"success", false}, {"errorCode", "bad_args"}, {"error", "query is required (part of the name)"}};
  const bool footprints = support::arg_text_or(args, "kind", "").starts_with("foot");
  const std::string extension = footprints ? ".pcblib" : ".schlib";
  const std::string kind = footprints ? "pcb" : "sch";

  std::vector<std::string> libraries;
  // A libraries array from the caller is taken even when empty, which searches nothing; the
  // installed list is the fallback only when no array was given.
  if (const auto given = args.is_object() ? args.find("libraries") : args.end(); args.is_object() && given != args.end() && given->is_array()) {
    libraries = string_elements(*given);
  } else {
    const json installed = list_installed_libraries(ports, json::object());
    libraries = string_elements(installed.is_object() ? support::member_or_null(installed, "libraries") : json());
    for (std::string& path : libraries) path = support::agent_path_text(path);
  }

  std::vector<SymbolSearchMatch> matches;
  json skipped = json::array();
  for (const std::string& path : libraries) {
    // The extension has to fit the requested kind, so a .PcbLib path is skipped in a symbol
    // search. Skipped paths are reported in the reply.
    if (!eda_checks::text::to_lower(path).ends_with(extension)) {
      skipped.push_back(path);
      continue;
    }
    // The listing request below names no library, so the open must succeed first.
    if (!support::true_member(ports.open(path, 60), "success")) {
      skipped.push_back(path);
      continue;
    }
    const json listing =
        ports.call_agent({agent::cmd::lib_list, {{"kind", kind}, {"limit", "5000"}}, std::nullopt, std::chrono::seconds(120)});
    const json* data = support::member(listing, "data");
    if (!data) continue;
    for (const std::string& name : string_elements(support::member_or_null(*data, "names"))) {
      const std::string lowered = eda_checks::text::to_lower(name);
      if (lowered.find(query) == std::string::npos) continue;
      matches.push_back({name, path, lowered == query});
    }
  }
  // Exact matches lead, then shorter names. For the query "res", "RES" comes before "RES2", and
  // "RES2" before "RES_0603". The stable sort keeps names of equal length in library order.
  std::ranges::stable_sort(matches, [](const SymbolSearchMatch& a, const SymbolSearchMatch& b) {
    if (a.exact != b.exact) return a.exact;
    return a.name.size() < b.name.size();
  });

  json listed = json::array();
  for (const auto& match : matches) listed.push_back({{"name", match.name}, {"library", match.library}, {"exact", match.exact}});
  std::string hint;
  if (matches.empty()) {
    hint = "No match. Integrated libraries (.IntLib) are not searched (zeziru_extract_intlib gives their sources); the "
           "Zeziru 365 workspace is searched with zeziru_workspace_search.";
  } else if (footprints) {
    hint = "zeziru_show_footprint {libraryPath, footprintName} shows the best match; zeziru_footprint_primitives / "
           "zeziru_read_symbol read geometry.";
  } else {
    hint = "zeziru_show_symbol {libraryPath, symbolName} shows the best match; zeziru_read_symbol / zeziru_symbol_prims "
           "read it as a style reference; zeziru_sch_place_part places it.";
  }
  // Copied here because listed is moved into the reply below.
  const json best = listed.empty() ? json(nullptr) : listed.front();
  // The braced entries are evaluated left to right, so searched reads the size of skipped before
  // skipped is moved. Each path is skipped at most once, so the subtraction cannot wrap.
  return {{"success", true},
          {"query", query},
          {"matches", std::move(listed)},
          {"best", best},
          {"searched", libraries.size() - skipped.size()},
          {"skipped", std::move(skipped)},
          {"_hint", std::move(hint)}};
}

}  // namespace library
