// The update verb: the library list (the caller's, else the .PcbLib files the
// board's project lists), one footprint read per footprint key, the plan of
// the parts that differ, and with `apply` the replacements through the agent
// and the read-back proof against the same cached footprints.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "libraries/footprint/fpupdate.hpp"
#include "libraries/library/library.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace footprint {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using eda_checks::text::ascii_lower;
using eda_checks::text::ascii_upper;

constexpr std::string_view kPlanHint =
    "A plan: nothing changed. Read each diff (a pad new in the library gets no net; a removed pad's net goes with it), "
    "then call again with apply:true to replace the differing ones.";
constexpr std::string_view kAppliedHint =
    "Each part was replaced by its library's footprint where it sat, with its designator, comment, nets (by pad "
    "number) and schematic link. Tracks were not moved to follow pads that moved: run zeziru_routing_drc. Save with "
    "zeziru_save.";

json bad_args(std::string_view error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", error}}; }

// With a single kind of separator, the folder and file name cuts below need to look for "/" only.
std::string slashed(std::string text) {
  std::ranges::replace(text, '\\', '/');
  return text;
}

std::string file_name_lower(std::string_view path) {
  const std::string s = slashed(std::string(path));
  const auto cut = s.rfind('/');
  // Lower case, so that library and board names compare without regard to case:
  // "C:\Libs\Sot.PcbLib" gives "sot.pcblib".
  return ascii_lower(cut == std::string::npos ? s : s.substr(cut + 1));
}

std::string trimmed(std::string_view s) {
  // The carriage return is in the set because project files are split at line feeds alone, which
  // leaves it at the end of a Windows line.
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// The .PcbLib files that the board's project lists: every .PrjPcb of the
// board's folder whose text names the board's file.
std::vector<std::string> project_libraries(const std::string& file_path) {
  const std::string path = slashed(file_path);
  const auto cut = path.rfind('/');
  // A path without a folder part means the current folder.
  const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
  const std::string board_name = file_name_lower(path);
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and the
  // libraries gathered so far are returned, possibly none.
  for (fs::directory_iterator it(support::host_path(folder, false).value_or(fs::path()), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (ascii_lower(support::path_text(it->path().extension())) != ".prjpcb") continue;
    auto bytes = support::read_caller_bytes(support::path_text(it->path()));
    // A project file that cannot be read or is not valid UTF-8 becomes an empty text, which cannot
    // contain the board's name, so the next test skips it.
    const std::string text = bytes && eda_checks::jsonio::is_valid_utf8(*bytes) ? std::move(*bytes) : std::string();
    if (ascii_lower(text).find(board_name) == std::string::npos) continue;
    std::size_t pos = 0;
    // pos ends at text.size() + 1 after the last line, with or without a closing line feed, and
    // that is what stops the loop.
    while (pos <= text.size()) {
      auto end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string line = trimmed(std::string_view(text).substr(pos, end - pos));
      pos = end + 1;
      if (!line.starts_with("DocumentPath=")) continue;
      // 13 is the length of "DocumentPath=".
      const std::string value = slashed(line.substr(13));
      if (!ascii_lower(value).ends_with(".pcblib")) continue;
      // A relative entry is taken from the project's folder, which is the board's own:
      // "Libs\Sot.PcbLib" beside a board in C:/work gives "C:/work/Libs/Sot.PcbLib".
      out.push_back(support::is_absolute_path_text(value) ? value : folder + "/" + value);
    }
  }
  return out;
}

// The outcome of one footprint key: where it was found and the reader's reply.
struct Found {
  std::string library;
  json reply;
  std::vector<PadRecord> pads;
};
// An empty `found` means that no candidate could be read, or that there was none to try; in the
// second case last_error stays null.
struct KeyOutcome {
  std::optional<Found> found;
  json last_error;  // null, or the last library error text
};
using Key = std::pair<std::string, std::string>;

using eda_checks::text::quoted_list;

double number_member(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// Turned by more than 0.01 degrees, either way round the circle.
bool rotation_changed(double before, double after) {
  const auto mod360 = [](double v) {
    double r = std::fmod(v, 360.0);
    return r < 0 ? r + 360.0 : r;
  };
  // Taking the smaller of the two directions handles the wrap at 360: from 359.995 to 0 the
  // differences are 359.995 and 0.005, so the part counts as not turned.
  return std::min(mod360(before - after), mod360(after - before)) > 0.01;
}

json placement_of(const json& c) {
  return json::array({support::member_or_null(c, "x"), support::member_or_null(c, "y"),
                      support::member_or_null(c, "rotation"), support::member_or_null(c, "side")});
}

// Matches the designator with its letter case, and the first match wins. The pointer stays good
// only as long as `components` does.
const json* first_with_ref(const json& components, const std::string& ref) {
  if (!components.is_array()) return nullptr;
  for (const json& c : components) {
    const json* r = support::member(c, "ref");
    if (r != nullptr && r->is_string() && r->get_ref<const std::string&>() == ref) return &c;
  }
  return nullptr;
}

}  // namespace

json update_footprints_from_library(const json& args, const UpdateIo& io) {
  // The guard, the path check, the opening and the board read run in this order, and the first one
  // that fails gives the reply, before anything is compared or replaced.
  if (auto refused = io.ready()) return std::move(*refused);
  const auto file_path = support::arg_text(args, "filePath");
  if (!file_path || !ascii_lower(*file_path).ends_with(".pcbdoc")) return bad_args("filePath (the .PcbDoc) is required");
  if (auto refused = io.open(*file_path)) return std::move(*refused);
  json board = io.routing_state();
  if (!support::true_member(board, "success")) return board;
  // The revision the plan is made from; expectedRevision is checked against it before the first
  // replacement.
  const json revision = support::member_or_null(board, "revision");

  std::vector<std::string> libraries;
  if (const json* listed = support::member(args, "libraries"); listed != nullptr && listed->is_array()) {
    for (const json& l : *listed) {
      if (l.is_string()) libraries.push_back(l.get<std::string>());
    }
  }
  if (auto one = support::arg_text(args, "libraryPath")) libraries.push_back(*one);
  // The project's libraries are looked up only when the caller named none through `libraries` or
  // `libraryPath`.
  if (libraries.empty()) libraries = project_libraries(*file_path);

  std::vector<std::string> refs;
  if (const json* listed = support::member(args, "refs"); listed != nullptr && listed->is_array()) {
    for (const json& r : *listed) {
      // Upper case on both sides of the filter, so "r1" selects R1. Pads are still matched to
      // their part by the exact designator.
      if (r.is_string()) refs.push_back(ascii_upper(r.get<std::string>()));
    }
  }
  static const json kEmpty = json::array();
  const json* components = support::member(board, "components");
  if (components == nullptr || !components->is_array()) components = &kEmpty;
  // These point into `board`, which therefore has to stay unchanged until the function returns;
  // the proof at the end still reads the old placements through it.
  std::vector<const json*> selected;
  for (const json& c : *components) {
    // An empty `refs` selects every component.
    if (!refs.empty() && std::ranges::find(refs, ascii_upper(support::text_member(c, "ref"))) == refs.end()) continue;
    selected.push_back(&c);
  }
  if (selected.empty()) {
    return {{"success", false}, {"errorCode", "no_such_part"}, {"error", "none of " + quoted_list(refs) + " is on the board"}};
  }

  static const json kNoPads = json::array();
  const json* board_pads = support::member(board, "pads");
  const auto pads_index = pads_by_ref(board_pads != nullptr ? *board_pads : kNoPads);
  // A part without pads gets an empty span, so all of its library pads then show up as added.
  const auto pads_of = [&](const auto& index, const std::string& ref) -> std::span<const json* const> {
    const auto it = index.find(ref);
    return it == index.end() ? std::span<const json* const>() : std::span<const json* const>(it->second);
  };

  // References to a map's elements survive later inserts, so outcome_of can return one.
  std::map<Key, KeyOutcome> outcomes;
  const auto outcome_of = [&](const std::string& pattern, const std::string& library_name) -> const KeyOutcome& {
    // Parts that name the same footprint and library, in whatever letter case, share one entry and
    // so one round of library reads.
    const Key key{ascii_lower(pattern), ascii_lower(library_name)};
    if (const auto it = outcomes.find(key); it != outcomes.end()) return it->second;
    KeyOutcome outcome;
    std::vector<const std::string*> candidates;
    for (const std::string& l : libraries) {
      // Libraries with the file name the part itself records come first, then the others, both in
      // list order. With a.PcbLib and b.PcbLib listed and a part from "B.PcbLib", b is read before
      // a.
      if (file_name_lower(l) == key.second) candidates.push_back(&l);
    }
    for (const std::string& l : libraries) {
      if (file_name_lower(l) != key.second) candidates.push_back(&l);
    }
    for (const std::string* l : candidates) {
      json reply = io.read_footprint({{"libraryPath", slashed(*l)}, {"name", pattern}});
      if (support::true_member(reply, "success")) {
        std::vector<PadRecord> pads = parse_library_pads(reply);
        // The first library that answers wins. The pads are parsed before the reply is moved into
        // the outcome.
        outcome.found = Found{*l, std::move(reply), std::move(pads)};
        break;
      }
      const json* error = support::member(reply, "error");
      // Overwritten at each failed candidate, so the last failure is what the entry shows when
      // none succeeds.
      outcome.last_error = *l + ": " + (error != nullptr && error->is_string() ? error->get<std::string>() : "not read");
    }
    // Failures are kept as well, so a footprint that is in no library is not searched for again
    // for the next part.
    return outcomes.emplace(key, std::move(outcome)).first->second;
  };

  json entries = json::array();
  std::vector<std::size_t> differing;  // indexes into `selected`
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const json& c = *selected[i];
    const std::string ref = support::text_member(c, "ref");
    const std::string pattern = support::text_member(c, "pattern");
    const KeyOutcome& outcome = outcome_of(pattern, support::text_member(c, "library"));
    // Such a part gets an entry but does not go into `differing`, so the apply step leaves it
    // alone and can rely on a found library for the rest.
    if (!outcome.found) {
      entries.push_back({{"ref", ref},
                         {"footprint", pattern},
                         {"status", "library_not_found"},
                         {"why", libraries.empty() ? std::string("no library given, and the board's project lists no .PcbLib")
                                                   : pattern + " is in none of " + std::to_string(libraries.size()) +
                                                         " libraries"},
                         {"lastError", outcome.last_error}});
      continue;
    }
    const Found& found = *outcome.found;
    const auto placed = pads_of(pads_index, ref);
    const PadDiff diff = best_pad_frame(parse_board_pads(c, placed), found.pads);
    const json* models = support::member(found.reply, "models");
    const std::size_t library_bodies = models != nullptr && models->is_array() ? models->size() : 0;
    const std::int64_t board_bodies = support::int_value(support::member_or_null(c, "bodies")).value_or(0);
    // Only the numbers of 3D bodies are compared, and a missing count on either side is 0. A
    // mismatch makes the part differ even when its pads agree.
    const bool bodies_differ = board_bodies != static_cast<std::int64_t>(library_bodies);
    json entry = {{"ref", ref},
                  {"footprint", pattern},
                  {"status", diff.empty() && !bodies_differ ? "up_to_date" : "differs"},
                  {"library", found.library},
                  {"padsCompared", {{"board", placed.size()}, {"library", found.pads.size()}}}};
    if (!diff.empty() || bodies_differ) {
      json d = diff_json(diff);
      if (bodies_differ) d["bodies3d"] = {{"board", board_bodies}, {"library", library_bodies}};
      entry["diff"] = std::move(d);
      differing.push_back(i);
    }
    entries.push_back(std::move(entry));
  }

  // Without `apply` the call ends here, and so it does with `apply` when nothing differs; in both
  // cases the reply says that nothing was mutated.
  if (!support::true_member(args, "apply") || differing.empty()) {
    const std::size_t count = differing.size();
    return {{"success", true},   {"plan", true},         {"mutated", false},
            {"footprints", std::move(entries)},          {"differs", count},
            {"revision", revision},
            {"_hint", count == 0 ? std::string_view("Every footprint matches its library.") : kPlanHint}};
  }

  const json* expected = support::member(args, "expectedRevision");
  // Guards a plan made in an earlier call: if the board's revision is no longer the one the caller
  // saw, nothing is replaced. Without a text in expectedRevision the check is skipped.
  if (expected != nullptr && expected->is_string() && json(*expected) != revision) {
    return {{"success", false},
            {"errorCode", "stale_board"},
            {"error", "the board changed since revision " + expected->get<std::string>()}};
  }
  // Opened once more before the first write; a refusal at this point returns with no part
  // replaced.
  if (auto refused = io.open(*file_path)) return std::move(*refused);

  json replaced = json::array();
  bool all_replaced = true;
  for (const std::size_t i : differing) {
    const json& c = *selected[i];
    const std::string ref = support::text_member(c, "ref");
    // at() finds its key, and `found` holds a value, because `differing` lists only parts whose
    // outcome was found while planning.
    std::string library = outcomes.at({ascii_lower(support::text_member(c, "pattern")),
                                       ascii_lower(support::text_member(c, "library"))})
                              .found->library;
    library = library::windows_separators(std::move(library));
    const json reply = io.replace_fp(ref, library, support::text_member(c, "pattern"));
    const json* data = support::member(reply, "data");
    const bool ok = data != nullptr && support::true_member(*data, "ok");
    // A failed replacement does not stop the loop; it is recorded and makes the whole call
    // unsuccessful at the end.
    all_replaced = all_replaced && ok;
    const auto copied = [&](std::string_view key) { return data != nullptr ? support::member_or_null(*data, key) : json(); };
    replaced.push_back(
        {{"ref", ref}, {"replaced", ok}, {"netsKept", copied("netsKept")}, {"netsBefore", copied("netsBefore")}, {"error", copied("error")}});
  }

  // The proof rests on this new read and not on the agent's answers. Without a component list in
  // it, each replaced part is reported as not on the board.
  const json after = io.routing_state();
  const json* after_components = support::member(after, "components");
  const json* after_pads = support::member(after, "pads");
  const auto after_index = pads_by_ref(after_pads != nullptr ? *after_pads : kNoPads);
  json problems = json::array();
  for (const std::size_t i : differing) {
    const json& before = *selected[i];
    const std::string ref = support::text_member(before, "ref");
    const json* now = after_components != nullptr ? first_with_ref(*after_components, ref) : nullptr;
    // `components` still belongs to the first read, so this is the placement before the replace.
    // Both sides take the first match, which compares like with like if a designator occurs twice.
    const json* first = first_with_ref(*components, ref);
    if (now == nullptr || first == nullptr) {
      problems.push_back({{"ref", ref}, {"problem", "not on the board after the replace"}});
      continue;
    }
    // Position may drift by up to 0.001 mm and the angle by up to 0.01 degrees; any change of side
    // counts as moved.
    const bool moved = std::abs(number_member(*first, "x") - number_member(*now, "x")) > 0.001 ||
                       std::abs(number_member(*first, "y") - number_member(*now, "y")) > 0.001 ||
                       support::member_or_null(*first, "side") != support::member_or_null(*now, "side") ||
                       rotation_changed(number_member(*first, "rotation"), number_member(*now, "rotation"));
    if (moved) {
      problems.push_back({{"ref", ref}, {"problem", "moved"}, {"before", placement_of(*first)}, {"after", placement_of(*now)}});
    }
    // Looked up in the kept outcomes with no new library read, so the part is proved against the
    // same footprint the plan compared it with.
    const auto key = outcomes.find({ascii_lower(support::text_member(before, "pattern")),
                                    ascii_lower(support::text_member(*first, "library"))});
    if (key == outcomes.end() || !key->second.found) continue;
    // Uses the new placement with the new pads, so a part that moved is still compared in its own
    // frame and can be listed both as moved and as still differing.
    const PadDiff diff = best_pad_frame(parse_board_pads(*now, pads_of(after_index, ref)), key->second.found->pads);
    if (!diff.empty()) {
      json problem = diff_json(diff);
      problem["ref"] = ref;
      problem["problem"] = "still differs";
      problems.push_back(std::move(problem));
    }
  }
  // Needs both proofs: the agent confirmed each replacement, and the second read shows no part
  // missing, moved or with differing pads.
  const bool success = problems.empty() && all_replaced;
  return {{"success", success},
          {"plan", false},
          {"mutated", true},
          {"footprints", std::move(entries)},
          {"replaced", std::move(replaced)},
          {"problems", std::move(problems)},
          {"revision", support::member_or_null(after, "revision")},
          {"unconnected", support::member_or_null(after, "unconnected")},
          {"_hint", kAppliedHint}};
}

}  // namespace footprint
