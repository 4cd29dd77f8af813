// Zeziru's design workspace files (".DsnWrk"): the list of projects a workspace
// holds, the test for the agent's own script project, the path form used to
// compare project lists, and the rewrite that drops the agent's project sections.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dsnwrk {

// The text of a workspace file: a leading byte-order mark dropped, valid UTF-8
// as it is, anything else read as Latin-1 (each byte one character).
std::string decode_workspace_text(std::string_view bytes);
// The value of every "ProjectPath=" line (ASCII case ignored, line trimmed) in order.
std::vector<std::string> project_path_values(std::string_view text);
// True for a path naming one of the agent's script projects ("\OvixAgent_...PrjScr").
bool is_agent_script_project(std::string_view path);
// The canonical form of a project path for comparing project lists: joined to
// the workspace folder when relative, "\" separators, "." and ".." resolved
// (never above the drive or server), lower-cased.
std::string normalize_project_path(std::string_view workspace_folder, std::string_view project_path);
// The lines of a text split at LF with one CR before each LF dropped; the piece
// after the last LF is kept even when empty.
std::vector<std::string_view> split_lines(std::string_view bytes);
// Removes every project section that names the agent's script project,
// renumbers the others from 1 and writes the file back (through a temporary
// file and a rename). True only when a section was removed and the file written.
bool remove_agent_projects(const std::filesystem::path& workspace_file);

}  // namespace dsnwrk
