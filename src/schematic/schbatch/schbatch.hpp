// Schematic verb batches: a list of schematic verbs run on one open sheet as
// one unit, taken back with Zeziru's undo when an op fails, the sheet's
// fingerprint before and after telling whether it came back.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zeziru {
class Port;
}  // namespace zeziru

namespace schbatch {

// What a batch reaches outside: the readiness guard, the verb dispatcher
// (ops, fingerprints and compiles run through it), the agent's process
// runner for the undo steps, the document opener and the pause between
// checks. The verbs branch gives the live one.
struct BatchIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(std::string_view verb, const nlohmann::json& args)> dispatch;
  std::function<nlohmann::json(std::string_view process, std::string_view params)> run_process;
  std::function<std::optional<nlohmann::json>(const std::string& path, std::uint64_t timeout_secs)> open;
  std::function<void(std::chrono::nanoseconds)> sleep;
  // The run list a cancel_run request reaches: register, name the step, ask
  // whether a cancel came, remove.
  std::function<std::uint64_t(std::string_view name)> register_run;
  std::function<void(std::string_view step)> set_run_step;
  std::function<bool()> run_cancel_requested;
  std::function<void(std::uint64_t id)> end_run;
};

// The seams over a port: its readiness guard, the other verbs, the agent, its
// open and its clock; the run list is the process-wide one.
BatchIo batch_io(zeziru::Port& port);

// A fingerprint of the sheet: ten category names to 16-hex FNV-1a hashes.
using SheetSnapshot = std::map<std::string, std::string>;

// The fingerprint from the replies of schematic_data and sch_items; none
// when either failed.
std::optional<SheetSnapshot> snapshot_of(const nlohmann::json& schematic_data, const nlohmann::json& sch_items);
std::optional<SheetSnapshot> sheet_snapshot(const std::string& sheet, const BatchIo& io);

// The text of a wire's or bus's points: consecutive equal points and points
// in the middle of a straight run dropped, "x,y" with 4 decimals joined by
// blanks, the smaller (byte order) of its forward and backward forms.
std::string polyline_text(const nlohmann::json& points);

// The compact JSON texts of a list's members, sorted bytewise, joined by LF.
std::string sorted_json_lines(const nlohmann::json& list);

// zeziru_sch_batch.
nlohmann::json sch_batch(const nlohmann::json& args, const BatchIo& io);

}  // namespace schbatch
