// The tests' independent XML reader for the IPC-2581 documents: xmllint
// (Debian libxml2-utils) checks the text is well formed, and XPath queries
// confirm every reference names something the document defines.
#pragma once

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/run_tool.hpp"

// The values of one attribute over the elements of a local name.
inline std::set<std::string> xml_attribute_values(const std::filesystem::path& file, const std::string& element,
                                                  const std::string& attribute) {
  const std::string xpath = "//*[local-name()='" + element + "']/@" + attribute;
  const ToolRun run = run_tool("/usr/bin/xmllint", {"--xpath", xpath, file.string()});
  std::set<std::string> out;
  const std::regex pair(attribute + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), pair); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

// The faults of one document: what xmllint says, then each reference to nothing.
inline std::vector<std::string> ipc2581_faults(const std::filesystem::path& file) {
  std::vector<std::string> faults;
  const ToolRun lint = run_tool("/usr/bin/xmllint", {"--noout", file.string()});
  if (lint.exit_code != 0) faults.push_back("xmllint --noout failed");
  struct Reference {
    std::string element, attribute, defined_by, key;
  };
  for (const Reference& r : std::vector<Reference>{{"StandardPrimitiveRef", "id", "EntryStandard", "id"},
                                                   {"Pad", "padstackDefRef", "PadStackDef", "name"},
                                                   {"*", "layerRef", "Layer", "name"},
                                                   {"LayerRef", "name", "Layer", "name"},
                                                   {"Component", "packageRef", "Package", "name"},
                                                   {"RefDes", "packageRef", "Package", "name"},
                                                   {"PinRef", "componentRef", "Component", "refDes"}}) {
    const auto defined = xml_attribute_values(file, r.defined_by, r.key);
    const auto used = r.element == "*" ? [&] {
      std::set<std::string> all;
      const ToolRun run = run_tool("/usr/bin/xmllint", {"--xpath", "//@layerRef", file.string()});
      const std::regex pair("layerRef=\"([^\"]*)\"");
      for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), pair); it != std::sregex_iterator(); ++it) {
        all.insert((*it)[1]);
      }
      return all;
    }()
                                       : xml_attribute_values(file, r.element, r.attribute);
    for (const auto& name : used) {
      if (!defined.contains(name)) faults.push_back(r.element + " " + r.attribute + " " + name + " names nothing");
    }
  }
  return faults;
}

// Where each Component's package pins land, read with xmllint's XPath: every
// Pin of its Package placed through the Component's Xform (mirrored first, x
// negated, when mirror is true; then turned counter-clockwise by rotation;
// then moved to the Location) must lie within `tolerance` mm of a Pad feature
// whose PinRef names that component and pin. Pins without copper of their own
// (a non-plated hole has none) are passed over. Answers one text per pin that
// lands elsewhere, and how many pins it placed.
struct PinLanding {
  std::vector<std::string> misses;
  std::size_t placed = 0;
};

inline PinLanding ipc2581_pin_landing(const std::filesystem::path& file, double tolerance) {
  const auto nodes = [&](const std::string& xpath) {
    return run_tool("/usr/bin/xmllint", {"--xpath", xpath, file.string()}).out;
  };
  const auto attr = [](const std::string& element, const std::string& name) -> std::optional<std::string> {
    const std::regex re("\\s" + name + "=\"([^\"]*)\"");
    std::smatch m;
    if (!std::regex_search(element, m, re)) return std::nullopt;
    return m[1].str();
  };
  const auto number = [&](const std::string& element, const std::string& name) {
    const auto v = attr(element, name);
    return v ? std::stod(*v) : 0.0;
  };
  // Each element of a kind with its content, as xmllint prints it.
  const auto elements = [](const std::string& text, const std::string& tag) {
    std::vector<std::string> out;
    const std::string open = "<" + tag, close = "</" + tag + ">";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
      if (at + open.size() < text.size() && std::isalpha(static_cast<unsigned char>(text[at + open.size()]))) continue;
      const auto head_end = text.find('>', at);
      const auto end = text[head_end - 1] == '/' ? head_end + 1 : text.find(close, at) + close.size();
      out.push_back(text.substr(at, end - at));
    }
    return out;
  };
  struct Pin {
    std::string number;
    double x, y;
  };
  std::map<std::string, std::vector<Pin>> packages;
  for (const std::string& pkg : elements(nodes("//*[local-name()='Package']"), "Package")) {
    auto& pins = packages[*attr(pkg, "name")];
    for (const std::string& pin : elements(pkg, "Pin")) {
      const auto loc = elements(pin, "Location");
      if (loc.empty()) continue;
      pins.push_back({*attr(pin, "number"), number(loc[0], "x"), number(loc[0], "y")});
    }
  }
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<double, double>>> copper;
  for (const std::string& pad :
       elements(nodes("//*[local-name()='LayerFeature']//*[local-name()='Pad'][*[local-name()='PinRef']]"), "Pad")) {
    const auto loc = elements(pad, "Location");
    const auto ref = elements(pad, "PinRef");
    if (loc.empty() || ref.empty()) continue;
    copper[{*attr(ref[0], "componentRef"), *attr(ref[0], "pin")}].emplace_back(number(loc[0], "x"), number(loc[0], "y"));
  }
  PinLanding out;
  for (const std::string& c : elements(nodes("//*[local-name()='Component']"), "Component")) {
    const std::string ref = *attr(c, "refDes");
    const auto xform = elements(c, "Xform");
    const auto loc = elements(c, "Location");
    const double rotation = xform.empty() ? 0.0 : number(xform[0], "rotation") * 3.14159265358979323846 / 180.0;
    const bool mirror = !xform.empty() && attr(xform[0], "mirror") == "true";
    const double lx = loc.empty() ? 0.0 : number(loc[0], "x"), ly = loc.empty() ? 0.0 : number(loc[0], "y");
    for (const Pin& pin : packages[*attr(c, "packageRef")]) {
      const auto found = copper.find({ref, pin.number});
      if (found == copper.end()) continue;
      const double px = mirror ? -pin.x : pin.x;
      const double x = lx + px * std::cos(rotation) - pin.y * std::sin(rotation);
      const double y = ly + px * std::sin(rotation) + pin.y * std::cos(rotation);
      double best = INFINITY;
      for (const auto& [cx, cy] : found->second) best = std::min(best, std::hypot(cx - x, cy - y));
      ++out.placed;
      if (best > tolerance) {
        out.misses.push_back(ref + " pin " + pin.number + " lands " + std::to_string(best) + " mm from its copper");
      }
    }
  }
  return out;
}
