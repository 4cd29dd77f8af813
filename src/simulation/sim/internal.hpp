// The declarations of src/simulation/sim/ that only the module itself and its
// tests use: the analysis settings and the project's simulation configuration
// file (.simcfg), the netlist helpers, the waves' display and reduction, the
// run driven through the resident agent and the two verbs over the port.
// Other modules include sim.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulation/sim/sim.hpp"

namespace zeziru {
class Port;
}

namespace sim {

// ---------------------------------------------------------------------------
// Analysis settings

// One "key=value" item of the simulation configuration.
struct SimConfigItem {
  std::string key;
  std::string value;
  bool operator==(const SimConfigItem&) const = default;
};

// What an analysis becomes: its type word (lower case), the items to write
// and the prefixes of existing items to drop before the merge.
struct AnalysisSettings {
  std::string type;
  std::vector<SimConfigItem> items;
  std::vector<std::string> removal_prefixes;
};

// {"success": false, "errorCode": "bad_args", "error": text}
nlohmann::json bad_args_reply(std::string_view text);
// Plain decimal text of a number: the shortest round-trip digits, never an
// exponent, no decimal point for an integral value.
std::string number_text(double value);
// Sets one item: every item of the key is dropped and the item appended; a
// value that reads as a number brings its "<key>_UserValue" twin after it.
void set_config_item(std::vector<SimConfigItem>& items, std::string_view key, std::string_view value);
// The analysis arguments as settings, or the failure reply.
std::expected<AnalysisSettings, nlohmann::json> analysis_settings(const nlohmann::json& analysis,
                                                                  const std::vector<std::string>& probes,
                                                                  const nlohmann::json* sweep,
                                                                  const nlohmann::json* temperatures,
                                                                  const nlohmann::json* monte_carlo);

// ---------------------------------------------------------------------------
// The simulation configuration file

// "&" to "&amp;", "<" to "&lt;", ">" to "&gt;"; quotes stay.
std::string xml_escape(std::string_view text);
// The existing content of one Config element merged with the items.
std::string merge_config_items(std::string_view content, const std::vector<SimConfigItem>& items,
                               const std::vector<std::string>& removal_prefixes);
// Merges into the first Config element starting at or after `from`; the text
// is unchanged when either tag is missing. True when it merged.
bool merge_config_element(const AnalysisSettings& settings, std::string& text, std::size_t from);
// The configuration text with the settings merged for the sheet (a new
// document block when the sheet has none).
std::string sim_config_xml(std::string_view existing, std::string_view sheet_name, std::string_view sheet_id,
                           const AnalysisSettings& settings);
// The first entry of the folder whose extension is "simcfg" in any case.
std::optional<std::filesystem::path> find_simcfg_file(const std::filesystem::path& folder);
// N of a "[DocumentN]" line (trimmed), else none.
std::optional<std::uint64_t> document_section_number(std::string_view line);
// A new sheet id: 8 capital letters from the time in ns since 1970.
std::string new_sheet_id(std::int64_t unix_ns);

// Writes the analysis into the project's configuration, the project's open
// documents closed first through the port (project::close_all_documents):
// the type word, or the failure reply to return.
std::expected<std::string, nlohmann::json> write_sim_config(const std::string& sheet, const std::string& project,
                                                            const nlohmann::json& analysis,
                                                            const std::vector<std::string>& probes,
                                                            const nlohmann::json* sweep,
                                                            const nlohmann::json* temperatures,
                                                            const nlohmann::json* monte_carlo, zeziru::Port& port);

// ---------------------------------------------------------------------------
// Netlist helpers

struct SpiceNetlistParts {
  std::vector<std::string> elements;
  std::vector<std::string> analyses;
  std::vector<std::string> includes;
};
SpiceNetlistParts split_spice_netlist(std::string_view text);
// The designators of the element lines: first token minus its letter, upper case.
std::vector<std::string> netlist_designators(const std::vector<std::string>& elements);

// ---------------------------------------------------------------------------
// Waveform results

std::optional<std::string> probe_text(const nlohmann::json& element);
std::vector<std::string> probe_texts(const nlohmann::json& probes);
bool multi_pass(const std::vector<SdfWave>& waves);
std::string wave_display_name(const SdfWave& wave, bool multi);
bool probe_matches(std::string_view probe, const SdfWave& wave, bool multi);
std::vector<std::size_t> reduce_points(std::size_t n, const std::vector<double>& values, std::size_t ceiling);
double round_significant(double value);
nlohmann::json wave_signal(const SdfWave& wave, bool multi, std::size_t ceiling);

// ---------------------------------------------------------------------------
// The run

// The outcome of one run: a failure reply, or the results and netlist paths
// with the data of the agent's sim_run answer.
struct SimOutcome {
  std::optional<std::string> results;
  std::optional<std::string> netlist;
  nlohmann::json data;
};
using SimRunResult = std::expected<SimOutcome, nlohmann::json>;

// The modal dialogs open now (an array): a desktop scan the port does not offer.
using DialogScan = std::function<nlohmann::json()>;
DialogScan live_dialog_scan();

// The newest .nsx under the folder (subfolders too) written at or after the threshold.
std::optional<std::filesystem::path> find_netlist_file(const std::filesystem::path& folder,
                                                       std::filesystem::file_time_type threshold);
// The project opened, the agent's "sim_run" and then its "sim_collect" polled
// on the port's clock until the results, an empty netlist or a dialog ends the
// wait.
SimRunResult run_and_collect(const std::string& sheet, const std::string& project, zeziru::Port& port,
                             const DialogScan& dialogs);

// zeziru_simulate: the run through the port (the guard, the agent, the saves,
// the sheet's components read by the read_sheet_file verb).
nlohmann::json simulate(const nlohmann::json& args, zeziru::Port& port, const DialogScan& dialogs);
// zeziru_export_spice
nlohmann::json export_spice(const nlohmann::json& args, zeziru::Port& port, const DialogScan& dialogs);

}  // namespace sim
