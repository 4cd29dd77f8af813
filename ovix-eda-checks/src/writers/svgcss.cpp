// The style-sheet reader: comments and at-rules passed over (at-rules named
// as problems), each rule's selector list split at commas, each selector read
// as an optional type followed by classes and ids, and the declarations of
// its block kept in order.
#include "eda_checks/writers/svgcss.hpp"

#include <algorithm>
#include <tuple>

namespace eda_checks::writers::svgart::css {
namespace {

// The white space that CSS itself recognises. Spelling it out keeps the test independent of the
// locale, unlike std::isspace.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Every byte from 0x80 up counts as a name character, so a UTF-8 name stays in one piece. The cast
// is needed because plain char may be signed, and such bytes would then compare as negative.
constexpr bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The text without comments and without the "<!--" and "-->" that may wrap a sheet.
std::string without_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      const auto end = text.find("*/", i + 2);
      // A comment that is never closed swallows the rest of the sheet.
      i = end == std::string_view::npos ? text.size() : end + 2;
      out += ' ';
    } else if (text.compare(i, 4, "<!--") == 0) {
      i += 4;
    } else if (text.compare(i, 3, "-->") == 0) {
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Returns nothing for whatever is not one compound selector. In "g .a" the blank, and in "a:hover"
// the colon, is neither "." nor "#", so both are refused rather than matched too widely.
std::optional<Selector> read_selector(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  Selector s;
  std::size_t i = 0;
  // "*" leaves the type empty, which matches() takes as any element. A text such as ".a" also ends
  // up with an empty type, because the name loop takes nothing.
  if (text[0] == '*') {
    i = 1;
  } else {
    while (i < text.size() && is_name_char(text[i])) ++i;
    s.type = std::string(text.substr(0, i));
  }
  while (i < text.size()) {
    const char mark = text[i];
    if (mark != '.' && mark != '#') return std::nullopt;
    std::size_t end = i + 1;
    while (end < text.size() && is_name_char(text[end])) ++end;
    // A mark with no name after it, as in "a." or "a..b", refuses the whole selector.
    if (end == i + 1) return std::nullopt;
    (mark == '.' ? s.classes : s.ids).emplace_back(text.substr(i + 1, end - i - 1));
    i = end;
  }
  // Ids weigh 100, classes 10 and a type 1, so "g.a#b" gets 111 and "*" gets 0.
  s.specificity = static_cast<int>(s.ids.size()) * 100 + static_cast<int>(s.classes.size()) * 10 + (s.type.empty() ? 0 : 1);
  return s;
}

std::vector<Declaration> read_declarations(std::string_view block) {
  std::vector<Declaration> out;
  while (!block.empty()) {
    const auto semi = block.find(';');
    const std::string_view decl = block.substr(0, semi);
    block = semi == std::string_view::npos ? std::string_view{} : block.substr(semi + 1);
    const auto colon = decl.find(':');
    // A piece without a colon is dropped silently. This also covers the blank remainder after a
    // final semicolon.
    if (colon == std::string_view::npos) continue;
    // Only the property name is lowered; the value keeps its case. Lookups compare the name
    // exactly, so they have to ask in lower case.
    Declaration d{lower(trimmed(decl.substr(0, colon))), {}, false};
    std::string_view value = trimmed(decl.substr(colon + 1));
    // The last "!" is the one tested, and blanks may follow it: "red ! important" gives the value
    // "red" and the flag. With any other word after the "!" the value stays whole.
    if (const auto bang = value.rfind('!'); bang != std::string_view::npos &&
                                           lower(trimmed(value.substr(bang + 1))) == "important") {
      d.important = true;
      value = trimmed(value.substr(0, bang));
    }
    d.value = std::string(value);
    if (!d.property.empty()) out.push_back(std::move(d));
  }
  return out;
}

// The end of the block that opens at `open` (a "{"), nested blocks included.
std::size_t block_end(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return i;
  }
  // An unclosed block runs to the end of the text. The result is then one past the last character,
  // so callers must not index with it.
  return text.size();
}

// The element's classes: its class attribute split at white space.
std::vector<std::string_view> classes_of(const xml::Element& e) {
  std::vector<std::string_view> out;
  const std::string* attr = e.attribute("class");
  if (!attr) return out;
  std::string_view rest = *attr;
  while (!rest.empty()) {
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && !is_blank(rest[n])) ++n;
    if (n > 0) out.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return out;
}

// Each part of the selector has to hold. The caller splits the class attribute once and passes it
// in, so it is not split again for each candidate rule.
bool matches(const Selector& s, const xml::Element& e, const std::vector<std::string_view>& classes) {
  if (!s.type.empty() && s.type != e.name) return false;
  for (const std::string& c : s.classes) {
    if (std::find(classes.begin(), classes.end(), c) == classes.end()) return false;
  }
  if (!s.ids.empty()) {
    const std::string* id = e.attribute("id");
    for (const std::string& want : s.ids) {
      // An element has one id, so a selector that names two different ids matches nothing.
      if (!id || *id != want) return false;
    }
  }
  return true;
}

}  // namespace

// May be called for several sheets in turn: rules are appended, and their order numbers run on
// from the earlier ones.
void Sheet::add(std::string_view raw) {
  const std::string text = without_comments(raw);
  const std::string_view t = text;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && is_blank(t[i])) ++i;
    if (i >= t.size()) break;
    if (t[i] == '@') {
      std::size_t end = i + 1;
      while (end < t.size() && is_name_char(t[end])) ++end;
      problems_.push_back("the style sheet's @" + std::string(t.substr(i + 1, end - i - 1)) + " rule is not read");
      const auto semi = t.find(';', i), open = t.find('{', i);
      // An at-rule ends at whichever comes first, a semicolon or a block. "@import x;" stops at
      // the semicolon, while "@media print { a { fill: red; } }" is skipped to its outer closing
      // brace. With neither, the rest of the sheet is skipped.
      if (semi != std::string_view::npos && (open == std::string_view::npos || semi < open)) {
        i = semi + 1;
      } else {
        i = open == std::string_view::npos ? t.size() : block_end(t, open) + 1;
      }
      continue;
    }
    const auto open = t.find('{', i);
    if (open == std::string_view::npos) {
      problems_.push_back("the style sheet ends in a rule without a block: '" + std::string(trimmed(t.substr(i))) + "'");
      break;
    }
    const auto close = block_end(t, open);
    const std::string_view selectors = t.substr(i, open - i);
    const std::vector<Declaration> declarations =
        read_declarations(t.substr(open + 1, std::min(close, t.size()) - open - 1));
    // For an unclosed block this passes the end of the text, which ends the outer loop.
    i = close + 1;
    std::string_view list = selectors;
    while (true) {
      const auto comma = list.find(',');
      const std::string_view one = list.substr(0, comma);
      if (auto selector = read_selector(one)) {
        const auto at = static_cast<std::uint32_t>(rules_.size());
        // Each rule is filed under one key only, its most selective part: first id, else first
        // class, else type, else "*". For "g.a#b" that is "#b". lookup() builds its keys the same
        // way, so the two must change together.
        std::string key = !selector->ids.empty()       ? "#" + selector->ids.front()
                          : !selector->classes.empty() ? "." + selector->classes.front()
                          : !selector->type.empty()    ? selector->type
                                                       : std::string("*");
        rules_.push_back({std::move(*selector), at, declarations});
        index_[std::move(key)].push_back(at);
      } else {
        // Only this selector is lost; the others in the same list still get the declarations.
        problems_.push_back("the style sheet's selector '" + std::string(trimmed(one)) +
                            "' is not read: only type, class and id selectors are");
      }
      if (comma == std::string_view::npos) break;
      list = list.substr(comma + 1);
    }
  }
}

// The result points into the sheet's own rules, so it must not outlive them. Null means that no
// matching rule sets the property.
const Declaration* Sheet::lookup(const xml::Element& e, std::string_view property) const {
  if (rules_.empty()) return nullptr;
  const std::vector<std::string_view> classes = classes_of(e);
  const Rule* best = nullptr;
  const Declaration* best_decl = nullptr;
  const auto consider = [&](std::string_view key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return;
    for (const std::uint32_t r : found->second) {
      const Rule& rule = rules_[r];
      // The key covers just one part of the selector, so the whole selector is still checked here.
      if (!matches(rule.selector, e, classes)) continue;
      // The last declaration of the property in the block wins within it.
      const Declaration* decl = nullptr;
      for (const Declaration& d : rule.declarations) {
        if (d.property == property) decl = &d;
      }
      if (!decl) continue;
      // Tuples compare left to right: importance first, then specificity, then position. An
      // important declaration at specificity 1 beats a plain one at 111, and on a tie the later
      // rule wins.
      const auto rank = [](const Rule& ru, const Declaration& de) {
        return std::make_tuple(de.important, ru.selector.specificity, ru.order);
      };
      if (!best || rank(*best, *best_decl) < rank(rule, *decl)) best = &rule, best_decl = decl;
    }
  };
  consider("*");
  consider(e.name);
  // A class listed twice has its rules considered twice. This changes nothing, since only a
  // strictly higher rank replaces the best.
  for (const std::string_view c : classes) consider("." + std::string(c));
  if (const std::string* id = e.attribute("id")) consider("#" + *id);
  return best_decl;
}

}  // namespace eda_checks::writers::svgart::css
