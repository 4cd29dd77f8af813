// The board edit script: millimetres and degrees as Zeziru's integers, the
// '|'-separated lines, and the text checks that keep a caller's text inside
// its own field.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "board/pcb/limits.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

namespace pcb {
namespace {

// Turns edit values into the '|'-separated text of a board edit script. Lengths and angles are
// scaled and rounded to 64-bit integers, EditLine appends each value behind its own '|', and
// join_lines puts the finished lines together. EditLine checks nothing, so caller text has to pass
// refuse_script_breaks or clean_edit_field first, or a '|' inside it would start a new field. The
// refusal functions return nullopt when a value may pass and a bad_args reply when it may not.
constexpr std::size_t kLineReserve = 64;

// Rounded half away from zero; 2^63 and beyond saturate, as does anything
// below -2^63; not-a-number gives 0.
std::int64_t saturating_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  constexpr double kTwo63 = 9223372036854775808.0;
  // The range is tested before the cast because casting an out-of-range double is undefined. -2^63
  // itself fits, hence the strict test on the lower side.
  if (r >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (r < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

std::int64_t mm_to_units(double mm) { return saturating_round(mm * kUnitsPerMm); }

std::int64_t degrees_to_millidegrees(double degrees) { return saturating_round(degrees * 1000.0); }

// nullopt keeps a missing or non-numeric value apart from a real 0.
std::optional<std::int64_t> mm_value_units(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  return mm_to_units(v.get<double>());
}

std::optional<nlohmann::json> size_refusal(std::string_view name, const nlohmann::json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double mm = value->get<double>();
  // Zero is refused and the limit itself passes; NaN fails both comparisons and is refused too.
  if (mm > 0 && mm <= kMaxEditMm) return std::nullopt;
  return support::error_reply("bad_args", fmt::format("{} must be above 0 mm and at most {} mm", name, kMaxEditMm),
                              "Sizes are in millimetres.");
}

std::optional<nlohmann::json> coordinate_refusal(std::string_view name, double mm) {
  if (std::abs(mm) <= kMaxEditMm) return std::nullopt;
  return support::error_reply("bad_args", fmt::format("{} must be within {} mm of the origin", name, kMaxEditMm),
                              "Coordinates are in millimetres, on the board.");
}

std::optional<nlohmann::json> drill_refusal(std::string_view name, std::int64_t drill, std::int64_t size) {
  // Both values must be in the same unit; a drill equal to the size is refused.
  if (drill < size) return std::nullopt;
  return support::error_reply("bad_args", fmt::format("{} must be smaller than the size it is drilled in", name),
                              "A via's drill is below its diameter (e.g. size 0.6, drill 0.3).");
}

EditLine& EditLine::num(std::int64_t v) {
  // A line of numbers is some 60 bytes: one allocation for it, none per field.
  if (text_.capacity() < kLineReserve) text_.reserve(kLineReserve);
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room. It writes no terminator, so the end pointer marks the length.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  text_.push_back('|');
  text_.append(digits, end);
  return *this;
}

EditLine& EditLine::text(std::string_view v) {
  // The separator is written even for an empty text, so the fields after it keep their positions.
  text_.push_back('|');
  text_ += v;
  return *this;
}

std::string join_lines(std::span<const std::string> lines) {
  std::string out;
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::optional<nlohmann::json> refuse_script_breaks(std::string_view field, std::string_view text) {
  if (text.find_first_of("|\r\n") == std::string_view::npos) return std::nullopt;
  return support::error_reply("bad_args", std::string(field) + " must not hold '|' or a line break", "");
}

std::string clean_edit_field(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    if (c != '|' && c != '\n' && c != '\r' && c != '\'' && c != ';') kept.push_back(c);
  }
  // Trimming comes after the removal, so blanks laid bare by a dropped character go too: "; R1"
  // becomes "R1".
  return std::string(support::trim_unicode(kept));
}

nlohmann::json track_from_json(const nlohmann::json& track) {
  const auto xy = [&](std::string_view key) {
    const nlohmann::json point = support::member_or_null(track, key);
    return nlohmann::json::array({support::member_or_null(point, "x"), support::member_or_null(point, "y")});
  };
  return {{"start", xy("start")},
          {"end", xy("end")},
          {"width", support::member_or_null(track, "width")},
          {"layer", support::member_or_null(track, "layer")}};
}

}  // namespace pcb
