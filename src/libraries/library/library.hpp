// Zeziru's libraries: the libraries registered in its Installed Libraries
// list, and the verbs that edit symbol and footprint libraries through the
// resident agent. Most of them share one frame: the readiness guard, opening
// the library, then one agent command with the verb's time-out.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"

namespace library {

// What the library verbs reach outside themselves; tests put their own in.
struct Ports {
  std::function<std::optional<nlohmann::json>()> ready;
  // None when the document opened, else the failure reply (texts lifted).
  std::function<std::optional<nlohmann::json>(std::string_view path, std::uint64_t secs)> open_or_error;
  // The open command's own reply.
  std::function<nlohmann::json(std::string_view path, std::uint64_t secs)> open;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  std::function<nlohmann::json()> shot;
};
// The ports of the running service: the readiness guard, the agent, the relay's picture.
const Ports& live_ports();

using Params = std::vector<std::pair<std::string, std::string>>;

// The list_installed_libraries verb: {success, count, libraries, _hint} from
// the agent, or the agent's reply when it could not list them.
nlohmann::json list_installed_libraries(const nlohmann::json& args);
nlohmann::json list_installed_libraries(const Ports& ports, const nlohmann::json& args);

// The guard, `libraryPath` opened when present (the open's failure with its
// texts lifted answers), then the command; the agent's reply unchanged.
nlohmann::json library_agent_op(const Ports& ports, const nlohmann::json& args, const agent::Command& command,
                                Params params, std::uint64_t default_secs);
// The guard, the document opened when one is named (the open's reply whole
// answers unless it succeeded), then the command; the agent's reply unchanged.
nlohmann::json agent_op_on_document(const Ports& ports, const nlohmann::json& args, const agent::Command& command,
                                    Params params, const std::optional<std::string>& document,
                                    std::uint64_t default_secs);

// `shot` (a background picture when success is true, else null) and
// `windowEtiquette` "background".
nlohmann::json attach_background_shot(const Ports& ports, nlohmann::json reply);
// `saved` for a named path (a file or a folder counts); a success whose file
// is missing becomes not_saved. An empty path changes nothing.
void confirm_saved_file(nlohmann::json& reply, std::string_view path);

// Texts that sit in one field of an agent record: ";" becomes "," and "|" "/".
std::string sanitize_agent_value(std::string_view text);
// "key=value" of one entry, a non-text value as compact JSON, ";" turned to ",".
std::string param_pair_text(std::string_view key, const nlohmann::json& value);
// An object's entries in key order through param_pair_text joined by ";"; any other value "".
std::string params_to_agent_text(const nlohmann::json& value);
// A member as text (a string unchanged, another value as compact JSON), "" when absent.
std::string field_text_or_empty(const nlohmann::json& object, std::string_view key);
// A member as a signed integer, 0 when absent or not an integer.
std::int64_t int_field_or_zero(const nlohmann::json& object, std::string_view key);
// Creates the path's parent folder and its ancestors; failures are ignored.
void ensure_parent_dir(std::string_view path);
// The document paths a project or library-package text names, in order,
// relative ones under `project_folder` with "\" separators.
std::vector<std::string> next_project_document(std::string_view project_folder, std::string_view lines);

// read_symbol: the symbol's pins of mode 0, parameters and models.
nlohmann::json read_symbol(const Ports& ports, const nlohmann::json& args);
nlohmann::json read_symbol(const nlohmann::json& args);

// find_symbol: part of a symbol or footprint name searched in library files.
nlohmann::json find_symbol(const Ports& ports, const nlohmann::json& args);

// The pin-list text of create_symbol from the array form.
std::string pin_list_text(const nlohmann::json& pins);
// One symbol or one footprint made in a library (no batches here).
nlohmann::json create_symbol(const Ports& ports, const nlohmann::json& args);
nlohmann::json create_footprint(const Ports& ports, const nlohmann::json& args);

// build_footprint: a footprint built from a spec file with the layer map in
// effect (refused entries stop it only when the call gives `layerMap`).
nlohmann::json build_footprint(const Ports& ports, const nlohmann::json& args);
// add_body: one footprint given a STEP model or an extruded box, its bodies
// lined up with its pads; the reply explains what was replaced.
nlohmann::json add_body(const Ports& ports, const nlohmann::json& args);
// `keepExisting` as add_body reads it: true, 1, or "true"/"1"/"yes" in any case and spacing.
bool keep_existing(const nlohmann::json& args);
// The note on what add_body replaced, kept or found twice, from the agent's data.
std::string body_note(bool keep, const nlohmann::json& data);

// The model text import_part attaches: "footprint|pcbLib|description", the
// description made safe for a record field and cut to 80 characters.
std::string import_models_text(std::string_view footprint, std::string_view pcb_lib, std::string_view description);
// import_part: footprint, 3D body, symbol and models in one call, then both
// libraries saved through `save` ({filePath}); a step that fails ends it with
// `failedAt`.
nlohmann::json import_part(const Ports& ports, const nlohmann::json& args,
                           const std::function<nlohmann::json(const nlohmann::json&)>& save);

// add_models: footprint models appended to a symbol.
std::string models_to_agent_text(const nlohmann::json& models);
nlohmann::json add_models(const Ports& ports, const nlohmann::json& args);

// The .IntLib in `folder` for a package: <stem>.IntLib when it exists, else
// the newest .IntLib there, else the first name even though it is missing.
std::string find_intlib(std::string_view package, std::string folder);
// compile_intlib: the package compiled, then the disk checked for a new file.
nlohmann::json compile_intlib(const Ports& ports, const nlohmann::json& args);

// Proof placements and display modes.
nlohmann::json place_on_sch(const Ports& ports, const nlohmann::json& args);
nlohmann::json place_on_pcb(const Ports& ports, const nlohmann::json& args);
nlohmann::json test_board(const Ports& ports, const nlohmann::json& args);
// The highest display mode symbol_mode steps to; a higher one is refused
// before anything is sent (each step is an agent round trip).
inline constexpr std::uint64_t kMaxSymbolMode = 255;
nlohmann::json symbol_mode(const Ports& ports, const nlohmann::json& args);
nlohmann::json build_symbol_modes(const Ports& ports, const nlohmann::json& args);

// Symbol art from a KiCad symbol: the block of the named symbol, its body
// rectangle and its polylines, in mils.
struct KicadArt {
  std::optional<std::array<double, 4>> rect;  // x1, y1, x2, y2
  std::vector<std::vector<std::pair<double, double>>> polylines;
};
KicadArt scan_kicad_symbol(std::string_view text, std::string_view symbol);
// "x1,y1,x2,y2" and the payload lines "x,y x,y ..." in whole mils.
std::string kicad_rect_text(const std::array<double, 4>& rect);
std::string polyline_payload(const KicadArt& art);
nlohmann::json add_symbol_art(const Ports& ports, const nlohmann::json& args);
nlohmann::json symbol_prims(const Ports& ports, const nlohmann::json& args);
nlohmann::json set_models(const Ports& ports, const nlohmann::json& args);

// A path text with "\" separators for the agent inside Zeziru; a POSIX path
// of this machine (a leading "/" and no "\") is left as it is.
std::string windows_separators(std::string path);
// xcopy_footprint: a footprint copied from `fromLib` into `toLib` (made first
// when it does not exist), under `to` or its own name.
nlohmann::json xcopy_footprint(const Ports& ports, const nlohmann::json& args);
// swap_footprint: the first part of the board given a library footprint.
nlohmann::json swap_footprint(const Ports& ports, const nlohmann::json& args);

// Library bundles: a zip of .SchLib/.PcbLib/.IntLib files unpacked into a
// folder of its own, registered, one library shown, the agent stopped.

// The phases of one bundle install, each the whole milliseconds since the
// previous one ended (the first since the timer was made).
struct BundlePhaseTimer {
  std::vector<std::pair<std::string, std::uint64_t>> phases;
  clocks::Steady::time_point mark;
};
BundlePhaseTimer start_phase_timer();
void record_phase(BundlePhaseTimer& timer, std::string_view name);

// The library name with every character but ASCII letters, digits, "_", "."
// and "-" made "_" (one "_" a UTF-8 character).
std::string bundle_folder_name(std::string_view library_name);
// "OvixZeziruLibs" in the PUBLIC folder (C:\Users\Public when unset).
std::filesystem::path bundle_libraries_root();

// What an unpacked bundle holds, in walk order (paths as text).
struct BundleFiles {
  std::string folder;
  std::vector<std::string> symbols, footprints, integrated;
};
// A bundle folder claimed by one install while it deletes, unpacks and
// flattens it (a set of names behind a lock held only to test and change it);
// a second claim of a name already claimed holds nothing.
class BundleFolderClaim {
 public:
  explicit BundleFolderClaim(std::string name);
  ~BundleFolderClaim();
  BundleFolderClaim(const BundleFolderClaim&) = delete;
  BundleFolderClaim& operator=(const BundleFolderClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::string name_;
  bool held_ = false;
};
// The staged zip checked, the bundle folder `folder_name` under the libraries
// root emptied and filled from the archive (entries streamed, names that could
// leave the folder refused, sizes bounded by what is written), a lone top
// folder flattened and the library files listed; the failure text otherwise.
// Two installs of one folder never run here at once: the second is refused.
std::expected<BundleFiles, std::string> unpack_bundle(std::string_view zip_path, std::string_view folder_name);

// What the bundle install reaches outside itself; tests put their own in.
struct BundlePorts {
  std::function<nlohmann::json()> instance_state;
  std::function<nlohmann::json(const nlohmann::json&)> launch;
  // After a launch: the process snapshot dropped and the instance chosen again.
  std::function<void()> reselect_instance;
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  std::function<nlohmann::json(std::string_view path, std::uint64_t secs)> open;
  std::function<nlohmann::json(std::string_view operation, const nlohmann::json& args, std::uint64_t secs)> relay;
  std::function<nlohmann::json()> shot;
  std::function<nlohmann::json()> stop_agents;
};
const BundlePorts& live_bundle_ports();
// install_library_bundle: Zeziru launched when closed, the bundle unpacked and
// registered, its first symbol (else footprint) library opened, listed, its
// panel brought forward and pictured, then the agent loops stopped.
nlohmann::json install_library_bundle(const BundlePorts& ports, const nlohmann::json& args, BundlePhaseTimer& timer);
// The reply of the last bundle install of this process, kept in memory.
void store_bundle_receipt(const nlohmann::json& reply);
// A copy of it, null before the first install ends.
nlohmann::json last_bundle_receipt();

}  // namespace library
