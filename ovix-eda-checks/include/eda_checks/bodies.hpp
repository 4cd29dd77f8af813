// The 3D body checks: the plan gap or overlap of two body outlines, and the
// height check over the bodies companion (heights per side and region,
// bodies that collide or come too close, parts without a body).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "eda_checks/placement.hpp"

namespace eda_checks::bodies {

struct BodyGap {
  bool overlap = false;
  double value = 0.0;  // the overlap depth, or the plan gap when apart
};
// Plain boxes by their axis gaps; bodies with an outline by a separating-axis
// test on the outlines (a box counts as its four corners).
BodyGap body_gap(const placement::BodyBox& a, const placement::BodyBox& b);

// The engine check "height_check".
nlohmann::json height_check(const nlohmann::json& input);

}  // namespace eda_checks::bodies
