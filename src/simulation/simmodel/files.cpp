// Vendor SPICE model files: the encrypted test, the logical lines, the .MODEL
// and .SUBCKT statements, the choice of one model, its Zeziru kind and the
// clean copy written beside the symbol library.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "files/inspect/inspect.hpp"
#include "simulation/sim/sim.hpp"
#include "simulation/simmodel/internal.hpp"
#include "simulation/simmodel/simmodel.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace simmodel {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_upper;
using eda_checks::text::iequals_ascii;
using eda_checks::text::trim;

// The kinds are upper case because model_kind_row compares them exactly with what the parser
// stored. The last number is the count of nodes a pin map must serve; the 0 for SUBCKT is replaced
// there by the subcircuit's own count.
constexpr std::array<ModelKindRow, 8> kKinds = {{
    {"D", "Diode", "General", "Diode", "D", 2},
    {"NPN", "NPN", "Transistor", "BJT", "Q", 3},
    {"PNP", "PNP", "Transistor", "BJT", "Q", 3},
    {"NMOS", "NMOS", "Transistor", "MOSFET", "M", 4},
    {"PMOS", "PMOS", "Transistor", "MOSFET", "M", 4},
    {"NJF", "NJFET", "Transistor", "JFET", "J", 3},
    {"PJF", "PJFET", "Transistor", "JFET", "J", 3},
    {"SUBCKT", "Subcircuit", "General", "Spice Subcircuit", "X", 0},
}};

// The blank-separated tokens of a line, no more than `most`.
std::vector<std::string> tokens_of(std::string_view line, std::size_t most = SIZE_MAX) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size() && out.size() < most) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f' || line[i] == '\v')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\f' && line[j] != '\v') ++j;
    // After trailing blanks both indexes stand at the end of the line; without this test an empty
    // token would be added.
    if (j > i) out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The logical lines: comments and blank lines gone, "+" continuations joined.
std::vector<std::string> logical_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // The last line may lack a line feed; the rest is then set to empty, which ends the loop.
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    // The comment is cut before the line is trimmed and tested, so a line that holds nothing but a
    // ";" comment becomes empty and is dropped.
    if (const std::size_t semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
    line = trim(line);
    if (line.empty() || line.front() == '*') continue;
    if (line.front() == '+') {
      // Joins to the last line kept, so comment or blank lines between a statement and its
      // continuation do no harm. ".model X D(IS=1n" followed by "+ N=1.5)" becomes ".model X
      // D(IS=1n N=1.5)". A continuation with nothing before it is dropped.
      if (!out.empty()) out.back() += " " + std::string(trim(line.substr(1)));
      continue;
    }
    out.emplace_back(line);
  }
  return out;
}

json models_list(const std::vector<SpiceModel>& models) {
  json out = json::array();
  for (const SpiceModel& m : models) out.push_back({{"name", m.name}, {"kind", m.kind}});
  return out;
}

}  // namespace

// Works on the raw text and not on the logical lines, because a marker may stand in a comment
// line, which logical_lines removes.
bool is_encrypted_model(std::string_view text) {
  // Stops at each "$" in turn, so a marker is found in the middle of a line too, and an unrelated
  // "$" does not end the search.
  for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
    const std::string_view from = text.substr(at);
    if ((from.size() >= 12 && iequals_ascii(from.substr(0, 12), "$cdnencstart")) ||
        (from.size() >= 13 && iequals_ascii(from.substr(0, 13), "$cdnencfinish"))) {
      return true;
    }
  }
  std::string_view rest = text;
  while (true) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    const std::size_t first = line.find_first_not_of(" \t\r\f\v");
    // Only the first five characters are compared, so ".PROTECT" counts as well as ".prot".
    if (first != std::string_view::npos && line.size() - first >= 5 && iequals_ascii(line.substr(first, 5), ".prot")) return true;
    // Tested after the line itself, so a last line without a line feed is still looked at.
    if (lf == std::string_view::npos) return false;
    rest = rest.substr(lf + 1);
  }
}

std::vector<std::string> subckt_nodes(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  // Starts at 2 to pass over ".SUBCKT" and the name. ".SUBCKT AMP IN OUT GND PARAMS: G=10" gives
  // IN, OUT and GND, and that count of 3 becomes the node count the pin map is checked against.
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    if (tokens[i].find('=') != std::string::npos || iequals_ascii(tokens[i], "params:")) break;
    out.push_back(tokens[i]);
  }
  return out;
}

// Walks the logical lines once. A .MODEL inside a subcircuit is taken as part of that body and not
// listed as a model of its own, so a caller cannot choose it and it does not count towards
// which_model.
std::vector<SpiceModel> parse_spice_models(std::string_view text) {
  const std::vector<std::string> lines = logical_lines(text);
  std::size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with('.')) ++i;  // a title line is not copied
  std::vector<SpiceModel> out;
  const auto begins = [](std::string_view line, std::string_view word) {
    return line.size() >= word.size() && iequals_ascii(line.substr(0, word.size()), word);
  };
  while (i < lines.size()) {
    const bool is_model = begins(lines[i], ".model");
    const bool is_subckt = !is_model && begins(lines[i], ".subckt");
    if (!is_model && !is_subckt) {
      ++i;
      continue;
    }
    // A .MODEL needs only its keyword, name and kind, so the parameters are not split; a .SUBCKT
    // needs all tokens for its nodes.
    const std::vector<std::string> tokens = tokens_of(lines[i], is_model ? 3 : SIZE_MAX);
    if (is_model) {
      if (tokens.size() >= 2) {
        // The kind may be joined to its parameters: "d(IS=1n)" is cut at the bracket and stored as
        // "D". A statement without a kind gets an empty one, which model_kind_row later refuses.
        std::string kind = tokens.size() >= 3 ? tokens[2].substr(0, tokens[2].find('(')) : std::string();
        out.push_back({tokens[1], ascii_upper(kind), {}, lines[i]});
      }
      ++i;
    } else {
      std::string body = lines[i];
      std::size_t j = i + 1;
      // The body runs up to and including the .ENDS line, or to the end of the text when there is
      // none.
      for (; j < lines.size(); ++j) {
        body += "\n" + lines[j];
        if (begins(lines[j], ".ends")) {
          ++j;
          break;
        }
      }
      if (tokens.size() >= 2) out.push_back({tokens[1], "SUBCKT", subckt_nodes(tokens), std::move(body)});
      // Goes on after the body, which is what keeps its inner statements out of the list.
      i = j;
    }
  }
  return out;
}

std::expected<std::vector<SpiceModel>, json> read_spice_models(std::string_view model_path) {
  const auto bytes = support::read_caller_file(model_path, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes) {
    return std::unexpected(sim::error_reply("file_not_found", std::string(model_path) + ": " +
                                                                   support::text_member(bytes.error(), "error")));
  }
  const std::string text = inspect::utf8_lossy(*bytes);
  // Tested before parsing, since an encrypted file may show no readable statement and would then
  // be reported as no_model, which hides the real cause.
  if (is_encrypted_model(text)) {
    return std::unexpected(json{
        {"success", false},
        {"errorCode", "encrypted_model"},
        {"error", fmt::format("{} is encrypted ($CDNENCSTART or .PROT): Zeziru cannot simulate it", model_path)},
        {"_hint", "Encrypted PSpice models (TI's \"unencrypted\" packages often are) run only in PSpice. Use an "
                  "unencrypted model, or a behavioural one of your own."}});
  }
  std::vector<SpiceModel> models = parse_spice_models(text);
  // A caller that gets a list can count on at least one model in it.
  if (models.empty()) {
    return std::unexpected(sim::error_reply("no_model", fmt::format("{} holds no .MODEL or .SUBCKT", model_path)));
  }
  return models;
}

std::expected<SpiceModel, json> choose_model(const std::vector<SpiceModel>& models,
                                             const std::optional<std::string>& model_name,
                                             std::string_view model_path) {
  if (model_name) {
    for (const SpiceModel& m : models) {
      // SPICE names do not depend on letter case, so "bc547" finds "BC547"; the first match in
      // file order wins.
      if (iequals_ascii(m.name, *model_name)) return m;
    }
    json reply = sim::error_reply("model_not_found", fmt::format("{} has no model {}", model_path, *model_name));
    reply["models"] = models_list(models);
    return std::unexpected(std::move(reply));
  }
  const SpiceModel* only_subckt = nullptr;
  std::size_t subckts = 0;
  for (const SpiceModel& m : models) {
    if (m.kind == "SUBCKT") {
      ++subckts;
      only_subckt = &m;
    }
  }
  // A single subcircuit wins over any number of .MODEL statements beside it: one .SUBCKT with five
  // .MODEL lines needs no modelName. clean_copy_text takes those .MODEL lines along, so the
  // subcircuit can still refer to them.
  if (subckts == 1) return *only_subckt;
  if (models.size() == 1) return models.front();
  json reply = sim::error_reply("which_model",
                                fmt::format("{} holds {} models: name one with modelName", model_path, models.size()));
  reply["models"] = models_list(models);
  return std::unexpected(std::move(reply));
}

std::expected<ModelKindRow, json> model_kind_row(const SpiceModel& model) {
  // The row is copied, not referenced, so that a subcircuit's node count can be set in it while
  // the constant table stays as it is.
  for (ModelKindRow row : kKinds) {
    if (row.kind == model.kind) {
      if (row.kind == "SUBCKT") row.nodes = model.nodes.size();
      return row;
    }
  }
  return std::unexpected(sim::error_reply(
      "unsupported_model", fmt::format("{} is a {} model: this verb attaches diodes, BJTs, MOSFETs, JFETs and subcircuits",
                                       model.name, model.kind)));
}

std::string clean_copy_path(std::string_view library_path, const SpiceModel& model) {
  std::string library(library_path);
  // Both separators are made one so that a single search finds the folder. The exchange is
  // character for character, so the position found also fits the untouched library_path, from
  // which the folder is cut.
  std::ranges::replace(library, '\\', '/');
  const std::string name = model.name + (model.kind == "SUBCKT" ? ".ckt" : ".mdl");
  const std::size_t cut = library.rfind('/');
  if (cut == std::string::npos) return name;
  // The folder keeps the library path's own form: a Windows path text
  // travels with "\" separators, a path of this machine with "/".
  if (cut == 0) return sim::backslashed(std::string(library_path.substr(0, 1)) + name);
  return sim::backslashed(support::join_path_text(library_path.substr(0, cut), name));
}

namespace {

// The start of a clean copy's first line: what tells this verb's own copy of
// a model from any other file of that name.
std::string clean_copy_mark(const SpiceModel& model) {
  // Both the writer and the test for an earlier copy use this text, so changing it makes copies
  // already on disk count as foreign files, which are then not replaced. The source path comes
  // after the mark, so a copy made from a vendor file elsewhere is still recognised.
  return fmt::format("* {} ({}), cleaned by ferrolink from ", model.name, model.kind);
}

// False when a regular file other than this verb's earlier clean copy of the
// model is at the path: only the start of its first line is read, as long as
// the mark. What is not a regular file the write itself refuses.
bool free_or_own_copy(std::string_view path, const SpiceModel& model) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link counts as not regular even when it points to
  // a regular file. A path with nothing at it passes here too.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(support::local_path(path), ec))) return true;
  const std::string mark = clean_copy_mark(model);
  const auto head = support::read_caller_file(path, {.absolute = false, .head_bytes = mark.size()});
  // A file that cannot be read, or is shorter than the mark, counts as foreign, so doubt leads to
  // a refusal and not to an overwrite.
  return head && *head == mark;
}

}  // namespace

std::string clean_copy_text(const SpiceModel& model, const std::vector<SpiceModel>& models,
                            std::string_view model_path) {
  std::string out = fmt::format("{}{}\n{}\n", clean_copy_mark(model), model_path, model.text);
  if (model.kind == "SUBCKT") {
    for (const SpiceModel& m : models) {
      // Only the .MODEL statements outside subcircuits are added here, as those inside are already
      // in the body. Other subcircuits of the file are not copied.
      if (m.kind != "SUBCKT") out += m.text + "\n";
    }
  }
  return out;
}

std::optional<json> write_clean_copy(std::string_view path, const SpiceModel& model,
                                     const std::vector<SpiceModel>& models, std::string_view model_path) {
  // The name comes from the vendor file and becomes a file name beside the library. A separator, a
  // colon or a dot name could lead to another place, so it is refused before the path is looked
  // at.
  if (model.name.find_first_of("\\/:") != std::string::npos || model.name == "." || model.name == ".." ||
      model.name.empty()) {
    return sim::error_reply("write_failed",
                            fmt::format("{}: the model name {} is not a plain file name", path, model.name));
  }
  // The clean copy is this verb's own file, replaced as the model is attached
  // again; a file of that name it did not write (the vendor's model itself,
  // the user's own) is never replaced, nor a folder, FIFO, device or link.
  if (!free_or_own_copy(path, model)) {
    return sim::error_reply("exists", fmt::format("{}: a file this verb did not write is there; the clean copy of {} "
                                                  "replaces only its own earlier copy: move that file aside",
                                                  path, model.name));
  }
  const std::string extension = eda_checks::text::ascii_lower(support::path_text(support::utf8_path(path).extension()));
  // Overwriting is allowed only because free_or_own_copy has passed just before; the two steps
  // have to stay in this order.
  auto written = support::write_output_file(path, clean_copy_text(model, models, model_path),
                                            {.overwrite = true, .formats = {extension}});
  if (!written) return std::move(written.error());
  return std::nullopt;
}

}  // namespace simmodel
