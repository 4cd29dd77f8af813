// The footprint verb: the generator's layout, the fab outline as a chamfered
// outline or as four edges meeting at the body corners, the spec lines, the
// staged spec file and the builder and body steps.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <system_error>

#include "zeziru/agent/agent.hpp"
#include "libraries/footprint/footprint.hpp"
#include "eda_checks/landpattern.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace footprint {
namespace {

using nlohmann::json;
namespace lp = eda_checks::landpattern;
using eda_checks::text::fixed_number;
using eda_checks::text::plain_number;

constexpr std::string_view kPatternHint =
    "Give the datasheet's RECOMMENDED LAND PATTERN numbers (mm): chip {span, padLength, padWidth}; dual/sot {pins | "
    "leftPins+rightPins, pitch, span (pad centre to pad centre across), padLength, padWidth}; quad {pins | "
    "pinsPerSideX+pinsPerSideY, pitch, span, spanY?, padLength, padWidth}; bga {rows, cols, pitch, ballPad, missing?}; "
    "plus exposedPad {w, h} and body {w, l, height?}.";
constexpr std::string_view kDryRunHint =
    "Nothing built. Check padTable (name, x, y, w, h in mm, Y up, pin 1 top-left) against the datasheet, then call "
    "again without dryRun.";
constexpr std::string_view kBuiltHint =
    "Built in the PcbLib (unsaved): check shot.image, then zeziru_save {filePath: libraryPath}. Link it to a symbol "
    "with zeziru_set_models.";

constexpr std::size_t kPadTableRows = 12;  // pads the summary's table lists

json bad_args(std::string_view error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", error}}; }

using eda_checks::round3;
// Fixed decimals without a negative zero ("-0.0000" reads "0.0000").
std::string fixed(double v, int decimals) {
  std::string text = fixed_number(v, decimals);
  // The sign goes only when nothing but zeros and the point follows it, so "-0.0100" keeps its
  // minus.
  if (text.starts_with('-') && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
  return text;
}

// A field of a spec line: "|", line feed and carriage return become spaces.
std::string field(std::string text) {
  for (char& c : text) {
    if (c == '|' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// A number given as a JSON number or as a numeric text.
std::optional<double> number_arg(const json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const auto parsed = eda_checks::text::parse_float(v->get_ref<const std::string&>());
    // A text that does not parse, or that parses to an infinity or NaN, counts as no number given.
    if (parsed && std::isfinite(*parsed)) return parsed;
  }
  return std::nullopt;
}

// The fab lines rebuilt as four edges and the pin-1 chamfer; the summary's
// fabOutline object, null when the pattern has no fab line.
json edges_outline(std::vector<lp::PatternLine>& lines) {
  const auto first = std::ranges::find(lines, std::string("fab"), &lp::PatternLine::layer);
  if (first == lines.end()) return nullptr;
  // Copied now, because the erase below invalidates `first`; all the new lines share the width of
  // the first old fab line.
  const double width = first->width;
  // Starting from the infinities lets the first fab line set all four bounds. At least one such
  // line exists here, so the bounds end up replaced.
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const lp::PatternLine& l : lines) {
    if (l.layer != "fab") continue;
    min_x = std::min({min_x, l.x1, l.x2});
    max_x = std::max({max_x, l.x1, l.x2});
    min_y = std::min({min_y, l.y1, l.y2});
    max_y = std::max({max_y, l.y1, l.y2});
  }
  // The chamfer is a quarter of the shorter side, at most 1 mm: a 3 x 1.6 body gets 0.4, a 6 x 8
  // body gets 1.5 cut down to 1.
  const double c = std::min(0.25 * std::min(max_x - min_x, max_y - min_y), 1.0);
  // The old outline goes only after its extent has been measured, and before the new lines are
  // added under the same layer name.
  std::erase_if(lines, [](const lp::PatternLine& l) { return l.layer == "fab"; });
  const auto add = [&](double x1, double y1, double x2, double y2) {
    // Rounded the same way as the summary's points below, so the corners told in the reply are the
    // very ends of the lines drawn.
    lines.push_back({"fab", round3(x1), round3(y1), round3(x2), round3(y2), width});
  };
  add(min_x, max_y, max_x, max_y);
  add(max_x, max_y, max_x, min_y);
  add(max_x, min_y, min_x, min_y);
  add(min_x, min_y, min_x, max_y);
  // The chamfer is an extra line across the top-left corner; the top and left edges still run
  // their full length and meet at that corner.
  add(min_x, max_y - c, min_x + c, max_y);
  const auto pt = [](double x, double y) { return json::array({round3(x), round3(y)}); };
  return {{"mode", "edges"},
          {"corners", {{"TL", pt(min_x, max_y)}, {"TR", pt(max_x, max_y)}, {"BR", pt(max_x, min_y)}, {"BL", pt(min_x, min_y)}}},
          {"edges", {"top TL-TR", "right TR-BR", "bottom BR-BL", "left BL-TL"}},
          {"pin1Chamfer", {pt(min_x, max_y - c), pt(min_x + c, max_y)}}};
}

// Rounds to the nearest whole mil: 1.27 mm is 50, and 1 mm is 39.37 and so becomes 39.
std::int64_t mils(double mm) { return static_cast<std::int64_t>(std::llround(mm / 0.0254)); }

}  // namespace

std::expected<FootprintSpec, json> build_spec(const json& args) {
  const auto name = support::arg_text(args, "name");
  if (!name || name->empty()) return std::unexpected(bad_args("name is required"));
  auto pattern = lp::build_land_pattern(args);
  if (!pattern) {
    // The generator's own error text is passed on, with the hint that lists the numbers each
    // family takes.
    json refused = bad_args(pattern.error());
    refused["_hint"] = kPatternHint;
    return std::unexpected(std::move(refused));
  }
  json fab_outline = nullptr;
  const auto mode = support::arg_text(args, "fabOutline");
  if (mode && *mode == "edges") {
    // Has to run before the LINE records are written further down, since it rewrites the pattern's
    // lines. In the chamfer mode the generator's lines stay as they are and fabOutline stays null.
    fab_outline = edges_outline(pattern->lines);
  } else if (mode && *mode != "chamfer") {
    return std::unexpected(bad_args("fabOutline " + *mode +
                                    ": chamfer (the default: one outline with the pin-1 corner cut) or edges (four edges "
                                    "meeting at the corners, for dimensions)"));
  }
  FootprintSpec spec;
  spec.name = *name;
  if (auto given = support::arg_text(args, "description")) {
    spec.description = *given;
  } else {
    const json* name_arg = support::member(args, "name");
    const json* family = support::member(args, "family");
    const auto pitch = number_arg(support::member(args, "pitch"));
    // Made up when no description is given: name "SOIC8" without a family, with pitch 1.27 and 8
    // pads, reads "SOIC8 dual, 1.27 mm pitch, 8 pads (from the datasheet land pattern)". Without a
    // usable pitch that part is left out.
    spec.description = (name_arg != nullptr && name_arg->is_string() ? name_arg->get<std::string>() : std::string()) + " " +
                       (family != nullptr && family->is_string() ? family->get<std::string>() : std::string("dual")) +
                       (pitch ? ", " + plain_number(*pitch) + " mm pitch" : std::string()) + ", " +
                       std::to_string(pattern->pads.size()) + " pads (from the datasheet land pattern)";
  }
  std::string& text = spec.text;
  // Only the free texts, here and in the pad names, go through field(); the numbers are formatted
  // by fixed() and cannot hold a separator.
  text += "META|" + field(spec.name) + "|" + field(spec.description) + "\n";
  json table = json::array();
  for (const lp::LandPad& p : pattern->pads) {
    // The fields are name, x, y, w, h, shape, hole, layer and a last one that depends on the
    // shape. A pad with a hole goes on "multi", one without on "top". The order is the format
    // itself, so a new field in the middle would shift the rest.
    text += "PAD|" + field(p.name) + "|" + fixed(p.x, 4) + "|" + fixed(p.y, 4) + "|" + fixed(p.w, 4) + "|" +
            fixed(p.h, 4) + "|" + p.shape + "|" + fixed(p.hole, 3) + "|" + (p.hole > 0 ? "multi" : "top") + "|" +
            (p.shape == "roundrect" ? "25" : "0") + "\n";
    // The table takes the generator's numbers directly, not the text with fixed decimals that goes
    // into the spec.
    if (table.size() < kPadTableRows) table.push_back({p.name, p.x, p.y, p.w, p.h});
  }
  std::size_t silk = 0;
  for (const lp::PatternLine& l : pattern->lines) {
    text += "LINE|" + l.layer + "|" + fixed(l.x1, 4) + "|" + fixed(l.y1, 4) + "|" + fixed(l.x2, 4) + "|" + fixed(l.y2, 4) +
            "|" + fixed(l.width, 4) + "\n";
    // Lines of the "overlay" layer make up the summary's silkLines; fab and other lines are
    // written to the spec but not counted.
    if (l.layer == "overlay") ++silk;
  }
  for (const lp::PatternDisc& d : pattern->discs) {
    text += "DISC|" + d.layer + "|" + fixed(d.x, 4) + "|" + fixed(d.y, 4) + "|" + fixed(d.r, 4) + "\n";
  }
  const auto& cy = pattern->courtyard;
  spec.summary = {{"pads", pattern->pads.size()},
                  {"courtyardMm", {cy[0], cy[1], cy[2], cy[3]}},
                  {"silkLines", silk},
                  {"padTable", std::move(table)},
                  {"fabOutline", std::move(fab_outline)}};
  // The table lists the first pads only; the summary says how many it left out.
  if (pattern->pads.size() > kPadTableRows) spec.summary["padTableLeftOut"] = pattern->pads.size() - kPadTableRows;
  return spec;
}

std::string staged_file_name(std::string_view name) {
  std::string clean(name);
  for (char& c : clean) {
    // Works byte by byte, so a letter outside ASCII gives one "_" for each of its UTF-8 bytes, and
    // a dot is replaced too: "SOT-23.A" becomes "SOT-23_A".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!keep) c = '_';
  }
  // Two builds of one name (or of names that clean alike) stage files of their own.
  static std::atomic<std::uint64_t> calls{0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // The counter separates calls that fall in the same millisecond, and being atomic it does so
  // across threads; the time separates runs of the program, in each of which the counter starts
  // again at 1.
  return clean + "." + std::to_string(ms.count()) + "-" + std::to_string(++calls) + ".spec";
}

json footprint_from_land_pattern(const json& args, const BuildIo& io) {
  auto spec = build_spec(args);
  if (!spec) return std::move(spec.error());
  // Answered before libraryPath is looked at and before any file is written, so a dry run needs no
  // library.
  if (support::true_member(args, "dryRun")) {
    return {{"success", true},         {"dryRun", true},       {"name", spec->name},
            {"description", spec->description}, {"summary", spec->summary}, {"spec", spec->text},
            {"_hint", kDryRunHint}};
  }
  const auto library = support::arg_text(args, "libraryPath");
  if (!library || !eda_checks::text::ascii_lower(*library).ends_with(".pcblib")) {
    return bad_args("libraryPath (.PcbLib) is required");
  }
  const std::filesystem::path folder = io.cache_dir() / "footprints";
  std::error_code ec;
  // The error code is not looked at here: if the folder cannot be made, the write below fails and
  // its reply names the file.
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path file = folder / support::utf8_path(staged_file_name(spec->name));
  // The cast matters where char is signed: there a byte of 0x80 or more is negative and would pass
  // as ASCII. Text with such bytes is staged with a byte order mark, pure ASCII without one.
  const bool ascii = std::ranges::all_of(spec->text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (auto written = support::write_file_atomic(file, ascii ? spec->text : agent::add_utf8_bom(spec->text)); !written) {
    return {{"success", false}, {"errorCode", "write_failed"}, {"error", support::path_text(file) + ": " + written.error()}};
  }
  const std::string staged = support::path_text(file);
  json build_args = {{"libraryPath", *library}, {"spec", staged}, {"timeout", 240}};
  for (const char* key : {"layerMap", "template"}) {
    if (const json* v = support::member(args, key)) build_args[key] = *v;
  }
  json reply = io.build_footprint(build_args);
  // The members set below need an object, so any other kind of reply is replaced by an empty one.
  if (!reply.is_object()) reply = json::object();
  if (!support::false_member(reply, "success")) {
    const json* body = support::member(args, "body");
    const auto dim = [&](const char* key) { return body != nullptr ? number_arg(support::member(*body, key)) : std::nullopt; };
    const auto w = dim("w"), l = dim("l"), height = dim("height");
    // The body step needs width, length and height together; without one of them it is left out
    // with no error. The standoff may be missing and then counts as 0.
    if (w && l && height) {
      json body_args = {{"libraryPath", *library}, {"footprintName", spec->name}, {"bwMil", mils(*w)},
                        {"bhMil", mils(*l)},       {"hMil", mils(*height)},      {"soMil", mils(dim("standoff").value_or(0.0))}};
      if (const json* map = support::member(args, "layerMap")) body_args["layerMap"] = *map;
      const json added = io.add_body(body_args);
      const json* keys = support::member(added, "layerMap");
      // Steps down layerMap, keys and body3d with a null check at each level, so a reply without
      // one of them gives a null layer.
      keys = keys != nullptr ? support::member(*keys, "keys") : nullptr;
      keys = keys != nullptr ? support::member(*keys, "body3d") : nullptr;
      // The body's outcome is told under its own member; a failed body does not change the success
      // of the footprint that was built before it.
      reply["body3d"] = {{"success", support::member_or_null(added, "success")},
                         {"error", support::member_or_null(added, "error")},
                         {"layer", keys != nullptr ? support::member_or_null(*keys, "layer") : json()}};
    }
    reply["_hint"] = kBuiltHint;
  }
  reply["summary"] = std::move(spec->summary);
  // Here "spec" is the path of the staged file, while a dry run gives the spec text itself under
  // the same name.
  reply["spec"] = staged;
  return reply;
}

}  // namespace footprint
