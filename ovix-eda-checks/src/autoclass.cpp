/*
 * Sorts a board's net names into GND, Power, HighSpeed and Clock by spelling alone, and finds
 * differential pairs by their suffixes. auto_classes gathers the names, passes them one by one to
 * classify_net_name, then looks up pair partners in a map keyed by upper-cased name. The input is
 * read and not changed: the reply carries the result twice, once as a readable proposal and once
 * shaped as arguments for the follow-up verbs.
 */
#include "eda_checks/autoclass.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::autoclass {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 10> kPowerStarts = {"VCC",  "VDD",  "VBAT", "VIN",   "VBUS",
                                                           "VSYS", "VREF", "PWR",  "VCORE", "VOUT"};
constexpr std::array<std::string_view, 17> kHighSpeed = {"USB",  "ETH",    "RGMII", "RMII", "SGMII", "HDMI",
                                                         "PCIE", "DDR",    "MIPI",  "CSI",  "DSI",   "LVDS",
                                                         "SATA", "SERDES", "QSPI",  "SDIO", "EMMC"};
// (positive, negative) suffixes, tried in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPairSuffixes = {{
    {"_DP", "_DN"},
    {"_DP", "_DM"},
    {"DP", "DN"},
    {"DP", "DM"},
    {"_P", "_N"},
    {"+", "-"},
    {"P", "N"},
}};

constexpr std::string_view kHint =
    "A proposal from the net names. Check it, then run each applyArgs.net_classes entry through net_classes (Power "
    "gets a width rule, powerWidthMm) and each applyArgs.diff_pairs entry through diff_pairs. Then impedance sizes "
    "the pairs and current_capacity checks the power nets.";

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The first matching test wins, so the order decides mixed names: USB_VBUS is Power although it
// contains USB, and ETH_CLK is HighSpeed although it contains CLK. The returned view points at a
// string literal, so it stays valid after the local upper-cased copy is gone.
std::optional<std::string_view> classify_net_name(std::string_view name) {
  const std::string normal = text::ascii_upper(name);
  std::string_view s = normal;
  // Leading signs and path separators would hide the start of the name: "/+5V" becomes "5V" here
  // and then passes the digit-first power test below.
  while (!s.empty() && (s.front() == '+' || s.front() == '-' || s.front() == '/' || s.front() == '\\')) {
    s.remove_prefix(1);
  }
  if (placetools::is_ground_net(normal) || s.starts_with("GND")) return "GND";
  const bool power_start =
      std::any_of(kPowerStarts.begin(), kPowerStarts.end(), [&](std::string_view p) { return s.starts_with(p); });
  if (has(s, "VBUS") || power_start || (s.size() >= 2 && s[0] == 'V' && is_digit(s[1])) ||
      (!s.empty() && is_digit(s[0]) && has(s, "V"))) {
    return "Power";
  }
  if (std::any_of(kHighSpeed.begin(), kHighSpeed.end(), [&](std::string_view w) { return has(s, w); })) {
    return "HighSpeed";
  }
  if (has(s, "CLK") || has(s, "XTAL") || has(s, "OSC") || s.ends_with("SCK")) return "Clock";
  return std::nullopt;
}

json auto_classes(const json& in) {
  const auto board = input::require_board(in);
  if (!board) return board.error();
  // The maps below hold views into these strings, so the vector must be complete before the first
  // view is taken and must not change afterwards.
  std::vector<std::string> nets;
  if (const json* list = input::member(**board, "nets")) {
    std::size_t pos = 0;
    while (auto name = input::next_string_item(*list, pos)) nets.push_back(std::move(*name));
  }

  std::map<std::string_view, std::vector<std::string_view>> classes;
  std::size_t unclassified = 0;
  std::map<std::string, std::string_view> by_upper;  // the later spelling of one upper-cased name stays
  for (const std::string& net : nets) {
    if (const auto cls = classify_net_name(net)) {
      classes[*cls].push_back(net);
    } else {
      ++unclassified;
    }
    // Classes keep each spelling as its own member, while pair matching ignores case, so usb_dp
    // can pair with USB_DN.
    by_upper[text::ascii_upper(net)] = net;
  }

  json pairs = json::array();
  std::set<std::string, std::less<>> pair_names;
  for (const auto& [key, net] : by_upper) {
    for (const auto& [pos, neg] : kPairSuffixes) {
      // The size test demands at least one character before the suffix.
      if (key.size() <= pos.size() || !std::string_view(key).ends_with(pos)) continue;
      std::string base = key.substr(0, key.size() - pos.size());
      const auto other = by_upper.find(base + std::string(neg));
      // A missing partner moves on to the next suffix: USB_DP first looks for USB_DN, then for
      // USB_DM.
      if (other == by_upper.end()) continue;
      while (!base.empty() && base.back() == '_') base.pop_back();
      // A base of underscores alone would name the pair with nothing: no pair.
      if (!base.empty() && pair_names.insert(base).second)
        pairs.push_back({{"name", base}, {"pos", net}, {"neg", other->second}});
      break;
    }
  }

  const json* args = input::member(in, "args");
  const double width = args ? input::get_f64_or(*args, "powerWidthMm", 0.5) : 0.5;
  json net_classes = json::array();
  json proposed = json::object();
  for (const auto& [name, members] : classes) {
    json entry = {{"name", name}, {"nets", members}};
    if (name == "Power") entry["width"] = width;
    proposed[std::string(name)] = members;
    net_classes.push_back(std::move(entry));
  }
  // Braced initializers are evaluated left to right, so the proposal copies pairs before
  // diff_pairs moves it away.
  return {{"success", true},
          {"applied", false},
          {"proposal", {{"classes", std::move(proposed)}, {"pairs", pairs}, {"unclassified", unclassified}}},
          {"applyArgs", {{"net_classes", std::move(net_classes)}, {"diff_pairs", std::move(pairs)}}},
          {"_hint", kHint}};
}

}  // namespace eda_checks::autoclass
