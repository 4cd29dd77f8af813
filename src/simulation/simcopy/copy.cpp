// zeziru_sim_copy: the copy folder and its marker, the sheets copied with
// "_sim" names, the copy's project file, and the agent's work on the copies
// (sheet references, generic models, the placed sources and loads) with the
// pin checks in the copy's compiled netlist.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "zeziru/agent/commands.hpp"
#include "files/bom/bom.hpp"
#include "files/inspect/inspect.hpp"
#include "schematic/sch/sch.hpp"
#include "simulation/sim/sim.hpp"
#include "simulation/simcopy/internal.hpp"
#include "simulation/simcopy/simcopy.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace simcopy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using eda_checks::text::ascii_lower;
using eda_checks::text::ascii_upper;
using eda_checks::text::iequals_ascii;
using eda_checks::text::trim;

// The presence of this file decides whether a folder may be deleted and whether an open project
// counts as a simulation copy. Its content is not consulted for either, and under another name
// existing copies would no longer be recognised.
constexpr std::string_view kMarker = "ovix-sim-copy.json";

// Converts unconditionally, unlike sim::backslashed, which leaves POSIX paths alone. The results
// serve for comparing and for relative names, and join_relative turns them back where the folder
// is a POSIX one.
std::string backslashes(std::string_view text) {
  std::string out(text);
  std::ranges::replace(out, '/', '\\');
  return out;
}

// A '\'-separated path relative to a folder, joined in the folder's own form.
std::string join_relative(std::string_view folder, std::string_view relative) {
  std::string rel(relative);
  if (!bom::is_windows_path_text(folder)) std::ranges::replace(rel, '\\', '/');
  return support::join_path_text(folder, rel);
}

// Compares whole parts of a path that already uses backslashes: "a\..\b" has one, "a..b\c" has
// none. The last part ends at the text's size, which lifts start past it and ends the loop.
bool has_dot_dot_part(std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('\\', start), relative.size());
    if (relative.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// "{}-{}-{}T{}:{}:{}Z" in UTC of whole Unix seconds (0 before 1970).
std::string format_unix_time(std::int64_t secs) {
  using namespace std::chrono;
  // The time is split into a day and the rest of that day, so no time zone enters: 86400 gives
  // 1970-01-02T00:00:00Z.
  const sys_seconds t{seconds(std::max<std::int64_t>(0, secs))};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

bool folder_is_empty(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return ec || it == fs::directory_iterator();
}

// Errors count as no marker, and so does a folder that happens to bear the name.
bool marker_in(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / kMarker, ec);
}

// The texts of a reply's `data.<key>` array.
const json* data_array(const json& data, std::string_view key) {
  // Gives null both for a missing member and for one that is no array, so callers need a single
  // test before they loop.
  const json* v = support::member(data, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

}  // namespace

// A key for comparing paths, not for opening them: separators and ASCII case are evened out, while
// ".." parts and links are not resolved.
std::string path_key(std::string_view path) { return ascii_lower(backslashes(path)); }

std::string last_path_part(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

json error_reply(std::string_view code, std::string_view text) {
  return {{"success", false}, {"errorCode", code}, {"error", text}};
}

// With the project in C:\p, C:\p\sub\Amp.SchDoc becomes sub\Amp_sim.SchDoc and keeps its
// subfolder, while D:\lib\Amp.SchDoc becomes Amp_sim.SchDoc. The result is relative to the copy
// folder and uses backslashes.
std::string copy_name_of(std::string_view project_folder, std::string_view document) {
  std::string folder = backslashes(project_folder);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const std::string doc = backslashes(document);
  std::string relative = doc;
  // The closing backslash keeps C:\p from matching C:\p2\Amp.SchDoc. Lowering ASCII letters does
  // not change the length, so the prefix size can be used to cut the original text.
  const std::string prefix = ascii_lower(folder) + "\\";
  if (ascii_lower(doc).starts_with(prefix)) relative = doc.substr(prefix.size());
  // A sheet outside the project folder (a drive, a root or a ".." part
  // anywhere in its path) is copied to the copy folder's top level, so that
  // no copy lands outside the copy folder.
  const bool outside = relative.find(':') != std::string::npos || relative.starts_with('\\') || has_dot_dot_part(relative);
  const std::string name = outside ? last_path_part(doc) : relative;
  const std::size_t dot = name.rfind('.');
  // A dot counts only when no backslash follows it. In rev.1\Amp the dot belongs to the folder, so
  // "_sim" goes to the very end.
  if (dot != std::string::npos && name.find('\\', dot) == std::string::npos) {
    return name.substr(0, dot) + "_sim" + name.substr(dot);
  }
  return name + "_sim";
}

// Keeps the project's other settings, drops its document sections and writes new ones for the
// copied sheets and then for the libraries the old ones named. Other dropped documents, such as
// boards, do not come back.
std::string copy_project_text(std::string_view project_text, std::string_view project_folder,
                              const std::vector<CopiedDocument>& documents) {
  std::vector<std::string> kept;
  std::vector<std::string> libraries;
  // Holds from one section header to the next, so every line under a dropped header goes with it.
  // Lines before the first header are kept.
  bool left_out = false;
  std::string_view rest = project_text;
  while (true) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view t = trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      const std::string section = ascii_lower(t.substr(1, t.size() - 2));
      left_out = section.starts_with("document") || section.starts_with("devicesheet") ||
                 section.starts_with("generateddocument");
    }
    if (left_out) {
      if (t.starts_with("DocumentPath=")) {
        // 13 is the length of "DocumentPath=".
        const std::string value(t.substr(13));
        const std::string lower = ascii_lower(value);
        // Libraries are not copied, so their paths are made to start from the original project
        // folder. Left relative, they would be looked up from the copy folder and miss.
        if (lower.ends_with(".schlib") || lower.ends_with(".intlib")) {
          libraries.push_back(support::is_absolute_path_text(value) || value.find(':') != std::string::npos
                                  ? value
                                  : bom::join_document_path(project_folder, value));
        }
      }
    } else {
      // Trailing blanks go, leading ones stay, and the lines are joined again with CRLF whatever
      // ending they had.
      const std::size_t end = line.find_last_not_of(" \t\r\f\v");
      kept.emplace_back(end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1));
    }
    if (lf == std::string_view::npos) break;
    rest = rest.substr(lf + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i > 0 ? "\r\n" : "") + kept[i];
  while (out.ends_with("\r\n\r\n")) out.resize(out.size() - 2);
  // Together with the loop above this leaves a single line break at the end, so the break that
  // opens each new section makes one blank line.
  if (!out.ends_with("\r\n")) out += "\r\n";
  // The counter runs on through both loops: two sheets and one library become Document1, Document2
  // and Document3.
  std::size_t n = 0;
  for (const CopiedDocument& d : documents) {
    out += fmt::format("\r\n[Document{}]\r\nDocumentPath={}\r\nAnnotationEnabled=1\r\n", ++n, d.copy_name);
  }
  for (const std::string& library : libraries) out += fmt::format("\r\n[Document{}]\r\nDocumentPath={}\r\n", ++n, library);
  return out;
}

// Checks the arguments, rebuilds the copy folder from the files on disk, then has the agent edit
// the copies and compares the compiled netlist with the nets that were asked for. The order
// matters: what can be refused from the arguments is refused before the old copy is deleted, and
// nets are resolved before the first part is placed.
json sim_copy(const json& args, const CopyIo& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  const auto resolved = sim::resolve_sim_sheet(args);
  if (!resolved) return resolved.error();
  const std::string& sheet = resolved->sheet;
  const std::string& project = resolved->project;
  auto built = build_parts(args);
  if (!built) return std::move(built.error());
  std::vector<SimCopyPart> parts = std::move(*built);
  const bool generic = !support::false_member(args, "genericPassives");
  if (!generic && parts.empty()) return error_reply("bad_args", "nothing to do: give sources, loads or genericPassives");
  // Files are copied from disk, so edits still held in the editor would be missing from the copy
  // without notice.
  if (io.change_state(sheet) == project::ChangeState::changed) {
    return {{"success", false},
            {"errorCode", "unsaved_changes"},
            {"error", fmt::format("{} has unsaved changes: the copy is made from the file", sheet)},
            {"_hint", "zeziru_save it first."}};
  }

  // For C:\p\Amp.PrjPcb the default folder is C:\p\OvixSim\Amp and the project in it is
  // Amp_sim.PrjPcb.
  const std::string project_folder = bom::parent_folder_text(project);
  std::string project_name = support::path_file_stem(project);
  if (project_name.empty()) project_name = "Project";
  const auto copy_dir_arg = support::arg_text(args, "copyDir");
  const std::string copy_dir = copy_dir_arg ? sim::backslashed(*copy_dir_arg)
                                            : support::join_path_text(support::join_path_text(project_folder, "OvixSim"),
                                                                      project_name);
  const std::string copy_project = support::join_path_text(copy_dir, project_name + "_sim.PrjPcb");
  const fs::path copy_folder = support::local_path(copy_dir);

  // The folder is ours once it holds the marker; an old copy is released in
  // Zeziru, then deleted.
  std::error_code ec;
  if (fs::exists(copy_folder, ec)) {
    // This has to stay ahead of remove_all below: copyDir is the caller's text and may name any
    // folder, and one with contents but no marker must keep them.
    if (!marker_in(copy_folder) && !folder_is_empty(copy_folder)) {
      return {{"success", false},
              {"errorCode", "copy_dir_not_ours"},
              {"error", fmt::format("{} exists and is not a simulation copy this verb made", copy_dir)},
              {"_hint", "Give copyDir a new or empty folder."}};
    }
    if (fs::exists(support::local_path(copy_project), ec)) io.close_project(copy_project);
    // The whole folder goes rather than being overwritten, so a sheet since removed from the
    // project leaves no old copy behind.
    fs::remove_all(copy_folder, ec);
    if (ec) {
      return error_reply("write_failed",
                         fmt::format("{}: {} (a document of the copy may still be open)", copy_dir, ec.message()));
    }
  }

  // Other simulation copies that Zeziru holds are closed.
  json closed_copies = json::array();
  const json docs = io.call_agent({agent::cmd::docs, {}, std::nullopt, std::chrono::seconds(30)});
  const json docs_data = support::member_or_null(docs, "data");
  // A failed or odd reply only means that no other copies are closed. The run goes on.
  if (const json* documents = data_array(docs_data, "documents"); documents != nullptr && support::true_member(docs_data, "ok")) {
    for (const json& d : *documents) {
      const std::string file = support::text_member(d, "file");
      // The project of this copy was dealt with above. Of the others, only a project whose folder
      // holds the marker is closed, so ordinary projects stay open.
      if (!ascii_lower(file).ends_with(".prjpcb") || iequals_ascii(file, copy_project)) continue;
      if (!marker_in(support::local_path(support::path_folder_text(file)))) continue;
      io.close_project(file);
      closed_copies.push_back(file);
    }
  }

  const auto bytes = support::read_caller_bytes(project);
  if (!bytes) return error_reply("file_not_found", bytes.error());
  const std::string project_text = inspect::utf8_lossy(*bytes);
  // The sheets come from the project's own list, so the copy covers the whole schematic and not
  // just the sheet that was passed.
  const auto sheets = bom::read_project_variants(project_text, project_folder).schematic_documents;

  std::vector<CopiedDocument> copies;
  std::optional<std::string> sheet_copy;
  std::vector<std::string> destinations;
  for (const std::string& source : sheets) {
    CopiedDocument d{source, copy_name_of(project_folder, source)};
    const std::string destination = join_relative(copy_dir, d.copy_name);
    const fs::path to = support::local_path(destination);
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(support::local_path(source), to, fs::copy_options::overwrite_existing, ec);
    // The code from create_directories is not tested by itself: copy_file sets ec anew and fails
    // in turn when the folder is missing.
    if (ec) return error_reply("write_failed", fmt::format("{} -> {}: {}", source, destination, ec.message()));
    // Compared by key because the project and the caller may spell the same path with different
    // case or separators.
    if (path_key(source) == path_key(sheet)) sheet_copy = destination;
    copies.push_back(std::move(d));
    destinations.push_back(destination);
  }
  // Reached when resolve_sim_sheet took the only project in the folder although it does not list
  // the sheet.
  if (!sheet_copy) return error_reply("sheet_not_in_project", fmt::format("{} does not list {}", project, sheet));
  // The new document entries are names relative to the copy folder, which works because the
  // project file lies directly in it.
  const auto written = support::write_file_atomic(support::local_path(copy_project),
                                                  copy_project_text(project_text, project_folder, copies));
  if (!written) return error_reply("write_failed", copy_project + ": " + written.error());
  // Written once the sheets and the project file are in place. From then on a later call may
  // delete and rebuild the folder.
  const json marker = {{"made", format_unix_time(io.unix_now())}, {"sheet", sheet}, {"source", project}};
  (void)support::write_file_atomic(copy_folder / kMarker, marker.dump(2));
  (void)io.call_agent({agent::cmd::open, {{"path", agent::agent_param_value(copy_project)}}, std::nullopt,
                       std::chrono::seconds(120)});

  // The sheet symbols of the copies name the copies' files.
  if (copies.size() >= 2) {
    // One "old|new" pair of bare file names to a line, for example Amp.SchDoc|Amp_sim.SchDoc. A
    // lone sheet skips this step, having no other copied sheet to refer to.
    std::string renames;
    for (const CopiedDocument& d : copies) {
      renames += (renames.empty() ? "" : "\n") + last_path_part(d.source) + "|" + last_path_part(d.copy_name);
    }
    for (const std::string& destination : destinations) {
      // The agent call carries the pairs but no sheet, so the sheet it is meant for has to be
      // opened first.
      if (auto failed = io.open(destination)) return std::move(*failed);
      auto data = sch::agent_reply_data(
          io.call_agent({agent::cmd::sim_refs, {}, renames, agent::cmd::sim_refs.timeout}));
      if (!data) return std::move(data.error());
      const json* renamed = support::member(*data, "renamed");
      // Sheets without a changed reference are not saved. A missing or non-integer count is
      // treated as no change.
      if (renamed != nullptr && renamed->is_number_integer() && renamed->get<std::int64_t>() > 0) io.save_doc(destination);
    }
  }

  json generic_passives = json::array();
  if (generic) {
    for (const std::string& destination : destinations) {
      if (auto failed = io.open(destination)) return std::move(*failed);
      auto data = sch::agent_reply_data(io.call_agent({agent::cmd::sim_generic, {}, std::nullopt, agent::cmd::sim_generic.timeout}));
      if (!data) return std::move(data.error());
      if (const json* list = data_array(*data, "parts")) {
        // The lists of all sheets are joined into one, which goes into the reply and is searched
        // below for passives that got no value.
        for (const json& p : *list) generic_passives.push_back(p);
      }
      io.save_doc(destination);
    }
  }

  // The nets are passed as a function together with an empty store, and both loops below share the
  // one cache for all plus and minus nets.
  NetlistCache cache{[&] { return support::member_or_null(io.netlist({{"projectPath", copy_project}}), "nets"); }, {}};
  for (SimCopyPart& part : parts) {
    for (std::string* net : {&part.plus, &part.minus}) {
      // The checked name replaces what the caller wrote, so the connections and the pin checks
      // further down both work with the resolved net.
      auto resolved_net = check_nets(*net, copy_project, cache);
      if (!resolved_net) return std::move(resolved_net.error());
      *net = std::move(*resolved_net);
    }
  }

  json results = json::array();
  json checks = json::array();
  if (!parts.empty()) {
    if (auto failed = io.open(*sheet_copy)) return std::move(*failed);
    std::vector<std::string> power_nets;
    const json items = io.sch_items({{"sheet", *sheet_copy}, {"kinds", json::array({"powerPorts"})}});
    if (const json* ports = support::member(items, "powerPorts"); ports != nullptr && ports->is_array()) {
      for (const json& port : *ports) {
        if (const json* net = support::member(port, "net"); net != nullptr && net->is_string()) {
          // Kept in upper case for connection_kind, which receives this list with every net it
          // classifies.
          power_nets.push_back(ascii_upper(net->get_ref<const std::string&>()));
        }
      }
    }
    // The first part leaves its x to the agent. The x it reports is then passed on to the next
    // part while y grows by 2000, so three parts are asked for at y 1000, 3000 and 5000 in one
    // column.
    std::string x = "auto";
    std::int64_t y = 1000;
    json connections = json::array();
    for (const SimCopyPart& part : parts) {
      auto data = sch::agent_reply_data(io.call_agent(
          {agent::cmd::sim_part, sim_part_params(part, x, std::to_string(y)), std::nullopt, agent::cmd::sim_part.timeout}));
      if (!data) return std::move(data.error());
      const json at = support::member_or_null(*data, "atMil");
      // Without a whole number in the reply, x keeps its last value, which is "auto" at the start.
      if (at.is_array() && !at.empty() && at[0].is_number_integer()) x = std::to_string(at[0].get<std::int64_t>());
      y += 2000;
      // Pin 1 takes the plus net and pin 2 the minus net.
      connections.push_back({{"designator", part.designator}, {"pin", "1"}, {"net", part.plus},
                             {"kind", connection_kind(part.plus, power_nets)}});
      connections.push_back({{"designator", part.designator}, {"pin", "2"}, {"net", part.minus},
                             {"kind", connection_kind(part.minus, power_nets)}});
      results.push_back(part_result(part, at));
    }
    // All pins are connected in one call after the last part is placed, and that call also saves
    // the sheet.
    json connected = io.sch_connect({{"sheet", *sheet_copy}, {"connections", connections}, {"save", true}});
    if (!support::true_member(connected, "success")) {
      // The connect reply is passed on as the error, with the copy's paths added so that the
      // caller can open what was built. A reply that is no object is replaced first, because a
      // member cannot be added to it.
      if (!connected.is_object()) connected = json::object();
      connected["copy"] = {{"project", copy_project}, {"schematic", *sheet_copy}};
      return connected;
    }
    // Fetched anew and not from the cache, which may hold nets from before the parts were placed.
    checks = pin_checks(parts, support::member_or_null(io.netlist({{"projectPath", copy_project}}), "nets"));
  }
  (void)io.save({{"filePath", copy_project}});

  json without_value = json::array();
  for (const json& p : generic_passives) {
    const std::string result = support::text_member(p, "result");
    if (result == "no_value" || result == "not_two_pins") without_value.push_back(p);
  }
  // Starts true, so a run that places no parts and has no checks counts as connected. One failed
  // check is enough to turn it false.
  bool connected = true;
  for (const json& c : checks) connected = connected && support::true_member(c, "ok");
  // Failed checks still return the full reply with the copy's paths and parts. The code
  // not_connected tells this case from the early errors, and it is null on success.
  json reply = {{"success", connected},
                {"checks", checks},
                {"closedCopies", closed_copies},
                {"copy", {{"dir", copy_dir}, {"project", copy_project}, {"schematic", *sheet_copy}}},
                {"errorCode", connected ? json(nullptr) : json("not_connected")},
                {"genericPassives", generic_passives},
                {"parts", results},
                {"passivesWithoutValue", without_value}};
  reply["_hint"] = connected
                       ? "The copy is ready: zeziru_simulate {schematic: copy.schematic, analysis: ...} runs it (probe "
                         "nets by name; GND is SPICE's node 0). The design itself is untouched. Calling again rebuilds "
                         "the copy from the design."
                       : "A source or load pin is not on the net it was meant for (checks): the net may be named only "
                         "on another sheet, or by a port. Name it on this sheet, or pass Ref.Pin (R1.2) as plus/minus.";
  return reply;
}

}  // namespace simcopy
