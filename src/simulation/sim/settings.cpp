// The analysis arguments of a simulation run checked and turned into the
// items Zeziru's simulator reads from the project's simulation configuration.
#include <array>
#include <charconv>
#include <cmath>

#include "simulation/sim/internal.hpp"
#include "simulation/sim/sim.hpp"
#include "base/support/support.hpp"

namespace sim {
namespace {

using nlohmann::json;

// Each name here first gets a "False" item, and the branch for the requested analysis then turns
// its own flag to "True". The finished items therefore state every listed switch outright, and
// switches nobody asked for read "False" rather than being absent.
constexpr std::array kFlags = {"OP_Analysis",         "DC_Analysis",       "AC_Analysis",    "TRAN_Analysis",
                               "ParamSweep_Analysis", "MonteCarlo_Analysis", "TempSweep_Analysis", "Noise_Analysis",
                               "PZ_Analysis",         "TF_Analysis",       "TRAN_FourierAnalysis"};

// Folds ASCII letters only and ignores the locale, so bytes of UTF-8 text pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// A value that is no object, a missing member and a member of another type all give nullopt, so a
// caller who passes a number as "source" gets the same refusal as one who leaves it out.
std::optional<std::string> text_member(const json& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3. Points, run counts and seeds go
// through here before they are written.
double round_half_away(double v) { return std::round(v); }

// A caller's text written into the configuration as it is: one holding the
// item separator, markup or a line break would add items or break the XML.
std::optional<json> unsafe_text(std::string_view member, std::string_view text) {
  // The result reads the other way round from most checks: nullopt means the text may be written,
  // and a value is the refusal to hand back.
  if (text.find_first_of("|<&\r\n") == std::string_view::npos) return std::nullopt;
  return bad_args_reply(std::string(member) + " must not hold \"|\", \"<\", \"&\" or a line break");
}

}  // namespace

json bad_args_reply(std::string_view text) { return error_reply("bad_args", text); }

json error_reply(std::string_view code, std::string_view text) {
  return {{"success", false}, {"errorCode", code}, {"error", text}};
}

using support::number_member;

// Fixed notation without a precision gives the shortest digits that read back as the same double,
// and no exponent: 1e-9 becomes "0.000000001". The longest such text of a double stays under 400
// characters, so it fits the buffer.
std::string number_text(double value) {
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::to_string(value);
  return std::string(buf, r.ptr);
}

// Earlier items with the key are erased before the new one is appended, so a key set twice appears
// once with the last value, at the end of the list. Key and value must not be views into the items
// themselves, since erasing moves or frees those strings before they are copied.
void set_config_item(std::vector<SimConfigItem>& items, std::string_view key, std::string_view value) {
  std::erase_if(items, [&](const SimConfigItem& i) { return i.key == key; });
  items.push_back({std::string(key), std::string(value)});
  // A value that parses as a number is stored a second time under a twin key: TRAN_StopTime
  // "0.001" also yields TRAN_StopTime_UserValue "0.001".
  if (support::parse_float_text(value)) {
    const std::string twin = std::string(key) + "_UserValue";
    std::erase_if(items, [&](const SimConfigItem& i) { return i.key == twin; });
    items.push_back({twin, std::string(value)});
  }
}

// Builds the items in layers: the flags, the one analysis chosen by type, then the optional sweep,
// temperature and Monte Carlo settings, and last the probes. A null pointer means that layer was
// not asked for. Any refusal returns at once and drops the items gathered so far, so a caller gets
// either complete settings or an error reply.
std::expected<AnalysisSettings, json> analysis_settings(const json& analysis, const std::vector<std::string>& probes,
                                                        const json* sweep, const json* temperatures,
                                                        const json* monte_carlo) {
  AnalysisSettings out;
  // A missing type becomes an empty string, which matches no branch and ends in the refusal of the
  // last else. The lower-case form is kept in the result and compared again when the probes are
  // added.
  out.type = lower(text_member(analysis, "type").value_or(""));
  // Pushed directly instead of through set, which is enough here because the list is still empty
  // and no key can occur twice.
  for (const char* flag : kFlags) out.items.push_back({flag, "False"});
  auto& items = out.items;
  const auto set = [&](std::string_view k, std::string_view v) { set_config_item(items, k, v); };
  const auto N = [](double v) { return number_text(v); };
  const auto num = [&](std::string_view name) { return number_member(analysis, name); };

  // The sweep word and points of ac and noise.
  const auto sweep_word = [&]() -> std::expected<std::pair<std::string, double>, json> {
    // The word is compared and returned in upper case because that is the form written to the
    // sweep type items. Without one, dec applies.
    const std::string word = upper(text_member(analysis, "sweep").value_or("dec"));
    if (word != "DEC" && word != "OCT" && word != "LIN") return std::unexpected(bad_args_reply("sweep is dec, oct or lin"));
    double points = 20;
    // Rounded first and then held to at least 1: 12.5 gives 13, and 0.2 gives 1. Without points
    // the value stays 20.
    if (const auto p = num("points")) points = std::max(1.0, round_half_away(*p));
    return std::pair{word, points};
  };

  if (out.type == "op") {
    set("OP_Analysis", "True");
  } else if (out.type == "dc") {
    const auto source = text_member(analysis, "source");
    // These are optionals, so the test below asks whether a number was given and not whether it is
    // zero: a sweep starting at 0 is accepted.
    const auto start = num("start"), stop = num("stop"), step = num("step");
    if (!source || !start || !stop || !step) {
      return std::unexpected(bad_args_reply("a dc analysis is {type: \"dc\", source: \"V1\", start, stop, step}"));
    }
    // The source name is the one text of the caller that this branch writes out. The numbers are
    // formatted by number_text, which cannot produce a separator or markup.
    if (auto refusal = unsafe_text("analysis.source", *source)) return std::unexpected(std::move(*refusal));
    set("DC_Analysis", "True");
    set("DC_PrimarySource", *source);
    set("DC_PrimaryStart", N(*start));
    set("DC_PrimaryStop", N(*stop));
    set("DC_PrimaryStep", N(*step));
    set("DC_EnableSecondary", "False");
  } else if (out.type == "ac") {
    const auto start = num("start"), stop = num("stop");
    if (!start || !stop) {
      return std::unexpected(bad_args_reply(
          "an ac analysis is {type: \"ac\", sweep: \"dec\"|\"oct\"|\"lin\", points, start, stop} (Hz)"));
    }
    // The sweep is checked before the first set of this branch, and its error is already a full
    // reply that is passed on as it is.
    const auto word = sweep_word();
    if (!word) return std::unexpected(word.error());
    set("AC_Analysis", "True");
    set("AC_StartFrequency", N(*start));
    set("AC_StopFrequency", N(*stop));
    set("AC_TestPoints", N(word->second));
    set("AC_SweepType", word->first);
  } else if (out.type == "tran") {
    // Start may be left out and then counts as 0. The one step value serves both as TRAN_StepTime
    // and as TRAN_MaxStepTime.
    const auto step = num("step"), stop = num("stop");
    if (!step || !stop) {
      return std::unexpected(bad_args_reply("a tran analysis is {type: \"tran\", step, stop, start?} (s)"));
    }
    set("TRAN_Analysis", "True");
    set("TRAN_StartTime", N(num("start").value_or(0)));
    set("TRAN_StopTime", N(*stop));
    set("TRAN_StepTime", N(*step));
    set("TRAN_MaxStepTime", N(*step));
    set("TRAN_AlwaysSetDefaults", "False");
  } else if (out.type == "noise") {
    const auto source = text_member(analysis, "source"), output = text_member(analysis, "output");
    const auto start = num("start"), stop = num("stop");
    if (!source || !output || !start || !stop) {
      return std::unexpected(bad_args_reply(
          "a noise analysis is {type: \"noise\", source: \"V1\" (the input source), output: \"OUT\" (a net), "
          "reference?: \"0\", sweep?: dec|oct|lin, points?, start, stop} (Hz)"));
    }
    // The default "0" is filled in before the checks, so the loop below can treat the reference
    // like the two required names.
    const std::string reference = text_member(analysis, "reference").value_or("0");
    // The pairs hold references to the strings above, so nothing is copied. The first text that
    // fails decides which member the error names.
    for (const auto& [member, text] : {std::pair<std::string_view, const std::string&>{"analysis.source", *source},
                                       {"analysis.output", *output},
                                       {"analysis.reference", reference}}) {
      if (auto refusal = unsafe_text(member, text)) return std::unexpected(std::move(*refusal));
    }
    // A noise run writes its range, points and sweep word twice, under the Noise_ keys and under
    // the matching AC_ keys. AC_Analysis itself stays "False" from the flags.
    const auto word = sweep_word();
    if (!word) return std::unexpected(word.error());
    set("Noise_Analysis", "True");
    set("Noise_Enabled", "True");
    set("Noise_Source", *source);
    set("Noise_Output", *output);
    set("Noise_Reference", reference);
    set("Noise_Start", N(*start));
    set("Noise_Stop", N(*stop));
    set("Noise_TestPoints", N(word->second));
    set("Noise_SweepType", word->first);
    set("AC_StartFrequency", N(*start));
    set("AC_StopFrequency", N(*stop));
    set("AC_TestPoints", N(word->second));
    set("AC_SweepType", word->first);
  } else if (out.type == "raw") {
    // Raw is recognised only to be answered with its own code and a hint, so that a caller can
    // tell an unsupported form from a misspelt type.
    return std::unexpected(json{
        {"success", false},
        {"errorCode", "not_supported"},
        {"error", "Zeziru simulates the schematic through its own netlister: raw SPICE text is not taken"},
        {"_hint", "Give the analysis in the structured form (op, dc, ac, tran)."}});
  } else {
    return std::unexpected(bad_args_reply("analysis.type is op, dc, ac, tran, noise or raw"));
  }

  // This block does not look at out.type, so a parameter sweep can be laid over any analysis
  // accepted above.
  if (sweep) {
    const auto parameter = text_member(*sweep, "parameter");
    const auto start = number_member(*sweep, "start"), stop = number_member(*sweep, "stop"),
               step = number_member(*sweep, "step");
    if (!parameter || !start || !stop || !step) {
      return std::unexpected(bad_args_reply(
          "sweep is {parameter: \"C6\" (a part) or a sheet parameter, start, stop, step, scale?: lin|dec|oct}"));
    }
    if (auto refusal = unsafe_text("sweep.parameter", *parameter)) return std::unexpected(std::move(*refusal));
    const std::string scale = upper(text_member(*sweep, "scale").value_or("lin"));
    if (scale != "LIN" && scale != "DEC" && scale != "OCT") {
      return std::unexpected(bad_args_reply("sweep.scale is lin, dec or oct"));
    }
    // Written as a negation so that a value which compares false with everything is refused too.
    // The run count below divides by this step, which makes the test necessary before it.
    if (!(*step > 0)) return std::unexpected(bad_args_reply("sweep.step is above 0"));
    double runs = 0;
    if (scale == "LIN") {
      // The step is a distance here: 1 to 10 by 2 gives floor(4.5) + 1 = 5 runs, at 1, 3, 5, 7 and
      // 9. The absolute value lets a sweep run downwards.
      runs = std::floor(std::fabs((*stop - *start) / *step)) + 1;
    } else {
      // The count below takes the logarithm of stop over start, which needs both ends above zero.
      if (!(*start > 0) || !(*stop > 0)) {
        return std::unexpected(bad_args_reply("a dec or oct sweep runs over positive values"));
      }
      const double base = scale == "DEC" ? std::log(10.0) : std::log(2.0);
      // For dec and oct the step is the number of points in each decade or octave. From 1000 to
      // 100000 with step 10 in dec there are 2 decades, so 2 * 10 + 1 = 21 runs. From 1 to 8 with
      // step 2 in oct there are 3 octaves, so 7 runs.
      runs = std::round(std::log(std::fabs(*stop / *start)) / base * *step) + 1;
    }
    // Both ends count as runs: 0 to 49 by 1 makes 50 and passes, 0 to 50 makes 51 and is refused.
    if (!(runs <= 50)) {
      return std::unexpected(bad_args_reply("the sweep makes " + N(runs) + " runs: 50 at most"));
    }
    set("ParamSweep_Analysis", "True");
    set("ParamSweep_Parameter1", *parameter);
    set("ParamSweep_Type1", scale);
    set("ParamSweep_Start1", N(*start));
    set("ParamSweep_Stop1", N(*stop));
    set("ParamSweep_Step1", N(*step));
    set("ParamSweep_SecondaryEnabled", "False");
    set("ParamSweep_CustomEnabled0", "True");
    set("ParamSweep_CustomParameter0", *parameter);
    set("ParamSweep_CustomType0", scale);
    set("ParamSweep_CustomStart0", N(*start));
    set("ParamSweep_CustomStop0", N(*stop));
    set("ParamSweep_CustomStep0", N(*step));
    // As a prefix this matches custom rows of any number, for example ParamSweep_CustomParameter1,
    // and not just the row 0 set above.
    out.removal_prefixes.push_back("ParamSweep_Custom");
  }

  if (temperatures) {
    const auto start = number_member(*temperatures, "start"), stop = number_member(*temperatures, "stop"),
               step = number_member(*temperatures, "step");
    if (!start || !stop || !step) {
      return std::unexpected(bad_args_reply("temperatures is {start, stop, step} in degrees C"));
    }
    // The limit is on the steps between runs, so 49 steps are 50 runs. From -40 to 85 by 25 there
    // are 5 steps and 6 runs. The step is tested first because the second test divides by it.
    if (!(*step > 0) || !(std::fabs((*stop - *start) / *step) <= 49)) {
      return std::unexpected(bad_args_reply("temperatures: a step above 0, and 50 runs at most"));
    }
    set("TempSweep_Analysis", "True");
    set("TempSweep_Start", N(*start));
    set("TempSweep_Stop", N(*stop));
    set("TempSweep_Step", N(*step));
  }

  if (monte_carlo) {
    const json& mc = *monte_carlo;
    double runs = 10;
    // Rounding comes before the range test, so 100.4 passes as 100 and 0.5 as 1, while 0.4 becomes
    // 0 and is refused.
    if (const auto r = number_member(mc, "runs")) runs = round_half_away(*r);
    if (!(runs >= 1 && runs <= 100)) return std::unexpected(bad_args_reply("monteCarlo.runs is 1 to 100"));
    // Three spellings lead to GAUSS, and a missing distribution counts as gauss.
    const std::string given = lower(text_member(mc, "distribution").value_or("gauss"));
    std::string distribution;
    if (given == "gauss" || given == "gaussian" || given == "normal") {
      distribution = "GAUSS";
    } else if (given == "uniform") {
      distribution = "UNIFORM";
    } else {
      return std::unexpected(bad_args_reply("monteCarlo.distribution is gauss or uniform"));
    }
    // Without a seed the item is still written, as -1. A given seed is rounded to a whole number
    // first.
    double seed = -1;
    if (const auto s = number_member(mc, "seed")) seed = round_half_away(*s);
    set("MonteCarlo_Analysis", "True");
    set("MonteCarlo_NumberOfRuns", N(runs));
    set("MonteCarlo_DistributionType", distribution);
    set("MonteCarlo_Seed", N(seed));
    const json* tolerances = mc.is_object() ? support::member(mc, "tolerances") : nullptr;
    // Pairs the member name a caller uses with the spelling inside the configuration key, since
    // the two differ in more than case: "digital" becomes MonteCarlo_DigitalTpTolerance.
    static constexpr std::array<std::pair<const char*, const char*>, 6> kKinds = {{{"resistor", "Resistor"},
                                                                                  {"capacitor", "Capacitor"},
                                                                                  {"inductor", "Inductor"},
                                                                                  {"transistor", "Transistor"},
                                                                                  {"dcSource", "DCSource"},
                                                                                  {"digital", "DigitalTp"}}};
    for (const auto& [member, kind] : kKinds) {
      const auto x = tolerances ? number_member(*tolerances, member) : std::nullopt;
      // A kind without a tolerance gets no item at all, rather than one of zero percent.
      if (!x) continue;
      if (!(*x >= 0 && *x <= 100)) return std::unexpected(bad_args_reply("a tolerance is a percent, 0 to 100"));
      const std::string key = std::string("MonteCarlo_") + kind + "Tolerance";
      // The value carries a percent sign, as in "5%", so the twin key is set explicitly below
      // instead of relying on set_config_item to take the text for a number.
      const std::string value = N(*x) + "%";
      set(key, value);
      set(key + "_UserValue", value);
    }
  }

  // Probes become items only for these three types. For op and noise they are passed over here
  // without an error.
  if (!probes.empty() && (out.type == "ac" || out.type == "tran" || out.type == "dc")) {
    const std::string w = upper(out.type);
    // All probes are checked before the first one is added, and the message gives the position,
    // such as probes[2].
    for (std::size_t i = 0; i < probes.size(); ++i) {
      if (auto refusal = unsafe_text("probes[" + std::to_string(i) + "]", probes[i])) {
        return std::unexpected(std::move(*refusal));
      }
    }
    // Two prefixes are needed because TRAN_XVariable0 does not begin with TRAN_Variable.
    out.removal_prefixes.push_back(w + "_Variable");
    out.removal_prefixes.push_back(w + "_XVariable");
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const std::string n = std::to_string(i);
      const auto add = [&](std::string_view name, std::string_view value) {
        // Pushed directly and not through set, which would add a _UserValue twin to numeric values
        // such as the "0" of VariablePlot, or to a net named "5". The index keeps the keys apart.
        items.push_back({w + "_" + std::string(name) + n, std::string(value)});
      };
      // Every probe writes the same group of keys with its index at the end: the second probe of a
      // transient run is TRAN_Variable1, enabled by TRAN_VariableEnabled1.
      add("VariableEnabled", "True");
      add("XVariable", "");
      add("Variable", probes[i]);
      add("VariableName", "");
      add("VariableUnits", "");
      add("VariablePlot", "0");
      add("VariableAxis", "0");
      add("VariableColor", "8421504");
    }
  }
  return out;
}

}  // namespace sim
