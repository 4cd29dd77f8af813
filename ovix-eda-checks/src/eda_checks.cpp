#include "eda_checks.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <exception>
#include <string>

#include "bodies.hpp"
#include "input.hpp"
#include "landpattern.hpp"
#include "placement.hpp"
#include "placetools.hpp"
#include "writers/body3d.hpp"
#include "writers/svgart.hpp"

namespace eda_checks {
namespace {

using Entry = nlohmann::json (*)(const nlohmann::json& input);
struct Name {
  std::string_view name;
  Entry entry;  // null while the check or writer is not built
};

// Each family of checks plugs its entry in here when it is built.
constexpr std::array<Name, 5> kWriters = {{
    {"export_dxf", nullptr},
    {"export_gencad", nullptr},
    {"export_ipc2581", nullptr},
    {"generate_body", &writers::body3d::generate_body},
    {"import_svg", &writers::svgart::import_svg},
}};

constexpr std::array<Name, 32> kChecks = {{
    {"assembly_check", nullptr},
    {"auto_classes", nullptr},
    {"board_report", nullptr},
    {"bom", nullptr},
    {"check_clearance", &placetools::check_clearance},
    {"check_orientation", nullptr},
    {"copper_balance", nullptr},
    {"cross_check", nullptr},
    {"current_capacity", nullptr},
    {"estimate_cost", nullptr},
    {"fab_check", nullptr},
    {"find_space", nullptr},
    {"footprint_from_land_pattern", &landpattern::footprint_from_land_pattern},
    {"height_check", &bodies::height_check},
    {"impedance", nullptr},
    {"length_tune", nullptr},
    {"lint_library", nullptr},
    {"net_lengths", nullptr},
    {"panelize", nullptr},
    {"pin_pad_check", nullptr},
    {"place_decoupling", nullptr},
    {"placement_check", &placement::placement_check},
    {"plan_fanout", nullptr},
    {"plan_route", nullptr},
    {"return_path", nullptr},
    {"review_board", nullptr},
    {"route_pair", nullptr},
    {"schematic_review", nullptr},
    {"silk_designators", nullptr},
    {"teardrops", nullptr},
    {"thermal_vias", nullptr},
    {"via_fence", nullptr},
}};

template <std::size_t N>
constexpr std::array<std::string_view, N> names_of(const std::array<Name, N>& table) {
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = table[i].name;
  return out;
}
constexpr auto kWriterNames = names_of(kWriters);
constexpr auto kCheckNames = names_of(kChecks);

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
  static const std::string tail =
      " is not a verb this engine answers (checks: " + joined(kCheckNames) + "; writers: " + joined(kWriterNames) + ")";
  return input::error_reply("not_supported", std::string(name) + tail);
}

nlohmann::json not_implemented(std::string_view name) {
  return input::error_reply(
      "not_implemented", std::string(name) + " is not built into this engine yet, so nothing was checked or written");
}

}  // namespace

std::span<const std::string_view> check_names() { return kCheckNames; }
std::span<const std::string_view> writer_names() { return kWriterNames; }

void stamp_engine(nlohmann::json& reply) {
  if (reply.is_object() && !reply.contains("engine")) reply["engine"] = kEngineId;
}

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
