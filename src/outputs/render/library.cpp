// Library part views: each part's symbol, footprint and 3D view captured from
// Zeziru's library editors (in the background) and saved as PNG files. A
// symbol library's footprints are found from the library file itself: the
// symbol's PCB model link names the footprint, and a footprint library in the
// same folder that holds a footprint of that name supplies it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>

#include "eda_base/jsonio.hpp"
#include "outputs/render/render.hpp"
#include "files/schdoc/schdoc.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using eda_checks::text::ascii_lower;

namespace render {
namespace {

constexpr std::string_view kHint =
    "Each picture is Zeziru's own editor captured in the background (no foreground). The device view (symbol pins "
    "mapped to pads) is zeziru_pin_pad_check on Zeziru.";
constexpr std::string_view kNoFootprint =
    "no footprint found for the part (its model link, or a .PcbLib beside the library that holds it)";

// Names compared without regard to ASCII case, looked up by their lower-case form.
using FoldedNames = std::map<std::string, std::string, std::less<>>;

// A library file read as a caller's file: a regular file within the document
// bound, which must start as a compound file.
std::optional<schdoc::CompoundFileStreams> read_streams(const fs::path& file) {
  const auto bytes = support::read_caller_file(
      support::path_text(file),
      {.absolute = false, .max_bytes = support::kMaxDocumentBytes, .signature = schdoc::kCompoundSignature});
  if (!bytes) return std::nullopt;
  schdoc::CompoundFile cf = schdoc::read_compound_file(*bytes);
  if (!cf.ok()) return std::nullopt;
  return std::move(cf.streams);
}

// One "Data" stream's answer for every part its component records name: the
// first PCB model link of the stream, or none.
void index_symbol_stream(std::string_view stream, std::map<std::string, std::optional<std::string>, std::less<>>& out) {
  const std::vector<schdoc::SchRecord> records = schdoc::parse_records(stream);
  std::vector<std::string> named;
  std::optional<std::string> model;
  bool model_found = false;
  for (const schdoc::SchRecord& r : records) {
    if (schdoc::record_is(r, "1")) {
      if (const std::string* ref = schdoc::record_value(r, "LIBREFERENCE")) named.push_back(ascii_lower(*ref));
    } else if (!model_found && schdoc::record_is(r, "45")) {
      const std::string* type = schdoc::record_value(r, "MODELTYPE");
      if (type != nullptr && eda_checks::text::iequals_ascii(*type, "PCBLIB")) {
        model_found = true;
        if (const std::string* name = schdoc::record_value(r, "MODELNAME")) model = *name;
      }
    }
  }
  // The first stream that names a part decides for it.
  for (std::string& part : named) out.emplace(std::move(part), model);
}

// Each part name (lower-cased) of a symbol library with its footprint link.
std::map<std::string, std::optional<std::string>, std::less<>> symbol_links(const schdoc::CompoundFileStreams& streams) {
  std::map<std::string, std::optional<std::string>, std::less<>> links;
  for (const auto& [path, bytes] : streams) {
    if (std::string_view(path).ends_with("Data")) index_symbol_stream(bytes, links);
  }
  return links;
}

// The footprint libraries of a folder by file name, each footprint (its
// lower-cased top-level storage name) with the first library holding it.
FoldedNames sibling_footprints(std::string_view folder) {
  FoldedNames found;
  std::vector<fs::path> libraries;
  std::error_code ec;
  for (fs::directory_iterator it(support::local_path(folder), ec), end; !ec && it != end; it.increment(ec)) {
    if (ascii_lower(support::path_text(it->path().extension())) == ".pcblib") libraries.push_back(it->path());
  }
  std::ranges::sort(libraries);
  for (const fs::path& library : libraries) {
    const auto streams = read_streams(library);
    if (!streams) continue;
    const std::string path = support::path_text(library);
    for (const auto& [stream, bytes] : *streams) {
      found.emplace(ascii_lower(std::string_view(stream).substr(0, stream.find('/'))), path);
    }
  }
  return found;
}

// A part name made fit to be one file name on Windows and elsewhere: every
// separator, character Windows refuses in a name (<>:"|?*) and control
// character becomes '_', and trailing dots and blanks are dropped ("Op
// Amp/Dual" gives "Op Amp_Dual"). An empty result is "_".
std::string file_name_safe(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const bool refused = static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    out.push_back(refused ? '_' : c);
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? std::string("_") : out;
}

std::optional<std::string> folded_lookup(const FoldedNames& names, std::string_view name) {
  const auto it = names.find(ascii_lower(name));
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::string folder_or_dot(std::string_view path) {
  std::string folder = support::path_folder_text(path);
  return folder.empty() ? std::string(".") : folder;
}

bool is_schlib(std::string_view path) { return ascii_lower(path).ends_with(".schlib"); }

std::vector<std::string> string_elements(const json& array) {
  std::vector<std::string> out;
  for (const json& v : array) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::int64_t int_or_zero(const json& object, std::string_view key) {
  const json* v = support::member(object, key);
  return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : 0;
}

// Saves the picture of a surface reply into the entry.
void take_picture(const json& reply, std::string_view view, const std::string& footprint,
                  const LibraryViewServices& io, const support::OutputRule& rule, json& entry) {
  const json* shot = support::member(reply, "shot");
  const json* image = shot != nullptr ? support::member(*shot, "image") : nullptr;
  if (image == nullptr || !image->is_string()) {
    const json* error = support::member(reply, "error");
    entry["error"] = error != nullptr ? eda_checks::jsonio::dump(*error) : std::string("no picture in the reply");
    return;
  }
  const auto bytes = io.decode_base64(image->get_ref<const std::string&>());
  if (!bytes) {
    entry["error"] = "the picture did not decode";
    return;
  }
  if (auto written = support::write_output_file(entry["path"].get<std::string>(), *bytes, rule); !written) {
    entry["error"] = support::text_member(written.error(), "error");
    return;
  }
  entry["ok"] = true;
  entry["width"] = int_or_zero(*shot, "width");
  entry["height"] = int_or_zero(*shot, "height");
  if (view != "symbol") entry["footprint"] = footprint;
}

// Why the entry's picture could not be kept, judged before an editor is
// opened for it; none when it can be written.
std::optional<std::string> picture_refusal(const json& entry, const support::OutputRule& rule) {
  const auto path = support::output_path(entry["path"].get<std::string>(), rule);
  if (path) return std::nullopt;
  return support::text_member(path.error(), "error");
}

bool has_models(const json& reply) {
  const json* models = support::member(reply, "models");
  return models != nullptr && models->is_array() && !models->empty();
}

}  // namespace

std::optional<std::string> symbol_footprint_model_name(const schdoc::CompoundFileStreams& streams,
                                                       std::string_view part) {
  for (const auto& [path, bytes] : streams) {
    if (!std::string_view(path).ends_with("Data")) continue;
    std::map<std::string, std::optional<std::string>, std::less<>> links;
    index_symbol_stream(bytes, links);
    if (const auto it = links.find(ascii_lower(part)); it != links.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> find_sibling_pcblib(std::string_view folder, std::string_view footprint) {
  return folded_lookup(sibling_footprints(folder), footprint);
}

std::vector<PartFootprint> symbol_part_footprints(std::string_view schlib, std::span<const std::string> parts) {
  std::vector<PartFootprint> out(parts.size());
  const auto streams = read_streams(support::local_path(schlib));
  if (!streams) return out;
  const auto links = symbol_links(*streams);
  std::optional<FoldedNames> siblings;  // read on the first footprint that needs them
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto link = links.find(ascii_lower(parts[i]));
    if (link == links.end() || !link->second) continue;
    out[i].footprint = link->second;
    if (!siblings) siblings = sibling_footprints(folder_or_dot(schlib));
    out[i].library = folded_lookup(*siblings, *link->second);
  }
  return out;
}

json library_views(const json& args, const LibraryViewServices& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  const std::string library = support::arg_text(args, "libraryPath").value_or(std::string());
  if (library.empty()) return schwire::bad_args_reply("libraryPath (.SchLib or .PcbLib) is required");
  const json* parts_arg = support::member(args, "parts");
  const std::vector<std::string> parts =
      parts_arg != nullptr && parts_arg->is_array() ? string_elements(*parts_arg) : std::vector<std::string>();
  if (parts.empty()) return schwire::bad_args_reply("parts: [part name] is required");

  const bool symbols = is_schlib(library);
  const json* views_arg = support::member(args, "views");
  const bool default_views = views_arg == nullptr || !views_arg->is_array();
  const std::vector<std::string> views =
      !default_views ? string_elements(*views_arg)
      : symbols      ? std::vector<std::string>{"symbol", "footprint", "3d", "device"}
                     : std::vector<std::string>{"footprint", "3d"};

  const std::optional<std::string> given_dir = support::arg_text(args, "outputDir");
  const std::string out_dir = given_dir.value_or(support::join_path_text(folder_or_dot(library), "views"));
  // The views folder beside the library is this verb's own: a picture there
  // replaces the last one of its name. In a folder the caller names an
  // existing picture is replaced only with overwrite. Never a folder, FIFO,
  // device or link, and never a relative path.
  const support::OutputRule rule = support::output_rule(
      args, {".png"}, false, given_dir ? support::OutputFolder::callers : support::OutputFolder::own);
  std::error_code ec;
  fs::create_directories(support::local_path(out_dir), ec);

  std::vector<PartFootprint> footprints(parts.size());
  if (symbols) {
    footprints = symbol_part_footprints(library, parts);
  } else {
    for (std::size_t i = 0; i < parts.size(); ++i) footprints[i] = {parts[i], library};
  }

  json captured = json::array();
  bool all_fine = true, any_ok = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const PartFootprint& fp = footprints[i];
    for (const std::string& view : views) {
      json entry = {{"part", part},
                    {"view", view},
                    {"path", support::join_path_text(out_dir, file_name_safe(part + "-" + view) + ".png")},
                    {"ok", false}};
      const auto skip = [&entry](std::string_view error) {
        entry["error"] = error;
        entry["skipped"] = true;
      };
      const bool pictured = (view == "symbol" && symbols) || view == "footprint" || view == "3d";
      if (const auto refused = pictured ? picture_refusal(entry, rule) : std::nullopt) {
        entry["error"] = *refused;
      } else if (view == "symbol") {
        if (symbols) {
          take_picture(io.show_symbol({{"libraryPath", library}, {"symbolName", part}}), view, std::string(), io,
                       rule, entry);
        } else {
          skip("a .PcbLib holds footprints only: give the .SchLib for the symbol");
        }
      } else if (view == "footprint" || view == "3d") {
        if (!fp.footprint || !fp.library) {
          entry["error"] = kNoFootprint;
        } else {
          const json target = {{"libraryPath", *fp.library}, {"footprintName", *fp.footprint}};
          if (view == "footprint") {
            take_picture(io.show_footprint(target), view, *fp.footprint, io, rule, entry);
          } else if (has_models(io.read_footprint({{"libraryPath", *fp.library}, {"name", *fp.footprint}}))) {
            take_picture(io.show_3d_chip(target), view, *fp.footprint, io, rule, entry);
          } else {
            entry["error"] = *fp.footprint + " has no 3D body: add one (zeziru_add_body)";
            if (default_views) entry["skipped"] = true;
          }
        }
      } else if (view == "device") {
        skip("Zeziru has no device view: the symbol-pin to footprint-pad map is zeziru_pin_pad_check");
      } else {
        entry["error"] = "view " + view + ": symbol, footprint, 3d or device";
      }
      const bool ok = entry["ok"] == true;
      any_ok = any_ok || ok;
      all_fine = all_fine && (ok || entry.contains("skipped"));
      captured.push_back(std::move(entry));
    }
  }
  return {{"success", all_fine && any_ok},
          {"captured", std::move(captured)},
          {"outputDir", out_dir},
          {"windowEtiquette", "background"},
          {"_hint", kHint}};
}

}  // namespace render
