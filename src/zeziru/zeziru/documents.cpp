// Documents: the kinds Zeziru opens, opening one through the resident agent
// with the diagnosis of a silent non-opening, Zeziru's documents folders and
// example files, and the copy of a sheet template.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "zeziru/agent/agent.hpp"
#include "desktop/installs/installs.hpp"
#include "desktop/instance/instance.hpp"
#include "base/support/folders.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "desktop/win32/win32.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace zeziru {
namespace {

using nlohmann::json;
using support::join_path_text;
using support::path_text;
using support::text_member;
using support::utf8_path;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 14> kDocumentKinds = {".pcbdoc", ".schdoc", ".pcblib", ".schlib", ".outjob",
                                                             ".pcb3dlib", ".prjpcb", ".prjscr", ".prjmbd", ".prjhar",
                                                             ".libpkg", ".txt", ".pas", ".rep"};
constexpr std::array<std::string_view, 7> kProjectKinds = {".prjpcb", ".prjscr", ".dsnwrk", ".libpkg",
                                                           ".prjfpg", ".prjemb", ".prjmbd"};

// Zeziru's public documents folder: on Windows the fixed folder, elsewhere the
// one under the PUBLIC folder (support::env_folder), as the played disk lays it out.
std::string public_documents() {
#ifdef _WIN32
  // This text is also the parent of the per-key folders that documents_candidates joins and lists,
  // so it has no trailing separator.
  return "C:\\Users\\Public\\Documents\\Zeziru";
#else
  return join_path_text(join_path_text(path_text(*support::env_folder("PUBLIC").path), "Documents"), "Zeziru");
#endif
}

// Being listable is the whole test, so the number of entries in the folder does not matter.
bool is_folder(std::string_view path) {
  const auto entries = win32::folder_entries(path);
  return entries.has_value();
}

// Documents folders: the installs' (the selected one's first), the public
// folder of the selected key, then the public subfolders newest name first.
std::vector<std::string> documents_candidates() {
  // With no selected instance, or one without these texts, exe stays unset and key stays empty:
  // the installs are then listed with no preferred one and the folder of the key is left out.
  const auto selected = instance::selected_instance();
  std::optional<std::string> exe;
  std::string key;
  if (selected && selected->is_object()) {
    if (const auto e = text_member(*selected, "exe"); !e.empty()) exe = e;
    key = text_member(*selected, "key");
  }
  std::vector<std::string> out;
  // A folder already in the list keeps its earlier place, so the order of the add calls is the
  // search order. The comparison is on exact text.
  const auto add = [&out](std::string folder) {
    if (std::ranges::find(out, folder) == out.end()) out.push_back(std::move(folder));
  };
  for (auto& folder : installs::install_paths(installs::find_zeziru_installs(), exe)) add(std::move(folder));
  const std::string public_folder = public_documents();
  if (!key.empty()) add(join_path_text(public_folder, key));
  // The names are sorted as text and walked backwards. With the key AD26 and subfolders AD24, AD25
  // and AD26, the public part of the list is AD26 (added above for the key), AD25, AD24; the
  // second AD26 is dropped by add. A public folder that cannot be listed adds nothing.
  if (auto names = win32::folder_entries(public_folder)) {
    std::ranges::sort(*names);
    for (auto it = names->rbegin(); it != names->rend(); ++it) add(join_path_text(public_folder, *it));
  }
  return out;
}

// The examples folder joined with each piece of a relative path, with the
// separator the folder's own form uses.
std::string under_examples(std::initializer_list<std::string_view> pieces) {
  // The examples folder is looked up again on each call, so a path follows the instance selected
  // at that moment.
  std::string path = zeziru_examples_dir();
  for (const auto piece : pieces) path = join_path_text(path, piece);
  return path;
}

}  // namespace

std::optional<json> check_document_kind(std::string_view path) {
  if (path.empty()) return json{{"error", "path is required"}, {"success", false}};
  const std::string lower = eda_checks::text::ascii_lower(path);
  const auto dot = lower.rfind('.');
  // Without a dot the whole path stands in for the extension in the message: "README" is reported
  // as ".readme". The test below asks for a real dot as well, so a file named just "txt" is
  // refused although ".txt" is in the table.
  const std::string extension = dot == std::string::npos ? "." + lower : lower.substr(dot);
  if (dot != std::string::npos && std::ranges::find(kDocumentKinds, extension) != kDocumentKinds.end()) {
    return std::nullopt;
  }
  // The list comes from the table the check used, so the reply cannot disagree with the decision.
  json supported = json::array();
  for (const auto kind : kDocumentKinds) supported.push_back(kind);
  return json{{"error", "Zeziru does not open '" + extension +
                            "' — asking it to would raise a 'File type not recognised' modal on the user's screen"},
              {"errorCode", "unsupported_document"},
              {"success", false},
              {"supported", std::move(supported)}};
}

json diagnose_open_reply(std::string_view path, json reply, bool file_exists) {
  if (!reply.is_object()) return reply;
  const auto success = reply.find("success");
  // The type is tested before get<bool>, which throws on a value that is not a boolean.
  if (success == reply.end() || !success->is_boolean() || !success->get<bool>()) return reply;
  const std::string lower = eda_checks::text::ascii_lower(path);
  // For a project kind shown:false is not taken as a failure, so "Board.PrjPcb" keeps its success
  // while "Board.PcbDoc" goes on to the checks below. The suffix is compared in lower case.
  if (std::ranges::any_of(kProjectKinds, [&](std::string_view kind) { return lower.ends_with(kind); })) return reply;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return reply;
  const auto shown = data->find("shown");
  if (shown == data->end() || !shown->is_boolean() || shown->get<bool>()) return reply;
  // The reply is changed in place, so the agent's data stays in it beside the new error fields.
  reply["success"] = false;
  if (!file_exists) {
    reply["errorCode"] = "file_not_found";
    reply["error"] = std::string(path) + " does not exist on this machine";
    reply["_hint"] = "Stage the file on the desktop first (send_files lands in Downloads; move it where you want it), then retry.";
  } else {
    reply["errorCode"] = "document_not_opened";
    reply["error"] = "Zeziru accepted the open command but " + std::string(path) + " never became a document (shown:false)";
    reply["_hint"] = "zeziru_check_dialogs for a box Zeziru raised, zeziru_state to see what IS open, and check the file "
                     "is a valid Zeziru document of the kind its extension claims.";
  }
  return reply;
}

// The disk is looked at only after the agent has answered, so file_exists describes the moment of
// the diagnosis and not the moment of the request.
json open_in_zeziru(std::string_view path, std::uint64_t timeout_secs) {
  json reply = agent::call_agent({agent::cmd::open, {{"path", std::string(path)}}, std::nullopt, std::chrono::seconds(timeout_secs)});
  return diagnose_open_reply(path, std::move(reply), win32::is_file(path));
}

// Success has to be a boolean true to count as opened; a reply that lacks it, or is no object at
// all, is handed back as a failure. Otherwise the work here is to bring the agent's own error text
// from data up to the top level, where callers look for it.
std::optional<json> open_or_error_reply(std::string_view path, std::uint64_t timeout_secs) {
  json reply = open_in_zeziru(path, timeout_secs);
  if (reply.is_object()) {
    if (const auto s = reply.find("success"); s != reply.end() && s->is_boolean() && s->get<bool>()) return std::nullopt;
    // An error already at the top level wins, which keeps the text diagnose_open_reply wrote.
    if (!text_member(reply, "error").empty()) return reply;
    const auto data = reply.find("data");
    const std::string data_error = data != reply.end() ? text_member(*data, "error") : std::string();
    if (!data_error.empty()) {
      const auto code = reply.find("errorCode");
      // The code is filled in only when none is there or it is null, so a more exact one from
      // below is kept.
      if (data_error.starts_with("file not found") && (code == reply.end() || code->is_null())) {
        reply["errorCode"] = "file_not_found";
      }
      reply["error"] = data_error;
    }
  }
  return reply;
}

// The first hit wins, so the order of documents_candidates decides between two folders that both
// hold the file.
std::expected<std::string, std::string> find_in_zeziru_documents(std::string_view relative) {
  const auto candidates = documents_candidates();
  for (const auto& folder : candidates) {
    // Each piece of the relative path joined with the folder's own separator,
    // so a POSIX folder of this machine gets a POSIX path.
    std::string path = folder;
    // For "Templates\A4.SchDot" (19 characters) the first piece ends at the cut at 9 and pos
    // becomes 10; the second finds no cut, takes the rest and sets pos to 20, past the size, which
    // ends the loop. Only the backslash separates pieces; a forward slash stays inside its piece.
    for (std::size_t pos = 0; pos <= relative.size();) {
      const auto cut = relative.find('\\', pos);
      const auto piece = relative.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
      path = join_path_text(path, piece);
      pos = cut == std::string_view::npos ? relative.size() + 1 : cut + 1;
    }
    if (win32::is_file(path)) return path;
  }
  std::string looked;
  for (const auto& folder : candidates) looked += (looked.empty() ? "" : ", ") + folder;
  return std::unexpected(std::string(relative) + " is not in any Zeziru documents folder (looked in: " + looked + ")");
}

std::string zeziru_examples_dir() {
  const auto selected = instance::selected_instance();
  std::optional<std::string> exe;
  if (selected && selected->is_object()) {
    if (const auto e = text_member(*selected, "exe"); !e.empty()) exe = e;
  }
  for (const auto& folder : installs::install_paths(installs::find_zeziru_installs(), exe)) {
    const std::string examples = join_path_text(folder, "Examples");
    // The probe is for the sample project's folder and not just for Examples, so an Examples
    // folder without that project is passed over.
    if (is_folder(join_path_text(examples, "Bluetooth Sentinel"))) return examples;
  }
  // This fallback is returned without a look at the disk, so a caller cannot take the result as
  // proof that the folder exists.
  return "C:\\Users\\Public\\Documents\\Zeziru\\AD26\\Examples";
}

// These paths are only put together, not checked. The probe in zeziru_examples_dir covers the
// Bluetooth Sentinel folder itself, not the files in it and not the SpiritLevel-SL1 folder.
std::string example_prjpcb_path() { return under_examples({"Bluetooth Sentinel", "Bluetooth_Sentinel.PrjPcb"}); }
std::string example_pcbdoc_path() { return under_examples({"Bluetooth Sentinel", "Bluetooth_Sentinel.PcbDoc"}); }
std::string example_schdoc_path() { return under_examples({"Bluetooth Sentinel", "Bluetooth_Sentinel.SchDoc"}); }
std::string example_outjob_path() { return under_examples({"Bluetooth Sentinel", "Fabrication.OutJob"}); }
std::string example_pcblib_path() { return under_examples({"SpiritLevel-SL1", "Libraries", "Spirit_Level_Project.PcbLib"}); }
std::string example_schlib_path() { return under_examples({"SpiritLevel-SL1", "Libraries", "SpiritLevel_2E.SchLib"}); }

std::expected<void, std::string> copy_template_file(std::string_view template_path, std::string_view destination) {
  const fs::path dest = support::local_path(destination);
  std::error_code ec;
  // A bare file name has an empty parent and needs no folder. Folders that already exist are no
  // error for create_directories.
  if (const fs::path parent = dest.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected("could not create the folder " + path_text(parent) + ": " + ec.message());
  }
  // Without overwrite_existing an existing destination would be an error. The error_code overloads
  // turn file system failures into the returned text instead of an exception; folders made above
  // stay when the copy fails.
  fs::copy_file(support::local_path(template_path), dest, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    return std::unexpected("could not write " + std::string(destination) + " from the template " +
                           std::string(template_path) + ": " + ec.message());
  }
  return {};
}

}  // namespace zeziru
