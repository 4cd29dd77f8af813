// The resident agent's script install: the template beside the executable is
// filled for one inbox, named by the digest of the filled text and written
// there with its one-document script project, at most three generations kept.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zeziru/agent/agent.hpp"
#include "eda_base/jsonio.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "base/platform/platform.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace lifecycle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kBuiltinProject = "[Design]\r\nVersion=1.0\r\n[Document1]\r\nDocumentPath=OvixAgent.pas\r\n";
constexpr std::size_t kKeptGenerations = 3;

// Guards g_dir_override, which agent_dir reads and set_agent_dir_override writes.
std::mutex g_dir_mutex;
std::optional<fs::path> g_dir_override;

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. An empty `from` would match at every position and never finish, hence the early
// return.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

std::expected<std::string, std::string> read_utf8(const fs::path& file) {
  auto bytes = support::read_file_bytes(file);
  if (!bytes) return bytes;
  // The lossy conversion alters only invalid input, so any difference from the original bytes
  // means the file is not UTF-8.
  if (eda_checks::jsonio::lossy_utf8(*bytes) != *bytes) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

void prune_old_scripts(const fs::path& workspace) {
  std::vector<std::pair<fs::file_time_type, fs::path>> scripts;
  std::error_code ec;
  for (fs::directory_iterator it(workspace, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = eda_checks::jsonio::lossy_utf8(support::path_text(it->path().filename()));
    if (!name.starts_with("OvixAgent_") || !name.ends_with(".pas")) continue;
    std::error_code time_ec;
    const auto when = fs::last_write_time(it->path(), time_ec);
    // A script whose time cannot be read is neither counted nor removed.
    if (time_ec) continue;
    scripts.emplace_back(when, it->path());
  }
  if (scripts.size() <= kKeptGenerations) return;
  // Oldest first, so the loop below removes from the front and the newest three stay.
  std::ranges::stable_sort(scripts, {}, &std::pair<fs::file_time_type, fs::path>::first);
  // With five scripts, i = 0 and 1 satisfy i + 3 < 5 and are removed; i = 2 ends the loop.
  for (std::size_t i = 0; i + kKeptGenerations < scripts.size(); ++i) {
    std::error_code rm;
    fs::remove(scripts[i].second, rm);
    // The project shares the script's stem, so it is found by swapping the extension. Failed
    // removals are ignored, and such files come up again at the next pruning.
    fs::path project = scripts[i].second;
    project.replace_extension("PrjScr");
    fs::remove(project, rm);
  }
}

}  // namespace

fs::path agent_dir() {
  {
    std::lock_guard lock(g_dir_mutex);
    // Returned as a copy made under the lock, so a later change of the override cannot affect the
    // caller's path.
    if (g_dir_override) return *g_dir_override;
  }
  if (const auto folder = platform::executable_folder()) return *folder / "agent";
  return "agent";
}

void set_agent_dir_override(std::optional<fs::path> folder) {
  std::lock_guard lock(g_dir_mutex);
  g_dir_override = std::move(folder);
}

std::expected<std::string, std::string> read_agent_template() { return read_utf8(agent_dir() / "OvixAgent.pas.tmpl"); }

// The result's tail has a fixed length of 10, which install_agent_script relies on when it cuts
// the digest from the name.
std::string agent_project_name(std::string_view text) { return "OvixAgent_" + support::sha256_hex(text).substr(0, 10); }

// The result goes between quotes that the surrounding script already has: '#233' closes the
// literal, adds the character é by its code and opens the literal again.
std::string delphi_escape(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = eda_checks::text::decode_utf8(text, pos);
    if (cp == U'\'') {
      out += "''";
    } else if (cp >= 0x20 && cp <= 0x7E) {
      out += static_cast<char>(cp);
    } else if (cp > 0xFFFF) {
      // Characters above U+FFFF become a surrogate pair. For U+1F600, v is 0xF600, which gives
      // 0xD83D and 0xDC00 + 0x200, written as '#55357''#56832'.
      const char32_t v = cp - 0x10000;
      out += "'#" + std::to_string(0xD800 + (v >> 10)) + "'";
      out += "'#" + std::to_string(0xDC00 + (v & 0x3FF)) + "'";
    } else {
      out += "'#" + std::to_string(static_cast<std::uint32_t>(cp)) + "'";
    }
  }
  return out;
}

std::string fill_agent_template(std::string_view template_text, const fs::path& workspace) {
  std::string folder = eda_checks::jsonio::lossy_utf8(support::path_text(workspace));
  if (!folder.ends_with('\\')) folder += '\\';
  std::string filled = replace_all(std::string(template_text), "__WORKSPACE__", delphi_escape(folder));
  // The generation is taken from the unfilled template, so it is the same for every inbox, while
  // the file name's digest covers the filled text and changes with the folder. The filled text
  // could not carry its own digest, as inserting it would change the digest.
  return replace_all(std::move(filled), "__GEN__", agent_project_name(template_text));
}

json install_agent_script() {
  const auto tmpl = read_agent_template();
  if (!tmpl) {
    return {{"success", false},
            {"errorCode", "template_missing"},
            {"error", "cannot read agent/OvixAgent.pas.tmpl beside the exe: " + tmpl.error()}};
  }
  const fs::path workspace = agent::agent_inbox_dir();
  std::error_code ec;
  fs::create_directories(workspace, ec);
  if (ec) return {{"success", false}, {"error", "cannot create workspace: " + ec.message()}};

  // The name depends on the content, so a changed template or inbox path leads to new files beside
  // the old ones.
  const std::string filled = fill_agent_template(*tmpl, workspace);
  const std::string name = agent_project_name(filled);
  const fs::path pas = workspace / (name + ".pas");
  const fs::path prjscr = workspace / (name + ".PrjScr");
  bool changed = false;
  std::error_code status_ec;
  // An existing script is taken to hold exactly this text. Its project is
  // written again when it is missing (a project write that failed, or a file
  // removed by hand): without it Zeziru cannot run the script, and every later
  // start would hand off a project that is not there.
  const auto missing = [&status_ec](const fs::path& file) {
    // A status that cannot be read counts as missing and leads to a rewrite. The link itself is
    // examined, so a symbolic link counts as present wherever it points.
    return !fs::exists(fs::symlink_status(file, status_ec)) || status_ec;
  };
  if (missing(pas) || missing(prjscr)) {
    // The script goes first. If the project write below then fails, the next call finds the
    // project missing and writes both again.
    if (const auto written = support::write_file_atomic(pas, filled); !written) {
      return {{"success", false}, {"error", "cannot write " + support::path_text(pas) + ": " + written.error()}};
    }
    const auto project_template = read_utf8(agent_dir() / "OvixAgent.PrjScr");
    const std::string project =
        replace_all(project_template ? *project_template : std::string(kBuiltinProject), "OvixAgent.pas", name + ".pas");
    if (const auto written = support::write_file_atomic(prjscr, project); !written) {
      return {{"success", false}, {"error", "cannot write " + support::path_text(prjscr) + ": " + written.error()}};
    }
    // Pruning waits until both files are written, so a failed write removes no older generation.
    prune_old_scripts(workspace);
    changed = true;
  }
  // `changed` is false when both files were already there. `digest` identifies the filled script
  // and `generation` the template it came from.
  return {{"installed", true},
          {"changed", changed},
          {"digest", name.substr(name.size() - 10)},
          {"generation", agent_project_name(*tmpl)},
          {"pas", support::path_text(pas)},
          {"prjscr", support::path_text(prjscr)},
          {"workspace", support::path_text(workspace)}};
}

// Judges by file name alone, case-sensitively, and keeps the order of the entries; the disk is not
// consulted.
std::vector<fs::path> agent_script_files(const std::vector<fs::path>& entries) {
  std::vector<fs::path> out;
  for (const auto& entry : entries) {
    const std::string name = eda_checks::jsonio::lossy_utf8(support::path_text(entry.filename()));
    if (name.starts_with("OvixAgent_") && name.ends_with(".pas")) out.push_back(entry);
  }
  return out;
}

}  // namespace lifecycle
