// Zeziru's life cycle around the verbs: the user's foreground window and its
// hand-back, and the window-list predicates about Zeziru's main windows.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win32.hpp"

namespace lifecycle {

// The class of Zeziru's main window.
inline constexpr std::string_view kMainWindowClass = "TDocumentForm";

// True when the process owns a main window in the list.
bool has_document_form(std::uint32_t pid, const std::vector<win32::TopLevelWindow>& windows);

// The window the user has in front, as the relay reports it (0 counts).
std::optional<std::int64_t> foreground_hwnd();
// The user's foreground window and its process, only for a window other than 0
// with a process id.
std::optional<std::pair<std::int64_t, std::uint64_t>> foreground_window();
// Raises a remembered window of the user again; the relay's answer is ignored.
void hand_back_foreground(std::int64_t hwnd);

// ---------------------------------------------------------------------------
// The resident agent's script, installed into an inbox

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// One 32-bit word as exactly 8 lower-case hexadecimal digits.
std::string hex_word(std::uint32_t word);
// The folder "agent" beside the running executable ("agent" when that cannot be found).
std::filesystem::path agent_dir();
// Tests point the agent folder elsewhere (none: beside the executable again).
void set_agent_dir_override(std::optional<std::filesystem::path> folder);
// "OvixAgent.pas.tmpl" of the agent folder as UTF-8 text, or the system's error text.
std::expected<std::string, std::string> read_agent_template();
// "OvixAgent_" + the first 10 hex digits of the text's SHA-256.
std::string agent_project_name(std::string_view text);
// The template with __WORKSPACE__ (the folder, "\" ended, escaped for a
// single-quoted DelphiScript string) and __GEN__ (the template's generation).
std::string fill_agent_template(std::string_view template_text, const std::filesystem::path& workspace);
// Escapes a text for a single-quoted DelphiScript string literal: '' for an
// apostrophe, printable ASCII unchanged, every other character '#<unit>' per UTF-16 unit.
std::string delphi_escape(std::string_view text);
// Writes the filled script and its project into the selected inbox when not
// there yet: {changed, digest, generation, installed, pas, prjscr, workspace},
// or {success: false, error[, errorCode: "template_missing"]}.
nlohmann::json install_agent_script();
// The paths among a folder's entries whose names begin "OvixAgent_" and end ".pas".
std::vector<std::filesystem::path> agent_script_files(const std::vector<std::filesystem::path>& entries);

// Starting the loop on demand and recovering a halted engine belong to the
// agent life cycle; this build answers that neither is available.
nlohmann::json agent_start(std::chrono::seconds wait);
nlohmann::json agent_recover(std::string_view reason);

}  // namespace lifecycle
