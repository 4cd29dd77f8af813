// The add_dimensions verb: checks, the work board written by the agent, the
// plan, the rewritten work board applied to the footprint, the save, and the
// read-back after the library is reopened.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "zeziru/agent/commands.hpp"
#include "board/dimensions/internal.hpp"
#include "projects/layermap_verb/layermap_verb.hpp"
#include "schematic/sch/sch.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "eda_base/text.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace dimensions {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Adds bound dimensions to a footprint and proves them by reading them back. Checked arguments
// lead to a work board written by the agent; each request becomes a record line and a summary, the
// edited board is applied and saved, and the library is closed and reopened before the lengths are
// compared. The steps outside the module go through Ports, so one flow serves the live functions,
// a caller's port and tests. Order matters: all anchors are resolved before the board is
// rewritten, and errors reported by a step end the call with a reply.
constexpr double kDefaultScale = 393700.78740157484;  // internal units per mm
// The kinds of record after which new dimensions may go: the last line starting with one of these
// fixes the insertion point. Other lines, such as trailing blank ones, do not move it.
constexpr const char* kRecordPrefixes[] = {"|RECORD=Pad|",  "|RECORD=Track|",  "|RECORD=Arc|",      "|RECORD=Text|",
                                           "|RECORD=Fill|", "|RECORD=Region|", "|RECORD=Embedded|", "|RECORD=ComponentBody|"};

// The path with Windows separators; a POSIX path of this machine (one '/'
// first) stays as it is.
std::string backslashes(std::string s) {
  // Two leading slashes mean a network share, so "//host/lib" is converted while "/home/lib" is
  // not.
  if (s.starts_with('/') && !s.starts_with("//")) return s;
  std::ranges::replace(s, '/', '\\');
  return s;
}

// Works byte by byte, so a character of two UTF-8 bytes becomes two underscores. Different names
// can give one result, "a.b" and "a_b" for example, so the caller adds a suffix.
std::string safe_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-')) c = '_';
  }
  return out;
}

// A final LF yields an empty last line, and empty text yields one empty line. That makes join_lf
// an exact inverse: "a\nb\n" splits into three parts and joins back to the same bytes. A CR stays
// on its line.
std::vector<std::string> split_lf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string join_lf(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// A missing key, a fraction or a value beyond int64 all give nothing, so callers can supply one
// default for every case.
std::optional<std::int64_t> json_int(const json& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

json copied(const json& data, const char* key) {
  const auto it = data.find(key);
  return it == data.end() ? json(nullptr) : *it;
}

// Maps a layer number read back from the library to a mechanical layer number: 57 gives 1, 72
// gives 16 and 67108884 gives 20. Anything else gives 0.
std::int64_t mechanical_of(std::int64_t n) {
  if (n >= 57 && n <= 72) return n - 56;
  if (n > 67108864) return n - 67108864;
  return 0;
}

// A missing or non-numeric entry counts as 0, so a short style array still yields every field of
// the report.
double read_back_value(const json& array, double scale, std::size_t index) {
  const double v = array.is_array() && index < array.size() && array[index].is_number() ? array[index].get<double>() : 0;
  return round4(v / scale);
}

// Uses the command's own timeout unless the caller passes one.
json agent_call(const Ports& ports, const agent::Command& command, std::vector<std::pair<std::string, std::string>> params,
                std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
  return ports.call_agent({std::string(command.name), std::move(params), std::nullopt, timeout.value_or(command.timeout)});
}

}  // namespace

json error_reply(std::string_view code, std::string_view message) {
  return {{"success", false}, {"errorCode", code}, {"error", message}};
}

// The first entry with the key wins; an unknown key gives an empty string, not an error.
std::string layer_code(const layermap::MergedLayerMap& map, std::string_view key) {
  for (const auto& entry : map.entries) {
    if (entry.key == key) return entry.code;
  }
  return {};
}

// Pairs by length, since the summaries carry no identifier that the read-back repeats. Summaries
// are served in order, each taking the nearest dimension not yet used, and every summary yields
// exactly one result whether or not it found a partner.
ReadBack match_read_back(const json& summaries, const json& read_data, std::int64_t dim_mech) {
  const auto k = read_data.find("k");
  // The reply's k counts internal units per inch, hence the division by 25.4: 10000000 gives about
  // 393700.787, the same as the default scale.
  const double scale = k != read_data.end() && k->is_number() ? k->get<double>() / 25.4 : kDefaultScale;
  struct Read {
    bool ok = false;
    double length_mm = 0;
    std::int64_t mech = 0;
    std::optional<json> style;
    bool used = false;
  };
  std::vector<Read> reads;
  const json dims = read_data.contains("dims") && read_data["dims"].is_array() ? read_data["dims"] : json::array();
  const json styles = read_data.contains("style") && read_data["style"].is_array() ? read_data["style"] : json::array();
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const json& d = dims[i];
    Read r;
    // Each entry is read as [valid, length, layer]. A missing or mistyped item becomes false or 0
    // instead of throwing.
    r.ok = d.is_array() && !d.empty() && d[0].is_boolean() && d[0].get<bool>();
    const double units = d.is_array() && d.size() > 1 && d[1].is_number() ? d[1].get<double>() : 0;
    r.length_mm = units / scale;
    // A zero scale gives lengths that are not finite: such a dimension never matches.
    if (!std::isfinite(r.length_mm)) r.length_mm = std::numeric_limits<double>::quiet_NaN();
    r.mech = mechanical_of(d.is_array() && d.size() > 2 && d[2].is_number_integer() ? d[2].get<std::int64_t>() : 0);
    if (i < styles.size()) {
      const json& s = styles[i];
      r.style = json{{"textHeightMm", read_back_value(s, scale, 0)},   {"textLineWidthMm", read_back_value(s, scale, 1)},
                     {"lineWidthMm", read_back_value(s, scale, 2)},    {"arrowSizeMm", read_back_value(s, scale, 3)},
                     {"arrowLengthMm", read_back_value(s, scale, 4)},  {"extensionOffsetMm", read_back_value(s, scale, 5)}};
    }
    reads.push_back(std::move(r));
  }
  ReadBack out;
  out.results = json::array();
  for (json summary : summaries) {
    const double want = summary.contains("lengthMm") && summary["lengthMm"].is_number() ? summary["lengthMm"].get<double>() : 0;
    Read* pick = nullptr;
    for (Read& r : reads) {
      // One read-back serves one request, so two requests of 2.54 mm need two dimensions of that
      // length in the library.
      if (r.used) continue;
      if (!pick || std::abs(r.length_mm - want) < std::abs(pick->length_mm - want)) pick = &r;
    }
    // The wanted length was rounded to four decimals, an error of at most 0.00005 mm, so 0.001
    // leaves room for that without joining clearly different lengths.
    if (pick && std::abs(pick->length_mm - want) < 0.001) {
      pick->used = true;
      summary["valueMm"] = round4(pick->length_mm);
      summary["validAfterReopen"] = pick->ok;
      summary["onLayer"] = fmt::format("Mechanical {}", pick->mech);
      if (pick->style) summary["style"] = *pick->style;
      if (!pick->ok) out.success = false;
      // A dimension on another layer is still reported with its measured value, but it makes the
      // whole call unsuccessful, as an invalid one does.
      if (pick->mech != dim_mech) {
        summary["error"] = fmt::format("landed on Mechanical {}, not {}", pick->mech, dim_mech);
        out.success = false;
      }
      // The comparison with expect only labels the result and leaves success alone. Measured 2.54
      // against an expected 2.5 with tolerance 0.01 gives a delta of 0.04 and MISMATCH.
      if (summary.contains("expect") && summary["expect"].is_number()) {
        const double tol = summary.contains("toleranceMm") && summary["toleranceMm"].is_number()
                               ? summary["toleranceMm"].get<double>()
                               : 0.01;
        const double delta = pick->length_mm - summary["expect"].get<double>();
        summary["check"] = std::abs(delta) > tol ? "MISMATCH" : "MATCH";
        summary["deltaMm"] = round4(delta);
      }
    } else {
      summary["validAfterReopen"] = false;
      summary["error"] = "not found after the library was reopened";
      out.success = false;
    }
    out.results.push_back(std::move(summary));
  }
  return out;
}

// The shape of the arguments is checked in full before the agent is reached. Only faults that
// depend on the footprint, such as an anchor that does not resolve or two anchors level with each
// other, are found after the work board exists.
json add_dimensions(const Ports& ports, const json& args) {
  const auto library = support::arg_text(args, "libraryPath");
  if (!library || !eda_checks::text::ascii_lower(*library).ends_with(".pcblib")) {
    return error_reply("bad_args", "libraryPath (.PcbLib) is required");
  }
  auto footprint = support::arg_text(args, "footprint");
  if (!footprint) footprint = support::arg_text(args, "name");
  if (!footprint) return error_reply("bad_args", "footprint is required");
  // Only the JSON value true counts; 1 or the text "true" leaves replace off.
  const bool replace = args.value("replace", json()) == true;
  const auto dims_it = args.find("dimensions");
  // An empty list is accepted together with replace, which then runs without adding anything new.
  if (dims_it == args.end() || !dims_it->is_array() || (dims_it->empty() && !replace)) {
    return error_reply("bad_args",
                       "dimensions is required: [{a, b, dir: H|V, at}] (a, b: a pad number, a corner TL/TR/BR/BL, or "
                       "{x, y}; at: the dimension line's y (H) or x (V), mm)");
  }
  const json& entries = *dims_it;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& e = entries[i];
    // An entry that is not an object gets an empty direction and is refused on the next check, so
    // the lookups after it can rely on an object. The planning loop further down relies on these
    // checks too and reads dir and at without testing them again.
    const json dir = e.is_object() ? e.value("dir", json()) : json();
    const std::string d = dir.is_string() ? eda_checks::text::ascii_upper(dir.get<std::string>()) : "";
    if (d != "H" && d != "V") return error_reply("bad_args", fmt::format("dimensions[{}].dir: H (measures along x) or V (along y)", i));
    if (!e.contains("at") || !e["at"].is_number()) {
      return error_reply("bad_args", fmt::format("dimensions[{}].at: where the dimension line runs, mm (its y for H, its x for V)", i));
    }
    if (!e.contains("a") || !e.contains("b")) return error_reply("bad_args", fmt::format("dimensions[{}]: a and b are required", i));
  }
  const json format = args.value("format", json());
  // The font goes into a record line the agent applies to the library: a bar
  // or a line break there would add fields or lines.
  if (format.is_object() && format.contains("font") && format["font"].is_string() &&
      format["font"].get<std::string>().find_first_of("|\r\n") != std::string::npos) {
    return error_reply("bad_args", "format.font is a font name");
  }
  const DimensionStyle style = read_dimension_style(format);
  // The bound also keeps the later conversion of precision to int lossless.
  if (style.precision && (*style.precision < 0 || *style.precision > 65535)) {
    return error_reply("bad_args", "format.precision: a number of decimals, 0 to 65535");
  }

  // Both ports return either nothing or a finished error reply, which is passed on unchanged.
  if (auto refused = ports.ready()) return *refused;
  if (auto refused = ports.open_or_error(*library, 60)) return *refused;
  const layermap::MergedLayerMap map = ports.layer_map(args, *library);
  const fs::path folder = ports.cache_dir() / "dimensions";
  // The overload with an error code does not throw. If the folder could not be made, the read of
  // the work board below reports it at the latest.
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Each call has its own work board, so that two footprints whose names map
  // to one file name never apply each other's text.
  const fs::path work = folder / (safe_file_name(*footprint) + "-" + ports.call_suffix() + ".PcbDoc");
  const std::string path = backslashes(*library);
  const std::string work_param = backslashes(work.string());

  // The agent writes the work board to the given file, and its reply carries what the text alone
  // does not tell: the layer numbers, the placement offset and the skip value handed back when
  // applying.
  const json worked = agent_call(ports, agent::cmd::dim_work,
                                 {{"path", path}, {"name", *footprint}, {"work", work_param},
                                  {"lcode", layer_code(map, "dimensions")}, {"fcode", layer_code(map, "fab")},
                                  {"replace", replace ? "1" : "0"}});
  const auto work_data = sch::agent_reply_data(worked);
  if (!work_data) return work_data.error();

  // The work board is read and written as bytes: bytes that are not UTF-8
  // pass through unchanged.
  std::string text;
  {
    std::ifstream in(work, std::ios::binary);
    if (!in) {
      return error_reply("work_board_unreadable",
                         work.string() + ": " + std::error_code(errno, std::generic_category()).message());
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const FootprintWorkModel model = read_work_model(text);
  // Both layer numbers fall back to 13 when the reply has none.
  const std::int64_t dim_mech = json_int(*work_data, "dimMech").value_or(13);
  const std::int64_t fab_mech = json_int(*work_data, "fabMech").value_or(13);
  const std::string dim_layer = "MECHANICAL" + std::to_string(dim_mech);
  const std::string fab_layer = "MECHANICAL" + std::to_string(fab_mech);

  std::vector<std::string> records;
  json summaries = json::array();
  // Builds a record line and a summary per request, in the same order. Nothing is rewritten yet,
  // so one anchor that fails to resolve ends the call before any of the dimensions is applied.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& e = entries[i];
    const auto a = resolve_anchor(model, e["a"], fab_layer);
    if (!a) return error_reply("anchor_not_found", fmt::format("dimensions[{}].a: {}", i, a.error()));
    const auto b = resolve_anchor(model, e["b"], fab_layer);
    if (!b) return error_reply("anchor_not_found", fmt::format("dimensions[{}].b: {}", i, b.error()));
    const bool horizontal = eda_checks::text::ascii_upper(e["dir"].get<std::string>()) == "H";
    const double at_mil = e["at"].get<double>() * kMilPerMm;
    // Only the distance along the measured axis counts: anchors (0, 0) and (100, 30) measure 100
    // for H and 30 for V.
    const double length = horizontal ? std::abs(b->x - a->x) : std::abs(b->y - a->y);
    // The limit is in mils. It catches anchors that share the measured coordinate, including the
    // same anchor given twice.
    if (length < 0.01) {
      return error_reply("bad_args", fmt::format("dimensions[{}]: a and b are level along {} (nothing to measure)", i,
                                                 horizontal ? "x" : "y"));
    }
    std::string unit = "Millimeters";
    if (style.units == "mil") {
      unit = "Mils";
    } else if (style.units != "mm") {
      // Any unit setting other than mil or mm lands here and is decided by the length: a multiple
      // of 5 mils prints in mils. 100 mils is 20 times 5 and reads "100 mil"; 2 mm is about 78.74
      // mils, 1.26 away from 80, and reads "2.00 mm".
      const double k = std::round(length / 5);
      if (std::abs(length - 5 * k) < 0.01) unit = "Mils";
    }
    const std::int64_t precision = style.precision.value_or(unit == "Mils" ? 0 : 2);
    // Indexes continue after the dimensions found on the work board: with three there, the first
    // new one gets 3.
    records.push_back(dimension_record(static_cast<std::int64_t>(model.existing_dimensions + i), dim_mech, *a, *b,
                                       horizontal, at_mil, style, unit, precision));
    const int p = static_cast<int>(precision);
    const std::string printed = unit == "Mils" ? fmt::format("{:.{}f} mil", length, p)
                                               : fmt::format("{:.{}f} mm", length / kMilPerMm, p);
    const auto anchor_text = [](const DimensionAnchor& x) { return fmt::format("{} {} (anchor {})", x.kind, x.prim, x.anchor); };
    summaries.push_back({{"a", e["a"]},
                         {"b", e["b"]},
                         {"dir", horizontal ? "H" : "V"},
                         {"lengthMm", round4(length / kMilPerMm)},
                         {"text", printed},
                         {"anchors", {anchor_text(*a), anchor_text(*b)}},
                         {"expect", e.contains("expect") ? e["expect"] : json(nullptr)},
                         {"toleranceMm", e.contains("toleranceMm") && e["toleranceMm"].is_number() ? e["toleranceMm"] : json(0.01)}});
  }
  const json style_report = dimension_style(format, style);
  // A dry run has opened the library and resolved every anchor, so its report shows real lengths
  // and bindings. It stops before anything is applied and removes its work board.
  if (args.value("dryRun", json()) == true) {
    fs::remove(work, ec);
    return {{"success", true}, {"dryRun", true}, {"format", style_report}, {"dimensions", summaries},
            {"layer", dim_layer}, {"outlineLayer", fab_layer}, {"_hint", "Nothing changed. Call again without dryRun to add them."}};
  }

  // Without an offset in the reply both stay 0, and the coordinates of existing dimensions keep
  // their values.
  double offset_x = 0, offset_y = 0;
  if (const auto it = work_data->find("offsetMil"); it != work_data->end() && it->is_array()) {
    if (it->size() > 0 && (*it)[0].is_number()) offset_x = (*it)[0].get<double>();
    if (it->size() > 1 && (*it)[1].is_number()) offset_y = (*it)[1].get<double>();
  }
  std::uint64_t rebound = 0;
  bool multi_regions = false;
  std::vector<std::string> lines = split_lf(text);
  std::ptrdiff_t last_record = -1;
  // Existing dimensions are relinked here while the new records are still held apart, so rebound
  // counts only references that were on the board before.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    // The CR is set aside so that a field appended to the line lands before its end.
    const bool cr = line.ends_with('\r');
    if (cr) line.pop_back();
    line = link_dimension_references(line, offset_x, offset_y, model, rebound);
    // Remembered for the apply command, which is told whether the board holds regions on the
    // multilayer.
    if (line.starts_with("|RECORD=Region|") && line.find("|LAYER=MULTILAYER|") != std::string::npos) multi_regions = true;
    for (const char* prefix : kRecordPrefixes) {
      if (line.starts_with(prefix)) last_record = static_cast<std::ptrdiff_t>(i);
    }
    if (cr) line += '\r';
  }
  // New records go right behind the last known record, or at the very end when there is none.
  // Inserting after the loop keeps the line numbers it collected valid.
  const std::size_t insert_at = last_record < 0 ? lines.size() : static_cast<std::size_t>(last_record) + 1;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), records.begin(), records.end());
  {
    // The surrounding block closes the stream before the agent is asked to read the file; a stream
    // left open could still hold back buffered text.
    std::ofstream out(work, std::ios::binary | std::ios::trunc);
    const std::string bytes = join_lf(lines);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      return error_reply("write_failed",
                         work.string() + ": " + std::error_code(errno, std::generic_category()).message());
    }
  }

  const std::string skip = work_data->contains("skip") && (*work_data)["skip"].is_string() ? (*work_data)["skip"].get<std::string>() : "";
  const json applied = agent_call(ports, agent::cmd::dim_apply,
                                  {{"path", path}, {"name", *footprint}, {"work", work_param}, {"skip", skip},
                                   {"multiRegions", multi_regions ? "1" : "0"}});
  const auto apply_data = sch::agent_reply_data(applied);
  if (!apply_data) return apply_data.error();

  json saved = ports.save({{"filePath", *library}});
  // Only an explicit false counts as a failed save. The reply then goes back with its own details
  // and just the error code replaced.
  if (saved.value("success", json()) == false) {
    saved["errorCode"] = "save_failed";
    return saved;
  }

  // The library has to be closed so that the following open reads the saved file and not the
  // document still in memory. The reply is not examined, and the timeout is set to 120 seconds
  // instead of the command's own.
  agent_call(ports, agent::cmd::close_document, {{"path", path}}, std::chrono::seconds(120));
  if (auto refused = ports.open_or_error(*library, 60)) return *refused;
  const json read = agent_call(ports, agent::cmd::dim_read, {{"path", path}, {"name", *footprint}});
  const auto read_data = sch::agent_reply_data(read);
  if (!read_data) return read_data.error();
  const ReadBack back = match_read_back(summaries, *read_data, dim_mech);
  bool any_mismatch = false;
  // A mismatch with expect is reported beside success, not through it, so callers have to look at
  // both.
  for (const json& r : back.results) any_mismatch = any_mismatch || r.value("check", "") == "MISMATCH";
  // Counts every dimension read from the footprint, those that were there before included.
  const std::size_t all = read_data->contains("dims") && (*read_data)["dims"].is_array() ? (*read_data)["dims"].size() : 0;
  // After a failed read-back the work board stays in the cache folder, where its text can be
  // inspected.
  if (back.success) fs::remove(work, ec);
  // By this point the footprint has been changed and the library saved, so saved is true even when
  // success is false. A caller that repeats the call works on the changed footprint.
  return {{"_hint", back.success
                        ? "Each dimension is bound to its pads or corners (validAfterReopen: read back after the library was "
                          "saved, closed and reopened) and follows them when they move. check compares the measured length "
                          "with expect."
                        : "A dimension did not validate after the reopen: its anchor may be a corner shared by a chamfer, or "
                          "a pad Zeziru could not rebind. Read the footprint (zeziru_read_footprint) and call again; a "
                          "chamfered outline needs fabOutline: edges."},
          {"allDimensions", all},
          {"anyMismatch", any_mismatch},
          {"dimensions", back.results},
          {"errorCode", back.success ? json(nullptr) : json("not_anchored")},
          {"footprint", *footprint},
          {"format", style_report},
          {"layer", dim_layer},
          {"library", *library},
          {"outlineLayer", fab_layer},
          {"rebuilt", {{"bodies", copied(*apply_data, "bodies")},
                       {"existingDimensions", model.existing_dimensions},
                       {"moved", copied(*apply_data, "moved")},
                       {"referencesRebound", rebound},
                       {"replaced", replace}}},
          {"saved", true},
          {"success", back.success}};
}

// Built once, on the first call, and shared afterwards; initialization of a local static is
// thread-safe.
const Ports& live_ports() {
  static const Ports ports{
      [] { return zeziru::require_zeziru_ready(); },
      [](std::string_view path, std::uint64_t secs) { return zeziru::open_or_error_reply(path, secs); },
      [](const json& args, const std::string& library) { return layermap_verb::resolve_layer_map(args, library); },
      [] { return agent::bridge_cache_dir(); },
      [](const agent::AgentRequest& request) { return agent::call_agent(request); },
      [](const json& args) { return surfaces::save(args); },
      [] {
        // The counter separates calls that read the same clock tick. The clock part separates runs
        // of the program, since the counter starts at 0 in each.
        static std::atomic<std::uint64_t> counter{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return fmt::format("{:x}-{}", static_cast<std::uint64_t>(now), counter.fetch_add(1));
      }};
  return ports;
}

// Works on a copy of the live ports, so the replacements last for this call only. The lambdas hold
// the port by reference, which is sound because they are used only until this function returns.
// The layer map, the cache folder and the suffix still come from the live set.
json add_dimensions(const zeziru::Call& call, zeziru::Port& port) {
  Ports ports = live_ports();
  ports.ready = [&port] { return port.require_ready(); };
  ports.open_or_error = [&port](std::string_view path, std::uint64_t secs) {
    return port.open_document(std::string(path), std::chrono::seconds(secs));
  };
  ports.call_agent = [&port](const agent::AgentRequest& request) { return port.call_agent(request); };
  ports.save = [&port](const json& args) { return port.save(args); };
  return add_dimensions(ports, call.args);
}

}  // namespace dimensions
