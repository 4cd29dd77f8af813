// The tests' GenCAD checker (no free reader exists): section pairs, every P,
// PS and T reference defined, every component's SHAPE and DEVICE defined,
// every NODE naming a component and a PIN of that component's shape, and
// coordinates with six decimals. Answers
// the faults found, none for a sound file.
#pragma once

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Reads GenCAD text line by line and collects its broken references and badly written numbers as
// readable messages. Each line is first cut at spaces, with a quoted name kept whole, quotes
// included, so `PAD "A 1" 0` gives three tokens; an unclosed quote runs to the end of the line.
// The checker then takes the first token as keyword and the open section as context, recording
// names defined and names used. References are resolved only after the last line, so a name may be
// used before the section that defines it.
inline std::vector<std::string> gencad_tokens(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = line[i] == '"' ? line.find('"', i + 1) + 1 : line.find(' ', i);
    if (end == std::string::npos || end == 0) end = line.size();
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

inline std::vector<std::string> gencad_faults(const std::string& text) {
  std::vector<std::string> faults;
  std::set<std::string> pads, stacks, tracks, shapes, devices, components;
  std::vector<std::pair<std::string, std::string>> uses;  // (kind, name)
  std::map<std::string, std::set<std::string>> pins_of_shape;
  std::map<std::string, std::string> shape_of_component;
  std::vector<std::pair<std::string, std::string>> nodes;  // (component, pin)
  std::string open, shape, component;
  // The whole token must match: -1.500000 passes, while 1.5 and .500000 are faults.
  const std::regex six(R"(-?\d+\.\d{6})");
  std::istringstream in(text);
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) {
    ++n;
    const auto t = gencad_tokens(line);
    if (t.empty()) continue;
    const std::string& k = t[0];
    // Tested before the plain $ case, which would otherwise take $ENDPADS for the start of a
    // section; cutting four characters leaves PADS to compare with the open one.
    if (k.starts_with("$END")) {
      if (open != k.substr(4)) faults.push_back("line " + std::to_string(n) + ": " + k + " closes " + open);
      open.clear();
      continue;
    }
    if (k.starts_with("$")) {
      if (!open.empty()) faults.push_back("line " + std::to_string(n) + ": " + k + " inside " + open);
      open = k.substr(1);
      continue;
    }
    const auto arg = [&](std::size_t i) { return i < t.size() ? t[i] : std::string(); };
    // Checks tokens from `from` up to but not including `to`: coords(1, 5) covers the four after
    // the keyword. A shorter line gets one further fault.
    const auto coords = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to && i < t.size(); ++i) {
        if (!std::regex_match(t[i], six)) faults.push_back("line " + std::to_string(n) + ": number " + t[i]);
      }
      if (t.size() < to) faults.push_back("line " + std::to_string(n) + ": too few numbers");
    };
    if (k == "LINE") coords(1, 5);
    if (k == "ARC") coords(1, 7);
    if (k == "RECTANGLE") coords(1, 5);
    if (k == "PLACE") coords(1, 3);
    if (k == "CIRCLE") coords(3, 4);
    if (open == "PADS" && k == "PAD") pads.insert(arg(1));
    if (open == "PADSTACKS" && k == "PADSTACK") stacks.insert(arg(1));
    // The same keyword defines a pad under PADS but refers to one here, so the section decides.
    if (open == "PADSTACKS" && k == "PAD") uses.emplace_back("P", arg(1));
    if (open == "SHAPES" && k == "SHAPE") shapes.insert(arg(1)), shape = arg(1), pins_of_shape[shape];
    // A PIN belongs to the latest SHAPE line; token 1 is its name, token 2 its padstack.
    if (open == "SHAPES" && k == "PIN") uses.emplace_back("PS", arg(2)), coords(3, 5), pins_of_shape[shape].insert(arg(1));
    if (open == "COMPONENTS" && k == "COMPONENT") components.insert(arg(1)), component = arg(1);
    if (open == "COMPONENTS" && k == "SHAPE") shape_of_component[component] = arg(1);
    if (open == "SIGNALS" && k == "NODE") nodes.emplace_back(arg(1), arg(2));
    if (open == "COMPONENTS" && k == "DEVICE") uses.emplace_back("DEVICE", arg(1));
    if (open == "COMPONENTS" && k == "SHAPE") uses.emplace_back("SHAPE", arg(1));
    if (open == "DEVICES" && k == "DEVICE") devices.insert(arg(1));
    if (open == "SIGNALS" && k == "NODE") uses.emplace_back("COMPONENT", arg(1));
    if (open == "TRACKS" && k == "TRACK") tracks.insert(arg(1)), coords(2, 3);
    if (open == "ROUTES" && k == "TRACK") uses.emplace_back("T", arg(1));
    if (open == "ROUTES" && k == "VIA") uses.emplace_back("PS", arg(1)), coords(2, 4), coords(5, 6);
  }
  if (!open.empty()) faults.push_back("section " + open + " is not closed");
  // Every kind put into `uses` needs an entry here, since at() throws on an unknown one.
  const std::map<std::string, const std::set<std::string>*> defined = {
      {"P", &pads}, {"PS", &stacks}, {"T", &tracks}, {"SHAPE", &shapes}, {"DEVICE", &devices}, {"COMPONENT", &components}};
  for (const auto& [kind, name] : uses) {
    if (!defined.at(kind)->contains(name)) faults.push_back(kind + " " + name + " is not defined");
  }
  for (const auto& [comp, pin] : nodes) {
    // A node whose component is undefined was already reported by the loop above, so it is passed
    // over here.
    const auto s = shape_of_component.find(comp);
    if (s != shape_of_component.end() && !pins_of_shape[s->second].contains(pin)) {
      faults.push_back("NODE " + comp + " " + pin + " names no PIN of shape " + s->second);
    }
  }
  return faults;
}
