#include "board/bodies/bodies.hpp"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "eda_checks/board.hpp"
#include "eda_checks/eda_checks.hpp"
#include "eda_base/text.hpp"

namespace bodies {
namespace {

// The prefix the calling agent knows the verbs by.
constexpr std::string_view kVerbPrefix = "zeziru_";

// Every bare verb name of the manifest, in table order.
constexpr std::string_view kVerbNames[] = {
#include "verb_names.inc"
};

// The bare verb names that can be prefixed: only those holding "_".
const std::unordered_set<std::string_view>& prefixable_verbs() {
  static const std::unordered_set<std::string_view> names = [] {
    std::unordered_set<std::string_view> set;
    for (const std::string_view name : kVerbNames) {
      if (name.find('_') != std::string_view::npos) set.insert(name);
    }
    return set;
  }();
  return names;
}

constexpr bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void write_word_with_verb_prefix(std::string& word, std::string& out, std::optional<char32_t> before) {
  const bool free_start = !before || (*before != U'_' && !eda_checks::text::is_alphanumeric(*before));
  if (free_start && word.find('_') != std::string::npos && prefixable_verbs().contains(word)) out += kVerbPrefix;
  out += word;
  word.clear();
}

std::string prefix_verb_names(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::string word;
  std::optional<char32_t> previous;  // the character last read
  std::optional<char32_t> before;    // the character before the current word
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (is_word_byte(c)) {
      if (word.empty()) before = previous;
      word.push_back(c);
      previous = static_cast<unsigned char>(c);
      ++pos;
      continue;
    }
    if (!word.empty()) write_word_with_verb_prefix(word, out, before);
    const std::size_t start = pos;
    previous = eda_checks::text::decode_utf8(text, pos);
    out.append(text.substr(start, pos - start));  // separators are copied byte for byte
  }
  if (!word.empty()) write_word_with_verb_prefix(word, out, before);
  return out;
}

void prefix_verb_names_in_reply(nlohmann::json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    // Without "_" no word can be a prefixable verb name.
    if (text.find('_') != std::string::npos) text = prefix_verb_names(text);
  } else if (value.is_array() || value.is_object()) {
    for (auto& member : value) prefix_verb_names_in_reply(member);
  }
}

nlohmann::json run_checks_engine(std::string_view name, const nlohmann::json& input) {
  nlohmann::json reply = eda_checks::run(name, input);
  prefix_verb_names_in_reply(reply);
  return reply;
}

nlohmann::json run_checks_engine_on_typed_board(std::string_view name, const nlohmann::json& input,
                                                const eda_checks::input::Board& board) {
  nlohmann::json reply = eda_checks::run(name, input, board);
  prefix_verb_names_in_reply(reply);
  return reply;
}

}  // namespace bodies
