// The cross-check's testable parts, after the readiness guard, with the seams
// to Zeziru (the agent round trip, opening a document) given; the review
// checks of the board report (outputs/report/review.hpp) under their names here.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "outputs/report/review.hpp"

namespace verbs {

using report::compare_pin_pad_names;
using report::pin_pad_check;
using report::pin_pad_compare;
using report::PinPadNames;
using report::read_pin_pad_names;
using report::ReviewIo;
using report::schematic_review;
using report::SchematicReviewIo;
using report::sheet_file_name;

// zeziru_cross_check after the readiness guard: with `projectPath` every saved
// sheet of the project against its board through the engine's cross-check,
// else one sheet against one board, both read through the agent.
nlohmann::json cross_check(const nlohmann::json& args, const ReviewIo& io);

// One side of the sheet mode ("board" or "sheet"): opens the path when one is
// given, then reads the current document of that kind; the agent's data, or
// the failure reply (with its `stage`).
std::expected<nlohmann::json, nlohmann::json> open_and_read_side(std::chrono::nanoseconds timeout,
                                                                std::string_view side,
                                                                const std::optional<std::string>& path,
                                                                const ReviewIo& io);

}  // namespace verbs
