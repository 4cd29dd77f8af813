// What the manufacturing checks read of an output folder: every file below it,
// which files belong to a format, which are copper Gerbers, the order a
// format's files are handed over in, and the inner copper layers of a stack.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "outputs/manufacturing/manufacturing.hpp"
#include "outputs/outputs/outputs.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace manufacturing {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;
using eda_checks::text::ascii_upper;

// Empty text is refused first because all_of holds for an empty range; without that, the bare
// extensions "G" and "GP" would pass as copper below.
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The defaulted comparison goes member by member and false sorts before true: "board.zip" gives
// {false, 1, "board.zip"} and comes ahead of "Gerber\Top.GTL" with {true, 2, "gerber\top.gtl"}.
OutputFileKey output_file_sort_key(std::string_view relative_path) {
  OutputFileKey key{true, 1, ascii_lower(relative_path)};
  for (const auto tail : {".tgz", ".zip", ".cvg", ".xml"}) {
    if (key.lower.ends_with(tail)) key.not_archive = false;
  }
  key.parts += static_cast<std::size_t>(std::ranges::count_if(relative_path, [](char c) { return c == '\\' || c == '/'; }));
  return key;
}

bool output_file_less(std::string_view a, std::string_view b) { return output_file_sort_key(a) < output_file_sort_key(b); }

std::vector<std::string> list_files_recursive(std::string_view folder) {
  return outputs::list_files_below(std::string(folder));
}

bool format_extension(std::string_view word, std::string_view path) {
  const std::string_view name = support::path_file_name(path);
  if (word.starts_with("odb")) return name.find("odb") != std::string_view::npos || path.ends_with(".tgz");
  // These words begin with "ipc" too, so they must be taken before the test below, which would
  // hand them the IPC-2581 files.
  if (word == "ipc356" || word == "ipc-356" || word == "ipc-d-356") return path.ends_with(".ipc");
  if (word.starts_with("ipc")) {
    return name.find("2581") != std::string_view::npos || path.ends_with(".cvg") || path.ends_with(".xml");
  }
  return false;
}

std::optional<std::string> copper_gerber_names_next(const json& files, std::size_t& pos) {
  if (!files.is_array()) return std::nullopt;
  while (pos < files.size()) {
    // The position moves on before the element is judged, so a skipped or returned one is not seen
    // again by the next call.
    const json& f = files[pos++];
    if (!f.is_string()) continue;
    const auto& name = f.get_ref<const std::string&>();
    const auto dot = name.rfind('.');
    const std::string ext = ascii_upper(dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1));
    const std::string_view e = ext;
    // "GP1" and "G1" pass, while "GTO" and "GM1" fail because what follows the G is not all
    // digits.
    if (e == "GTL" || e == "GBL" || (e.starts_with("GP") && all_digits(e.substr(2))) ||
        (e.starts_with("G") && all_digits(e.substr(1)))) {
      return name;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> mid_or_plane_flag(const json& row) {
  if (!row.is_object()) return std::nullopt;
  // An integer mid wins over plane, and a mid of another type falls through to it: mid 1 gives
  // 16777218, plane 1 gives 16842753.
  if (const auto mid = row.find("mid"); mid != row.end() && mid->is_number_integer()) {
    return 16777217 + mid->get<std::int64_t>();
  }
  if (const auto plane = row.find("plane"); plane != row.end() && plane->is_number_integer()) {
    return 16842752 + plane->get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace manufacturing
