// The land pattern generator: family pads, the exposed pad, silkscreen cut
// round the copper, the chamfered assembly outline, the pin-1 dot and the
// courtyard, each step in the order that decides which error a call reports.
#include "eda_checks/landpattern.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "eda_checks/input.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::landpattern {
namespace {

using nlohmann::json;
using input::member;

// A number member: a JSON number, or a text that parses whole as a finite
// decimal. Texts spelling infinity or NaN count as absent, as any other value.
std::optional<double> number(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const auto parsed = text::parse_float(v->get_ref<const std::string&>());
    if (parsed && std::isfinite(*parsed)) return parsed;
  }
  return std::nullopt;
}

// A count member: truncated toward zero, 0 for negative values, saturating
// beyond the unsigned 64-bit range.
std::optional<std::uint64_t> count(const json& object, std::string_view key) {
  // Integers are taken directly, because a double cannot hold every value above 2^53. Other
  // numbers and texts go through number: 3.9 gives 3, "8" gives 8, and -2.5 gives 0.
  const json* v = member(object, key);
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v && v->is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(v->get<std::int64_t>(), 0));
  const auto value = number(object, key);
  if (!value) return std::nullopt;
  const double t = std::trunc(*value);
  if (t <= 0.0) return 0;
  // The literal is 2^64, the first double that no longer fits; converting it or anything larger to
  // the integer type would be undefined.
  if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

// Compares before adding, so the test itself cannot wrap. Pad counts come straight from the
// request, and a wrapped sum could turn an enormous one into a small number that passes the size
// check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The test for a = 0 keeps the division valid; a zero factor then gives 0 as usual.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}


std::string decimal(std::uint64_t n) { return std::to_string(n); }

// The 20 row letters of ball names: no I, O, Q, S, X or Z.
constexpr std::string_view kRowLetters = "ABCDEFGHJKLMNPRTUVWY";

// Rows 0 to 19 are A to Y, row 20 is AA, row 21 AB and row 419 YY. Row 420 would index past the
// letters, so the bga case limits the rows before calling this.
std::string row_name(std::size_t r) {
  if (r < 20) return std::string(1, kRowLetters[r]);
  return std::string{kRowLetters[r / 20 - 1], kRowLetters[r % 20]};
}

// A `missing` entry as ball names compare: upper case. Only the characters
// whose upper case is ASCII can ever match a ball name, so those are mapped
// (ASCII letters and the few letters and ligatures that upper-case to ASCII);
// any other character stays and keeps the entry from matching.
std::string ball_name_upper(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // decode_utf8 moves pos past the character. Its first byte is remembered so that a character
    // without a mapping can be copied as the same bytes.
    const std::size_t start = pos;
    const char32_t cp = text::decode_utf8(s, pos);
    switch (cp) {
      case U'\u0131': out += 'I'; break;        // dotless i
      case U'\u017F': out += 'S'; break;        // long s
      case U'\uFB00': out += "FF"; break;
      case U'\uFB01': out += "FI"; break;
      case U'\uFB02': out += "FL"; break;
      case U'\uFB03': out += "FFI"; break;
      case U'\uFB04': out += "FFL"; break;
      case U'\uFB05':
      case U'\uFB06': out += "ST"; break;
      default:
        if (cp < 0x80) {
          out += text::ascii_upper(static_cast<char>(cp));
        } else {
          out.append(s.substr(start, pos - start));
        }
    }
  }
  return out;
}

// Reads required members and remembers the first failure. A case asks for all its members, then
// tests error once; the order of the calls thus decides which key is reported, and the values may
// be dereferenced only after that test.
struct Reader {
  const json& args;
  std::string family;  // lower-cased
  std::string error;

  std::optional<double> require(std::string_view key) {
    auto v = number(args, key);
    if (!v && error.empty()) error = family + " needs " + std::string(key) + " (mm)";
    return v;
  }
  std::optional<std::uint64_t> require_count(std::string_view key) {
    auto v = count(args, key);
    if (!v && error.empty()) error = family + " needs " + std::string(key) + " (mm)";
    return v;
  }
};

std::string too_many_pads(std::string_view family, std::uint64_t n) {
  return std::string(family) + " would have " + decimal(n) + " pads: at most " + decimal(kMaxPads);
}

// x and y are the pad's centre. Everything is rounded to 3 decimals here, so the later steps that
// read pads, from the silkscreen to the courtyard, work with the numbers that are reported.
void add_pad(LandPattern& lp, std::string name, const std::string& shape, double x, double y, double w, double h) {
  lp.pads.push_back(LandPad{std::move(name), shape, round3(x), round3(y), round3(w), round3(h), 0.0});
}

// Places the pads of one row side of a dual or sot package.
void add_side(LandPattern& lp, const std::string& shape, std::uint64_t first, std::uint64_t n, double x, double pitch,
              bool top_down, double pad_length, double pad_width) {
  for (std::uint64_t i = 0; i < n; ++i) {
    const double k = static_cast<double>(i);
    // Centres the row on y = 0. Four pads at a pitch of 1.27 have half = 1.5, so top down they sit
    // at 1.905, 0.635, -0.635 and -1.905. A single pad lands at 0 whatever the pitch.
    const double half = (static_cast<double>(n) - 1.0) / 2.0;
    const double y = top_down ? (half - k) * pitch : (k - half) * pitch;
    add_pad(lp, decimal(first + i), shape, x, y, pad_length, pad_width);
  }
}

struct Interval {
  double lo, hi;
};

// One silkscreen edge from a to b along one axis at `at` on the other, cut
// round the pads; horizontal edges run along x.
void add_cut_edge(LandPattern& lp, bool horizontal, double at, double a, double b, double margin, double width) {
  // Collects the stretches of the edge that pads block, sorts them by their start, then sweeps
  // from a to b and draws what lies between them. Pads must already be placed, since a pad added
  // later would not cut the line.
  std::vector<Interval> blocked;
  for (const LandPad& p : lp.pads) {
    const double across = horizontal ? p.y : p.x;
    const double across_half = (horizontal ? p.h : p.w) / 2.0;
    const double along = horizontal ? p.x : p.y;
    const double along_half = (horizontal ? p.w : p.h) / 2.0;
    // A pad blocks only if the edge passes through the pad grown by margin. The comparison is
    // strict, so an edge at exactly that distance stays whole.
    if (across - across_half - margin < at && at < across + across_half + margin) {
      blocked.push_back({along - along_half - margin, along + along_half + margin});
    }
  }
  // The sweep below needs ascending starts, and pads are stored in numbering order, which runs
  // round the package.
  std::ranges::stable_sort(blocked, {}, &Interval::lo);
  const auto keep = [&](double from, double to) {
    // Pieces shorter than 0.2 mm are dropped, so closely spaced pads leave no specks of silkscreen
    // between them.
    if (to - from < 0.2) return;
    if (horizontal) {
      lp.lines.push_back({"overlay", round3(from), round3(at), round3(to), round3(at), width});
    } else {
      lp.lines.push_back({"overlay", round3(at), round3(from), round3(at), round3(to), width});
    }
  };
  double cursor = a;
  for (const Interval& iv : blocked) {
    if (cursor >= b) break;
    // Skips a stretch that lies wholly behind the cursor or beyond the end of the edge.
    if (iv.hi <= cursor || iv.lo >= b) continue;
    if (iv.lo > cursor) keep(cursor, std::min(iv.lo, b));
    // Stretches may overlap or nest, so the cursor must not move back. On an edge from -2 to 2
    // with [-1, 0] and [-0.5, 1] blocked, -2 to -1 is drawn, the cursor goes to 0 and then 1, and
    // 1 to 2 is drawn last.
    cursor = std::max(cursor, iv.hi);
  }
  if (cursor < b) keep(cursor, b);
}

// Starts inside out, with infinities, so the first add sets all four sides. It must receive
// something before its sides are used.
struct Box {
  double left = std::numeric_limits<double>::infinity();
  double bottom = std::numeric_limits<double>::infinity();
  double right = -std::numeric_limits<double>::infinity();
  double top = -std::numeric_limits<double>::infinity();
  void add(double x0, double y0, double x1, double y1) {
    left = std::min(left, x0);
    bottom = std::min(bottom, y0);
    right = std::max(right, x1);
    top = std::max(top, y1);
  }
};

}  // namespace

namespace {

// The shortest decimal that reads back as the value: 0.95, 1.9.
std::string shortest_text(double v) {
  // Without a format argument to_chars writes the shortest text that converts back exactly, and 64
  // characters are ample for any double.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The courtyard excess: `courtyard` when given, else IPC-7351B's excess for
// the package kind at the asked `density` ("A" most, "B" nominal, the
// default, "C" least; or the words most, nominal, least): ball grid arrays
// 2.0, 1.0, 0.5; chips smaller than 0603 (their copper under 2 mm long)
// 0.2, 0.15, 0.1; every other package 0.5, 0.25, 0.1 mm.
template <class Extents>
std::expected<double, std::string> courtyard_excess(const json& args, bool bga, bool chip, const Extents& ext) {
  // An explicit courtyard, even 0, returns before density is looked at, so an invalid density goes
  // unreported in that case.
  if (const auto given = number(args, "courtyard")) return *given;
  int level = 1;
  if (const json* density = member(args, "density")) {
    // A density that is not text becomes "?", which matches no level and so reaches the error
    // instead of silently using the nominal one.
    const std::string d = density->is_string() ? text::to_lower(density->get_ref<const std::string&>()) : std::string("?");
    if (d == "a" || d == "most") level = 0;
    else if (d == "b" || d == "nominal") level = 1;
    else if (d == "c" || d == "least") level = 2;
    else return std::unexpected(std::string("density is A (most), B (nominal) or C (least)"));
  }
  static constexpr double kBga[] = {2.0, 1.0, 0.5};
  static constexpr double kSmallChip[] = {0.2, 0.15, 0.1};
  static constexpr double kOther[] = {0.5, 0.25, 0.1};
  if (bga) return kBga[level];
  // ext must hold the copper alone here. A chip with span 0.9 and pads 0.6 long has copper 1.5 mm
  // across, so it counts as small and gets 0.15 at the nominal level.
  if (chip && std::max(ext.right - ext.left, ext.top - ext.bottom) < 2.0) return kSmallChip[level];
  return kOther[level];
}

}  // namespace

// Builds the whole pattern or returns the first error, never a partial pattern. Family pads are
// laid out about the origin with Y up. Each step reads what earlier ones left in lp and ext, so
// moving one changes the geometry as well as the reported error.
std::expected<LandPattern, std::string> build_land_pattern(const nlohmann::json& args) {
  // 1. Family.
  const json* family_value = member(args, "family");
  // An absent family, or one that is not text, means dual; an unknown text is refused below.
  const std::string family =
      family_value && family_value->is_string() ? text::to_lower(family_value->get_ref<const std::string&>()) : "dual";
  enum class Kind { chip, dual, sot, quad, bga };
  Kind kind;
  if (family == "chip" || family == "two" || family == "2pad") {
    kind = Kind::chip;
  } else if (family == "dual") {
    kind = Kind::dual;
  } else if (family == "sot") {
    kind = Kind::sot;
  } else if (family == "quad") {
    kind = Kind::quad;
  } else if (family == "bga") {
    kind = Kind::bga;
  } else {
    return std::unexpected("family '" + family + "' is not one of chip, dual, sot, quad, bga");
  }
  const json* shape_value = member(args, "padShape");
  // The shape text is passed through as given; only the default depends on the family.
  const std::string shape = shape_value && shape_value->is_string() ? shape_value->get<std::string>()
                            : kind == Kind::bga                    ? "round"
                                                                   : "roundrect";
  const json* exposed = member(args, "exposedPad");
  const bool has_exposed = exposed && exposed->is_object();
  Reader in{args, family, {}};
  LandPattern lp;

  // 2. Family pads; the size of the request is checked before any is made.
  const auto check_size = [&](std::uint64_t family_pads) -> std::optional<std::string> {
    // The exposed pad counts toward the limit although it is placed later. Saturated sums keep an
    // enormous request above the limit.
    const std::uint64_t total = saturating_add(family_pads, has_exposed ? 1 : 0);
    if (total > kMaxPads) return too_many_pads(family, total);
    return std::nullopt;
  };
  switch (kind) {
    case Kind::chip: {
      const auto span = in.require("span");
      const auto pad_length = in.require("padLength");
      const auto pad_width = in.require("padWidth");
      if (!in.error.empty()) return std::unexpected(in.error);
      // span runs from pad centre to pad centre: 1.9 puts the pads at -0.95 and 0.95.
      add_pad(lp, "1", shape, -*span / 2.0, 0.0, *pad_length, *pad_width);
      add_pad(lp, "2", shape, *span / 2.0, 0.0, *pad_length, *pad_width);
      break;
    }
    case Kind::dual:
    case Kind::sot: {
      const auto span = in.require("span");
      const auto pitch = in.require("pitch");
      const auto pad_length = in.require("padLength");
      const auto pad_width = in.require("padWidth");
      if (!in.error.empty()) return std::unexpected(in.error);
      std::uint64_t left = 0;
      std::uint64_t right = 0;
      if (kind == Kind::sot) {
        const auto l = count(args, "leftPins");
        const auto r = count(args, "rightPins");
        // Asked for only after the lengths, so an absent span or pitch is reported before absent
        // pin counts.
        if (!l || !r) return std::unexpected(std::string("sot needs leftPins and rightPins"));
        left = *l;
        right = *r;
        // A three-lead SOT has two pads in a row with no middle one: the
        // datasheet's e (0.95 on a SOT-23, 0.65 on an SC-70) runs lead to
        // lead through the missing middle lead, and the row's spacing is e1,
        // twice that. Given e as the pitch, the pads would sit half as far apart.
        if (std::min(left, right) == 1 && std::max(left, right) == 2) {
          for (const double e : {0.95, 0.65}) {
            // The tolerance accepts slightly rounded values. For a pitch of 0.95 the message
            // suggests 1.9, twice the matched e.
            if (std::fabs(*pitch - e) < 0.005) {
              return std::unexpected("sot with 2 + 1 pins: pitch " + shortest_text(*pitch) +
                                     " is the datasheet's e (lead to lead through the missing middle lead); pitch is "
                                     "the spacing of the two pads in one row, the datasheet's e1 (" +
                                     shortest_text(2.0 * e) + " here)");
            }
          }
        }
      } else {
        const auto pins = in.require_count("pins");
        // The lengths have passed their test above, so the only error that can be stored here is
        // the one for pins.
        if (!pins) return std::unexpected(in.error);
        if (*pins % 2 != 0) return std::unexpected("dual needs an even pin count, got " + decimal(*pins));
        left = right = *pins / 2;
      }
      // This must come before the pads are placed, because the loops would otherwise run for
      // whatever count the request names.
      if (auto refused = check_size(saturating_add(left, right))) return std::unexpected(*refused);
      const std::uint64_t m = std::max(left, right);
      const auto side_pitch = [&](std::uint64_t n) {
        // The side with fewer pads is stretched over the length of the fuller one. With 3 left, 2
        // right and a pitch of 0.95, the right side gets 0.95 * 2 / 1 = 1.9, so its pads line up
        // with the outer two on the left. Requiring n >= 2 avoids dividing by zero.
        if (n >= 2 && n < m) return *pitch * (static_cast<double>(m) - 1.0) / (static_cast<double>(n) - 1.0);
        return *pitch;
      };
      // The left side is numbered downward from 1 and the right side upward from left + 1, so the
      // numbers run counter-clockwise: with 3 + 2 pins, 4 is at the bottom right and 5 above it.
      add_side(lp, shape, 1, left, -*span / 2.0, side_pitch(left), true, *pad_length, *pad_width);
      add_side(lp, shape, left + 1, right, *span / 2.0, side_pitch(right), false, *pad_length, *pad_width);
      break;
    }
    case Kind::quad: {
      const auto pitch = in.require("pitch");
      const auto pad_length = in.require("padLength");
      const auto pad_width = in.require("padWidth");
      const auto span = in.require("span");
      if (!in.error.empty()) return std::unexpected(in.error);
      // spanY is the distance between the bottom and top rows; without it the package is square.
      const double span_y = number(args, "spanY").value_or(*span);
      std::uint64_t ny = 0;
      std::uint64_t nx = 0;
      const auto per_y = count(args, "pinsPerSideY");
      const auto per_x = count(args, "pinsPerSideX");
      // Both per-side counts are needed. If just one is given it is ignored, and pins must supply
      // an equal split.
      if (per_y && per_x) {
        ny = *per_y;
        nx = *per_x;
      } else {
        const auto pins = in.require_count("pins");
        if (!pins) return std::unexpected(in.error);
        if (*pins % 4 != 0) {
          return std::unexpected("quad needs pins divisible by 4, or pinsPerSideX and pinsPerSideY; got " +
                                 decimal(*pins));
        }
        ny = nx = *pins / 4;
      }
      // ny and nx each count one side, and each occurs on two opposite sides.
      if (auto refused = check_size(saturating_mul(saturating_add(ny, nx), 2))) return std::unexpected(*refused);
      const double p = *pitch;
      const double half_y = (static_cast<double>(ny) - 1.0) / 2.0;
      const double half_x = (static_cast<double>(nx) - 1.0) / 2.0;
      std::uint64_t name = 1;
      // The four loops go round counter-clockwise from the top left: left side down, bottom to the
      // right, right side up, top to the left. name runs on through all of them, so with 4 pads a
      // side they hold 1-4, 5-8, 9-12 and 13-16, and the loops must stay in this order.
      for (std::uint64_t i = 0; i < ny; ++i) {
        add_pad(lp, decimal(name++), shape, -*span / 2.0, (half_y - static_cast<double>(i)) * p, *pad_length, *pad_width);
      }
      for (std::uint64_t i = 0; i < nx; ++i) {
        // Width and length swap places on the bottom and top rows, because the pads there point
        // along y.
        add_pad(lp, decimal(name++), shape, (static_cast<double>(i) - half_x) * p, -span_y / 2.0, *pad_width, *pad_length);
      }
      for (std::uint64_t i = 0; i < ny; ++i) {
        add_pad(lp, decimal(name++), shape, *span / 2.0, (static_cast<double>(i) - half_y) * p, *pad_length, *pad_width);
      }
      for (std::uint64_t i = 0; i < nx; ++i) {
        add_pad(lp, decimal(name++), shape, (half_x - static_cast<double>(i)) * p, span_y / 2.0, *pad_width, *pad_length);
      }
      break;
    }
    case Kind::bga: {
      const auto pitch = in.require("pitch");
      const auto ball = in.require("ballPad");
      const auto rows = in.require_count("rows");
      const auto cols = in.require_count("cols");
      if (!in.error.empty()) return std::unexpected(in.error);
      // Tested ahead of the size, so too many rows are reported as such even when the pad count
      // would be refused too. row_name relies on this limit.
      if (*rows > kMaxBgaRows) return std::unexpected(std::string("bga names at most 420 rows (A to YY)"));
      // The full grid is counted, so balls listed as missing do not reduce the size being checked.
      if (auto refused = check_size(saturating_mul(*rows, *cols))) return std::unexpected(*refused);
      std::vector<std::string> missing;
      if (const json* list = member(args, "missing"); list && list->is_array()) {
        for (const json& item : *list) {
          if (item.is_string()) missing.push_back(ball_name_upper(item.get_ref<const std::string&>()));
        }
      }
      // The binary search in the loop below needs this order. Entries that match no ball have no
      // effect.
      std::ranges::sort(missing);
      const double half_r = (static_cast<double>(*rows) - 1.0) / 2.0;
      const double half_c = (static_cast<double>(*cols) - 1.0) / 2.0;
      for (std::uint64_t r = 0; r < *rows; ++r) {
        const std::string letters = row_name(static_cast<std::size_t>(r));
        for (std::uint64_t c = 0; c < *cols; ++c) {
          std::string name = letters + decimal(c + 1);
          // A skipped ball leaves its place empty: names and positions of the others come from r
          // and c, so nothing moves up.
          if (std::ranges::binary_search(missing, name)) continue;
          // Row A is at the top and column 1 at the left, so A1 is the top-left ball. In a 3 by 3
          // grid at a pitch of 0.8 it sits at (-0.8, 0.8).
          add_pad(lp, std::move(name), shape, (static_cast<double>(c) - half_c) * *pitch,
                  (half_r - static_cast<double>(r)) * *pitch, *ball, *ball);
        }
      }
      break;
    }
  }

  // 3. Exposed pad.
  if (has_exposed) {
    const auto w = number(*exposed, "w");
    const auto h = number(*exposed, "h");
    // An exposedPad object without a usable size is an error, whereas an exposedPad of any other
    // type was ignored above.
    if (!w || !h) return std::unexpected(std::string("exposedPad needs w and h (mm)"));
    std::string name;
    // A text is used as it stands, and any other JSON value as its JSON text, so 17 becomes "17".
    // Without a number the name follows the pads already placed: after 16 pads it is "17".
    if (const json* n = member(*exposed, "number"); n && n->is_string()) {
      name = n->get<std::string>();
    } else if (n) {
      name = jsonio::dump(*n);
    } else {
      name = decimal(lp.pads.size() + 1);
    }
    // The exposed pad is a plain rectangle whatever padShape says, centred on the origin unless x
    // or y moves it.
    add_pad(lp, std::move(name), "rect", number(*exposed, "x").value_or(0.0), number(*exposed, "y").value_or(0.0), *w,
            *h);
  }

  // 4. At least one pad.
  if (lp.pads.empty()) return std::unexpected(std::string("no pads"));

  // 5. Extents of the copper.
  Box ext;
  for (const LandPad& p : lp.pads) ext.add(p.x - p.w / 2.0, p.y - p.h / 2.0, p.x + p.w / 2.0, p.y + p.h / 2.0);

  const double silk_width = number(args, "silkWidth").value_or(0.15);
  const double silk_clearance = number(args, "silkClearance").value_or(0.2);
  // Must run before the body is added to ext, since the small-chip test measures copper alone.
  const auto excess_or = courtyard_excess(args, kind == Kind::bga, kind == Kind::chip, ext);
  if (!excess_or) return std::unexpected(excess_or.error());
  const double excess = *excess_or;
  std::optional<double> body_w;
  std::optional<double> body_l;
  if (const json* body = member(args, "body"); body && body->is_object()) {
    body_w = number(*body, "w");
    // h stands in for l only when l is absent. An l that is there but unreadable leaves the length
    // empty, even if h could be read.
    body_l = member(*body, "l") ? number(*body, "l") : number(*body, "h");
  }

  // Without both dimensions neither the silkscreen nor the assembly outline is drawn, and the
  // courtyard follows the copper alone.
  if (body_w && body_l) {
    const double W = *body_w;
    const double L = *body_l;
    // 6. Silkscreen: the body pushed outward by half a line, cut round the pads.
    const double s = silk_width;
    // Half the line width is added so that the line's edge, not its centre, keeps the clearance:
    // 0.2 + 0.15 / 2 = 0.275 with the defaults.
    const double margin = silk_clearance + s / 2.0;
    // The line's inner side falls on the body edge: a body 3 mm wide with a 0.15 line puts the
    // centre line at 1.575.
    const double xs = W / 2.0 + s / 2.0;
    const double ys = L / 2.0 + s / 2.0;
    add_cut_edge(lp, true, ys, -xs, xs, margin, s);
    add_cut_edge(lp, true, -ys, -xs, xs, margin, s);
    add_cut_edge(lp, false, -xs, -ys, ys, margin, s);
    add_cut_edge(lp, false, xs, -ys, ys, margin, s);
    // 7. Assembly outline with the pin-1 corner chamfered.
    const double k = std::min(0.25 * std::min(W, L), 1.0);
    // The last point repeats the first, so the five segments drawn below close the outline. The
    // chamfer is the segment at the top left.
    const std::array<std::array<double, 2>, 6> pts = {{{-W / 2.0 + k, L / 2.0},
                                                       {W / 2.0, L / 2.0},
                                                       {W / 2.0, -L / 2.0},
                                                       {-W / 2.0, -L / 2.0},
                                                       {-W / 2.0, L / 2.0 - k},
                                                       {-W / 2.0 + k, L / 2.0}}};
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      lp.lines.push_back({"fab", round3(pts[i][0]), round3(pts[i][1]), round3(pts[i + 1][0]), round3(pts[i + 1][1]), 0.1});
    }
    // From here on ext covers copper and body together, which is what the pin-1 dot of a bga and
    // the courtyard are measured from.
    ext.add(-W / 2.0, -L / 2.0, W / 2.0, L / 2.0);
  }

  // 8. Pin-1 dot.
  const json* polarized = member(args, "polarized");
  // Only a JSON true counts; the text "true" does not force a dot.
  const bool forced = polarized && polarized->is_boolean() && polarized->get<bool>();
  if (family != "chip" || forced) {
    double x = 0.0;
    double y = 0.0;
    if (kind == Kind::bga) {
      // 0.15 is the dot's radius, so its rim stays silk_clearance away from the extents on both
      // axes, diagonally outside the A1 corner even when that ball is absent.
      x = ext.left - silk_clearance - 0.15;
      y = ext.top + silk_clearance + 0.15;
    } else {
      const LandPad& first = lp.pads.front();
      // The first pad stored is pin 1 whenever the family placed any. With its centre at -2.7, a
      // width of 1.5 and default silkscreen values, the dot goes to -2.7 - 0.75 - 0.2 - 0.15 -
      // 0.15 = -3.95.
      x = first.x - first.w / 2.0 - silk_clearance - 0.15 - silk_width;
      y = first.y;
    }
    lp.discs.push_back({"overlay", round3(x), round3(y), 0.15});
  }

  // 9. Courtyard on a 0.01 mm grid, never inside the excess.
  const double x1 = std::floor((ext.left - excess) * 100.0) / 100.0;
  const double y1 = std::floor((ext.bottom - excess) * 100.0) / 100.0;
  const double x2 = std::ceil((ext.right + excess) * 100.0) / 100.0;
  const double y2 = std::ceil((ext.top + excess) * 100.0) / 100.0;
  lp.lines.push_back({"courtyard", x1, y1, x2, y1, 0.05});
  lp.lines.push_back({"courtyard", x2, y1, x2, y2, 0.05});
  lp.lines.push_back({"courtyard", x2, y2, x1, y2, 0.05});
  lp.lines.push_back({"courtyard", x1, y2, x1, y1, 0.05});
  // Stored as left, bottom, right, top, the order in which courtyardMm is written out.
  lp.courtyard = {x1, y1, x2, y2};
  return lp;
}

namespace {

constexpr std::string_view kArgumentGuide =
    "Give the datasheet's RECOMMENDED LAND PATTERN numbers (mm): chip {span, padLength, padWidth}; dual/sot {pins | "
    "leftPins+rightPins, pitch, span (pad centre to pad centre across), padLength, padWidth}; quad {pins | "
    "pinsPerSideX+pinsPerSideY, pitch, span, spanY?, padLength, padWidth}; bga {rows, cols, pitch, ballPad, "
    "missing?}; plus exposedPad {w, h} and body {w, l, height?}.";


}  // namespace

// Wraps build_land_pattern for JSON callers: checks the name, builds the pattern, then turns its
// pads, lines and discs into arrays in the order they were made. Failures come back as replies
// with `success` false.
nlohmann::json footprint_from_land_pattern(const nlohmann::json& input) {
  const json* args_value = member(input, "args");
  static const json kNoArgs = json::object();
  const json& args = args_value ? *args_value : kNoArgs;
  const json* name = member(args, "name");
  if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    // The name is tested before any geometry, so its error comes first, and without the argument
    // guide, which accompanies errors from the build.
    return input::error_reply("bad_args", "name is required");
  }
  auto built = build_land_pattern(args);
  if (!built) {
    json reply = input::error_reply("bad_args", built.error());
    reply["_hint"] = kArgumentGuide;
    return reply;
  }
  const LandPattern& lp = *built;
  std::string description;
  if (const json* given = member(args, "description"); given && given->is_string()) {
    description = given->get<std::string>();
  } else {
    const json* family = member(args, "family");
    // A composed text reads like "SOIC-8 dual, 1.27 mm pitch, 8 pads (from the datasheet land
    // pattern)". The family appears as the caller wrote it, not lower-cased, and the pitch part is
    // left out when there is none.
    description = name->get<std::string>() + " " + (family && family->is_string() ? family->get<std::string>() : "dual");
    if (const auto pitch = number(args, "pitch")) description += ", " + shortest_text(*pitch) + " mm pitch";
    description += ", " + std::to_string(lp.pads.size()) + " pads (from the datasheet land pattern)";
  }
  json pads = json::array();
  json table = json::array();
  for (const LandPad& p : lp.pads) {
    // The corner ratio is 0.25 for the exact shape text "roundrect" and 0 for every other.
    pads.push_back({{"name", p.name},
                    {"x", p.x},
                    {"y", p.y},
                    {"w", p.w},
                    {"h", p.h},
                    {"shape", p.shape},
                    {"cornerRatio", p.shape == "roundrect" ? 0.25 : 0.0},
                    {"hole", p.hole}});
    // A compact row of name, x, y, width and height in the order of pads, for comparing with the
    // datasheet.
    table.push_back(json::array({p.name, p.x, p.y, p.w, p.h}));
  }
  json lines = json::array();
  for (const PatternLine& l : lp.lines) {
    lines.push_back({{"layer", l.layer}, {"x1", l.x1}, {"y1", l.y1}, {"x2", l.x2}, {"y2", l.y2}, {"width", l.width}});
  }
  json discs = json::array();
  for (const PatternDisc& d : lp.discs) discs.push_back({{"layer", d.layer}, {"x", d.x}, {"y", d.y}, {"r", d.r}});
  // Echoed back as given, even if its dimensions could not be used for drawing, and null when
  // absent.
  const json* body = member(args, "body");
  return {{"success", true},
          {"name", *name},
          {"description", std::move(description)},
          {"units", "mm"},
          {"frame", "Y up, origin at the centre, pin 1 top-left"},
          {"pads", std::move(pads)},
          {"lines", std::move(lines)},
          {"discs", std::move(discs)},
          {"courtyardMm", json::array({lp.courtyard[0], lp.courtyard[1], lp.courtyard[2], lp.courtyard[3]})},
          {"body", body ? *body : json(nullptr)},
          {"padTable", std::move(table)},
          {"_hint",
           "A layout, not a library: write it in the tool's own footprint format (overlay is the silkscreen, fab the "
           "assembly outline, courtyard the keep-out), then check padTable against the datasheet. With body.height, "
           "generate_body makes the 3D body to attach."}};
}

}  // namespace eda_checks::landpattern
