// Zeziru's simulation data file (.sdf): its waves read in one pass, chosen by
// the analysis and the caller's probes, and turned into signal objects reduced
// to a ceiling of points.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <set>

#include "files/inspect/inspect.hpp"
#include "simulation/sim/internal.hpp"
#include "simulation/sim/sim.hpp"
#include "eda_base/text_ascii.hpp"

namespace sim {
namespace {

using eda_checks::text::ascii_lower;
using eda_checks::text::trim;

using nlohmann::json;

// Ends the text at the head of the file. The LF belongs to the marker, so the Reader starts
// exactly at the beginning of the next line.
constexpr std::string_view kMarker = "#ChartSetupsEnd\n";

bool is_true(std::string_view value) { return ascii_lower(value) == "true"; }

// A little-endian binary64.
double read_double(const char* at) {
  // Copied with memcpy because a value block follows text of arbitrary length and may lie at an
  // unaligned address. Eight bytes must be readable at this point; read_sdf checks each block's
  // size before it hands out pointers.
  std::uint64_t bits = 0;
  std::memcpy(&bits, at, 8);
  if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
  return std::bit_cast<double>(bits);
}

// Reads lines and blocks from a position that never passes the end.
class Reader {
 public:
  // The start position must not be beyond the end: left() subtracts without a check, and the other
  // methods keep to the same limit.
  explicit Reader(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  bool done() const { return at_ >= bytes_.size(); }
  std::size_t left() const { return bytes_.size() - at_; }
  // The next line without its LF and trailing CRs (raw bytes).
  std::string_view raw_line() {
    // A last line without an LF runs to the end of the data. At the end itself the result is an
    // empty line, so a loop has to test done() and cannot rely on the line's content.
    const auto lf = bytes_.find('\n', at_);
    std::string_view line = bytes_.substr(at_, lf == std::string_view::npos ? std::string_view::npos : lf - at_);
    at_ = lf == std::string_view::npos ? bytes_.size() : lf + 1;
    while (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }
  std::string line() { return inspect::utf8_lossy(raw_line()); }
  // Steps over one LF if there is one and otherwise does nothing, so a value block may be followed
  // by a line break or directly by text.
  void skip_lf() {
    if (at_ < bytes_.size() && bytes_[at_] == '\n') ++at_;
  }
  // Clamped to what is left, so a block cut short by the end of the file leaves the reader at the
  // end, not past it.
  void skip(std::size_t n) { at_ += std::min(n, left()); }
  const char* here() const { return bytes_.data() + at_; }

 private:
  // A view, not a copy: the caller's buffer must outlive the reader.
  std::string_view bytes_;
  std::size_t at_;
};

// The first 40 characters (at most 40 bytes, cut at a character boundary).
std::string first_40(const std::string& text) {
  if (text.size() <= 40) return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a character's
  // first byte. For a three-byte character starting at byte 39, the cut goes from 40 to 39 and the
  // character is dropped whole.
  std::size_t cut = 40;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Accepts decimal digits with an optional leading plus. An empty value, a minus, a decimal point
// or a number beyond 64 bits gives nothing.
std::optional<std::uint64_t> parse_points(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether n * 10 + d would wrap. 18446744073709551615 still passes;
    // with a last digit of 6 the limit becomes 1844674407370955160, one less than n, and the value
    // is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string strip_suffix(const SdfWave& wave) {
  std::string name = wave.name;
  // Needed for the loop below: every string ends with the empty suffix, and removing nothing would
  // never finish. A repeated suffix is removed each time, so "v(out)_p1_p1" with suffix "_p1"
  // gives "v(out)".
  if (wave.suffix.empty()) return name;
  while (name.ends_with(wave.suffix)) name.resize(name.size() - wave.suffix.size());
  return name;
}

// Maps an analysis type to chart names, compared exactly with the file's "Chart: " lines. Noise
// has two charts. An empty result, for no type or an unknown one, means no filtering by chart.
std::vector<std::string_view> charts_of(const std::optional<std::string>& type) {
  if (!type) return {};
  if (*type == "op") return {"Operating Point"};
  if (*type == "dc") return {"DC Sweep"};
  if (*type == "tran") return {"Transient Analysis"};
  if (*type == "ac") return {"AC Analysis"};
  if (*type == "noise") return {"Noise Spectral Density", "Integrated Noise"};
  return {};
}

std::string x_unit(std::string_view chart) {
  if (chart == "AC Analysis" || chart == "Noise Spectral Density") return "Hz";
  if (chart == "Transient Analysis") return "s";
  if (chart == "DC Sweep") return "V";
  return "";
}

// Used only for waves whose header gives no unit of its own.
std::string default_y_unit(std::string_view chart) {
  if (chart == "Noise Spectral Density") return "V/rtHz";
  if (chart == "Integrated Noise") return "V";
  return "";
}

// JSON has no number for NaN or infinity. A null in that place keeps the x, y and phase arrays
// equally long, so that their indices still match.
json rounded(double v) {
  const double r = round_significant(v);
  return std::isfinite(r) ? json(r) : json(nullptr);
}

}  // namespace

// Makes values that refer to the file's bytes: value i is read at at + i * stride. Nothing is
// copied, so those bytes must stay alive and unmoved while the object is used.
WaveValues WaveValues::in_place(const char* at, std::size_t stride, std::size_t n) {
  WaveValues values;
  values.in_place_ = true;
  values.at_ = at;
  values.stride_ = stride;
  values.n_ = n;
  return values;
}

double WaveValues::operator[](std::size_t i) const { return in_place_ ? read_double(at_ + i * stride_) : owned_[i]; }

// Compares numbers, not storage, so owned values can equal values read in place. As usual for
// doubles, NaN equals nothing, itself included, and 0.0 equals -0.0.
bool operator==(const WaveValues& a, const WaveValues& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Goes through the file once. Each wave is a text header, a block of points and a second block
// that is skipped. The first malformed wave fails the whole read. The returned waves point into
// bytes and are valid only as long as it is.
std::expected<std::vector<SdfWave>, std::string> read_sdf(std::string_view bytes) {
  if (!bytes.starts_with("SDF:")) return std::unexpected("not an Zeziru simulation data file (no SDF header)");
  const auto marker = bytes.find(kMarker);
  if (marker == std::string_view::npos) return std::unexpected("no #ChartSetupsEnd");
  Reader in(bytes, marker + kMarker.size());
  std::vector<SdfWave> waves;
  // Kept across waves: one "Chart: " line applies to every wave after it until the next such line.
  std::string chart;
  while (!in.done()) {
    const std::string line = in.line();
    if (line.starts_with("Chart: ")) {
      chart = std::string(trim(std::string_view(line).substr(7)));
      continue;
    }
    if (!line.starts_with("Wave: ")) continue;
    SdfWave wave;
    wave.chart = chart;
    wave.name = std::string(trim(std::string_view(line).substr(6)));
    std::uint64_t points = 0;
    bool x_complex = false, y_complex = false;
    while (true) {
      // Without this check a truncated header would loop forever, since reading at the end keeps
      // returning empty lines.
      if (in.done()) return std::unexpected(wave.name + ": the header runs off the end of the file");
      const std::string header = in.line();
      if (header == "WaveExtendedDataStart") break;
      const auto colon = header.find(':');
      // With no colon, find gives npos and the whole line becomes the key, with an empty value.
      // Keys not listed below are ignored.
      const std::string key(trim(std::string_view(header).substr(0, colon)));
      const std::string value =
          colon == std::string::npos ? std::string() : std::string(trim(std::string_view(header).substr(colon + 1)));
      if (key == "WavePoints") {
        const auto n = parse_points(value);
        if (!n) return std::unexpected(wave.name + ": WavePoints " + value);
        points = *n;
      } else if (key == "WaveIsXComplex") {
        x_complex = is_true(value);
      } else if (key == "WaveIsYComplex") {
        y_complex = is_true(value);
      } else if (key == "WaveYUnitStr") {
        wave.y_unit = value;
      } else if (key == "WaveHint") {
        wave.hint = value;
      } else if (key == "WaveSuffix") {
        wave.suffix = value;
      } else if (key == "WaveIndependent") {
        wave.independent = is_true(value);
      }
    }
    // Bytes per point: 16 for real x and y, 24 if one of them is complex, 32 if both are.
    const std::uint64_t stride = 16 + (x_complex ? 8 : 0) + (y_complex ? 8 : 0);
    // Dividing first shows whether points * stride would wrap. A huge count could otherwise wrap
    // to a small product and pass the size test. After both tests the block fits in the buffer, so
    // the casts to size_t lose nothing.
    const bool overflow = points > UINT64_MAX / stride;
    if (overflow || points * stride > in.left()) {
      return std::unexpected(wave.name + ": " + std::to_string(points) + " points run off the end of the file");
    }
    const std::size_t n = static_cast<std::size_t>(points);
    const std::size_t block = static_cast<std::size_t>(points * stride);
    // The values stay where they are: x first, its imaginary part skipped,
    // then y and its imaginary part.
    const char* p = in.here();
    // With a complex x, its real part is at byte 0 and its imaginary part at 8, so y starts at 16;
    // with a real x, y starts at 8.
    const std::size_t y_at = x_complex ? 16 : 8;
    wave.x = WaveValues::in_place(p, stride, n);
    wave.y = WaveValues::in_place(p + y_at, stride, n);
    if (y_complex) wave.y_imag = WaveValues::in_place(p + y_at + 8, stride, n);
    in.skip(block);
    in.skip_lf();
    const std::string after = in.line();
    // Also confirms that the point count and stride were right: a wrong block length would put the
    // reader somewhere other than at this word.
    if (after != "WaveDataStart") {
      return std::unexpected(wave.name + ": expected WaveDataStart after its " + std::to_string(points) +
                             " points, found " + first_40(after));
    }
    // The second block takes half the length of the first, so 100 real points have 1600 bytes and
    // then 800. Its values are not used.
    in.skip(block / 2);
    in.skip_lf();
    waves.push_back(std::move(wave));
  }
  return waves;
}

// Turns one probe into a signal name: {"net": "OUT"} gives "v(out)" and {"current": "R1"} gives
// "i(r1)". A plain string or a "signal" member is used as written. net comes before current and
// current before signal; a member that is not a string is passed over.
std::optional<std::string> probe_text(const json& element) {
  if (element.is_string()) return element.get<std::string>();
  if (!element.is_object()) return std::nullopt;
  if (const auto it = element.find("net"); it != element.end() && it->is_string()) {
    return "v(" + ascii_lower(it->get<std::string>()) + ")";
  }
  if (const auto it = element.find("current"); it != element.end() && it->is_string()) {
    return "i(" + ascii_lower(it->get<std::string>()) + ")";
  }
  if (const auto it = element.find("signal"); it != element.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

std::vector<std::string> probe_texts(const json& probes) {
  std::vector<std::string> out;
  if (!probes.is_array()) return out;
  for (const json& element : probes) {
    // An element that yields no name is dropped silently. If all are dropped, the empty list acts
    // as no filter.
    if (auto text = probe_text(element)) out.push_back(std::move(*text));
  }
  return out;
}

// A suffix of "_p1" alone marks a single pass; any other suffix, such as "_p2", means that the run
// was repeated with different values.
bool multi_pass(const std::vector<SdfWave>& waves) {
  return std::ranges::any_of(waves, [](const SdfWave& w) { return !w.suffix.empty() && w.suffix != "_p1"; });
}

// With several passes the suffix stays, since it is what tells waves of the same signal apart.
std::string wave_display_name(const SdfWave& wave, bool multi) { return multi ? wave.name : strip_suffix(wave); }

// In a run of several passes, "v(out)" matches that signal in every pass, while "v(out)_p2"
// matches only the one. Case is ignored.
bool probe_matches(std::string_view probe, const SdfWave& wave, bool multi) {
  const std::string p = ascii_lower(probe);
  return p == ascii_lower(wave_display_name(wave, multi)) || p == ascii_lower(strip_suffix(wave));
}

namespace {

// reduce_points over any indexable values.
template <class Values>
std::vector<std::size_t> reduce_indices(std::size_t n, const Values& v, std::size_t c) {
  std::vector<std::size_t> out;
  if (n <= c) {
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i;
    return out;
  }
  std::size_t lowest = 0, highest = 0;
  // Finds the extremes over all values, so that a narrow spike between two evenly spaced points
  // survives the reduction. Equal values keep the first index.
  for (std::size_t i = 0; i < n && i < v.size(); ++i) {
    if (v[i] < v[lowest]) lowest = i;
    if (v[i] > v[highest]) highest = i;
  }
  // For c of 4 or more, c - 2 evenly spaced indices run from 0 to n - 1, leaving room for the two
  // extremes. With n = 101 and c = 5, d is 2 and the indices are 0, 50 and 100. For smaller c, 1
  // avoids a zero divisor.
  const std::size_t d = c > 3 ? c - 3 : 1;
  for (std::size_t k = 0; k + 2 < c; ++k) {
    // k * (n - 1) / d without overflow for any n: k <= d here.
    const unsigned __int128 at = static_cast<unsigned __int128>(k) * (n - 1) / d;
    out.push_back(static_cast<std::size_t>(at));
  }
  out.insert(out.end(), {0, n - 1, lowest, highest});
  std::ranges::sort(out);
  // unique removes only neighbouring duplicates, so it needs the sort before it; the sort also
  // keeps the points in the order of the wave.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<std::size_t> reduce_points(std::size_t n, const std::vector<double>& v, std::size_t c) {
  return reduce_indices(n, v, c);
}

// Rounds to six significant digits. For 0.00123456789, e is -3 and shift 8, so 123456.789 becomes
// 123457 and then 0.00123457.
double round_significant(double x) {
  // Zero has no finite logarithm, and NaN and infinity cannot be rounded, so they are returned
  // unchanged.
  if (x == 0 || !std::isfinite(x)) return x;
  const int e = static_cast<int>(std::floor(std::log10(std::fabs(x))));
  const int shift = 5 - e;
  if (shift >= -308 && shift <= 308) {
    const double scale = std::pow(10.0, shift);
    const double scaled = x * scale;
    if (std::isfinite(scaled)) return std::round(scaled) / scale;
  }
  // A tiny (subnormal) value needs a scale beyond the largest double: scaled
  // in two steps, so that it neither overflows nor comes out as 0.
  const int first = shift / 2, second = shift - first;
  // For 3e-310 the shift is 315, and 10 to that power would be infinite; it is split into 157 and
  // 158, each of which is finite.
  const double s1 = std::pow(10.0, first), s2 = std::pow(10.0, second);
  const double result = std::round(x * s1 * s2) / s2 / s1;
  return std::isfinite(result) && result != 0 ? result : x;
}

json wave_signal(const SdfWave& wave, bool multi, std::size_t ceiling) {
  const std::size_t n = wave.y.size();
  json signal = {{"analysis", wave.chart}, {"signal", wave_display_name(wave, multi)}, {"xUnit", x_unit(wave.chart)}};
  // Tells the caller which step of a repeated run the signal belongs to.
  if (multi && !wave.hint.empty()) signal["step"] = wave.hint;
  json xs = json::array(), ys = json::array();
  // Integrated noise has no x values to report: its x array stays empty while y is filled.
  const bool integrated = wave.chart == "Integrated Noise";
  if (!wave.y_imag) {
    for (const std::size_t i : reduce_indices(n, wave.y, ceiling)) {
      if (!integrated) xs.push_back(rounded(wave.x[i]));
      ys.push_back(rounded(wave.y[i]));
    }
    signal["yUnit"] = wave.y_unit.empty() ? default_y_unit(wave.chart) : wave.y_unit;
  } else {
    const WaveValues& im = *wave.y_imag;
    std::vector<double> magnitude(n), phase(n);
    double offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // The lower bound keeps the logarithm finite: a zero response comes out as -6000 dB and not
      // as minus infinity.
      magnitude[i] = 20 * std::log10(std::max(std::hypot(wave.y[i], im[i]), 1e-300));
      const double a = std::atan2(im[i], wave.y[i]) * 57.29577951308232;
      if (i > 0) {
        // Unwraps the phase. From 170 to -170 degrees d is -340, so the offset grows by 360 and
        // the point becomes 190. One turn is enough, since two atan2 angles differ by at most 360.
        // This has to run over all points before the reduction, or jumps between the kept points
        // would be misjudged.
        const double d = offset + a - phase[i - 1];
        if (d > 180) offset -= 360;
        else if (d < -180) offset += 360;
      }
      phase[i] = a + offset;
    }
    json ps = json::array();
    // The points are chosen by magnitude alone, and the phase is taken at the same indices so that
    // the three arrays stay parallel.
    for (const std::size_t i : reduce_points(n, magnitude, ceiling)) {
      xs.push_back(rounded(wave.x[i]));
      ys.push_back(rounded(magnitude[i]));
      ps.push_back(rounded(phase[i]));
    }
    signal["phase"] = std::move(ps);
    signal["yUnit"] = "dB";
  }
  signal["x"] = std::move(xs);
  signal["y"] = std::move(ys);
  return signal;
}

Selection select_signals(const std::vector<SdfWave>& waves, const std::optional<std::string>& type,
                         const std::vector<std::string>& probes, std::size_t ceiling) {
  const bool multi = multi_pass(waves);
  const auto charts = charts_of(type);
  std::vector<const SdfWave*> chosen;
  for (const SdfWave& w : waves) {
    // Independent waves are neither returned nor listed as available.
    if (w.independent) continue;
    if (!charts.empty() && std::ranges::find(charts, w.chart) == charts.end()) continue;
    chosen.push_back(&w);
  }
  Selection out;
  // Filled before the probes and the limit of 100 apply, so the caller can see names that were not
  // returned.
  for (const SdfWave* w : chosen) out.available.push_back(wave_display_name(*w, multi));
  std::size_t built = 0;
  for (const SdfWave* w : chosen) {
    if (probes.empty()) {
      // Without probes at most 100 signals are built, to bound the reply. Signals picked by probes
      // have no such limit.
      if (built++ == 100) break;
    } else if (std::ranges::none_of(probes, [&](const std::string& p) { return probe_matches(p, *w, multi); })) {
      continue;
    }
    out.signals.push_back(wave_signal(*w, multi, ceiling));
  }
  for (const std::string& p : probes) {
    // Checked against the waves left after the chart filter, so a signal that exists only in
    // another analysis is reported as missing.
    if (std::ranges::none_of(chosen, [&](const SdfWave* w) { return probe_matches(p, *w, multi); })) {
      out.missing.push_back(p);
    }
  }
  return out;
}

}  // namespace sim
