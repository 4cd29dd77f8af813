// One part copied out of its libraries into libraries of its own: a symbol
// library holding only its symbol and a footprint library holding only its
// footprint, both built inside Zeziru through the agent, and a copy of the
// STEP file its 3D body came from.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "zeziru/agent/agent.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/agent_path.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kExportHint =
    "Each library holds only this part. The footprint library carries the 3D body too (Zeziru embeds it); model is "
    "the STEP file the body came from, when it still exists.";
constexpr std::string_view kNoFootprint =
    "no footprint: the symbol has no PCB model, or no .PcbLib beside the library holds it (name footprint and "
    "footprintLibrary)";
constexpr std::string_view kNoModelFile =
    "no 3D model file: the footprint has no body, or its STEP is embedded in the library and its source file is gone "
    "(export the board with zeziru_export_step for a STEP)";

// Each library step waits this long (the footprint copy too, which the
// xcopy_footprint verb gives longer).
constexpr std::chrono::seconds kLibraryStepTimeout{90};

enum Export : std::size_t { kSymbol, kFootprint, kModel };
constexpr std::array<std::string_view, 3> kExportNames = {"symbol", "footprint", "model"};

// The exports `what` asks for: all three unless it is an array of their names.
std::array<bool, 3> asked_exports(const json& args) {
  const json* what = support::member(args, "what");
  if (what == nullptr || !what->is_array()) return {true, true, true};
  std::array<bool, 3> asked{};
  for (const json& item : *what) {
    for (std::size_t i = 0; i < kExportNames.size(); ++i) {
      if (item.is_string() && item.get_ref<const std::string&>() == kExportNames[i]) asked[i] = true;
    }
  }
  return asked;
}

// The reason a step failed: the failure reply's error text, else the whole reply.
json why_failed(const json& reply) {
  const json* error = support::member(reply, "error");
  return error != nullptr && error->is_string() ? *error : reply;
}

// A new library made afresh at `path` in Zeziru and the part copied into it:
// none when both were done, else why not.
std::optional<json> build_library(zeziru::Port& port, const std::string& path, std::string_view kind,
                                  const agent::Command& copy, std::vector<std::pair<std::string, std::string>> params) {
  std::error_code ec;
  fs::remove(support::local_path(path), ec);  // a library left from an earlier export starts afresh
  const auto done = [&](const agent::AgentRequest& request) -> std::optional<json> {
    auto data = agent::agent_reply_data(port.call_agent(request));
    if (!data) return why_failed(data.error());
    return std::nullopt;
  };
  if (auto failed = done({agent::cmd::ensure_lib,
                          {{"kind", std::string(kind)}, {"path", support::agent_path_text(path)}},
                          std::nullopt,
                          kLibraryStepTimeout})) {
    return failed;
  }
  if (auto failed = done({copy, std::move(params), std::nullopt, kLibraryStepTimeout})) return failed;
  port.run_verb("save", {{"filePath", path}});
  port.call_agent({agent::cmd::close_document, {{"path", support::agent_path_text(path)}}, std::nullopt,
                   agent::cmd::close_document.timeout});
  return std::nullopt;
}

// The path of the first 3D model of the footprint, when one is named.
std::optional<std::string> first_model_path(const json& footprint) {
  const json* models = support::member(footprint, "models");
  if (models == nullptr || !models->is_array() || models->empty()) return std::nullopt;
  const json* path = support::member((*models)[0], "path");
  if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>().empty()) return std::nullopt;
  return path->get<std::string>();
}

}  // namespace

std::optional<std::string> library_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  if (out.empty() || out == "." || out == "..") return std::nullopt;
  return out;
}

json export_library_part(const json& args, zeziru::Port& port, const LibraryPartIo& io) {
  if (auto refused = port.require_ready()) return std::move(*refused);
  auto found = find_symbol_in_schlib(args, io.lookup);
  if (!found) return std::move(found.error());
  const ResolvedPart& part = *found;
  const std::array<bool, 3> asked = asked_exports(args);

  // Library files are named after the part and the footprint: a name that
  // could reach outside the output folder is refused before anything is made.
  const auto part_file = library_file_name(part.part);
  const auto given_dir = support::arg_text(args, "outputDir");
  if (!part_file && (asked[kSymbol] || !given_dir)) return bad_args_reply(part.part + " is not a usable file name");
  const bool has_footprint = part.footprint && part.footprint_library;
  const auto footprint_file = has_footprint ? library_file_name(*part.footprint) : std::nullopt;
  if (has_footprint && asked[kFootprint] && !footprint_file) {
    return bad_args_reply(*part.footprint + " is not a usable file name");
  }

  std::string folder = given_dir.value_or("");
  if (!given_dir) {
    std::string library_folder = support::path_folder_text(part.library);
    if (library_folder.empty()) library_folder = ".";
    folder = support::join_path_text(support::join_path_text(library_folder, "exports"), *part_file);
  }
  std::error_code ec;
  fs::create_directories(support::local_path(folder), ec);
  if (ec) return {{"success", false}, {"errorCode", "write_failed"}, {"error", ec.message()}};

  json exports = json::object();
  json missing = json::array();
  const auto miss = [&](Export what, json why) { missing.push_back({{"what", kExportNames[what]}, {"why", std::move(why)}}); };

  if (asked[kSymbol]) {
    const std::string path = support::join_path_text(folder, *part_file + ".SchLib");
    if (auto why = build_library(port, path, "SCHLIB", agent::cmd::xcopy_symbol,
                                 {{"fromLib", support::agent_path_text(part.library)}, {"from", part.part}})) {
      miss(kSymbol, std::move(*why));
    } else {
      exports["symbol"] = path;
    }
  }
  if (asked[kFootprint]) {
    if (!has_footprint) {
      miss(kFootprint, kNoFootprint);
    } else {
      const std::string path = support::join_path_text(folder, *footprint_file + ".PcbLib");
      if (auto why = build_library(port, path, "PCBLIB", agent::cmd::xcopy_footprint,
                                   {{"fromLib", support::agent_path_text(*part.footprint_library)},
                                    {"from", *part.footprint},
                                    {"to", *part.footprint}})) {
        miss(kFootprint, std::move(*why));
      } else {
        exports["footprint"] = path;
      }
    }
  }
  if (asked[kModel]) {
    std::optional<std::string> model;
    if (has_footprint) {
      model = first_model_path(io.read_footprint({{"libraryPath", *part.footprint_library}, {"name", *part.footprint}}));
    }
    if (!model || !fs::is_regular_file(support::local_path(*model), ec)) {
      miss(kModel, kNoModelFile);
    } else {
      const std::string path = support::join_path_text(folder, support::path_file_name(*model));
      fs::copy_file(support::local_path(*model), support::local_path(path), fs::copy_options::overwrite_existing, ec);
      if (ec) {
        miss(kModel, ec.message());
      } else {
        exports["model"] = path;
      }
    }
  }

  const bool complete = missing.empty();
  const bool only_model_missing = std::ranges::all_of(missing, [](const json& m) { return support::text_member(m, "what") == "model"; });
  return {{"success", complete || (!support::member(args, "what") && only_model_missing)},
          {"complete", complete},
          {"exports", std::move(exports)},
          {"missing", std::move(missing)},
          {"outputDir", folder},
          {"footprint", part.footprint ? json(*part.footprint) : json(nullptr)},
          {"_hint", kExportHint}};
}

}  // namespace project
