// The verb table, the dispatcher and the command front.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schematic/sch/sch.hpp"
#include "zeziru/zeziru/call.hpp"

namespace agent {
struct Command;
}  // namespace agent

namespace verbs {

inline constexpr std::string_view kPrefix = "zeziru_";

// What a verb's handler receives from the dispatcher.
using Call = zeziru::Call;

// The bare names of every verb, in table order: the rows of the manifest
// (verbs/manifest.hpp), generated from resources/verbs.json.
std::span<const std::string_view> verb_table();
// The names with their "zeziru_" prefix, in table order.
const std::vector<std::string>& all_verb_names();
// Whether a bare name is one of the table's verbs.
bool is_verb(std::string_view name);
// The names without one leading "zeziru_" (case-sensitive).
std::string_view strip_prefix(std::string_view verb_text);

// The dispatcher time-out of an argument value: a non-negative integer `timeout`, else 60.
std::uint64_t dispatcher_timeout(const nlohmann::json& args);

// Runs one verb by name (with or without the prefix) and answers its reply object.
nlohmann::json dispatch_verb(std::string_view verb_text, const nlohmann::json& args);

// The bare names of the rows not built yet, in table order.
std::vector<std::string_view> not_implemented_verbs();

// What does not hold in the manifest's rows (manifest_faults of verb_rows()):
// one text a fault; empty when they hold. The service refuses to start on any.
std::vector<std::string> manifest_faults();

// Agent parameters: single-line name/value pairs, sent in order.
using AgentParams = std::vector<std::pair<std::string, std::string>>;

// The read_schematic helpers of the schematic module, which the review verbs share.
using sch::first_designator;
using sch::flag_is_true;
using sch::reply_document;
using sch::schematic_components;
using sch::schematic_designators;

// Every verb call passes here once: classes, instance, badge, dispatch, times.
nlohmann::json run_command_front(std::string_view command, const nlohmann::json& args);

}  // namespace verbs
