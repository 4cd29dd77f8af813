// Style sheets of SVG artwork: the rules of <style> elements whose selectors
// are simple (a type, classes and ids, or the universal selector, in lists
// separated by commas), and the cascade that picks one value of a property
// for an element: !important rules of the sheets, then the element's style
// attribute, then the other rules by specificity and order, then the
// presentation attribute. What the sheets hold that cannot be honoured here
// (combinators, pseudo-classes, attribute selectors, at-rules) is named in the
// problems, never silently dropped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eda_checks/writers/svgart_xml.hpp"

namespace eda_checks::writers::svgart::css {

struct Declaration {
  std::string property;  // lower case
  std::string value;     // trimmed, without "!important"
  bool important = false;
};

struct Selector {
  std::string type;  // empty: any element
  std::vector<std::string> classes, ids;
  int specificity = 0;  // ids 100, classes 10, a type 1
};

struct Rule {
  Selector selector;
  std::uint32_t order = 0;  // position among all rules, the later winning ties
  std::vector<Declaration> declarations;
};

class Sheet {
 public:
  // Reads one sheet's text after those read before it.
  void add(std::string_view text);
  bool empty() const { return rules_.empty(); }
  // The declaration the sheets give the property on the element (owned by the
  // sheet), or null.
  const Declaration* lookup(const xml::Element& e, std::string_view property) const;
  // What was left out, one text each, in reading order.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<Rule> rules_;
  // Rules by the most specific part of their selector: "#id", ".class", a type, or "*".
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> index_;
  std::vector<std::string> problems_;
};

}  // namespace eda_checks::writers::svgart::css
