// The declarations of src/board/dimensions/ that only the module itself and
// its tests use: the record text readers and writers, the work board's model,
// the anchors and the verb on its ports. Other modules reach the module only
// through its verb's handler, which the build declares from its manifest row.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "files/layermap/layermap.hpp"
#include "eda_base/rounding.hpp"
#include "board/dimensions/dimensions.hpp"

namespace dimensions {

inline constexpr double kMilPerMm = 39.37007874015748;

// Fields of one record line as {key: value}; a later repeat of a key wins.
nlohmann::json parse_record_fields(std::string_view text);
// The first `|key=` value replaced, or `|key=value` appended.
std::string set_record_field(std::string_view text, std::string_view key, std::string_view value);
// "12.5000mil" and the like as a number of mils; 0 when it is not one.
double parse_mil_value(const nlohmann::json* value);
// Four decimals, halves away from zero; a tiny negative value gives 0, not -0.
using eda_checks::round4;
// Fixed four decimals followed by "mil".
std::string mil_text(double mil);
// A millimetre argument (a number, or text with an optional "mm") in mils.
double mm_arg_in_mil(const nlohmann::json& object, std::string_view key, double default_mil);

struct WorkPad {
  std::string name;
  std::int64_t index = -1;
  double x = 0, y = 0;
};
struct WorkTrack {
  std::string layer;
  std::int64_t index = -1;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct FootprintWorkModel {
  std::vector<WorkPad> pads;
  std::vector<WorkTrack> tracks;
  std::uint64_t existing_dimensions = 0;
};
FootprintWorkModel read_work_model(std::string_view text);

struct DimensionAnchor {
  std::string kind;  // "Pad" or "Track"
  std::int64_t prim = 0;
  std::int64_t anchor = 1;
  double x = 0, y = 0;
};

struct DimensionStyle {
  double text_height = 40, text_line_width = 4, text_gap = 8, line_width = 4, arrow_size = 20, arrow_length = 40,
         extension_offset = 8;
  std::string units = "auto";
  std::optional<std::int64_t> precision;
  std::optional<std::string> font;
};
DimensionStyle read_dimension_style(const nlohmann::json& format);
// {applied, defaults, ignored, keys}.
nlohmann::json dimension_style(const nlohmann::json& format, const DimensionStyle& style);

std::string reference_fields(int n, const DimensionAnchor& anchor);
std::string dimension_record(std::int64_t index, std::int64_t dim_mech, const DimensionAnchor& a,
                             const DimensionAnchor& b, bool horizontal, double at_mil, const DimensionStyle& style,
                             std::string_view unit_word, std::int64_t precision);

struct Endpoint {
  std::int64_t index = -1;
  std::int64_t anchor = 1;
};
std::optional<Endpoint> find_line_endpoint(const std::vector<WorkTrack>& tracks, double x, double y,
                                           const std::optional<std::string>& layer);
std::expected<DimensionAnchor, std::string> resolve_anchor(const FootprintWorkModel& model,
                                                           const nlohmann::json& value,
                                                           std::string_view assembly_layer);
// One line of an existing dimension with its far points moved by the
// placement offset and its reference groups bound to what lies under them.
std::string link_dimension_references(std::string_view line, double offset_x, double offset_y,
                                      const FootprintWorkModel& model, std::uint64_t& rebound);

nlohmann::json error_reply(std::string_view code, std::string_view message);
std::string layer_code(const layermap::MergedLayerMap& map, std::string_view key);

// The requested dimensions paired with the read-back ones after the reopen.
struct ReadBack {
  nlohmann::json results;
  bool success = true;
};
ReadBack match_read_back(const nlohmann::json& summaries, const nlohmann::json& read_data, std::int64_t dim_mech);

// What the verb reaches outside itself; tests put their own in.
struct Ports {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<std::optional<nlohmann::json>(std::string_view path, std::uint64_t secs)> open_or_error;
  std::function<layermap::MergedLayerMap(const nlohmann::json& args, const std::string& library)> layer_map;
  std::function<std::filesystem::path()> cache_dir;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  std::function<nlohmann::json(const nlohmann::json& args)> save;
  // A per-call suffix for the work board's file name.
  std::function<std::string()> call_suffix;
};
const Ports& live_ports();

nlohmann::json add_dimensions(const Ports& ports, const nlohmann::json& args);

}  // namespace dimensions
