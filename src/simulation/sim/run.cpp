// One simulation run of a sheet through the resident agent, and the two verbs
// built on it: zeziru_simulate (the waves of the run) and zeziru_export_spice
// (the netlist the run left).
#include <algorithm>
#include <fstream>
#include <set>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "files/inspect/inspect.hpp"
#include "simulation/sim/internal.hpp"
#include "simulation/sim/sim.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace sim {
namespace {

using eda_checks::text::ascii_upper;
using eda_checks::text::ascii_lower;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Measured on the port's clock from the moment the run command has answered. The timeout error in
// simulate spells out "95 s" in its text, so the two have to change together.
constexpr auto kWait = 95s;
// With agent calls that took no time, the 95 s allow about 119 polls; slower calls mean fewer.
constexpr auto kPoll = 800ms;
// A netlist that shows no elements is believed only after this long, because a file still being
// written, or one that cannot be read yet, also comes out as empty text.
constexpr auto kEmptyNetlistWait = 3s;

// Shared by both no_model replies of simulate: the netlist without elements and the netlist that
// lacks some of the sheet's parts.
const char* const kNoModelHint =
    "Zeziru's netlister drops a part with no simulation model without a word. Give each one a model (a SIM model "
    "in its library: Zeziru's simulation-ready parts, or a SPICE model added to the symbol), or simulate a sheet "
    "built from Zeziru's simulation parts.";

std::string all_backslashes(std::string_view path) {
  std::string out(path);
  std::ranges::replace(out, '/', '\\');
  return out;
}

// The netlist as text: a file that cannot be read, or is not UTF-8, is empty.
std::string netlist_text(const std::string& path) {
  // utf8_lossy changes the text only where it is not valid UTF-8, so comparing its result with the
  // input serves as the validity test. Callers then see the same empty text for a failed read and
  // for foreign bytes.
  auto bytes = support::read_caller_bytes(path);
  if (!bytes) return {};
  if (inspect::utf8_lossy(*bytes) != *bytes) return {};
  return std::move(*bytes);
}

// A project given as a bare file name has no folder part; "." then makes the directory walks start
// in the current folder instead of on an empty path.
std::string project_folder(const std::string& project) {
  const std::string folder = support::path_folder_text(project);
  return folder.empty() ? "." : folder;
}

// Starting from json::array() makes an empty list come out as [] in the reply, where a default
// json would be null.
json json_list(const std::vector<std::string>& texts) {
  json out = json::array();
  for (const std::string& t : texts) out.push_back(t);
  return out;
}

using eda_checks::text::quoted_list;

// The ceiling from `points`: a non-negative integer, at least 3; else 200.
std::size_t point_ceiling(const json& args) {
  // Values 0 to 3 all give 3, 4 and above are taken as they are, and a missing or unusable value
  // gives 200. The min with SIZE_MAX matters only where size_t is narrower than 64 bits.
  const json* points = support::member(args, "points");
  const auto n = points ? support::uint_value(*points) : std::nullopt;
  if (!n) return 200;
  return *n < 4 ? 3 : static_cast<std::size_t>(std::min<std::uint64_t>(*n, SIZE_MAX));
}

}  // namespace

// Wraps the scan in a callable so that run_and_collect can repeat it on each poll, and so that the
// overloads taking a DialogScan can be given a different one.
DialogScan live_dialog_scan() {
  return [] { return dialogs::scan_selected_instance_dialogs(true); };
}

// Walks the folder and its subfolders with an explicit stack and returns the newest .nsx file
// written at or after threshold, or nothing. When two files have the same time, the one met first
// stays.
std::optional<fs::path> find_netlist_file(const fs::path& folder, fs::file_time_type threshold) {
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be opened is passed over, so one unreadable subfolder does not end the
    // search in the others.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code e;
      // Tested before the extension, so a folder whose name ends in .nsx is searched and not
      // returned as a netlist.
      if (it->is_directory(e)) {
        stack.push_back(it->path());
        continue;
      }
      if (ascii_lower(support::path_text(it->path().extension())) != ".nsx") continue;
      const auto time = it->last_write_time(e);
      // An older file is left from an earlier run and must not be taken for this one's netlist; a
      // file whose time cannot be read is skipped as well.
      if (e || time < threshold) continue;
      if (!best || time > best_time) {
        best = it->path();
        best_time = time;
      }
    }
  }
  return best;
}

// Opens the project, starts the run, then polls until there is a results path, an element-free
// netlist, a dialog or the timeout. A refused open, a failed start and a dialog are errors. A
// timeout is not: it returns an outcome without results, and the caller decides what that means.
SimRunResult run_and_collect(const std::string& sheet, const std::string& project, zeziru::Port& port,
                             const DialogScan& dialog_scan) {
  if (auto refusal = port.open_document(project, 120s)) return std::unexpected(std::move(*refusal));
  // The netlist's time is the file system's own, so the threshold is read off the system clock.
  const auto threshold = std::chrono::file_clock::from_sys(std::chrono::system_clock::now() - 2s);
  const json answer = port.call_agent({agent::cmd::sim_run, {{"path", agent::agent_param_value(sheet)}}, std::nullopt,
                                       agent::cmd::sim_run.timeout});
  const json* data = support::member(answer, "data");
  // The run counts as started only if data.ok is true. Otherwise the error text inside data is
  // preferred to the one on the outer answer, and the whole answer is attached for diagnosis.
  if (!(data && support::true_member(*data, "ok"))) {
    const json* code = data ? support::member(*data, "errorCode") : nullptr;
    const json* error = data ? support::member(*data, "error") : nullptr;
    if (!error) error = support::member(answer, "error");
    return std::unexpected(json{{"success", false},
                                {"errorCode", code ? *code : json("simulation_failed")},
                                {"error", error ? *error : json(nullptr)},
                                {"agent", answer}});
  }
  const json run_data = *data;
  const fs::path folder = support::local_path(project_folder(project));
  // A lambda and not a single lookup, because the netlist can appear or be replaced while the run
  // goes on; each call walks the project folder afresh.
  const auto netlist_path = [&]() -> std::optional<std::string> {
    const auto found = find_netlist_file(folder, threshold);
    if (!found) return std::nullopt;
    return support::path_text(*found);
  };
  // Taken after the run command returned, so the time spent in that call uses up none of the 95 s.
  const auto started = port.now();
  std::optional<std::string> results;
  while (port.now() - started < kWait) {
    const json collected =
        port.call_agent({agent::cmd::sim_collect, {}, std::nullopt, agent::cmd::sim_collect.timeout});
    const json* cdata = support::member(collected, "data");
    const json* sdf = cdata ? support::member(*cdata, "sdf") : nullptr;
    // A reported path ends the polling even when no file exists there; results then stays empty
    // and simulate treats the run as one without results.
    if (sdf && sdf->is_string() && !sdf->get<std::string>().empty()) {
      std::error_code ec;
      const std::string path = sdf->get<std::string>();
      if (fs::exists(support::local_path(path), ec)) results = path;
      break;
    }
    // Without elements there is nothing to simulate, so waiting out the full time would be
    // pointless. This check comes before the dialog scan: once 3 s have passed, an empty netlist
    // is returned as an outcome even if a dialog is open.
    if (const auto netlist = netlist_path()) {
      if (split_spice_netlist(netlist_text(*netlist)).elements.empty() &&
          port.now() - started > kEmptyNetlistWait) {
        return SimOutcome{std::nullopt, netlist, run_data};
      }
    }
    // An open dialog ends the run at once with its contents in the reply. A scan result that is
    // not an array is ignored, and polling continues.
    const json dialogs = dialog_scan();
    if (dialogs.is_array() && !dialogs.empty()) {
      return std::unexpected(json{
          {"success", false},
          {"errorCode", "simulation_failed"},
          {"error", "Zeziru raised a dialog during the run"},
          {"dialogs", dialogs},
          {"_hint",
           "Read the dialog (zeziru_check_dialogs): a netlister or simulator error names the part or node it could "
           "not handle."}});
    }
    port.sleep_for(kPoll);
  }
  // Reached after a results path as well as after the timeout. The netlist is looked up once more
  // so that the newest one is returned.
  return SimOutcome{results, netlist_path(), run_data};
}

json simulate(const zeziru::Call& call, zeziru::Port& port) { return simulate(call.args, port, live_dialog_scan()); }
json export_spice(const zeziru::Call& call, zeziru::Port& port) {
  return export_spice(call.args, port, live_dialog_scan());
}

// Writes the caller's analysis into the design if one is given, runs the sheet, compares the
// netlist with the sheet's parts, then reads the waves and picks the signals. The Call overload
// above comes here with the live dialog scan.
json simulate(const json& args, zeziru::Port& port, const DialogScan& dialogs) {
  if (auto refusal = port.require_ready()) return std::move(*refusal);
  const auto resolved = resolve_sim_sheet(args);
  if (!resolved) return resolved.error();
  // Absent probes become a null json, which probe_texts turns into an empty list; select_signals
  // reads that as no filter.
  const json* probes_arg = support::member(args, "probes");
  const std::vector<std::string> probes = probe_texts(probes_arg ? *probes_arg : json());

  const json* analysis = support::member(args, "analysis");
  std::optional<std::string> type;
  // Makes an explicit null the same as an absent member for the options handed to
  // write_sim_config.
  const auto given = [&](const char* key) -> const json* {
    const json* v = support::member(args, key);
    return v && !v->is_null() ? v : nullptr;
  };
  // The configuration has to be written before run_and_collect, so that the run uses it. The type
  // it returns later limits the waves to that analysis; without one, type stays empty and waves of
  // every chart are considered.
  if (analysis && !analysis->is_null()) {
    auto written = write_sim_config(resolved->sheet, resolved->project, *analysis, probes, given("sweep"),
                                    given("temperatures"), given("monteCarlo"), port);
    if (!written) return written.error();
    type = *written;
  } else if (support::member(args, "sweep") || support::member(args, "temperatures") ||
             support::member(args, "monteCarlo")) {
    return bad_args_reply("a sweep runs an analysis again for each value: give the analysis too");
  }

  auto run = run_and_collect(resolved->sheet, resolved->project, port, dialogs);
  if (!run) return run.error();

  // Done only when this call wrote a configuration: the project is saved first, then each .simcfg
  // file directly in its folder. Subfolders are not searched.
  if (type) {
    port.save(json{{"filePath", resolved->project}});
    std::error_code ec;
    fs::directory_iterator it(support::local_path(project_folder(resolved->project)), ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (ascii_lower(support::path_text(it->path().extension())) == ".simcfg") {
          port.call_agent({agent::cmd::save_doc, {{"path", all_backslashes(support::path_text(it->path()))}},
                           std::nullopt, agent::cmd::save_doc.timeout});
        }
      }
    }
  }

  std::vector<std::string> unsimulated;
  bool no_elements = false;
  // Finds the parts the netlister left out: designators on the sheet that are not in the netlist.
  // With R1, C1 and J1 on the sheet and only R1 and C1 in the netlist, J1 is reported. The set
  // sorts the names and lists a repeated designator once.
  if (run->netlist) {
    const SpiceNetlistParts parts = split_spice_netlist(netlist_text(*run->netlist));
    no_elements = parts.elements.empty();
    const std::vector<std::string> listed = netlist_designators(parts.elements);
    const std::set<std::string> designators(listed.begin(), listed.end());
    const json read = port.run_verb("read_sheet_file", json{{"path", resolved->sheet}, {"pins", false}});
    const json* components = support::member(read, "components");
    std::set<std::string> left;
    if (components && components->is_array()) {
      for (const json& c : *components) {
        // The sheet's designator is upper-cased for the lookup, so the match depends on
        // netlist_designators giving upper case; the reply keeps the sheet's spelling.
        const std::string designator = support::text_member(c, "designator");
        if (!designator.empty() && !designators.contains(ascii_upper(designator))) left.insert(designator);
      }
    }
    unsimulated.assign(left.begin(), left.end());
  }
  const json netlist = run->netlist ? json(*run->netlist) : json(nullptr);

  // The order of the three replies matters. The element-free netlist is tested first because the
  // parts list can be empty there too, if the sheet gave no components; it would otherwise be
  // reported as a timeout.
  if (!run->results) {
    if (run->netlist && no_elements) {
      return {{"success", false},
              {"errorCode", "no_model"},
              {"error", "no part of the sheet has a simulation model: the netlist holds no elements"},
              {"parts", json_list(unsimulated)},
              {"netlist", netlist},
              {"_hint", kNoModelHint}};
    }
    // Also the reply when no netlist was found, since the parts comparison is then skipped and the
    // list stays empty.
    if (unsimulated.empty()) {
      return {{"success", false},
              {"errorCode", "simulation_failed"},
              {"error", "the run left no results (.sdf) within 95 s"},
              {"netlist", netlist},
              {"_hint",
               "Zeziru may still be simulating (a long transient): call again, or open the project's Simulation "
               "folder. Read Zeziru's Messages (zeziru_compile) for the simulator's errors."}};
    }
    std::string names;
    for (const std::string& d : unsimulated) names += (names.empty() ? "" : ", ") + d;
    return {{"success", false},
            {"errorCode", "no_model"},
            {"error", names + " has no simulation model"},
            {"parts", json_list(unsimulated)},
            {"netlist", netlist},
            {"_hint", kNoModelHint}};
  }

  // These bytes have to outlive waves: read_sdf copies no values, and each wave points into this
  // buffer until select_signals has turned the chosen ones into JSON.
  auto bytes = support::read_caller_bytes(*run->results);
  if (!bytes) return error_reply("simulation_failed", bytes.error());
  auto waves = read_sdf(*bytes);
  if (!waves) return error_reply("simulation_failed", *run->results + ": " + waves.error());

  Selection chosen = select_signals(*waves, type, probes, point_ceiling(args));
  // Fails only if not one probe matched. When some did, the reply succeeds and names the rest
  // under "missing".
  if (!probes.empty() && chosen.signals.empty()) {
    return {{"success", false},
            {"errorCode", "no_such_probe"},
            {"error", "none of " + quoted_list(probes) + " is in the run"},
            {"available", json_list(chosen.available)}};
  }
  return {{"_hint",
           "AC signals are magnitude in dB with phase (degrees, unwrapped) beside them; points is a ceiling (the "
           "first, last and extreme points are kept). The full run is in results (Zeziru's .sdf): open it in Zeziru "
           "to see every wave."},
          {"analysis", type ? json(*type) : json("as the design carries it")},
          {"available", json_list(chosen.available)},
          {"engine", "Zeziru mixed-signal simulator (Advanced Sim)"},
          {"missing", json_list(chosen.missing)},
          {"netlist", netlist},
          {"notSimulated", json_list(unsimulated)},
          {"results", *run->results},
          {"signals", std::move(chosen.signals)},
          {"success", true}};
}

// Runs the whole simulation just to get the netlist and never looks at the results, so a run that
// timed out still exports if a netlist was written.
json export_spice(const json& args, zeziru::Port& port, const DialogScan& dialogs) {
  if (auto refusal = port.require_ready()) return std::move(*refusal);
  const auto resolved = resolve_sim_sheet(args);
  if (!resolved) return resolved.error();
  auto run = run_and_collect(resolved->sheet, resolved->project, port, dialogs);
  if (!run) return run.error();
  if (!run->netlist) {
    return {{"success", false},
            {"errorCode", "export_failed"},
            {"error", "Zeziru wrote no SPICE netlist (.nsx)"},
            {"_hint", "Read Zeziru's Messages (zeziru_compile): a part without a simulation model stops the netlister."}};
  }
  // The text is read from the run's own file before any copy, so the elements, analyses and
  // includes in the reply describe that file whichever path is returned.
  const std::string text = netlist_text(*run->netlist);
  std::string path = *run->netlist;
  if (const auto output = support::arg_text(args, "outputPath")) {
    const std::string target = backslashed(*output);
    // A SPICE netlist replaces only a netlist, and only with overwrite:true.
    const auto copied = support::copy_to_output(support::local_path(*run->netlist), target,
                                                support::output_rule(args, {".nsx", ".cir", ".sp", ".spi", ".net", ".ckt"}, true));
    if (!copied) return std::move(copied.error());
    path = target;
  }
  const SpiceNetlistParts parts = split_spice_netlist(text);
  return {{"success", true},
          {"path", path},
          {"elements", json_list(parts.elements)},
          {"analyses", json_list(parts.analyses)},
          {"includes", json_list(parts.includes)},
          {"format", "SPICE (Zeziru Advanced Sim, .nsx)"},
          {"_hint",
           "Zeziru's Mixed Sim netlister writes this as part of a run, so the sheet was also simulated (its results "
           "are in the project's Simulation folder). Models are inline (.model / .subckt) or in includes."}};
}

}  // namespace sim
