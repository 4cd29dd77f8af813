// The declarations of src/libraries/library/ that only the module itself and its tests
// use: the agent record texts, the saved-file check, the KiCad symbol art
// reader and the bundle unpacking behind the library verbs. Other modules
// include library.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libraries/library/library.hpp"

namespace library {

// ---------------------------------------------------------------------------
// The library verbs

// `saved` for a named path (a file or a folder counts); a success whose file
// is missing becomes not_saved. An empty path changes nothing.
void confirm_saved_file(nlohmann::json& reply, std::string_view path);

// Texts that sit in one field of an agent record: ";" becomes "," and "|" "/".
std::string sanitize_agent_value(std::string_view text);
// "key=value" of one entry, a non-text value as compact JSON, ";" turned to ",".
std::string param_pair_text(std::string_view key, const nlohmann::json& value);
// An object's entries in key order through param_pair_text joined by ";"; any other value "".
std::string params_to_agent_text(const nlohmann::json& value);

// Creates the path's parent folder and its ancestors; failures are ignored.
void ensure_parent_dir(std::string_view path);
// The document paths a project or library-package text names, in order,
// relative ones under `project_folder` with "\" separators.
std::vector<std::string> next_project_document(std::string_view project_folder, std::string_view lines);

// The pin-list text of create_symbol from the array form.
std::string pin_list_text(const nlohmann::json& pins);

// `keepExisting` as add_body reads it: true, 1, or "true"/"1"/"yes" in any case and spacing.
bool keep_existing(const nlohmann::json& args);
// The note on what add_body replaced, kept or found twice, from the agent's data.
std::string body_note(bool keep, const nlohmann::json& data);

// The model text import_part attaches: "footprint|pcbLib|description", the
// description made safe for a record field and cut to 80 characters.
std::string import_models_text(std::string_view footprint, std::string_view pcb_lib, std::string_view description);

std::string models_to_agent_text(const nlohmann::json& models);

// The .IntLib in `folder` for a package: <stem>.IntLib when it exists, else
// the newest .IntLib there, else the first name even though it is missing.
std::string find_intlib(std::string_view package, std::string folder);

// The highest display mode symbol_mode steps to; a higher one is refused
// before anything is sent (each step is an agent round trip).
inline constexpr std::uint64_t kMaxSymbolMode = 255;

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

// ---------------------------------------------------------------------------
// Library bundles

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

// A verb that makes one thing per call takes a list too: with an array under
// `list_key` the handler runs once per element (the other arguments with the
// element's members set over them) and the outcomes are summed up as
// {made, failed, results, success, _hint}; without one it runs once on the
// arguments as they are and its reply is the answer.
nlohmann::json batch_results_reply(const nlohmann::json& args, std::string_view list_key,
                                   const std::function<nlohmann::json(const nlohmann::json&)>& handler);

}  // namespace library

// The verbs on items of a symbol or footprint library.
namespace library::items {

// "0" only for the JSON value false under `visible`, else "1".
std::string visible_text(const nlohmann::json& args);
// set_params' text: a text unchanged, an object's entries "key=value" in key
// order joined by ";" (values unchanged), anything else "".
std::string set_params_text(const nlohmann::json& params);

// The verbs that are nothing but the library frame with their row.
nlohmann::json item_op(const Ports& ports, std::string_view verb, const nlohmann::json& args);
nlohmann::json set_params(const Ports& ports, const nlohmann::json& args);
nlohmann::json install_library(const Ports& ports, const nlohmann::json& args);
// install_library_bundle: the install timed by phase, with totalMs, atMs, the
// echoed installId and the fallback library added, and kept as the receipt.
nlohmann::json install_library_bundle(zeziru::Port& port, const BundlePorts& ports, const nlohmann::json& args);
// install_receipt: the last bundle install's reply, or null with a hint.
nlohmann::json install_receipt();
nlohmann::json extract_intlib(const Ports& ports, const nlohmann::json& args);
nlohmann::json create_symbols(const Ports& ports, const nlohmann::json& args);
nlohmann::json create_footprints(const Ports& ports, const nlohmann::json& args);

}  // namespace library::items
