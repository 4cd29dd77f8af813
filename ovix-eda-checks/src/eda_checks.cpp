/*
 * Answers verbs by name: a JSON request goes in and a JSON reply comes out. Two constant tables
 * map each verb to the function that does the work, and run looks the name up, calls the function,
 * turns a standard exception into an error reply and stamps the engine id on the result. A second,
 * smaller table serves callers that already hold a typed board, so it need not be read again from
 * the input. The assembly check is written out here because it only gathers facts and hands them
 * to the tier rules.
 */
#include "eda_checks/eda_checks.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "eda_checks/assembly.hpp"
#include "eda_checks/autoclass.hpp"
#include "eda_checks/bodies.hpp"
#include "eda_checks/board.hpp"
#include "eda_checks/bom.hpp"
#include "eda_checks/coppermap.hpp"
#include "eda_checks/cost.hpp"
#include "eda_checks/current.hpp"
#include "eda_checks/fab.hpp"
#include "eda_checks/features.hpp"
#include "eda_checks/impedance.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/landpattern.hpp"
#include "eda_checks/lengths.hpp"
#include "eda_checks/lengthtune.hpp"
#include "eda_checks/liblint.hpp"
#include "eda_checks/pairroute.hpp"
#include "eda_checks/panel.hpp"
#include "eda_checks/placement.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/report.hpp"
#include "eda_checks/review.hpp"
#include "eda_checks/route.hpp"
#include "eda_checks/schreview.hpp"
#include "eda_checks/silkplace.hpp"
#include "eda_checks/space.hpp"
#include "eda_checks/teardrops.hpp"
#include "eda_checks/writers/body3d.hpp"
#include "eda_checks/writers/dxf.hpp"
#include "eda_checks/writers/gencad.hpp"
#include "eda_checks/writers/ipc2581.hpp"
#include "eda_checks/writers/svgart.hpp"

namespace eda_checks {
namespace {

using Entry = nlohmann::json (*)(const nlohmann::json& input);

// A non-negative integer value; none for anything else (fractions, texts).
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* value) {
  // A null pointer means the member was absent. A float such as 3.0 is not an integer to
  // nlohmann::json, so it gives none too.
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Only values stored as signed are tested for a minus sign. Reading a large unsigned value as
  // int64 could turn it negative and reject it wrongly.
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  return value->get<std::uint64_t>();
}

// The assembly check: the board's (or the given panel's) size, the stack-up
// and the caller's BOM results read here, the board measured and both of
// JLCPCB's assembly tiers judged; `service` names the cheaper tier that passes.
nlohmann::json assembly_check(const nlohmann::json& in) {
  using nlohmann::json;
  const auto board = input::require_board(in);
  if (!board) return board.error();
  const json& args = input::args_of(in);
  const auto bounds = input::board_bounds(**board);
  // Without an outline there is no width or height to judge, so the check ends here even when the
  // caller gave a panel size.
  if (!bounds) return input::error_reply("no_outline", "the board has no outline");

  double width = bounds->max_x - bounds->min_x;
  double height = bounds->max_y - bounds->min_y;
  bool panel = false;
  // A two-element panelMm replaces the outline's size; any other shape is ignored and the board's
  // own size stands. An element that is not a number becomes 0.0 rather than falling back to the
  // outline.
  if (const json* size = input::member(args, "panelMm"); size && size->is_array() && size->size() == 2) {
    width = (*size)[0].is_number() ? (*size)[0].get<double>() : 0.0;
    height = (*size)[1].is_number() ? (*size)[1].get<double>() : 0.0;
    panel = true;
  }
  std::optional<double> thickness;
  std::optional<std::int64_t> layers;
  if (const auto stack = input::read_stack(in)) {
    if (const json* total = input::member(*stack, "totalUm"); total && total->is_number()) {
      // The stack-up gives micrometres and the tier rules get millimetres: 1600 becomes 1.6.
      // Without a numeric total the thickness stays unset, which is not the same as zero.
      thickness = total->get<double>() / 1000.0;
    }
    // An unsigned count above the int64 maximum would turn negative in the conversion, so it is
    // treated as not given.
    if (const json* copper = input::member(*stack, "copperLayers");
        copper && copper->is_number_integer() &&
        (!copper->is_number_unsigned() ||
         copper->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
      layers = copper->get<std::int64_t>();
    }
  }
  json lines_without = nullptr;
  std::optional<std::uint64_t> missing;
  // The member may be a list of BOM lines or just a count. A list of three lines gives missing = 3
  // and is echoed in the reply; the number 3 gives the same count, but linesWithoutLcsc stays
  // null. An empty list means zero missing, while an absent member means unknown.
  if (const json* given = input::member(args, "lcscMissing"); given && given->is_array()) {
    lines_without = *given;
    missing = given->size();
  } else {
    missing = non_negative_integer(given);
  }

  json measurement;
  assembly::measure_assembly(measurement, **board);
  // Added after measuring and before the tiers are judged, so both rule calls receive the numbers
  // as part of the measurement. Elements that are not strings are dropped.
  if (const json* numbers = input::member(args, "lcscNumbers"); numbers && numbers->is_array()) {
    json strings = json::array();
    for (const json& n : *numbers) {
      if (n.is_string()) strings.push_back(n);
    }
    measurement["lcscNumbers"] = std::move(strings);
  }
  // Both tiers are judged from the same facts, and both verdicts go into the reply even when the
  // first one passes.
  json economic, standard;
  assembly::assembly_tier_rules(economic, "economic", measurement, width, height, thickness, layers, missing, panel);
  assembly::assembly_tier_rules(standard, "standard", measurement, width, height, thickness, layers, missing, panel);
  // Only a boolean true counts as a pass; a verdict without "ok", or with another type there,
  // fails.
  const auto passes = [](const json& verdict) {
    const json* ok = input::member(verdict, "ok");
    return ok && ok->is_boolean() && ok->get<bool>();
  };
  // The order of the tests makes economic win when both pass. When neither does, service is null
  // while success stays true, because the check itself ran.
  json service = passes(economic) ? json("economic") : passes(standard) ? json("standard") : json(nullptr);
  // The verdicts and the measurement are moved into the reply, so nothing may read them after this
  // point.
  return {{"success", true},
          {"service", std::move(service)},
          {"economic", std::move(economic)},
          {"standard", std::move(standard)},
          {"board", std::move(measurement)},
          {"linesWithoutLcsc", std::move(lines_without)},
          {"fab", {{"name", "JLCPCB"}, {"source", assembly::kCapabilitiesPage}, {"read", assembly::kLimitsRead}}},
          {"_hint", assembly::kAssemblyHint}};
}
struct Name {
  std::string_view name;
  Entry entry;  // null while the check or writer is not built
};

// Each family of checks plugs its entry in here when it is built.
constexpr std::array<Name, 5> kWriters = {{
    {"export_dxf", &writers::dxf::export_dxf},
    {"export_gencad", &writers::gencad::export_gencad},
    {"export_ipc2581", &writers::ipc2581::export_ipc2581},
    {"generate_body", &writers::body3d::generate_body},
    {"import_svg", &writers::svgart::import_svg},
}};

// The array size must match the number of rows. Too many rows do not compile, but too few leave a
// row with an empty name and a null entry, which would show up in the name lists. Where a check
// has several overloads, as fab_check does, the type of Name::entry picks the one that takes only
// the input.
constexpr std::array<Name, 32> kChecks = {{
    {"assembly_check", &assembly_check},
    {"auto_classes", &autoclass::auto_classes},
    {"board_report", &report::board_report_check},
    {"bom", &bom::bom},
    {"check_clearance", &placetools::check_clearance},
    {"check_orientation", &space::check_orientation},
    {"copper_balance", &coppermap::copper_balance},
    {"cross_check", &bom::cross_check},
    {"current_capacity", &current::current_capacity},
    {"estimate_cost", &cost::estimate_cost},
    {"fab_check", &fab::fab_check},
    {"find_space", &space::find_space},
    {"footprint_from_land_pattern", &landpattern::footprint_from_land_pattern},
    {"height_check", &bodies::height_check},
    {"impedance", &impedance::impedance},
    {"length_tune", &lengthtune::length_tune},
    {"lint_library", &liblint::lint_library},
    {"net_lengths", &lengths::net_lengths},
    {"panelize", &panel::panelize},
    {"pin_pad_check", &schreview::pin_pad_check},
    {"place_decoupling", &placetools::place_decoupling},
    {"placement_check", &placement::placement_check},
    {"plan_fanout", &placetools::plan_fanout},
    {"plan_route", &route::plan_route},
    {"return_path", &coppermap::return_path},
    {"review_board", &review::review_board},
    {"route_pair", &pairroute::route_pair},
    {"schematic_review", &schreview::schematic_review},
    {"silk_designators", &silkplace::silk_designators},
    {"teardrops", &teardrops::teardrops},
    {"thermal_vias", &features::thermal_vias},
    {"via_fence", &features::via_fence},
}};

// Runs at compile time, so the public name lists are derived from the dispatch tables and cannot
// drift from them.
template <std::size_t N>
constexpr std::array<std::string_view, N> names_of(const std::array<Name, N>& table) {
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = table[i].name;
  return out;
}
constexpr auto kWriterNames = names_of(kWriters);
constexpr auto kCheckNames = names_of(kChecks);

// Searches the writers first, then the checks, by exact and case-sensitive match. The spans are
// only views, so the returned pointer refers to the constant table itself and stays valid for the
// whole run.
const Name* find(std::string_view name) {
  for (const auto table : {std::span<const Name>(kWriters), std::span<const Name>(kChecks)}) {
    for (const Name& n : table) {
      if (n.name == name) return &n;
    }
  }
  return nullptr;
}

std::string joined(std::span<const std::string_view> names) {
  std::string out;
  for (const auto name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

nlohmann::json not_supported(std::string_view name) {
  // Built once, on the first unknown name, and reused afterwards, since the tables never change.
  static const std::string tail =
      " is not a verb this engine answers (checks: " + joined(kCheckNames) + "; writers: " + joined(kWriterNames) + ")";
  return input::error_reply("not_supported", std::string(name) + tail);
}

nlohmann::json not_implemented(std::string_view name) {
  return input::error_reply(
      "not_implemented", std::string(name) + " is not built into this engine yet, so nothing was checked or written");
}

}  // namespace

// The spans view constants with static storage, so callers may keep them.
std::span<const std::string_view> check_names() { return kCheckNames; }
std::span<const std::string_view> writer_names() { return kWriterNames; }

// An id the check has set itself is kept. The object test matters because assigning by key would
// throw on an array and would turn a null reply into an object.
void stamp_engine(nlohmann::json& reply) {
  if (reply.is_object() && !reply.contains("engine")) reply["engine"] = kEngineId;
}

// An unknown name and a known name without an entry get different error codes. The entry is tested
// before the call because calling through a null pointer would not raise an exception the catch
// could handle.
nlohmann::json run(std::string_view name, const nlohmann::json& input) {
  nlohmann::json reply;
  const Name* known = find(name);
  if (!known) {
    reply = not_supported(name);
  } else if (!known->entry) {
    reply = not_implemented(name);
  } else {
    try {
      reply = known->entry(input);
    } catch (const std::exception& e) {
      // A check that throws has a fault; the caller still gets a reply, not a crash.
      reply = input::error_reply("engine_fault", std::string(name) + " stopped on an internal fault: " + e.what());
    }
  }
  stamp_engine(reply);
  return reply;
}

namespace {

// The checks that read a typed board, by name.
struct TypedName {
  std::string_view name;
  nlohmann::json (*entry)(const nlohmann::json& input, const input::Board& board);
};
// Each name here also stands in kChecks, which is what makes it answer without a typed board and
// appear in check_names. The two-argument pointer type selects the overload that takes the board.
constexpr std::array<TypedName, 2> kTypedChecks = {{
    {"estimate_cost", &cost::estimate_cost},
    {"fab_check", &fab::fab_check},
}};

const TypedName* find_typed(std::string_view name) {
  for (const TypedName& n : kTypedChecks) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

}  // namespace

// False does not mean the verb is unknown: run with a board still answers it, through the plain
// path.
bool takes_typed_board(std::string_view name) { return find_typed(name) != nullptr; }

// The board must describe the same design as the input, because a typed check may still read other
// parts from the input. For names outside the typed table the board is ignored and the input alone
// is used.
nlohmann::json run(std::string_view name, const nlohmann::json& input, const input::Board& board) {
  const TypedName* typed = find_typed(name);
  if (!typed) return run(name, input);
  nlohmann::json reply;
  try {
    reply = typed->entry(input, board);
  } catch (const std::exception& e) {
    reply = input::error_reply("engine_fault", std::string(name) + " stopped on an internal fault: " + e.what());
  }
  stamp_engine(reply);
  return reply;
}

// Lists checks before writers, in table order. With every row filled, as now, the result is empty.
std::vector<std::string_view> not_implemented_names() {
  std::vector<std::string_view> out;
  for (const auto table : {std::span<const Name>(kChecks), std::span<const Name>(kWriters)}) {
    for (const Name& n : table) {
      if (!n.entry) out.push_back(n.name);
    }
  }
  return out;
}

}  // namespace eda_checks
