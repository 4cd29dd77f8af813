// The part verbs of an open sheet that run their own agent commands: parts
// edited by designator, the sheet's document parameters, and parts framed.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "verbs/verbs.hpp"

namespace verbs {

// The "sch_edit" lines of `edits` (designator|action|value|value), or the
// bad_args reply for an action word that is none of the six.
std::expected<std::vector<std::string>, nlohmann::json> sch_edit_lines(const nlohmann::json& edits);

// The designators sch_zoom asks for: `designators`, else `designator`; a
// text split at ',' into trimmed pieces (empty ones dropped), an array's
// members read as text; anything else none.
std::vector<std::string> zoom_designators(const nlohmann::json& args);

// Iterator step: the next name of `first`, from `pos`, that no name of
// `second` equals when ASCII letters are compared without regard to case.
std::optional<std::string> first_name_not_listed(std::span<const std::string> first,
                                                 std::span<const std::string> second, std::size_t& pos);

nlohmann::json sch_edit_verb(const Call& call);
nlohmann::json doc_params_verb(const Call& call);
nlohmann::json sch_zoom_verb(const Call& call);
nlohmann::json sch_place_part_verb(const Call& call);
nlohmann::json sch_connect_verb(const Call& call);
nlohmann::json sch_swap_part_verb(const Call& call);
nlohmann::json sch_batch_verb(const Call& call);

}  // namespace verbs
