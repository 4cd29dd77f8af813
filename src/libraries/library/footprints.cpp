// Footprints moved between libraries and onto boards: a footprint copied
// from one footprint library into another (made first when it does not exist
// yet), and the first part of the current board given a library footprint in
// place of its own.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "libraries/library/library.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"

namespace library {

using nlohmann::json;

namespace {

// A key the caller left out reads as empty text, so the agent still gets the field and the verb
// does not stop here.
std::string text(const json& args, std::string_view key) { return support::arg_text_or(args, key, ""); }

// The suffix has to be passed in lower case, since A to Z is folded on the text side alone.
// "Parts.PcbLib" against ".pcblib" is cut to its last seven characters, folded and found equal.
bool ends_with_lower(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(suffix[i])) return false;
  }
  return true;
}

// With the error_code overload a failed lookup counts as "not there" instead of throwing, which
// sends xcopy_footprint down its create branch. A folder of that name counts as existing.
bool file_exists(std::string_view path) {
  std::error_code ec;
  return std::filesystem::exists(support::local_path(path), ec);
}

}  // namespace

// "C:/libs/a.PcbLib" becomes "C:\libs\a.PcbLib" and "//host/share" becomes "\\host\share", while
// "/home/a.PcbLib" comes back unchanged.
std::string windows_separators(std::string path) {
  // A path of this machine's own POSIX disk keeps its "/" separators; one
  // starting with "//" is a share written with forward slashes.
  if (path.starts_with('/') && !path.starts_with("//") && path.find('\\') == std::string::npos) return path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

json xcopy_footprint(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  bool created = false;
  // The copy request further down names the source library but not the target, so the target has
  // to be opened before that request is sent.
  if (const auto to_lib = support::arg_text(args, "toLib")) {
    if (file_exists(*to_lib)) {
      if (auto failed = ports.open_or_error(*to_lib, 60)) return *failed;
    } else {
      // The extension is checked just for a library about to be created; an existing file is
      // opened whatever its name ends in.
      if (!ends_with_lower(*to_lib, ".pcblib")) {
        return {{"success", false}, {"errorCode", "bad_args"}, {"error", *to_lib + " is not a .PcbLib"}};
      }
      json made = ports.call_agent({agent::cmd::ensure_lib,
                                    {{"kind", "PCBLIB"}, {"path", windows_separators(*to_lib)}},
                                    std::nullopt,
                                    support::timeout_duration(args, 90)});
      const json* data = support::member(made, "data");
      // Creation is judged by "ok" inside the reply's data, not by the reply's own success. A
      // reply that is no object is wrapped first, because setting a key on a JSON text or number
      // throws.
      if (!data || !support::true_member(*data, "ok")) {
        if (!made.is_object()) made = {{"data", made}};
        made["success"] = false;
        made["errorCode"] = "library_not_created";
        return made;
      }
      if (auto failed = ports.open_or_error(*to_lib, 60)) return *failed;
      created = true;
    }
  }
  // Without "to" the copy keeps its source name: from "R0402" alone sends "R0402" for both.
  const std::string to = support::arg_text(args, "to").value_or(text(args, "from"));
  json reply = ports.call_agent({agent::cmd::xcopy_footprint,
                                 {{"fromLib", text(args, "fromLib")}, {"from", text(args, "from")}, {"to", to}},
                                 std::nullopt,
                                 support::timeout_duration(args, 120)});
  // Set even when the copy itself failed, so the caller learns that a new library now exists.
  if (created && reply.is_object()) reply["createdToLib"] = true;
  return reply;
}

json swap_footprint(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (const auto pcb = support::arg_text(args, "pcbPath")) {
    if (auto failed = ports.open_or_error(*pcb, 60)) return *failed;
  }
  json reply = ports.call_agent({agent::cmd::swap_footprint,
                                 {{"footprint", text(args, "footprintName")},
                                  {"assigns", text(args, "assigns")},
                                  {"libraryPath", text(args, "libraryPath")}},
                                 std::nullopt,
                                 support::timeout_duration(args, 240)});
  // Added to failed agent replies too; a refusal or a failed open has already returned without it.
  if (reply.is_object()) reply["windowEtiquette"] = "background";
  return reply;
}

}  // namespace library
