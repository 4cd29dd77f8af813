// The verb catalogue that zeziru_describe answers: the catalogue files, the
// entry builder, the catalogue's build order and the describe reply.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace verbs {

// One catalogue entry: an object of exactly eleven members. The prefix
// "zeziru_" goes in front of the name and of every related name, character for
// character; `longRunning` starts false and `statusVerb` null.
nlohmann::json catalogue_entry(std::string_view name, std::string_view summary, nlohmann::json input,
                               nlohmann::json output, std::uint64_t timeout_secs, std::string_view hint,
                               std::span<const std::string> related, std::span<const std::string> pitfalls,
                               nlohmann::json example);

// The bare verb names in the catalogue's own order, the order of the reply's
// `verbs`: the manifest's rows by their catalogueOrder (generated). It differs
// from the verb table's order.
std::span<const std::string_view> catalogue_build_order();

// One catalogue file, resources/catalogue/<family>.json, the family's text: a
// JSON array of the stored entries of the family's verbs,
//   {"name", "timeoutSeconds", "summary", "input", "output", "example",
//    "related", "hint", "pitfalls"}
// with verb names (in "name" and "related") written without the "zeziru_"
// prefix. "output" may instead be the text "agent" or "proof" for the two
// shared output templates.
struct CatalogueFile {
  std::string_view family;
  std::string_view text;  // the file's bytes, which the build embeds
};

// Every catalogue file, in alphabetical order of family (generated).
std::span<const CatalogueFile> catalogue_files();

// The texts of catalogue_files(), in the same order.
std::span<const std::string_view> catalogue_family_texts();

// The describe reply built from family texts. Entries come out in build order;
// a name that no text carries is left out, as is a stored entry the order does
// not name. A text that does not parse as an array contributes nothing.
nlohmann::json build_describe_reply(std::span<const std::string_view> family_texts);

// The reply of zeziru_describe over the whole catalogue. It is built on the
// first call and kept: every later call answers a copy of the same object.
nlohmann::json describe();

}  // namespace verbs
