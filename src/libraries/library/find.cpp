// find_symbol: part of a symbol or footprint name searched in library files,
// one library opened after another and listed by the agent; exact names
// first, then shorter ones, each group in the order found. Every library not
// searched is named with the reason.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/support/agent_path.hpp"
#include "libraries/library/library.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace library {

using nlohmann::json;

namespace {

// name keeps its own spelling. exact means that the whole name equals the query once both are in
// lower case.
struct SymbolSearchMatch {
  std::string name;
  std::string library;
  bool exact = false;
};

// Elements that are no text are dropped without a word, and the rest keep their order. Anything
// but an array gives an empty list.
std::vector<std::string> string_elements(const json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& element : array) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

// Why a library is not searched for this kind; none when it is searched.
std::optional<std::string> skip_reason(std::string_view lowered_path, bool footprints) {
  // The path must come in lower case, as these comparisons are exact.
  if (lowered_path.ends_with(footprints ? ".pcblib" : ".schlib")) return std::nullopt;
  if (lowered_path.ends_with(".intlib")) {
    return "an integrated library: not searched (zeziru_extract_intlib gives its source libraries)";
  }
  if (lowered_path.ends_with(".schlib")) return "a symbol library: kind \"symbol\" searches it";
  if (lowered_path.ends_with(".pcblib")) return "a footprint library: kind \"footprint\" searches it";
  return footprints ? "not a footprint library (.PcbLib)" : "not a symbol library (.SchLib)";
}

// The error text of a failed reply, its data's error when the reply has none.
std::string failure_text(const json& reply) {
  std::string error = support::text_member(reply, "error");
  if (error.empty()) error = support::text_member(support::member_or_null(reply, "data"), "error");
  return error;
}

}  // namespace

json find_symbol(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  const std::string query = eda_checks::text::to_lower(support::arg_text_or(args, "query", ""));
  if (query.empty()) return {{"success", false}, {"errorCode", "bad_args"}, {"error", "query is required (part of the name)"}};
  // A kind that starts with "foot" searches footprints; any other, or none, searches symbols.
  const bool footprints = support::arg_text_or(args, "kind", "").starts_with("foot");
  const std::string kind = footprints ? "pcb" : "sch";

  std::vector<std::string> libraries;
  // An array from the caller is used even when it is empty, and then nothing is searched. Only
  // without an array does the search take the installed libraries.
  if (const auto given = args.is_object() ? args.find("libraries") : args.end(); args.is_object() && given != args.end() && given->is_array()) {
    libraries = string_elements(*given);
  } else {
    const json installed = list_installed_libraries(ports, json::object());
    libraries = string_elements(installed.is_object() ? support::member_or_null(installed, "libraries") : json());
    for (std::string& path : libraries) path = support::agent_path_text(path);
  }

  std::vector<SymbolSearchMatch> matches;
  json skipped = json::array();
  const auto skip = [&skipped](const std::string& path, std::string why) {
    skipped.push_back({{"library", path}, {"why", std::move(why)}});
  };
  for (const std::string& path : libraries) {
    if (auto why = skip_reason(eda_checks::text::to_lower(path), footprints)) {
      skip(path, std::move(*why));
      continue;
    }
    // The listing request below carries no path, so each library has to be opened just before it
    // is listed. One that does not open is skipped with its reason, and the search goes on.
    if (const json opened = ports.open(path, 60); !support::true_member(opened, "success")) {
      const std::string error = failure_text(opened);
      skip(path, error.empty() ? std::string("Zeziru did not open it") : "Zeziru did not open it: " + error);
      continue;
    }
    const json listing =
        ports.call_agent({agent::cmd::lib_list, {{"kind", kind}, {"limit", "5000"}}, std::nullopt, std::chrono::seconds(120)});
    // Points into listing, which must live as long as data is used.
    const json* data = support::member(listing, "data");
    if (!data || !support::true_member(listing, "success")) {
      const std::string error = failure_text(listing);
      skip(path, error.empty() ? std::string("its listing failed") : "its listing failed: " + error);
      continue;
    }
    for (const std::string& name : string_elements(support::member_or_null(*data, "names"))) {
      const std::string lowered = eda_checks::text::to_lower(name);
      // Finds the query anywhere in the name. For "lm358" both "LM358" and "LM358DR" match, and
      // only the first is exact.
      if (lowered.find(query) == std::string::npos) continue;
      matches.push_back({name, path, lowered == query});
    }
  }
  // Exact names come first, then shorter ones: LM358, LM358D, LM358DR. The sort is stable, so
  // names of equal length stay in the order in which their libraries were searched.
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
  // Copied before listed is moved into the reply below. It is null when nothing matched, so the
  // key is there either way.
  const json best = listed.empty() ? json(nullptr) : listed.front();
  // A library is skipped at most once, so the count of searched ones cannot fall below zero. It
  // includes libraries that were listed but held no match. A search without any match is still a
  // success, with an empty list and a hint on where else to look.
  return {{"success", true},
          {"query", query},
          {"matches", std::move(listed)},
          {"best", best},
          {"searched", libraries.size() - skipped.size()},
          {"skipped", std::move(skipped)},
          {"_hint", std::move(hint)}};
}

}  // namespace library
