// The classification of net names, the pair detection and the verb that
// proposes (and on request writes) the classes and pairs.
#include "board/design/autoclass.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace design {
namespace {

using nlohmann::json;

constexpr std::string_view kProposalHint =
    "A proposal from the net names. Check it, then call again with apply:true to write the classes (Power gets a "
    "width rule, powerWidthMm, default 0.5) and the pairs.";
constexpr std::string_view kAppliedHint =
    "Scope rules to them: InNetClass('Power'), InNetClass('HighSpeed'), InDifferentialPair('<name>'). zeziru_impedance "
    "{apply} sizes the pairs; zeziru_current_capacity checks the power nets.";
// In mm; used when powerWidthMm is absent or not a number.
constexpr double kDefaultPowerWidthMm = 0.5;

// Compared with the whole upper-cased name, leading signs included; longer ground names are caught
// by the GND_ , _GND and GND prefix tests in classify_net_name.
constexpr std::array<std::string_view, 8> kGroundNames = {"GND", "0V", "VSS", "AGND", "DGND", "PGND", "GNDA", "GNDD"};
// Matched at the start of the name once leading signs and slashes are gone. VBUS is also looked
// for anywhere in the name.
constexpr std::array<std::string_view, 10> kPowerPrefixes = {"VCC",  "VDD",  "VBAT", "VIN",   "VBUS",
                                                             "VSYS", "VREF", "PWR",  "VCORE", "VOUT"};
// Matched anywhere in the name, so ETH also catches ETHERNET_TX.
constexpr std::array<std::string_view, 17> kHighSpeedParts = {"USB",  "ETH",  "RGMII", "RMII", "SGMII",  "HDMI",
                                                              "PCIE", "DDR",  "MIPI",  "CSI",  "DSI",    "LVDS",
                                                              "SATA", "SERDES", "QSPI", "SDIO", "EMMC"};
// Order decides the pair's name, so the longer suffixes stand before their own endings. USB_DP
// with USB_DN matches _DP and _DN and is called USB; trying P and N first would call it USB_D.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSuffixPairs = {{
    {"_DP", "_DN"}, {"_DP", "_DM"}, {"DP", "DN"}, {"DP", "DM"}, {"_P", "_N"}, {"+", "-"}, {"P", "N"}}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
bool contains_any(std::string_view s, const std::array<std::string_view, N>& parts) {
  return std::ranges::any_of(parts, [&](std::string_view p) { return s.find(p) != std::string_view::npos; });
}

}  // namespace

// The order of the tests settles names that fit several classes: USB_VBUS is Power although it
// holds USB, and DDR_CLK is HighSpeed although it holds CLK. The returned views point at string
// literals, so they outlive the local upper-cased copy.
std::optional<std::string_view> classify_net_name(std::string_view net) {
  const std::string upper = eda_checks::text::ascii_upper(net);
  const std::string_view name = upper;
  // Drops leading signs and slashes, so +3V3 is tested as 3V3. For a name made only of them the
  // search gives npos, which substr would reject by throwing; the min turns it into an empty view.
  const std::string_view stripped = name.substr(std::min(name.find_first_not_of("+-/\\"), name.size()));
  if (std::ranges::find(kGroundNames, name) != kGroundNames.end() || name.starts_with("GND_") ||
      name.ends_with("_GND") || stripped.starts_with("GND")) {
    return "GND";
  }
  // Besides the prefixes, V followed by a digit (V3P3) and a leading digit with a V somewhere
  // after it (12V, 3V3) count as power. The size tests must stay ahead of the indexing.
  if (stripped.find("VBUS") != std::string_view::npos ||
      std::ranges::any_of(kPowerPrefixes, [&](std::string_view p) { return stripped.starts_with(p); }) ||
      (stripped.size() >= 2 && stripped[0] == 'V' && is_digit(stripped[1])) ||
      (!stripped.empty() && is_digit(stripped[0]) && stripped.find('V') != std::string_view::npos)) {
    return "Power";
  }
  if (contains_any(stripped, kHighSpeedParts)) return "HighSpeed";
  // SCK counts only at the end, so SPI_SCK is a clock and SCK_EN is not.
  if (stripped.find("CLK") != std::string_view::npos || stripped.find("XTAL") != std::string_view::npos ||
      stripped.find("OSC") != std::string_view::npos || stripped.ends_with("SCK")) {
    return "Clock";
  }
  return std::nullopt;
}

std::vector<Pair> detect_pairs(std::span<const std::string> nets) {
  std::map<std::string, const std::string*> by_key;
  // Names that differ only in case share a key and the last one wins. The map holds pointers into
  // the caller's span, which is why the pairs copy the names out.
  for (const std::string& net : nets) by_key[eda_checks::text::ascii_upper(net)] = &net;
  std::vector<Pair> pairs;
  std::set<std::string, std::less<>> named;
  for (const auto& [key, net] : by_key) {
    for (const auto& [pos, neg] : kSuffixPairs) {
      // Only the positive net starts a pair, so each is found from one side. The size test skips a
      // net called just P, which would leave an empty base.
      if (!key.ends_with(pos) || key.size() == pos.size()) continue;
      const std::string base = key.substr(0, key.size() - pos.size());
      const auto other = by_key.find(base + std::string(neg));
      // Without a partner the next suffixes are tried: USB_DP beside USB_DM fails on _DN and is
      // matched by _DM.
      if (other == by_key.end()) continue;
      // TX_+ and TX_- leave the base TX_, which is named TX. The name is upper-cased, while pos
      // and neg keep the board's spelling.
      std::string name = base.substr(0, base.find_last_not_of('_') + 1);
      // With both CLK+/CLK- and CLK_P/CLK_N present, the + pair is visited first and takes the
      // name CLK; the second is dropped.
      if (named.insert(name).second) pairs.push_back({std::move(name), *net, *other->second});
      break;
    }
  }
  return pairs;
}

json auto_classes(const json& args, zeziru::Port& io) {
  const json board = pcb::routing_state(json::object(), io);
  if (!support::true_member(board, "success")) return board;
  std::vector<std::string> nets;
  if (const json* listed = support::member(board, "nets"); listed != nullptr && listed->is_array()) {
    for (const json& n : *listed) {
      if (n.is_string()) nets.push_back(n.get<std::string>());
    }
  }
  // An ordered map, so the classes are proposed and written as Clock, GND, HighSpeed, Power.
  std::map<std::string, std::vector<std::string>> classes;
  std::int64_t unclassified = 0;
  for (const std::string& net : nets) {
    if (const auto cls = classify_net_name(net)) {
      classes[std::string(*cls)].push_back(net);
    } else {
      ++unclassified;
    }
  }
  // Pairs are sought among all nets whatever their class, so a net can appear in a class and in a
  // pair.
  const std::vector<Pair> pairs = detect_pairs(nets);
  json pair_list = json::array();
  for (const Pair& p : pairs) pair_list.push_back({{"name", p.name}, {"pos", p.pos}, {"neg", p.neg}});
  json proposal = {{"classes", classes}, {"pairs", pair_list}, {"unclassified", unclassified}};
  if (!support::true_member(args, "apply")) {
    return {{"success", true}, {"applied", false}, {"proposal", std::move(proposal)}, {"_hint", kProposalHint}};
  }

  const json* width_arg = support::member(args, "powerWidthMm");
  const double power_width = width_arg != nullptr && width_arg->is_number() ? width_arg->get<double>() : kDefaultPowerWidthMm;
  // Copies both values out of the reply, because the replies passed in are temporaries. A reply
  // without success counts as failed.
  const auto outcome = [](const json& reply) {
    const json* ok = support::member(reply, "success");
    return std::pair{ok != nullptr ? *ok : json(false), support::member_or_null(reply, "error")};
  };
  json written = json::array();
  bool all = true;
  // A failure does not stop the loop: the remaining classes and pairs are still written, and
  // written shows which ones failed.
  for (const auto& [name, members] : classes) {
    json class_args = {{"name", name}, {"nets", members}};
    // Passed as a plain number, so width_of makes the default 0.5 into min 0.5, preferred 0.5 and
    // max 5.
    if (name == "Power") class_args["width"] = power_width;
    const auto [success, error] = outcome(design::net_classes(class_args, io));
    all = all && success == true;
    written.push_back({{"class", name}, {"error", error}, {"nets", members.size()}, {"success", success}});
  }
  for (const Pair& p : pairs) {
    const auto [success, error] = outcome(design::diff_pairs({{"name", p.name}, {"pos", p.pos}, {"neg", p.neg}}, io));
    all = all && success == true;
    written.push_back({{"error", error}, {"pair", p.name}, {"success", success}});
  }
  return {{"success", all},
          {"applied", true},
          {"proposal", std::move(proposal)},
          {"written", std::move(written)},
          {"_hint", kAppliedHint}};
}

// The verb's handler, after its row's board guard.
json auto_classes(const zeziru::Call& call, zeziru::Port& port) {
  return auto_classes(call.args, port);
}

}  // namespace design
