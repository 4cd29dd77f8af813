// SVG documents the artwork tests and benchmarks build: a document around a
// body of elements, and one of nested entities that would expand to a billion
// "lol"s (ten levels of ten references).
#pragma once

#include <string>

inline std::string svg_document(const std::string& body, const std::string& root_attrs = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + root_attrs + ">" + body + "</svg>";
}

inline std::string nested_entities_document() {
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY lol0 \"lol\">";
  for (int i = 1; i <= 10; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&lol" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  return doc + "]><svg><text>&lol10;</text><rect width=\"&lol10;\"/></svg>";
}
