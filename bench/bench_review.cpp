// The board review, the library lint and the board report on large inputs.
// Targets: review_board of a generated 2,000-part, 20,000-pad board with 500
// sheet parts and 100 rules under 50 ms; lint_library of 1,000 footprints of
// up to 100 pads and 1,000 symbols under 50 ms; board_report with every
// companion on that board under 500 ms. Beside each, the cost of copying its
// input once, the floor any check that reads the whole input stands on.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "eda_checks/eda_checks.hpp"

namespace {

using nlohmann::json;

// Part positions come from 50 columns and an outline 160 mm high, so 2,000 parts just fit: the
// last one, i = 1999, sits at (198, 158), while i = 2000 would land at y = 162, past the edge.
constexpr int kParts = 2000;
// Ten pads make two rows of five; an eleventh (p = 10) would get the same place as the sixth,
// because both have p % 5 == 0 and fall in the upper row.
constexpr int kPadsPerPart = 10;
constexpr int kSheetParts = 500;
constexpr int kRules = 100;

// Parts on a 50 x 40 grid of 4 mm cells on a 200 x 160 mm board; each part's
// ten pads in two rows, on nets shared with the neighbouring part.
json board_model() {
  json components = json::array(), pads = json::array(), nets = json::array();
  for (int n = 0; n < kParts * 2; ++n) nets.push_back("N" + std::to_string(n));
  nets.push_back("GND");
  nets.push_back("+3V3");
  for (int i = 0; i < kParts; ++i) {
    // The number is unique across both prefixes: U1, R2, R3, U4. sheet_parts() builds its
    // designators by the same rule, so a change here has to be made there too.
    const std::string ref = (i % 3 ? "R" : "U") + std::to_string(i + 1);
    const double x = 2.0 + (i % 50) * 4.0, y = 2.0 + (i / 50) * 4.0;
    // Flaws are sown at fixed strides so the review has something to find: a "TBD" value on every
    // 97th part, an empty pattern on every 89th. Every 7th part's origin moves by 0.013 mm, while
    // its pads below keep the unshifted x.
    components.push_back({{"ref", ref},
                          {"x", x + (i % 7 == 0 ? 0.013 : 0.0)},
                          {"y", y},
                          {"value", i % 97 == 0 ? "TBD" : "10k"},
                          {"pattern", i % 89 == 0 ? "" : "SOIC10"},
                          {"layer", i % 5 ? "F.Cu" : "B.Cu"}});
    for (int p = 0; p < kPadsPerPart; ++p) {
      const double px = x - 1.0 + (p % 5) * 0.5, py = y + (p < 5 ? -0.8 : 0.8);
      // Pads 3 to 10 of part i take nets N(2i+2) to N(2i+9), so six of the eight recur on the next
      // part and each N net ends up with four pads. The modulo wraps the last parts back to the
      // first nets: i = 1999, p = 2 gives N0.
      const std::string net = p == 0 ? "GND" : p == 1 ? "+3V3" : "N" + std::to_string((i * 2 + p) % (kParts * 2));
      pads.push_back({{"ref", ref},
                      {"name", std::to_string(p + 1)},
                      {"x", px},
                      {"y", py},
                      {"w", 0.3},
                      {"h", 0.6},
                      {"net", net},
                      {"layer", i % 5 ? "F.Cu" : "B.Cu"}});
    }
  }
  // Tracks and vias stay empty, so no copper joins the pads of a net.
  return {{"success", true},
          {"outline", {{0, 0}, {200, 0}, {200, 160}, {0, 160}}},
          {"components", components},
          {"pads", pads},
          {"nets", nets},
          {"tracks", json::array()},
          {"vias", json::array()}};
}

// The sheet side of the first 500 board parts: designators match board_model() and pin numbers "1"
// to "10" match its pad names. The other 1,500 board parts have no sheet part.
json sheet_parts() {
  json parts = json::array();
  for (int i = 0; i < kSheetParts; ++i) {
    const std::string ref = (i % 3 ? "R" : "U") + std::to_string(i + 1);
    json pins = json::array();
    for (int p = 1; p <= kPadsPerPart; ++p)
      pins.push_back({{"number", std::to_string(p)}, {"name", "P"}, {"electrical", "passive"}});
    // Both elements are objects, so the braces make an array, which the push_back below can
    // extend. Every fourth part gets the third parameter.
    json params = {{{"name", "Mouser Part Number"}, {"value", "123"}}, {{"name", "Datasheet"}, {"value", "x"}}};
    if (i % 4 == 0) params.push_back({{"name", "LCSC"}, {"value", "C1"}});
    parts.push_back({{"designator", ref},
                     {"uniqueId", "ID" + std::to_string(i)},
                     {"comment", i % 50 ? "10k" : "?"},
                     {"params", params},
                     {"pins", pins}});
  }
  return {{"components", parts}};
}

json rules() {
  json list = json::array();
  const char* kinds[] = {"clearance", "width", "hole size", "via", "solder_mask"};
  // The strides 5, 7 and 11 mix kind, priority and state: 20 rules of each kind, priorities 0 to 6
  // shared by many rules, and 10 rules disabled (0, 11, up to 99).
  for (int i = 0; i < kRules; ++i) {
    list.push_back({{"name", "Rule" + std::to_string(i)},
                    {"kind", kinds[i % 5]},
                    {"priority", i % 7},
                    {"enabled", i % 11 != 0},
                    {"descriptor", "Some Constraint (All)"}});
  }
  return {{"rules", list}};
}

// Built on the first call and shared from then on, so the repeated calls the benchmark library
// makes to settle its iteration count don't build it again.
const json& review_case() {
  static const json input = {
      {"board", board_model()}, {"sheetParts", sheet_parts()}, {"rules", rules()}, {"args", {{"gridMm", 0.127}}}};
  return input;
}

json library() {
  json footprints = json::array(), symbols = json::array();
  for (int f = 0; f < 1000; ++f) {
    // Pad counts run from 2 to 100 and start over every 99 footprints.
    const int count = 2 + f % 99;
    json pads = json::array();
    for (int p = 0; p < count; ++p) {
      // In every 13th footprint the fourth pad repeats number 1, as text where the first pad has
      // an integer, and number 4 is absent. Footprint 0 has only two pads and so no duplicate.
      json number = f % 13 == 0 && p == 3 ? json("1") : json(p + 1);
      pads.push_back({{"number", number},
                      {"x", (p % 10) * 1.27},
                      {"y", (p / 10) * 1.27},
                      {"w", 0.6},
                      {"h", 0.6},
                      {"hole", f % 2 ? 0.0 : 0.3}});
    }
    footprints.push_back({{"name", "Lib:FP" + std::to_string(f)},
                          {"pads", pads},
                          {"courtyard", {-1, -1, 13, 13}},
                          {"silk", f % 9 ? json("drawn") : json(nullptr)},
                          {"description", "a footprint"}});
    json pins = json::array();
    // The comparison counts as 1 when true, so every 17th symbol is one pin short of its
    // footprint: f = 17 has 19 pads and 18 pins. The smallest count is 2, so at least one pin
    // remains.
    for (int p = 0; p < count - (f % 17 == 0); ++p) pins.push_back({{"number", std::to_string(p + 1)}, {"name", "P"}});
    symbols.push_back({{"name", "S" + std::to_string(f)},
                       {"pins", pins},
                       {"footprint", "Lib:FP" + std::to_string(f)},
                       {"partNumber", f % 5 ? "PN" : ""}});
  }
  return {{"library", {{"footprints", footprints}, {"symbols", symbols}}}};
}

const json& lint_case() {
  static const json input = library();
  return input;
}

json report_input() {
  // A deep copy, so the additions below don't reach the input the review benchmarks share.
  json input = review_case();
  json nets = json::object();
  for (const json& part : input["sheetParts"]["components"]) {
    for (const json& pin : part["pins"]) {
      // The first push_back on a new key turns its null into an array. Pins are grouped by number,
      // giving ten nets, N1 to N10, of 500 pins each, such as "U1.1" in N1.
      nets["N" + pin["number"].get<std::string>()].push_back(part["designator"].get<std::string>() + "." +
                                                             pin["number"].get<std::string>());
    }
  }
  input["netlist"] = {{"nets", nets}};
  input["fab"] = {{"vendor", "JLCPCB"}, {"minTraceWidth", {{"mm", 0.127}}}, {"layerCount", 2}};
  // The total is the sum of the layers: 35 + 1530 + 35 = 1600.
  input["stack"] = {{"copperLayers", 2},
                    {"totalUm", 1600},
                    {"layers",
                     {{{"name", "Top Layer"}, {"copperUm", 35}, {"dielectricUm", 1530}, {"dk1000", 4500}},
                      {{"name", "Bottom Layer"}, {"copperUm", 35}}}}};
  json bodies = json::array();
  for (const json& c : input["board"]["components"]) {
    const double x = c["x"].get<double>(), y = c["y"].get<double>();
    // Boxes are 2.4 by 2.0 mm on a 4 mm pitch, so neighbouring bodies stay apart even where a part
    // is shifted by 0.013 mm.
    bodies.push_back({{"ref", c["ref"]},
                      {"x0", x - 1.2},
                      {"y0", y - 1.0},
                      {"x1", x + 1.2},
                      {"y1", y + 1.0},
                      {"z0", 0},
                      {"z1", 1.5},
                      {"side", c["layer"] == "F.Cu" ? "top" : "bottom"}});
  }
  input["bodies"] = {{"success", true}, {"bodies", bodies}};
  json violations = json::array();
  for (int i = 0; i < 200; ++i) violations.push_back({{"rule", "Clearance"}, {"objects", {"R1", "R2"}}});
  // The error count equals the number of violations listed above; change both together.
  input["drc"] = {{"success", true}, {"errors", 200}, {"unconnected", 3}, {"violations", violations}};
  // This replaces the whole args object taken from the review input, which is why gridMm is given
  // again.
  input["args"] = {{"title", "bench"}, {"date", "2026-01-01 00:00:00 UTC"}, {"gridMm", 0.127}};
  return input;
}

const json& report_case() {
  static const json input = report_input();
  return input;
}

// The input is a template argument, so each instantiation is a plain function that BENCHMARK can
// register; Name() then gives it a readable label.
template <const json& (*Case)()>
void copy_input(benchmark::State& state) {
  const json& input = Case();
  // Parentheses matter here: braces could wrap the value in a one-element array instead of copying
  // it.
  for (auto _ : state) benchmark::DoNotOptimize(json(input));
}

void BM_ReviewBoard2000Parts(benchmark::State& state) {
  const json& input = review_case();  // built before the clock runs
  std::size_t findings = 0;
  for (auto _ : state) {
    const json reply = eda_checks::run("review_board", input);
    if (reply["success"] != true) state.SkipWithError("the review failed");
    // Assigned, not summed, so the counter shows the findings of one reply whatever the iteration
    // count.
    findings = reply["findings"].size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_ReviewBoard2000Parts)->Unit(benchmark::kMillisecond);
BENCHMARK(copy_input<review_case>)->Name("BM_ReferenceCopyReviewInput")->Unit(benchmark::kMillisecond);

void BM_LintLibrary1000Parts(benchmark::State& state) {
  const json& input = lint_case();
  std::size_t findings = 0;
  for (auto _ : state) {
    const json reply = eda_checks::run("lint_library", input);
    if (reply["success"] != true) state.SkipWithError("the lint failed");
    findings = reply["findings"].size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_LintLibrary1000Parts)->Unit(benchmark::kMillisecond);
BENCHMARK(copy_input<lint_case>)->Name("BM_ReferenceCopyLintInput")->Unit(benchmark::kMillisecond);

void BM_BoardReportEveryCompanion(benchmark::State& state) {
  const json& input = report_case();
  std::size_t not_run = 0;
  for (auto _ : state) {
    const json reply = eda_checks::run("board_report", input);
    if (reply["success"] != true) state.SkipWithError("the report failed");
    // Reset for each reply; otherwise the counter would grow with the number of iterations.
    not_run = 0;
    for (const json& s : reply["sections"]) not_run += s["summary"].get<std::string>().starts_with("not run") ? 1 : 0;
    benchmark::DoNotOptimize(reply);
  }
  state.counters["notRun"] = static_cast<double>(not_run);
}
BENCHMARK(BM_BoardReportEveryCompanion)->Unit(benchmark::kMillisecond);
BENCHMARK(copy_input<report_case>)->Name("BM_ReferenceCopyReportInput")->Unit(benchmark::kMillisecond);

}  // namespace
