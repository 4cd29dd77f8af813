// JLCPCB's assembly tiers: the board measured for what the tier rules ask
// (parts with pads, bottom-side parts, finest pitches, the smallest two-pad
// part, tiny footprints, fiducials, through-hole parts) and each tier judged
// rule by rule. The engine's entry holds the assembly_check glue around them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace eda_checks::assembly {

// The settings the assembly reply names: the page of JLCPCB's published
// assembly capabilities (the reply's fab.source), the date its limits were
// read, and the host of the part pages the Economic-parts rule points to.
inline constexpr std::string_view kCapabilitiesPage = "https://jlcpcb.com/capabilities/pcb-assembly-capabilities";
inline constexpr std::string_view kLimitsRead = "2026-10-26";
inline constexpr std::string_view kPartPageHost = "jlcpcb.com";

inline constexpr std::string_view kAssemblyHint =
    "service is the cheapest JLCPCB assembly tier every rule allows (null: fix what the rules mark false). A rule "
    "marked null was not decided: Economic also needs every part offered in Economic, which JLCPCB states per part "
    "(PCBA Type), and a two-pad part without bodyMm is sized from its copper. Rotation: JLCPCB's part orientation can "
    "differ from the tool's for some packages; check every part in JLCPCB's placement preview after uploading the BOM "
    "and pick-and-place.";

// Writes the assembly measurement of the board model into `out`. Never fails.
void measure_assembly(nlohmann::json& out, const nlohmann::json& board);

// One rule verdict {rule, ok, detail}; ok 0 false, 1 true, 2 null (not decided).
nlohmann::json rule_row(std::string_view rule, int ok, std::string_view detail);

// The verdict {tier, ok, rules} of the tier "economic" or "standard" for the
// measurement and the board's (or panel's) size and stack-up.
void assembly_tier_rules(nlohmann::json& out, std::string_view tier, const nlohmann::json& measurement, double width,
                         double height, std::optional<double> thickness, std::optional<std::int64_t> copper_layers,
                         std::optional<std::uint64_t> lcsc_missing, bool panel_given);

// Iterator step over the failed rules of the named verdicts of a reply ("economic"
// and "standard" of an assembly reply): from the position on, the next row whose
// ok is exactly false as (name + ": " + rule, detail); none at the end.
struct RuleCursor {
  std::size_t name = 0;
  std::size_t row = 0;
};
std::optional<std::pair<std::string, std::string>> failed_rule_row(const nlohmann::json& reply,
                                                                   std::span<const std::string_view> names,
                                                                   RuleCursor& cursor);

}  // namespace eda_checks::assembly
