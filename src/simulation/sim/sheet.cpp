// The sheet a simulation verb works on and the project Zeziru simulates it
// in, and the lines of the SPICE netlist Zeziru's netlister writes.
#include <algorithm>
#include <array>
#include <fstream>

#include "simulation/sim/internal.hpp"
#include "simulation/sim/sim.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace sim {
namespace {

using eda_checks::text::ascii_upper;
using eda_checks::text::ascii_lower;
using eda_checks::text::trim;

namespace fs = std::filesystem;
using nlohmann::json;

// The extension after the last "." of the last component, without the dot.
std::string_view extension_of(std::string_view path) {
  const std::string_view name = support::path_file_name(path);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Compared with an upper-cased line and matched as whole words, so the entries must stay in upper
// case.
constexpr std::array<std::string_view, 8> kAnalysisWords = {".AC", ".TRAN", ".DC", ".OP", ".NOISE", ".TF", ".PZ", ".FOUR"};

}  // namespace

std::string backslashed(std::string_view path) {
  std::string out(path);
  // C:/work/a.SchDoc counts as a Windows path through its drive letter, and a path with any
  // backslash counts as one too, so mixed separators come out uniform. /home/a.SchDoc has neither
  // and is left alone.
  const bool drive = out.size() >= 2 && out[1] == ':' &&
                     ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'));
  // A POSIX path on this machine stays as it is; a Windows path text takes
  // Zeziru's separators.
  if (drive || out.find('\\') != std::string::npos) std::ranges::replace(out, '/', '\\');
  return out;
}

// Turns the caller's sheet into a sheet and project pair by searching the sheet's own folder, and
// no other, for project files. The argument "schematic" wins over "filePath" when both are given.
std::expected<SimSheet, json> resolve_sim_sheet(const json& args) {
  auto given = support::arg_text(args, "schematic");
  if (!given) given = support::arg_text(args, "filePath");
  if (!given) return std::unexpected(bad_args_reply("schematic is the .SchDoc to simulate (filePath works too)"));
  const std::string sheet = backslashed(*given);
  if (ascii_lower(extension_of(sheet)) != "schdoc") {
    return std::unexpected(bad_args_reply(sheet + ": give the .SchDoc sheet to simulate"));
  }
  // Refused before any file call, because system path functions take a NUL as the end of the text
  // and would look at a different file.
  if (sheet.find('\0') != std::string::npos) return std::unexpected(bad_args_reply("schematic must not contain a NUL character"));
  std::error_code ec;
  const fs::path sheet_path = support::local_path(sheet);
  if (!fs::exists(sheet_path, ec)) return std::unexpected(error_reply("file_not_found", sheet + " does not exist"));
  std::string folder_text = support::path_folder_text(sheet);
  // A bare file name has no folder part, so the current folder is searched.
  if (folder_text.empty()) folder_text = ".";
  std::vector<fs::path> candidates;
  // A folder that cannot be opened leaves the candidates empty, which ends in the no_project reply
  // instead of an exception.
  fs::directory_iterator it(support::host_path(folder_text, false).value_or(fs::path()), ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = support::path_text(it->path().filename());
      if (ascii_lower(extension_of(name)) == "prjpcb") candidates.push_back(it->path());
    }
  }
  // The project is searched as plain bytes for the sheet's file name, ignoring ASCII case. The
  // folder in the listed path plays no part.
  const std::string wanted = ascii_lower(support::path_file_name(sheet));
  for (const fs::path& candidate : candidates) {
    auto bytes = support::read_caller_bytes(support::path_text(candidate));
    if (!bytes) continue;
    if (ascii_lower(*bytes).find(wanted) != std::string::npos) {
      return SimSheet{sheet, support::join_path_text(folder_text, support::path_text(candidate.filename()))};
    }
  }
  // A single project beside the sheet is accepted even if the name was not found in it or it could
  // not be read. A caller that needs the sheet to be listed has to check that itself, as sim_copy
  // does.
  if (candidates.size() == 1) {
    return SimSheet{sheet, support::join_path_text(folder_text, support::path_text(candidates.front().filename()))};
  }
  json reply = error_reply("no_project", "no .PrjPcb beside " + sheet + " lists it");
  reply["_hint"] =
      "Zeziru simulates a sheet of a project: put the sheet in a project (zeziru_project_create) and pass the sheet.";
  return std::unexpected(std::move(reply));
}

// Sorts the lines into analyses, includes and elements, each trimmed but in its original case.
// Comment lines and "+" continuation lines are dropped, so an element split over several lines is
// kept by its first line only.
SpiceNetlistParts split_spice_netlist(std::string_view text) {
  SpiceNetlistParts out;
  std::size_t at = 0;
  bool first = true;
  while (at <= text.size()) {
    const auto lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    // The first line of a SPICE netlist is its title and is skipped even when it looks like an
    // element.
    const bool title = first;
    first = false;
    if (!title && !line.empty() && line[0] != '*' && line[0] != '+') {
      const std::string up = ascii_upper(line);
      // A word must be followed by a space or the end of the line: ".OP" matches, while ".OPTIONS"
      // does not and falls through to the ignored dot lines.
      const bool analysis = std::ranges::any_of(kAnalysisWords, [&](std::string_view w) {
        return up == w || (up.starts_with(w) && up.size() > w.size() && up[w.size()] == ' ');
      });
      if (analysis) {
        out.analyses.emplace_back(line);
      } else if (up.starts_with(".INC") || up.starts_with(".LIB")) {
        out.includes.emplace_back(line);
      } else if (line[0] == '.' || up.starts_with("SWEEP")) {
        // model, subcircuit, option and end lines, and sweep lines
      } else {
        out.elements.emplace_back(line);
      }
    }
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return out;
}

// Takes the first token of every element and drops its element letter: "RR1 IN OUT 1k" gives "R1"
// and "XU3 ..." gives "U3". Tokens of a single byte are left out. Order and duplicates are kept.
std::vector<std::string> netlist_designators(const std::vector<std::string>& elements) {
  std::vector<std::string> out;
  for (const std::string& line : elements) {
    // The first token, split at Unicode white space.
    std::string_view rest = support::trim_unicode(line);
    std::size_t end = 0;
    while (end < rest.size()) {
      // Decode one code point to test it for white space.
      const auto c = static_cast<unsigned char>(rest[end]);
      // The high bits of the lead byte give the length of the UTF-8 sequence. A stray byte or a
      // sequence cut off by the end counts as one byte, so the loop always moves forward and stays
      // inside the text.
      std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
      if (end + len > rest.size()) len = 1;
      // The mask keeps the payload bits of the lead byte, 0x1F for two bytes. C2 A0 becomes (2 <<
      // 6) | 0x20 = 0xA0, the no-break space, which a test of single bytes would miss.
      char32_t cp = len == 1 ? c : static_cast<char32_t>(c & (0xFF >> (len + 1)));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(rest[end + k]) & 0x3F);
      if (support::is_unicode_space(cp)) break;
      end += len;
    }
    const std::string_view token = rest.substr(0, end);
    if (token.size() >= 2) {
      // Without its first character (the element letter).
      const auto c = static_cast<unsigned char>(token[0]);
      // Measured as a whole character, so a lead letter of several bytes is not cut in half.
      const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
      out.push_back(ascii_upper(token.substr(std::min(len, token.size()))));
    }
  }
  return out;
}

}  // namespace sim
