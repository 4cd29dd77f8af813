// The review checks of the board report and the cross-check
// (outputs/report/review.hpp) under their names here, as the tests know them.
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
using report::cross_check;
using report::open_and_read_side;
using report::pin_pad_check;
using report::pin_pad_compare;
using report::PinPadNames;
using report::read_pin_pad_names;
using report::schematic_review;
using report::SchematicReviewIo;
using report::sheet_file_name;

}  // namespace verbs
