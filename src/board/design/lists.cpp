// List arguments read as names, and the comparison of a requested selection
// with the one Zeziru reads back.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "board/design/design.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace design {

// Turns a list argument into clean names and finds which requested designators are missing from a
// selection. string_list_arg picks a stepper by the JSON type and calls it until it returns none;
// each stepper moves the caller's `pos` past what it consumed, so one `pos` starting at 0 must be
// kept through the whole loop.
std::optional<std::string> next_text_element(std::span<const nlohmann::json> items, std::size_t& pos) {
  while (pos < items.size()) {
    const nlohmann::json& item = items[pos++];
    if (!item.is_string()) continue;
    const std::string_view trimmed = support::trim_unicode(item.get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> next_text_piece(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    // Without a further separator the search gives npos, which min cuts to the text's length, so
    // the last piece is read too.
    const std::size_t end = std::min(text.find_first_of(",;", pos), text.size());
    const std::string_view trimmed = support::trim_unicode(text.substr(pos, end - pos));
    // Steps over the separator. In "R1, ;C2" `pos` goes 0, 3, 5, 8: R1, a blank piece that is
    // dropped, then C2.
    pos = end + 1;
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::vector<std::string> string_list_arg(const nlohmann::json* value) {
  std::vector<std::string> names;
  if (value == nullptr) return names;
  std::size_t pos = 0;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    while (auto piece = next_text_piece(text, pos)) names.push_back(std::move(*piece));
  } else if (value->is_array()) {
    const auto& items = value->get_ref<const nlohmann::json::array_t&>();
    while (auto item = next_text_element(items, pos)) names.push_back(std::move(*item));
  }
  return names;
}

nlohmann::json not_on_document_reply(std::span<const std::string> requested, std::span<const std::string> read_back) {
  std::vector<std::string> found;
  found.reserve(read_back.size());
  for (const std::string& ref : read_back) found.push_back(eda_checks::text::ascii_lower(ref));
  // binary_search below needs this order, and both sides must be lower-cased alike. A missing
  // designator requested twice is reported twice.
  std::sort(found.begin(), found.end());
  nlohmann::json failed = nlohmann::json::array();
  for (const std::string& ref : requested) {
    if (!std::binary_search(found.begin(), found.end(), eda_checks::text::ascii_lower(ref))) {
      failed.push_back({{"error", "not on this document"}, {"ref", ref}});
    }
  }
  return failed;
}

}  // namespace design
