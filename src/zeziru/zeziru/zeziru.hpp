// What verbs share about the Zeziru they drive, above the agent: the readiness
// guard a verb runs before it sends anything, the document kinds Zeziru opens
// and opening one through the agent, Zeziru's documents folders and example
// files, and the copy of a sheet template.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zeziru {

// The readiness guard a verb runs before it sends anything to Zeziru: none
// when the selected Zeziru runs and no dialog of its process is open, else the
// reply the verb returns unchanged: zeziru_not_running, or blocked_by_dialog
// with the open dialogs, each with its picture under `shot` when one came.
// It takes one look: it dismisses nothing, writes nothing and does not wait.
std::optional<nlohmann::json> require_zeziru_ready();

// ---------------------------------------------------------------------------
// Documents: the kinds Zeziru opens, opening through the agent, example paths

// None when Zeziru opens the path's kind, else the refusal reply
// ("path is required", or unsupported_document with the supported list).
std::optional<nlohmann::json> check_document_kind(std::string_view path);
// The agent's reply to `open` for the path, through diagnose_open_reply.
nlohmann::json open_in_zeziru(std::string_view path, std::uint64_t timeout_secs);
// The open reply with a silent non-opening (shown false) turned into
// file_not_found or document_not_opened; project kinds and failures unchanged.
nlohmann::json diagnose_open_reply(std::string_view path, nlohmann::json reply, bool file_exists);
// None when Zeziru opened the document, else the failure reply to return.
std::optional<nlohmann::json> open_or_error_reply(std::string_view path, std::uint64_t timeout_secs);
// The full path of the first Zeziru documents folder holding the relative path.
std::expected<std::string, std::string> find_in_zeziru_documents(std::string_view relative);
// The Examples folder of the first documents folder holding "Bluetooth Sentinel".
std::string zeziru_examples_dir();
std::string example_prjpcb_path();
std::string example_pcbdoc_path();
std::string example_schdoc_path();
std::string example_outjob_path();
std::string example_pcblib_path();
std::string example_schlib_path();
// Copies a template over the destination, creating its folders first.
std::expected<void, std::string> copy_template_file(std::string_view template_path, std::string_view destination);

}  // namespace zeziru
