// The project's simulation configuration (.simcfg): the analysis merged into
// the sheet's block, the sheet's DocumentUniqueId in the project file, and the
// configuration listed among the project's documents.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "files/inspect/inspect.hpp"
#include "projects/project/project.hpp"
#include "simulation/sim/internal.hpp"
#include "simulation/sim/sim.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace sim {
namespace {

using eda_checks::text::trim;

namespace fs = std::filesystem;
using nlohmann::json;

// Used when the project folder holds no .simcfg file. The bare name is also what the project file
// gets as DocumentPath, so the file sits beside the project.
constexpr std::string_view kNewFileName = "project_sim_config.simcfg";

// Folds only A to Z. Other bytes, such as those of UTF-8 letters, pass unchanged and so must match
// exactly in the comparisons built on this.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = support::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Replaces the whole file. A failed open, write or close all end in the stream's fail state, so
// the single check after the close covers the three; EIO stands in when errno holds nothing.
bool write_text(const fs::path& path, std::string_view text, std::string* error = nullptr) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write error may first show here; the state has to be tested
  // after it.
  out.close();
  if (out) return true;
  if (error) *error = std::strerror(errno ? errno : EIO);
  return false;
}

// The new file's head: the declaration, the root, the settings and the
// project-level Config element.
std::string new_file_head(std::string_view project_items) {
  std::string out;
  out += "<?xml version=\"1.0\"?>\r\n";
  out += "<ProjectConfig xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n";
  out += "  <Settings>\r\n";
  out += "    <Version>1.1</Version>\r\n";
  out += "    <Affect>Document</Affect>\r\n";
  out += "  </Settings>\r\n";
  out += "  <Config>";
  out += project_items;
  out += "</Config>\r\n";
  // The root element is still open here. The caller appends its end tag, and sim_config_xml needs
  // that tag to find where the Documents element goes.
  return out;
}

// Only the name is escaped here. The id and the items go in as they are, so they must already be
// valid element text.
std::string document_block(std::string_view name, std::string_view id, std::string_view items) {
  std::string out;
  out += "    <DocumentConfig>\r\n";
  out += "      <Name>" + xml_escape(name) + "</Name>\r\n";
  out += "      <Id>" + std::string(id) + "</Id>\r\n";
  out += "      <Config>" + std::string(items) + "</Config>\r\n";
  out += "      <Results />\r\n";
  out += "    </DocumentConfig>\r\n";
  return out;
}

// An entry may be a plain name or an object with a "name" text. Any other shape counts as not a
// waveform, which keeps write_sim_config from discarding a document it cannot identify.
bool is_waveform(const json& element) {
  std::string name;
  if (element.is_string()) {
    name = element.get<std::string>();
  } else if (element.is_object()) {
    const auto it = element.find("name");
    if (it == element.end() || !it->is_string()) return false;
    name = it->get<std::string>();
  } else {
    return false;
  }
  return lower(name).ends_with(".sdf");
}

// A missing or non-array "keptOpen" gives an empty array, which write_sim_config takes as nothing
// left open.
json kept_open(const json& reply) {
  const json* list = support::member(reply, "keptOpen");
  return list && list->is_array() ? *list : json::array();
}

// Keeps empty pieces, the last one included: "a\nb\n" gives "a", "b" and "". That lets join_lines
// restore the text exactly. The separator must not be empty, or the loop would not advance.
std::vector<std::string> split_lines(const std::string& text, std::string_view eol) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    const auto next = text.find(eol, at);
    if (next == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, next - at));
    at = next + eol.size();
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view eol) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += eol;
    out += lines[i];
  }
  return out;
}

// The sheet's id from the project text, which gains or fills its
// DocumentUniqueId line when it has none.
std::string sheet_id_in(std::string& text, std::string_view sheet_name, const std::string& fresh) {
  const std::string_view eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = split_lines(text, eol);
  const std::string wanted = "documentpath=" + lower(sheet_name);
  // The size of the list means "not found", here and in the test after the loop.
  std::size_t sheet_line = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lower(trim(lines[i])) == wanted) {
      sheet_line = i;
      break;
    }
  }
  // A project that does not list the sheet keeps its text unchanged, and the fresh id is then used
  // in the configuration alone.
  if (sheet_line == lines.size()) return fresh;
  // The sheet's section runs to the next line whose first non-blank character is "[". Staying
  // inside it prevents taking the id of the document that follows.
  std::size_t end = sheet_line + 1;
  while (end < lines.size()) {
    const std::string_view line = lines[end];
    const auto first = line.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string_view::npos && line[first] == '[') break;
    ++end;
  }
  std::string id = fresh;
  bool changed = true;
  std::size_t id_line = end;
  for (std::size_t i = sheet_line + 1; i < end; ++i) {
    if (trim(lines[i]).starts_with("DocumentUniqueId=")) {
      id_line = i;
      break;
    }
  }
  // Without an id line, one is inserted directly after the DocumentPath line, which keeps it
  // within the sheet's section.
  if (id_line == end) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sheet_line) + 1, "DocumentUniqueId=" + fresh);
  } else if (const std::string_view value = trim(trim(lines[id_line]).substr(17)); !value.empty()) {
    id = std::string(value);
    changed = false;
  } else {
    lines[id_line] = "DocumentUniqueId=" + fresh;
  }
  if (changed) text = join_lines(lines, eol);
  return id;
}

}  // namespace

// Goes character by character, so the "&" of an entity just written is not escaped again. Input
// that is already escaped would be: "&lt;" becomes "&amp;lt;".
std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Drops the removed items first and then sets the new ones, so an item whose key starts with a
// removed prefix still gets written. For "A=1|B=2|" with prefix "A" and items B=3 and C=4, only
// "B=2" survives the split; it is replaced in place and C is appended, giving "B=3|C=4".
std::string merge_config_items(std::string_view content, const std::vector<SimConfigItem>& items,
                               const std::vector<std::string>& removal_prefixes) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at <= content.size()) {
    const auto bar = content.find('|', at);
    const std::string_view piece = content.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at);
    // Prefixes are matched against the whole "key=value" piece, so a prefix without "=" also drops
    // longer keys that begin with it. An empty prefix would drop everything.
    const bool removed =
        std::ranges::any_of(removal_prefixes, [&](const std::string& p) { return piece.starts_with(p); });
    if (!piece.empty() && !removed) pieces.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
  for (const SimConfigItem& item : items) {
    // The "=" belongs to the match, so that key "Step" does not hit an item "StepSize=1".
    const std::string head = item.key + "=";
    const auto it = std::ranges::find_if(pieces, [&](const std::string& p) { return p.starts_with(head); });
    if (it != pieces.end()) {
      *it = head + item.value;
    } else {
      pieces.push_back(head + item.value);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '|';
    out += pieces[i];
  }
  return out;
}

bool merge_config_element(const AnalysisSettings& settings, std::string& text, std::size_t from) {
  const auto open = text.find("<Config>", from);
  if (open == std::string::npos) return false;
  // 8 is the length of "<Config>", so start and close enclose just the element's content.
  const auto start = open + 8;
  const auto close = text.find("</Config>", start);
  if (close == std::string::npos) return false;
  // The merge reads a view into the text and returns its own string. It has to finish before the
  // replace below, which invalidates that view.
  const std::string merged =
      merge_config_items(std::string_view(text).substr(start, close - start), settings.items, settings.removal_prefixes);
  text.replace(start, close - start, merged);
  return true;
}

// Merges the same settings at two levels, the project's Config element and the sheet's. The sheet
// id is used only when a new block is made; an existing block keeps the id it has.
std::string sim_config_xml(std::string_view existing, std::string_view sheet_name, std::string_view sheet_id,
                           const AnalysisSettings& settings) {
  std::string text(existing);
  if (const auto at = text.find("</Settings>"); at != std::string::npos) merge_config_element(settings, text, at);
  const std::string tag = "<Name>" + xml_escape(sheet_name) + "</Name>";
  // Searched only after the project-level merge, since that merge can change the text's length and
  // shift every later position.
  if (const auto at = text.find(tag); at != std::string::npos) {
    merge_config_element(settings, text, at);
    return text;
  }
  const std::string block =
      document_block(sheet_name, sheet_id, merge_config_items("", settings.items, settings.removal_prefixes));
  // A new block goes last in the Documents element, or into a new one before the root's end tag.
  // With neither end tag the text comes back without the sheet's name, which write_sim_config
  // checks for.
  if (const auto at = text.find("</Documents>"); at != std::string::npos) {
    text.insert(at, block);
  } else if (const auto root = text.find("</ProjectConfig>"); root != std::string::npos) {
    text.insert(root, "  <Documents>\r\n" + block + "  </Documents>\r\n");
  }
  return text;
}

// Directory order is unspecified, so with several matches the one returned is not predictable. A
// folder that cannot be opened gives none, and the caller then falls back to the new file name.
std::optional<fs::path> find_simcfg_file(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const std::string ext = p.extension().string();
    if (ext.size() > 1 && iequals(std::string_view(ext).substr(1), "simcfg")) return p;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> document_section_number(std::string_view line) {
  line = trim(line);
  if (!line.starts_with("[Document") || !line.ends_with("]")) return std::nullopt;
  // "[Document" has 9 characters and the "]" one more: "[Document12]" is 12 long, so 2 characters
  // from position 9 give "12". "[Document]" leaves nothing and is refused below.
  std::string_view digits = line.substr(9, line.size() - 10);
  if (digits.starts_with("+")) digits.remove_prefix(1);
  // Ten digits hold every 32-bit number and cannot overflow the 64-bit sum; the range check after
  // the loop refuses the rest.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 4294967295ull) return std::nullopt;
  return n;
}

std::string new_sheet_id(std::int64_t unix_ns) {
  // The time seeds a 64-bit xorshift, so equal times give equal ids. A negative time uses a fixed
  // seed, and zero stays zero through every step, giving "AAAAAAAA".
  std::uint64_t x = unix_ns < 0 ? 7 : static_cast<std::uint64_t>(unix_ns);
  std::string out;
  for (int i = 0; i < 8; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out += static_cast<char>('A' + x % 26);
  }
  return out;
}

std::expected<std::string, json> write_sim_config(const std::string& sheet, const std::string& project,
                                                  const json& analysis, const std::vector<std::string>& probes,
                                                  const json* sweep, const json* temperatures,
                                                  const json* monte_carlo, zeziru::Port& port) {
  // Checked before anything else, so bad arguments are answered while the documents are still open
  // and the files untouched.
  auto settings = analysis_settings(analysis, probes, sweep, temperatures, monte_carlo);
  if (!settings) return std::unexpected(settings.error());

  std::string folder_text = support::path_folder_text(project);
  if (folder_text.empty()) folder_text = ".";
  const fs::path folder = support::local_path(folder_text);

  // The first close does not ask to discard anything. Only when every document left open is a
  // waveform does a second call pass discardUnsaved; one other document among them ends in the
  // unsaved_changes reply.
  json list = kept_open(project::close_all_documents({{"under", folder_text}}, port));
  if (!list.empty() && std::ranges::all_of(list, is_waveform)) {
    list = kept_open(
        project::close_all_documents({{"under", folder_text}, {"includeScratch", true}, {"discardUnsaved", true}}, port));
  }
  if (!list.empty()) {
    return std::unexpected(json{
        {"success", false},
        {"errorCode", "unsaved_changes"},
        {"error", "documents of this project have unsaved changes, so it was not closed to write the analysis"},
        {"documents", list},
        {"_hint",
         "Save them (zeziru_save) and call again, or run without analysis to use the one the design carries."}});
  }

  const fs::path config = find_simcfg_file(folder).value_or(folder / kNewFileName);
  std::error_code ec;
  // Noted before the write below creates the file, because the project listing step needs to know
  // whether it was there earlier.
  const bool existed = fs::exists(config, ec);
  const std::string config_name = support::path_text(config.filename());

  const fs::path project_path = support::local_path(project);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string fresh = new_sheet_id(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  const std::string sheet_name(support::path_file_name(sheet));
  std::string id = fresh;
  if (auto text = read_text(project_path)) {
    // The id comes from the project file where it has one, so that a new block in the
    // configuration and the project name the sheet alike.
    id = sheet_id_in(*text, sheet_name, fresh);
    write_text(project_path, *text);
  }

  std::string base;
  if (auto bytes = read_text(config)) {
    // The byte order mark is stripped next, so a file holding nothing else counts as empty.
    base = inspect::utf8_lossy(*bytes);
    while (base.starts_with("\xEF\xBB\xBF")) base.erase(0, 3);
  }
  if (trim(base).empty()) {
    // A missing or empty file starts as a new one.
    base = new_file_head(merge_config_items("", settings->items, {})) + "</ProjectConfig>\r\n";
  }
  const std::string written = sim_config_xml(base, sheet_name, id, *settings);
  const std::string tag = "<Name>" + xml_escape(sheet_name) + "</Name>";
  // Tested before writing, so a configuration file without a place for the block stays as it is on
  // disk.
  if (written.find(tag) == std::string::npos) {
    return std::unexpected(error_reply(
        "write_failed", support::path_text(config) + ": no place for the analysis in this configuration file"));
  }
  std::string error;
  if (!write_text(config, written, &error)) {
    return std::unexpected(error_reply("write_failed", support::path_text(config) + ": " + error));
  }

  // Read again because the id step above may have changed the file. An existing configuration that
  // the project already lists needs no further section.
  if (auto text = read_text(project_path)) {
    if (existed && lower(*text).find("documentpath=" + lower(config_name)) != std::string::npos) {
      return settings->type;
    }
    const std::string_view eol = text->find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::uint64_t highest = 0;
    bool any = false;
    // Splitting on "\n" alone suits both line endings, since document_section_number trims the
    // leftover "\r".
    for (const std::string& line : split_lines(*text, "\n")) {
      if (const auto n = document_section_number(line)) {
        // The new section goes one past the highest number and gaps are not filled: 1, 2 and 7
        // lead to 8.
        highest = any ? std::max(highest, *n) : *n;
        any = true;
      }
    }
    std::string out = *text;
    // Trailing blanks are cut so that exactly one empty line precedes the new section. For an
    // all-blank text the search gives npos, which plus 1 wraps to 0 and clears it.
    out.erase(out.find_last_not_of(" \t\r\n\f\v") + 1);
    out += std::string(eol) + std::string(eol) + "[Document" + std::to_string(any ? highest + 1 : 1) + "]" +
           std::string(eol) + "DocumentPath=" + config_name + std::string(eol);
    write_text(project_path, out);
  }
  return settings->type;
}

}  // namespace sim
