// The engine writer "generate_body": family lookup, the dimension set, the
// size check, the family solids, the top marking drawn with the stroke font,
// and the reply with the STEP text.
#include "eda_checks/writers/body3d.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "eda_checks/input.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::writers::body3d {
namespace {

using nlohmann::json;
using input::member;

#include "writers/body3d_font.inc"

// Returns null for a character the font has no strokes for. stroke_count and draw_marking both
// look characters up here, so they agree on what is drawn.
const Glyph* glyph_of(char32_t cp) {
  // Built once, on the first call, so that each later lookup is a plain index. The font's
  // characters must be below 128 to fit the table.
  static const std::array<const Glyph*, 128> index = [] {
    std::array<const Glyph*, 128> out{};
    for (const Glyph& g : font()) out[static_cast<unsigned char>(g.c)] = &g;
    return out;
  }();
  // Lower-case letters are drawn with the capital glyphs.
  if (cp >= 'a' && cp <= 'z') cp = cp - 'a' + 'A';
  return cp < 128 ? index[cp] : nullptr;
}

// Unicode White_Space.
bool is_white(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// An empty text counts as blank too. The loop relies on decode_utf8 moving pos forward.
bool all_white(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!is_white(text::decode_utf8(s, pos))) return false;
  }
  return true;
}

// Counts code points rather than bytes, because each one takes a single advance in the layout.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    text::decode_utf8(s, pos);
    ++n;
  }
  return n;
}

// The marking text with each backslash + n made a line feed.
std::string unescape_marking(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound check keeps a lone backslash at the end as it is. Two backslashes before an n give
    // one backslash and a line feed, since only the second one pairs with the n.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The lines a marking draws: split at LF, one trailing CR off each, blank lines dropped.
std::vector<std::string_view> marking_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The last line ends at s.size(), which sets start to one past it and stops the loop. The views
  // returned point into s, so the text must outlive them.
  while (start <= s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !all_white(line)) out.push_back(line);
    start = end + 1;
  }
  return out;
}

// How many stroke solids a marking draws.
std::uint64_t stroke_count(std::string_view s) {
  // Lets generate_body count the strokes before any are built. Characters without a glyph add
  // nothing, just as they produce no solid in draw_marking.
  std::uint64_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (const Glyph* g = glyph_of(text::decode_utf8(s, pos))) n += g->segments.size();
  }
  return n;
}

// The result of draw_marking; not_drawn collects the skipped characters in reading order, repeats
// included.
struct Marking {
  std::vector<BodySolid> strokes;
  std::string not_drawn;
};

// Lays the text out centred on the top of the target solid and turns each glyph segment into a
// thin prism. The marking must hold at least one line that is not blank, which generate_body
// ensures, since the height formula counts on n being 1 or more.
Marking draw_marking(std::string_view marking, bool engraved, const BodySolid& target) {
  Marking out;
  const Bounds b = solids_bounds(std::span<const BodySolid>(&target, 1));
  const std::vector<std::string_view> lines = marking_lines(marking);
  std::size_t widest = 0;
  for (const std::string_view line : lines) widest = std::max(widest, char_count(line));
  const double W = b.xmax - b.xmin;
  const double H = b.ymax - b.ymin;
  const double n = static_cast<double>(lines.size());
  const double m = static_cast<double>(widest);
  // Each character advances 0.85 h and is 0.6 h wide, so m characters take (0.85 m - 0.25) h,
  // fitted into 85 % of the width. Three characters on a 3.9 wide body give 3.315 / 2.3, about
  // 1.44.
  const double by_width = 0.85 * W / std::max(0.85 * m - 0.25, 0.6);
  // Lines are 1.5 h apart and h tall, so n lines take (1.5 n - 0.5) h, fitted into 80 % of the
  // depth.
  const double by_height = 0.8 * H / (1.5 * n - 0.5);
  double h = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
  // Caps the letter height at 1.5 mm so that a short text on a large body stays modest.
  h = std::min(h, 1.5);
  // Strokes are 12 % of the letter height but at least 0.03 wide, so tiny text keeps some body.
  const double sw = std::max(0.12 * h, 0.03);
  const double zb = b.zmax;
  const double zt = b.zmax + (engraved ? 0.005 : 0.03);
  const double cx = (b.xmin + b.xmax) / 2.0;
  const double cy = (b.ymin + b.ymax) / 2.0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Starts from the top edge of the centred text block, goes down one letter height to the first
    // baseline, then 1.5 h per line. A single line gets cy - h / 2.
    const double baseline = cy + (1.5 * n - 0.5) * h / 2.0 - h - 1.5 * h * static_cast<double>(i);
    // Each line is centred by its own length, not by the widest one.
    const double start = cx - (0.85 * static_cast<double>(char_count(line)) - 0.25) * h / 2.0;
    std::size_t pos = 0;
    // k counts every character, so spaces and characters without a glyph still take up their
    // place.
    for (std::size_t k = 0; pos < line.size(); ++k) {
      const std::size_t from = pos;
      const char32_t cp = text::decode_utf8(line, pos);
      if (cp == U' ') continue;
      const Glyph* g = glyph_of(cp);
      if (!g) {
        // Copies the original bytes from before the decode to after it, so the reply can quote the
        // character as it was given.
        out.not_drawn.append(line.substr(from, pos - from));
        continue;
      }
      const double ox = start + 0.85 * h * static_cast<double>(k);
      const double oy = baseline;
      for (const GlyphSegment& s : g->segments) {
        const double p0x = ox + 0.6 * h * s.x0, p0y = oy + 0.5 * h * s.y0;
        const double p1x = ox + 0.6 * h * s.x1, p1y = oy + 0.5 * h * s.y1;
        const double dx = p1x - p0x, dy = p1y - p0y;
        // The floor keeps the division defined for a segment whose two ends coincide.
        const double len = std::max(std::hypot(dx, dy), 1e-9);
        const double ux = dx / len * sw / 2.0, uy = dy / len * sw / 2.0;
        const double vx = -uy, vy = ux;
        // Both ends are lengthened by half the stroke width, so that segments meeting at a corner
        // overlap instead of leaving a notch.
        const double ax = p0x - ux, ay = p0y - uy;
        const double bx = p1x + ux, by = p1y + uy;
        const std::array<std::array<double, 2>, 4> outline = {
            {{ax - vx, ay - vy}, {bx - vx, by - vy}, {bx + vx, by + vy}, {ax + vx, ay + vy}}};
        BodySolid stroke = prism_solid(outline, 0.0, 0.0, zb, zt, false);
        // Set afterwards because prism_solid takes only the lead flag. The STEP writer tests
        // marking before lead when it picks the label and colour.
        stroke.marking = true;
        out.strokes.push_back(std::move(stroke));
      }
    }
  }
  return out;
}

// Lower case, without "-", "_" and blanks, then the aliases.
std::string normalise_family(std::string_view given) {
  // "SOT-23-3" becomes "sot233" and then "sot23". A name without an alias is returned as reduced,
  // and the catalogue lookup decides whether it is known.
  std::string out;
  for (const char c : text::to_lower(given)) {
    if (c != '-' && c != '_' && c != ' ') out += c;
  }
  if (out == "sot233") return "sot23";
  if (out == "tqfp" || out == "lqfp") return "qfp";
  if (out == "son" || out == "wson") return "dfn";
  if (out == "minimelf") return "melf";
  if (out == "electrolytic" || out == "can") return "ecap";
  return out;
}

// The `family` argument as the unknown_family text names it: a text as it is,
// anything else by its kind (a number also by its value).
std::string family_shown(const json* family) {
  // A null pointer means the argument is absent, which is told apart from a JSON null further
  // down.
  if (!family) return "(none given)";
  if (family->is_string()) return family->get<std::string>();
  if (family->is_number()) return "(the number " + jsonio::dump(*family) + ")";
  if (family->is_boolean()) return family->get<bool>() ? "(the boolean true)" : "(the boolean false)";
  if (family->is_null()) return "(null)";
  if (family->is_array()) return "(an array)";
  return "(an object)";
}


}  // namespace

// Resolves the family, merges the dimensions, checks the total size, then builds the solids and
// writes the reply. An unknown family or too many solids returns an error reply before any
// geometry is made.
nlohmann::json generate_body(const nlohmann::json& input) {
  const json& args = input::args_of(input);

  const json* family_value = member(args, "family");
  const std::string family =
      family_value && family_value->is_string() ? normalise_family(family_value->get_ref<const std::string&>()) : "";
  const FamilyDefaults* entry = nullptr;
  for (const FamilyDefaults& f : family_defaults()) {
    if (f.name == family) entry = &f;
  }
  if (!entry) {
    json families = json::array();
    for (const FamilyDefaults& f : family_defaults()) families.push_back(f.name);
    json reply =
        input::error_reply("unknown_family", "family " + family_shown(family_value) + " is not one the engine makes");
    reply["families"] = std::move(families);
    return reply;
  }

  // The defaults are created anew for each call, so the overrides below do not carry over to the
  // next one.
  json dims = entry->dimensions();
  if (const json* overrides = member(args, "dimensionsMm"); overrides && overrides->is_object()) {
    for (const auto& [key, value] : overrides->items()) {
      // Values that are not numbers are ignored and the default stays. A numeric key the family
      // does not read is still stored and shows up in the reply's dimensionsMm.
      if (value.is_number()) dims[key] = value;
    }
  }

  std::optional<std::string> marking;
  if (const json* m = member(args, "marking"); m && m->is_string()) {
    std::string unescaped = unescape_marking(m->get_ref<const std::string&>());
    // A marking that is blank after unescaping counts as none, so draw_marking is not called
    // without a line to draw.
    if (!all_white(unescaped)) marking = std::move(unescaped);
  }
  const json* style_value = member(args, "markingStyle");
  // Only the exact text "engraved" selects that style; anything else gives raised strokes.
  const bool engraved = style_value && style_value->is_string() && style_value->get_ref<const std::string&>() == "engraved";

  // The size is checked before anything is built: counts have no bound of their own.
  std::uint64_t planned = family_solid_count(entry->name, dims).value_or(0);
  if (marking) {
    // The strokes count towards the same limit as the family solids, with a saturating sum, since
    // the family count may already be at its maximum.
    const std::uint64_t strokes = stroke_count(*marking);
    planned = planned > std::numeric_limits<std::uint64_t>::max() - strokes ? std::numeric_limits<std::uint64_t>::max()
                                                                            : planned + strokes;
  }
  if (planned > kMaxSolids) {
    return input::error_reply("bad_args", "the body would have " + std::to_string(planned) +
                                              " solids: at most " + std::to_string(kMaxSolids));
  }

  std::vector<BodySolid> solids = build_family_solids(entry->name, dims).value_or(std::vector<BodySolid>{});
  // Remembered before the strokes are appended, so that the bounding box below covers the package
  // alone and a raised marking does not add to its height.
  const std::size_t family_solids = solids.size();
  json not_applied = json::array();
  if (marking && !solids.empty()) {
    // For ecap the top surface belongs to the can, solid 1; solid 0 is the low base. The other
    // families are marked on solid 0.
    const std::size_t target = entry->name == "ecap" && solids.size() > 1 ? 1 : 0;
    // draw_marking holds a reference into solids, so the strokes come back in a vector of their
    // own and are appended only once it has returned.
    Marking drawn = draw_marking(*marking, engraved, solids[target]);
    std::ranges::move(drawn.strokes, std::back_inserter(solids));
    if (!drawn.not_drawn.empty()) {
      not_applied.push_back("marking characters the font does not draw: " + drawn.not_drawn);
    }
  }

  const json* name_value = member(args, "name");
  const std::string name = name_value && name_value->is_string() ? name_value->get<std::string>() : std::string(entry->name);
  const Bounds b = solids_bounds(std::span<const BodySolid>(solids.data(), family_solids));

  // The solids count includes the marking strokes, whereas bboxMm and bodies leave them out.
  json reply = {
      {"success", true},
      {"family", entry->name},
      {"dimensionsMm", std::move(dims)},
      {"solids", solids.size()},
      {"bboxMm", {{"x", round3(b.xmax - b.xmin)}, {"y", round3(b.ymax - b.ymin)}, {"z", round3(b.zmax - b.zmin)}}},
      {"bodies", json::array({{{"x0", round3(b.xmin)},
                               {"y0", round3(b.ymin)},
                               {"x1", round3(b.xmax)},
                               {"y1", round3(b.ymax)},
                               {"z0", round3(b.zmin)},
                               {"z1", round3(b.zmax)}}})},
      {"marking", marking ? json(*marking) : json(nullptr)},
      {"markingStyle", !marking    ? json(nullptr)
                       : engraved ? json("engraved (a 5 um layer flush on the top; the body is not cut)")
                                  : json("raised 30 um")},
      {"notApplied", std::move(not_applied)},
      {"writtenFrom", "package dimensions"},
      {"_hint",
       "The body is in the package's own frame (IPC-7351 zero orientation, pin 1 top-left, seated on z = 0). Write "
       "text to a .step file and attach it (add_body). Compare bboxMm with the datasheet's body size before attaching "
       "it."},
  };
  // The name is passed as given; step_text drops quotes and control characters from it and doubles
  // backslashes.
  reply["text"] = step_text(name, solids);
  return reply;
}

}  // namespace eda_checks::writers::body3d
