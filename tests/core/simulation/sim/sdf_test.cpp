// The simulation data file read from small synthetic files, and the signals
// made of its waves.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>

#include "simulation/sim/internal.hpp"
#include "simulation/sim/sim.hpp"

using nlohmann::json;

namespace {

// The bytes are written lowest first whatever the machine's own order, as the reader expects them.
// The value 2.0, 0x4000000000000000, becomes seven zero bytes and then 40.
std::string f64(double v) {
  std::string out;
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}

// Describes one wave to write. A point of a real wave is {x, y}; with complex x and y it is {x, x
// imaginary, y, y imaginary}, and the headers must then say so, since nothing here checks that the
// two agree.
struct WaveSpec {
  std::string name;
  std::vector<std::vector<double>> points;  // each: the numbers of one point in file order
  std::string headers;                      // extra header lines
  std::string points_text;                  // WavePoints as written; empty: the count
};

// Writes the header lines, the block of doubles and then a second block of half the size, 4 bytes
// for each number instead of 8. The second is filled with 'z', so a reader that took its values
// from there would not get the expected numbers.
std::string wave(const WaveSpec& w) {
  std::string out = "Wave: " + w.name + "\n";
  out += "WavePoints: " + (w.points_text.empty() ? std::to_string(w.points.size()) : w.points_text) + "\n";
  out += w.headers;
  out += "WaveExtendedDataStart\n";
  std::string block;
  for (const auto& p : w.points) {
    for (const double v : p) block += f64(v);
  }
  return out + block + "\nWaveDataStart\n" + std::string(block.size() / 2, 'z') + "\n";
}

// Puts a header and some setup text before the marker line; the waves are read from what follows
// it.
std::string file(const std::string& body) { return "SDF:1\nsetups\n#ChartSetupsEnd\n" + body; }

}  // namespace

TEST(SimSdf, RealAndComplexWavesWithTheirHeaders) {
  // The first wave comes before any Chart line and has no points, so its chart stays empty. After
  // it, "Transient Analysis " checks that the trailing blank is cut, "WaveHint" without a colon
  // leaves the hint empty, and the unknown "ignored" header with its "\r" is passed over. The
  // flags are read in any letter case, as "true", "TRUE" and "True" show.
  const std::string bytes = file(
      "Wave: early\nWavePoints: 0\nWaveExtendedDataStart\n\nWaveDataStart\n\n"
      "Chart: Transient Analysis \n" +
      wave({"v(out)_p1", {{0, 1}, {1, 2}}, "WaveYUnitStr: V\nWaveSuffix: _p1\nWaveHint\nignored: x\r\n", ""}) +
      wave({"time", {{0, 0}}, "WaveIndependent: true\n", ""}) + "Chart: AC Analysis\n" +
      wave({"v(out)", {{10, 7, 1, 0}}, "WaveIsYComplex: TRUE\nWaveIsXComplex: True\n", ""}));
  const auto waves = sim::read_sdf(bytes);
  ASSERT_TRUE(waves) << waves.error();
  ASSERT_EQ(waves->size(), 4u);
  EXPECT_EQ((*waves)[0].chart, "");
  EXPECT_TRUE((*waves)[0].x.empty());
  const auto& tran = (*waves)[1];
  EXPECT_EQ(tran.chart, "Transient Analysis");
  EXPECT_EQ(tran.suffix, "_p1");
  EXPECT_EQ(tran.y_unit, "V");
  EXPECT_EQ(tran.hint, "");
  EXPECT_EQ(tran.x, (std::vector<double>{0, 1}));
  EXPECT_EQ(tran.y, (std::vector<double>{1, 2}));
  // A real wave has no imaginary list at all, which is different from an empty one.
  EXPECT_FALSE(tran.y_imag);
  EXPECT_TRUE((*waves)[2].independent);
  const auto& ac = (*waves)[3];
  EXPECT_EQ(ac.x, std::vector<double>{10});  // the x imaginary part is skipped
  EXPECT_EQ(ac.y, std::vector<double>{1});
  EXPECT_EQ(*ac.y_imag, std::vector<double>{0});
}

// The marker must be followed by a bare "\n", so "\r\n" after it counts as no marker. The huge
// counts check that the size test can't wrap: 1152921504606846976 is 2^60, and at 16 bytes a point
// the product is 2^64, which is 0 in 64 bits and would seem to fit. The last case shows that the
// unexpected text is cut to 40 of its 50 characters.
TEST(SimSdf, ErrorTexts) {
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"XDF:", "not an Zeziru simulation data file (no SDF header)"},
      {"SDF:\n#ChartSetupsEnd\r\n", "no #ChartSetupsEnd"},
      {file("Wave: a\nWavePoints: 1\n"), "a: the header runs off the end of the file"},
      {file("Wave: a\nWavePoints: 1x\nWaveExtendedDataStart\n"), "a: WavePoints 1x"},
      {file("Wave: a\nWavePoints: 3\nWaveExtendedDataStart\n" + f64(1) + f64(2)), "a: 3 points run off the end of the file"},
      {file("Wave: a\nWavePoints: 1152921504606846976\nWaveExtendedDataStart\n" + f64(1)),
       "a: 1152921504606846976 points run off the end of the file"},
      {file("Wave: a\nWavePoints: 18446744073709551615\nWaveIsYComplex: TRUE\nWaveExtendedDataStart\n"),
       "a: 18446744073709551615 points run off the end of the file"},
      {file("Wave: a\nWavePoints: 0\nWaveExtendedDataStart\n" + std::string(50, 'q') + "\n"),
       "a: expected WaveDataStart after its 0 points, found " + std::string(40, 'q')},
  };
  for (const auto& c : cases) {
    const auto waves = sim::read_sdf(c.bytes);
    ASSERT_FALSE(waves) << c.error;
    EXPECT_EQ(waves.error(), c.error);
  }
}

TEST(SimSdf, ReducePoints) {
  std::vector<double> v(1000);
  // The sine stays within -10 and 10, so the spikes at 3 and 997 are the lowest and highest
  // values. Even sampling alone could step over them; the reduced set has to keep them.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<double>(i) / 37.0) * 10;
  v[3] = -100;
  v[997] = 100;
  const auto kept = sim::reduce_points(1000, v, 200);
  EXPECT_LE(kept.size(), 200u);
  EXPECT_TRUE(std::ranges::is_sorted(kept));
  EXPECT_EQ(kept.front(), 0u);
  EXPECT_EQ(kept.back(), 999u);
  EXPECT_NE(std::ranges::find(kept, 3u), kept.end());
  EXPECT_NE(std::ranges::find(kept, 997u), kept.end());
  // 999 / 197 is about 5.07, cut down to index 5, one of the evenly spread points.
  EXPECT_NE(std::ranges::find(kept, 5u), kept.end());  // 1 * 999 / 197

  // A wave with no more points than the limit keeps them all.
  EXPECT_EQ(sim::reduce_points(150, std::vector<double>(150), 200).size(), 150u);
  // The two ends, the minimum (1 at index 1) and the maximum (9 at index 6) are kept even when the
  // limit is smaller, so a limit of 3 gives four points here.
  const auto three = sim::reduce_points(10, {5, 1, 5, 5, 5, 5, 9, 5, 5, 5}, 3);
  EXPECT_EQ(three, (std::vector<std::size_t>{0, 1, 6, 9}));
}

TEST(SimSdf, DecibelsPhaseAndRounding) {
  sim::SdfWave w;
  w.chart = "AC Analysis";
  w.name = "v(out)";
  // The angles are 2 degrees apart across the 180 degree seam. The phase has to go on from 179 to
  // 181 instead of jumping to -179, so 360 is added from the second point on.
  const double a = 179 * M_PI / 180, b = -179 * M_PI / 180;
  w.x = {1, 2, 3};
  w.y = {std::cos(a), std::cos(b), 0};
  w.y_imag = std::vector<double>{std::sin(a), std::sin(b), 0};
  const json s = sim::wave_signal(w, false, 200);
  EXPECT_EQ(s["yUnit"], "dB");
  EXPECT_EQ(s["xUnit"], "Hz");
  EXPECT_NEAR(s["phase"][0].get<double>(), 179, 1e-9);
  EXPECT_NEAR(s["phase"][1].get<double>(), 181, 1e-9);
  // The logarithm of a zero magnitude has no finite value, so a floor stands in for it: 20 *
  // log10(1e-300) is -6000.
  EXPECT_EQ(s["y"][2], -6000);
  EXPECT_NEAR(s["phase"][2].get<double>(), 360, 1e-9);  // 0 plus the offset

  // Six significant digits are kept wherever the decimal point stands, and zero, which has no
  // leading digit to count from, stays zero.
  EXPECT_EQ(sim::round_significant(123.456789), 123.457);
  EXPECT_EQ(sim::round_significant(0.000123456789), 0.000123457);
  EXPECT_EQ(sim::round_significant(0), 0);
  // The ends of the double range are where scaling by a power of ten could fail: a subnormal value
  // must not become 0, and the largest double must not become infinite.
  const double tiny = 4.9406564584124654e-324 * 12345;
  EXPECT_GT(sim::round_significant(tiny), 0);
  EXPECT_TRUE(std::isfinite(sim::round_significant(1.7976931348623157e308)));

  // JSON has no NaN, so the value is sent as null. An integrated noise total is a single figure,
  // so its x list is left empty although the wave has an x.
  sim::SdfWave nan_wave;
  nan_wave.chart = "Integrated Noise";
  nan_wave.name = "onoise_total";
  nan_wave.x = {0};
  nan_wave.y = {NAN};
  const json n = sim::wave_signal(nan_wave, false, 200);
  EXPECT_EQ(n["x"], json::array());
  EXPECT_EQ(n["y"], json::array({nullptr}));
  EXPECT_EQ(n["yUnit"], "V");
}

TEST(SimSdf, PassesProbesAndSelection) {
  const auto make = [](std::string name, std::string suffix, std::string hint) {
    sim::SdfWave w;
    w.chart = "Transient Analysis";
    w.name = std::move(name);
    w.suffix = std::move(suffix);
    w.hint = std::move(hint);
    w.x = {0};
    w.y = {1};
    return w;
  };
  // One pass needs no marks to tell it apart: the suffix is cut from the name and no step is
  // given, even though the wave has a hint.
  const std::vector<sim::SdfWave> single = {make("out_p1", "_p1", "R1=1k")};
  EXPECT_FALSE(sim::multi_pass(single));
  const auto one = sim::select_signals(single, "tran", {}, 200);
  EXPECT_EQ(one.signals[0]["signal"], "out");
  EXPECT_FALSE(one.signals[0].contains("step"));

  // With two passes the suffix stays in the name and the hint becomes the step. The probe "OUT"
  // matches without regard to case and picks the wave of both passes, so one probe gives two
  // signals.
  const std::vector<sim::SdfWave> two = {make("out_p1", "_p1", "R1=1k"), make("out_p2", "_p2", "R1=2k")};
  const auto both = sim::select_signals(two, "tran", {"OUT", "v(none)"}, 200);
  ASSERT_EQ(both.signals.size(), 2u);
  EXPECT_EQ(both.signals[1]["signal"], "out_p2");
  EXPECT_EQ(both.signals[1]["step"], "R1=2k");
  EXPECT_EQ(both.missing, std::vector<std::string>{"v(none)"});
  // These waves belong to a transient chart, so asking for "ac" leaves none to choose from.
  EXPECT_TRUE(sim::select_signals(two, "ac", {}, 200).available.empty());

  // Without probes at most 100 signals are returned, but all 150 names are listed as available, so
  // a caller can ask for the others.
  std::vector<sim::SdfWave> many;
  for (int i = 0; i < 150; ++i) many.push_back(make("w" + std::to_string(i), "", ""));
  const auto capped = sim::select_signals(many, std::nullopt, {}, 200);
  EXPECT_EQ(capped.signals.size(), 100u);
  EXPECT_EQ(capped.available.size(), 150u);

  // A net becomes v(...) and a current i(...), both in lower case, while a signal and a plain
  // string are taken as written. The number 5 and the empty object name nothing and are skipped
  // without an error.
  const json probes = json::array({{{"net", "OUT"}}, {{"current", "R3"}}, 5, json::object(), {{"signal", "V(x)"}}, "raw"});
  EXPECT_EQ(sim::probe_texts(probes), (std::vector<std::string>{"v(out)", "i(r3)", "V(x)", "raw"}));
}
