// The XML reader under the SVG reader: a whole document in memory read by
// expat into a flat, read-only element tree. Internal DOCTYPE entities are
// expanded, with expat's amplification protection set tight; external entities
// and external DTD subsets are never loaded, and a document that declares one
// is refused. Only elements and their attributes are kept, and the text of
// style sheets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eda_checks/writers/svgresult.hpp"

namespace eda_checks::writers::svgart::xml {

inline constexpr std::uint32_t kNoParent = 0xffffffffu;

struct Element {
  std::string name;  // the local name: the part after a namespace prefix
  std::vector<std::pair<std::string, std::string>> attributes;  // as written, in document order
  std::uint32_t parent = kNoParent;
  std::vector<std::uint32_t> children;  // child elements in document order
  std::string text;  // the character data directly inside, kept for <style> elements only

  // The attribute of that exact name, or null.
  const std::string* attribute(std::string_view key) const;
};

// Element 0 is the root; the tree holds no recursion, so any depth is safe.
struct Document {
  std::vector<Element> elements;
};

// Expansion beyond this many bytes is held to the amplification factor below.
inline constexpr unsigned long long kAmplificationThreshold = 1ull << 20;
inline constexpr float kMaxAmplification = 100.0f;

// The document, or the reader's error text (with line and column).
Result<Document> read(std::string_view text);

}  // namespace eda_checks::writers::svgart::xml
