// The HTML board report: the replies of the review, fab, assembly, signal
// and 3D verbs collected on one board, the copper balance of its mirrored
// layers, nine sections made from them and one self-contained page with the
// board's picture, written beside the project.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eda_checks/report.hpp"  // the engine's section type and its escaping rule

namespace coppermap {
struct CopperInputs;
}  // namespace coppermap

namespace report {

using eda_checks::report::ReportRow;
using eda_checks::report::ReportSection;
using eda_checks::report::SectionVerdict;

// "&", "<", ">" and the double quote as entities, the ampersand first.
std::string html_escape(std::string_view text);
// A value's display text: null "", a string itself, an array its items' non-empty
// texts joined with ", ", any other value its compact JSON.
std::string json_to_text(const nlohmann::json& value);
// The report's date: "YYYY-MM-DD HH:MM UTC"; times before 1970 read as 1970-01-01 00:00 UTC.
std::string report_date(std::int64_t unix_secs);

// The nine sections, in page order, from the collected replies (keys drc,
// fab, assembly, schematic, pinPad, impedance, returnPath, balance, heights).
std::vector<ReportSection> build_sections(const nlohmann::json& collected);
// The page's HTML text.
std::string page(const std::vector<ReportSection>& sections, const std::optional<std::string>& picture,
                 std::string_view board_name, std::string_view date, std::string_view version);

// The copper balance of the board's copper layers, mirrored pairs outer first.
nlohmann::json copper_balance(const coppermap::CopperInputs& inputs);

// What the report calls beyond itself, each with its argument object: other
// modules' checks run in-process, the main window, the relay and the wall clock.
struct Io {
  std::function<nlohmann::json(const nlohmann::json&)> schematic_review, pin_pad_check, fab, assembly, impedance,
      return_path, heights, drc;
  // The copper inputs' failure reply, or the balance reply.
  std::function<nlohmann::json(const nlohmann::json&)> balance;
  // None when the board is current, else the failure reply.
  std::function<std::optional<nlohmann::json>(const std::string& path)> open_board;
  std::function<nlohmann::json()> routing_state;
  std::function<nlohmann::json(const nlohmann::json&)> zoom_to;
  std::function<std::optional<nlohmann::json>()> main_window;
  std::function<nlohmann::json(std::string_view operation, const nlohmann::json& args, std::uint64_t timeout_secs)> relay;
  std::function<std::int64_t()> unix_secs;
};

// zeziru_board_report after the readiness guard.
nlohmann::json board_report(const nlohmann::json& args, const Io& io);

}  // namespace report
