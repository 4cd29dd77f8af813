// zeziru_jlcpcb_order: the fab-limit check, the manufacturing export, the
// BOM and the assembly check run one after another, their results gathered
// into one order folder and one list of what stands between the board and
// an order. A failing run keeps the previous order: the default folder is
// emptied only once the fab check and the export have succeeded.
#include "outputs/order/order.hpp"

#include <zip.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <set>
#include <system_error>

#include "files/bom/bom.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace order {
namespace {

using nlohmann::json;

// The DOS date packs years since 1980 from bit 9, the month from bit 5 and the day in the low
// bits: 0, 1 and 1 give 33.
constexpr std::uint16_t kDos1980Jan1 = (0 << 9) | (1 << 5) | 1;  // year - 1980, month, day
// Octal: a regular file (0100000) with permissions 0644. It is shifted into the upper 16 bits of
// the ZIP external attributes, where Unix readers look for the mode.
constexpr std::uint32_t kUnixFileMode = 0100644;

// Lookups are chained through this alias with no check in between, so an absent member shows up as
// a JSON null at the end of the chain.
constexpr auto& member = support::member_or_null_ref;

std::string text_or_empty(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// pass as less than 0x80.
bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

json failure(std::string_view code, std::string_view error) {
  return {{"success", false}, {"errorCode", code}, {"error", error}};
}

// What stands between the board and an order, in the order the checks ran.
json order_issues(const json& fab, const json& assembly, const json& exported) {
  // Each entry names its source in "from" and the finding in "what". The caller reports the board
  // as ready only when this list is empty, so adding an entry here also blocks readiness.
  json issues = json::array();
  for (const json& entry : member(fab, "outsideLimits").is_array() ? member(fab, "outsideLimits") : json::array()) {
    // The numbers are dumped as JSON text to join the sentence: limit "track", boardMm 0.08 and
    // limitMm 0.1 give "track 0.08 mm, JLCPCB needs 0.1".
    issues.push_back({{"from", "fab"},
                      {"what", text_or_empty(member(entry, "limit")) + " " + eda_checks::jsonio::dump(member(entry, "boardMm")) +
                                   " mm, JLCPCB needs " + eda_checks::jsonio::dump(member(entry, "limitMm"))},
                      {"at", member(entry, "at")}});
  }
  // These notes concern cost or recommendations rather than hard limits, yet they count as issues
  // too and keep ready false.
  const json& costs = member(fab, "costlierOrBelowRecommended");
  for (const json& entry : costs.is_array() ? costs : json::array()) {
    issues.push_back({{"from", "fab (costs more)"}, {"what", member(entry, "note")}});
  }
  // Tier rules are listed only when no assembly service was found. Once one tier takes the board,
  // the rules the other tier fails do not stand in the way.
  if (member(assembly, "service").is_null()) {
    for (const char* tier : {"economic", "standard"}) {
      const json& rules = member(member(assembly, tier), "rules");
      for (const json& rule : rules.is_array() ? rules : json::array()) {
        // The comparison is with a JSON false, so a rule whose "ok" is missing or null is passed
        // over like one that holds.
        if (member(rule, "ok") != false) continue;
        issues.push_back({{"from", std::string("assembly (") + tier + ")"},
                          {"what", text_or_empty(member(rule, "rule")) + ": " + text_or_empty(member(rule, "detail"))}});
      }
    }
  }
  // Here too only an explicit false raises an issue: an export reply without fabChecks, or without
  // one of its parts, adds nothing to the list.
  const json& checks = member(exported, "fabChecks");
  if (member(member(checks, "outline"), "present") == false) {
    issues.push_back({{"from", "gerbers"}, {"what", "no board outline in the Gerbers"}});
  }
  if (member(member(checks, "copperLayers"), "ok") == false) {
    issues.push_back({{"from", "gerbers"}, {"what", "fewer copper Gerbers than the board has layers"}});
  }
  return issues;
}

// Removes what a folder holds, keeping the folder; failures are ignored.
void empty_folder(const std::filesystem::path& folder) {
  // The entries are collected before the first removal, because it is unspecified whether a
  // directory iterator notices changes made while it runs. A folder that cannot be opened yields
  // no entries, so nothing is removed.
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) entries.push_back(entry.path());
  for (const auto& path : entries) std::filesystem::remove_all(path, ec);
}

}  // namespace

bool archive_member(std::string_view relative_path) {
  // Lower case and forward slashes come first so that the prefix tests need one spelling: "NC
  // Drill\Amp.TXT" becomes "nc drill/amp.txt" and is taken, "Gerber\Amp.GTL" becomes
  // "gerber/amp.gtl" and is taken, "Gerber\Amp.REP" is not.
  std::string copy = eda_checks::text::ascii_lower(relative_path);
  std::ranges::replace(copy, '\\', '/');
  const std::size_t dot = copy.rfind('.');
  const std::string_view ext = dot == std::string::npos ? std::string_view(copy) : std::string_view(copy).substr(dot + 1);
  // Decided by folder first: inside the drill folder nothing but .txt counts, whatever the Gerber
  // rule below would say.
  if (copy.starts_with("nc drill/")) return ext == "txt";
  return copy.starts_with("gerber/") && ext.starts_with("g") && ext != "gbr_lib";
}

std::optional<std::string> write_archive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  // Returns nullopt on success and the error text otherwise. libzip reads the sources and writes
  // the file in zip_close, so a failure before that point discards the pending archive as a whole.
  int code = 0;
  // ZIP_TRUNCATE drops the members of an archive already at this path; without it a second run
  // would add to the old contents.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    // No archive handle exists at this point, so the text has to come from the bare error code
    // through a temporary zip_error_t, released once the text is copied.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = path + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }
  const auto fail = [&]() -> std::optional<std::string> {
    // The text belongs to the archive handle and must be copied before zip_discard frees it.
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return text;
  };
  for (const ArchiveEntry& entry : entries) {
    // The last argument 0 leaves the buffer with the caller: libzip keeps just a pointer to
    // entry.bytes, so entries must stay alive and unchanged until zip_close returns.
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (source == nullptr) return fail();
    const zip_flags_t name_flags = is_ascii(entry.name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, name_flags);
    if (index < 0) {
      // A source passes to the archive only when zip_file_add succeeds; after a failure it is
      // still ours to free. On the later failure paths zip_discard takes care of it.
      zip_source_free(source);
      return fail();
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // With a fixed date and mode, the time of the run and the files' own attributes leave no trace
    // in the archive.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_dostime(archive, i, 0, kDos1980Jan1, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kUnixFileMode << 16) != 0) {
      return fail();
    }
  }
  // A failed zip_close leaves the handle open, which is why it too goes through fail and its
  // discard.
  if (zip_close(archive) != 0) return fail();
  return std::nullopt;
}

json order_form(const json& fab_check) {
  const json& measured = member(fab_check, "measured");
  const json& oz = member(member(fab_check, "fab"), "copperOz");
  // The smallest usable value of the two hole kinds: viaDrill 0.3 and padHole 0.25 give 0.25.
  // Missing, non-numeric and NaN values are skipped, and if neither remains the form shows null
  // instead of an invented size.
  std::optional<double> min_hole;
  for (const char* name : {"viaDrill", "padHole"}) {
    const json& mm = member(member(measured, name), "mm");
    if (!mm.is_number() || std::isnan(mm.get<double>())) continue;
    if (!min_hole || mm.get<double>() < *min_hole) min_hole = mm.get<double>();
  }
  // Copper is rounded to the nearest half ounce: 1.37 doubles to 2.74, rounds to 3 and gives 1.5.
  // minTrackSpaceMm is a pair, track width first, then clearance. Facts the check did not measure
  // stay null.
  return {{"layers", member(measured, "copperLayers")},
          {"dimensionsMm", member(member(measured, "boardSize"), "mm")},
          {"outerCopperOz", oz.is_number() ? json(std::round(oz.get<double>() * 2) * 0.5) : json(nullptr)},
          {"minTrackSpaceMm", {member(member(measured, "track"), "mm"), member(member(measured, "clearanceRule"), "mm")}},
          {"minHoleMm", min_hole ? json(*min_hole) : json(nullptr)},
          {"note", "Board thickness, surface finish, mask and silk colours are the order form's choices; thickness must "
                   "match the stack-up (zeziru_layer_stack)."}};
}

// Runs in two phases. Up to the archive a failure ends the run with its own error reply; from the
// BOM on, failures become entries of issues and the reply still says success. Callers must
// therefore read ready, not success, to know whether the board can be ordered.
json jlcpcb_order(const json& args, const OrderIo& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  const std::optional<std::string> project = support::arg_text(args, "projectPath");
  const std::optional<std::string> pcb = support::arg_text(args, "pcbPath");
  if (!project || !pcb) return failure("bad_args", "projectPath (.PrjPcb) and pcbPath (.PcbDoc) are required");
  // The stem names both the default folder and the archive: "Amp.PcbDoc" gives "JLCPCB order Amp"
  // and "Amp-gerbers.zip". A path without a file name falls back to "board".
  const std::string board_name = support::path_file_name(*pcb).empty()
                                     ? std::string("board")
                                     : eda_checks::jsonio::lossy_utf8(support::path_file_stem(*pcb));
  const std::optional<std::string> output_dir = support::arg_text(args, "outputDir");
  std::string parent = support::path_folder_text(*project);
  // A bare project file name has no folder part; "." then puts the order folder in the current
  // directory.
  if (parent.empty()) parent = ".";
  const std::string folder = output_dir.value_or(support::join_path_text(parent, "JLCPCB order " + board_name));
  const auto folder_host = support::host_path(folder, true);
  if (!folder_host) return folder_host.error();
  const std::filesystem::path& folder_path = *folder_host;
  std::error_code ec;
  // An existing folder is no error here. Creating it first means a place that cannot be created is
  // reported before the checks and the export have run.
  std::filesystem::create_directories(folder_path, ec);
  if (ec) return failure("write_failed", folder + ": " + ec.message());

  json fab = io.fab_check({{"filePath", *pcb}, {"fab", "jlcpcb"}});
  // This tests whether the check ran, not whether the board fits: a board outside the limits has
  // success true and fits false, and goes on to be listed in issues.
  if (!support::true_member(fab, "success")) return fab;
  json exported = io.export_manufacturing({{"projectPath", *project}, {"pcbPath", *pcb}, {"timeout", 400}});
  if (!support::true_member(exported, "success")) {
    json reply = failure("export_failed", "the manufacturing outputs failed");
    reply["export"] = std::move(exported);
    return reply;
  }
  // Only the default folder is emptied, and only after both steps above succeeded. A folder named
  // by the caller may hold other files and keeps them.
  if (!output_dir) empty_folder(folder_path);

  const std::string root = text_or_empty(member(exported, "outputDir"));
  std::vector<ArchiveEntry> entries;
  std::set<std::string> names;
  const json& files = member(exported, "files");
  for (const json& file : files.is_array() ? files : json::array()) {
    if (!file.is_string() || !archive_member(file.get_ref<const std::string&>())) continue;
    // The archive is flat, so the folder part is dropped: "Gerber\Amp.GTL" is stored as "Amp.GTL".
    std::string name(support::path_file_name(file.get_ref<const std::string&>()));
    // Two members of one name cannot both stand in a flat archive: the first stays.
    if (names.contains(name)) continue;
    // The export's paths use Windows separators; on this machine they become the root's.
    auto bytes = support::read_caller_bytes(bom::join_document_path(root, file.get_ref<const std::string&>()));
    // An unreadable file is left out without an error, and its name is not yet taken, so a later
    // file of the same name can still fill the place. The file count in the reply shows how many
    // went in.
    if (!bytes) continue;
    names.insert(name);
    entries.push_back({std::move(name), std::move(*bytes)});
  }
  const std::string zip_path = support::join_path_text(folder, board_name + "-gerbers.zip");
  if (auto failed = write_archive(support::path_text(support::local_path(zip_path)), entries)) {
    return failure("zip_failed", *failed);
  }

  // The BOM step writes its files into the order folder, so it must come after the folder was
  // emptied. overwrite and variant are passed on only when the caller gave them.
  json bom_args = {{"projectPath", *project}, {"outputDir", folder}, {"write", true}};
  if (support::flag_on(args, "overwrite")) bom_args["overwrite"] = true;
  if (auto variant = support::arg_text(args, "variant")) bom_args["variant"] = *variant;
  const json bom = io.bom(bom_args);
  const json assembly = io.assembly_check({{"filePath", *pcb}, {"projectPath", *project}});

  json form = order_form(fab);
  json issues = order_issues(fab, assembly, exported);
  // A folder without its BOM files is not ready to order.
  if (!support::true_member(bom, "success")) {
    const json& error = member(bom, "error");
    issues.push_back({{"from", "bom"}, {"what", error.is_null() ? json("the BOM files were not written") : error}});
  }
  const json& service = member(assembly, "service");
  // Takes copies of form and issues, since both are used again for the reply.
  const json order_file = {{"board", *pcb},
                           {"project", *project},
                           {"orderForm", form},
                           {"fabFits", member(fab, "fits")},
                           {"assemblyService", service},
                           {"issues", issues},
                           {"files", {{"gerbers", zip_path},
                                      {"bom", support::join_path_text(folder, "bom-jlcpcb.csv")},
                                      {"cpl", support::join_path_text(folder, "cpl-jlcpcb.csv")}}}};
  const std::string order_path = support::join_path_text(folder, "order.json");
  // The text is complete before the write is tried, so a failure to write can appear in the
  // reply's issues but not in the file.
  if (auto written = support::write_file_atomic(support::local_path(order_path), eda_checks::jsonio::dump_indented(order_file, 2));
      !written) {
    issues.push_back({{"from", "order.json"}, {"what", order_path + ": " + written.error()}});
  }
  // All three must hold: the limits fit, an assembly service was named and nothing is listed. A
  // board that fits and has a service but carries one cost note is therefore not ready.
  const bool ready = member(fab, "fits") == true && !service.is_null() && issues.empty();
  const json* bom_files = support::member(bom, "files");
  return {{"success", true},
          {"ready", ready},
          {"folder", folder},
          {"gerberZip", {{"path", zip_path}, {"files", entries.size()}}},
          {"bomFiles", bom_files != nullptr ? *bom_files : json(nullptr)},
          {"orderForm", std::move(form)},
          {"fabFits", member(fab, "fits")},
          {"assemblyService", service},
          {"issues", std::move(issues)},
          {"checks", {{"fab", {{"outsideLimits", member(fab, "outsideLimits")}, {"source", member(member(fab, "fab"), "source")}}},
                      {"assembly", {{"economic", member(member(assembly, "economic"), "ok")},
                                    {"standard", member(member(assembly, "standard"), "ok")}}}}},
          {"_hint", ready ? "Upload the Gerber zip on JLCPCB's order page, set the order form from orderForm, then add "
                            "assembly with bom-jlcpcb.csv and cpl-jlcpcb.csv and check every part's rotation in their "
                            "preview."
                          : "issues lists what stands between this board and a JLCPCB order (fab limits, the assembly "
                            "tier, the Gerbers); the folder is written anyway. Fix them and run it again."}};
}

}  // namespace order
