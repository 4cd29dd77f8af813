// Circuit simulation through Zeziru's mixed-signal simulator (the verbs
// zeziru_simulate and zeziru_export_spice): what other modules use of it, the
// sheet and project of a simulation, the failure reply and the waveform
// results file (.sdf) read and chosen from. The rest is in internal.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// {"success": false, "errorCode": code, "error": text}
nlohmann::json error_reply(std::string_view code, std::string_view text);

// ---------------------------------------------------------------------------
// The sheet of a simulation

// A Windows path text with every "/" turned into "\"; a POSIX path as it is.
std::string backslashed(std::string_view path);

struct SimSheet {
  std::string sheet;    // the .SchDoc
  std::string project;  // the .PrjPcb beside it that lists it
};
std::expected<SimSheet, nlohmann::json> resolve_sim_sheet(const nlohmann::json& args);

// ---------------------------------------------------------------------------
// Waveform results

// The values of one part of a wave (x, y or y's imaginary part): held in a
// vector of their own, or read where they lie in a results file's bytes (a
// little-endian binary64 every `stride` bytes), so that reading a file of
// millions of points copies none of them.
class WaveValues {
 public:
  WaveValues() = default;
  WaveValues(std::initializer_list<double> values) : owned_(values) {}
  WaveValues(std::vector<double> values) : owned_(std::move(values)) {}  // NOLINT: a vector reads as its values
  // n values from `at`, `stride` bytes apart, in bytes that outlive this.
  static WaveValues in_place(const char* at, std::size_t stride, std::size_t n);

  std::size_t size() const { return in_place_ ? n_ : owned_.size(); }
  bool empty() const { return size() == 0; }
  double operator[](std::size_t i) const;
  friend bool operator==(const WaveValues& a, const WaveValues& b);

 private:
  std::vector<double> owned_;
  bool in_place_ = false;
  const char* at_ = nullptr;
  std::size_t stride_ = 0, n_ = 0;
};

struct SdfWave {
  std::string chart;
  std::string name;
  std::string suffix;
  std::string y_unit;
  std::string hint;
  WaveValues x;
  WaveValues y;
  std::optional<WaveValues> y_imag;
  bool independent = false;
};

// The waves of a results file. Their values are read in place: `bytes` must
// outlive the waves.
std::expected<std::vector<SdfWave>, std::string> read_sdf(std::string_view bytes);

// The signals of a run: the waves of the analysis's charts (all charts
// without a type) chosen by the probes (the first 100 without probes).
struct Selection {
  nlohmann::json signals = nlohmann::json::array();
  std::vector<std::string> missing;
  std::vector<std::string> available;
};
Selection select_signals(const std::vector<SdfWave>& waves, const std::optional<std::string>& type,
                         const std::vector<std::string>& probes, std::size_t ceiling);

}  // namespace sim
