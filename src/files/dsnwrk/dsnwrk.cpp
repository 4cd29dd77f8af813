/*
 * Reads and rewrites workspace files as lines grouped into bracketed sections. For reading, the
 * bytes become UTF-8 text, the project paths are picked out of it, and a path can be tested for
 * the agent's script project or brought to a form fit for comparison. The rewrite works on the raw
 * bytes instead: lines are decoded only to be examined, and the kept ones are copied undecoded, so
 * their encoding survives. Both ways share one line splitter and one test for a path line, so they
 * agree on what a project entry is.
 */
#include "files/dsnwrk/dsnwrk.hpp"

#include <algorithm>

#include "eda_base/jsonio.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace dsnwrk {
namespace {

using eda_checks::text::ascii_lower;
using eda_checks::text::trim;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kPathKey = "projectpath=";

bool is_section_header(std::string_view trimmed) {
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

// "[project" + one or more ASCII digits + "]", on a trimmed, lower-cased line.
bool is_project_header(std::string_view lowered) {
  constexpr std::string_view kHead = "[project";
  // The length test demands at least one digit: "[project]" has 9 characters and fails,
  // "[project1]" has 10 and passes.
  if (lowered.size() < kHead.size() + 2 || !lowered.starts_with(kHead) || lowered.back() != ']') return false;
  const std::string_view digits = lowered.substr(kHead.size(), lowered.size() - kHead.size() - 1);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a trimmed "ProjectPath=" line; none for any other line. The key
// must end on a character boundary, which in UTF-8 means the next byte is not
// a continuation byte.
std::optional<std::string_view> project_path_value(std::string_view trimmed) {
  if (trimmed.size() < kPathKey.size()) return std::nullopt;
  if (trimmed.size() > kPathKey.size() && (static_cast<unsigned char>(trimmed[kPathKey.size()]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  if (!eda_checks::text::iequals_ascii(trimmed.substr(0, kPathKey.size()), kPathKey)) return std::nullopt;
  return trimmed.substr(kPathKey.size());
}

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
}

}  // namespace

std::string decode_workspace_text(std::string_view bytes) {
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  if (eda_checks::jsonio::is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  // A Latin-1 character takes at most two bytes in UTF-8, so this room is enough; byte E9 becomes
  // C3 A9.
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) eda_checks::text::append_utf8(text, static_cast<unsigned char>(c));
  return text;
}

std::vector<std::string> project_path_values(std::string_view text) {
  std::vector<std::string> values;
  std::vector<std::string_view> lines = split_lines(text);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (const std::string_view line : lines) {
    if (const auto value = project_path_value(trim(line))) values.emplace_back(*value);
  }
  return values;
}

bool is_agent_script_project(std::string_view path) {
  std::string key = ascii_lower(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  // The marker may stand anywhere in the path, a folder name included, but needs a separator
  // before it, so a bare file name does not match.
  return key.find("\\ovixagent_") != std::string::npos && key.ends_with(".prjscr");
}

std::string normalize_project_path(std::string_view workspace_folder, std::string_view project_path) {
  std::string path(trim(project_path));
  std::replace(path.begin(), path.end(), '/', '\\');
  // A path with a single leading backslash counts as relative and is joined to the workspace
  // folder.
  const bool absolute = (path.size() >= 2 && path[1] == ':') || path.starts_with("\\\\");
  if (!absolute) {
    std::string_view folder = workspace_folder;
    while (folder.ends_with('\\')) folder.remove_suffix(1);
    path = std::string(folder) + "\\" + path;
  }
  // The split below drops empty parts and with them the two leading backslashes, so their presence
  // is noted here and restored when joining.
  const bool network = path.starts_with("\\\\");
  // These views point into `path`, which must not change until the joined text is built.
  std::vector<std::string_view> kept;
  std::string_view rest = path;
  while (true) {
    const std::size_t cut = rest.find('\\');
    const std::string_view part = rest.substr(0, cut);
    if (part == "..") {
      // The first part, a drive or server, is never removed: "C:\a\..\..\b" ends as "c:\b".
      if (kept.size() > 1) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::string joined = network ? "\\\\" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\\';
    joined += kept[i];
  }
  return eda_checks::text::to_lower(joined);
}

// The views point into the caller's bytes, which must outlive them. At least one piece is
// returned, even for an empty text.
std::vector<std::string_view> split_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(bytes);
      return lines;
    }
    std::string_view line = bytes.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    bytes.remove_prefix(lf + 1);
  }
}

bool remove_agent_projects(const std::filesystem::path& workspace_file) {
  const auto bytes = support::read_file_bytes(workspace_file);
  if (!bytes) return false;
  // One CRLF anywhere makes the whole rewritten file use CRLF.
  const bool crlf = bytes->find("\r\n") != std::string::npos;
  const std::vector<std::string_view> lines = split_lines(*bytes);

  std::vector<std::string> out;
  out.reserve(lines.size());
  std::size_t removed = 0;
  std::size_t projects = 0;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string header = ascii_lower(trim(eda_checks::jsonio::lossy_utf8(lines[i])));
    if (!is_project_header(header)) {
      out.emplace_back(lines[i]);
      ++i;
      continue;
    }
    // A section runs up to the next bracketed line of any name, or to the end of the file.
    std::size_t end = i + 1;
    while (end < lines.size() && !is_section_header(trim(lines[end]))) ++end;
    const bool agent = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                   lines.begin() + static_cast<std::ptrdiff_t>(end), [](std::string_view line) {
                                     const std::string text = decode_workspace_text(line);
                                     const auto value = project_path_value(trim(text));
                                     return value && is_agent_script_project(*value);
                                   });
    if (agent) {
      ++removed;
    } else {
      // Only kept sections are counted, so removing the second of three leaves "[Project1]" and
      // "[Project2]".
      out.push_back("[Project" + std::to_string(++projects) + "]");
      for (std::size_t k = i + 1; k < end; ++k) out.emplace_back(lines[k]);
    }
    i = end;
  }
  // Without a removal the file is not touched, not even to renumber sections or to drop blank
  // lines.
  if (removed == 0) return false;

  std::string text;
  text.reserve(bytes->size());
  bool previous_blank = false;
  bool first = true;
  for (const std::string& line : out) {
    const bool blank = is_blank(line);
    // Each run of blank lines shrinks to its first line, throughout the file and not just where a
    // section was removed.
    if (blank && previous_blank) continue;
    // The break goes before each line but the first. The empty piece that split_lines keeps after
    // a final LF therefore restores the file's closing line break.
    if (!first) text += crlf ? "\r\n" : "\n";
    text += line;
    first = false;
    previous_blank = blank;
  }
  return support::write_file_atomic(workspace_file, text).has_value();
}

}  // namespace dsnwrk
