// The tests' independent XML reader for the IPC-2581 documents: xmllint
// (Debian libxml2-utils) checks the text is well formed, and XPath queries
// confirm every reference names something the document defines.
#pragma once

#include <filesystem>
#include <fstream>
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
