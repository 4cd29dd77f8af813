// Small text helpers of the agent module: rule kind names, natural order, folders.
#include <array>
#include <utility>

#include "zeziru/agent/agent.hpp"

namespace agent {
namespace {

// Maps rule kind numbers to names, compares strings so that digit runs sort by their value, and
// cuts a path down to its folder. The comparison walks both strings with two indexes, which
// digit_run and code_point advance past what they read, so code_point needs an index inside the
// string. Nothing here keeps state between calls.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 31> kRuleKinds = {{
    {0, "Clearance"},           {2, "Width"},
    {6, "PlaneConnect"},        {7, "RoutingTopology"},
    {8, "RoutingPriority"},     {9, "RoutingLayers"},
    {10, "RoutingCorners"},     {11, "RoutingVias"},
    {12, "PlaneClearance"},     {13, "SolderMaskExpansion"},
    {14, "PasteMaskExpansion"}, {15, "ShortCircuit"},
    {16, "UnRoutedNet"},        {20, "PolygonConnect"},
    {24, "ComponentClearance"}, {42, "HoleSize"},
    {43, "FabricationTestpoint"}, {44, "FabricationTestPointUsage"},
    {48, "LayerPairs"},         {49, "Fanout"},
    {50, "Height"},             {51, "DiffPairsRouting"},
    {52, "HoleToHoleClearance"}, {53, "MinimumSolderMaskSliver"},
    {54, "SilkToSolderMaskClearance"}, {55, "SilkToSilkClearance"},
    {56, "NetAntennae"},        {57, "AssemblyTestpoint"},
    {58, "AssemblyTestPointUsage"}, {59, "SilkToBoardRegionClearance"},
    {62, "UnpouredPolygon"},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes one UTF-8 code point at s[i] (lossy: a stray byte is its own value).
std::uint32_t code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte sets the length: C3 A9 gives n = 2 and (3 << 6) | 0x29 = 233.
  std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the string falls back to one byte, so the loop below stays
  // inside the string.
  if (i + n > s.size()) n = 1;
  std::uint32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

std::uint64_t digit_run(std::string_view s, std::size_t& i) {
  std::uint64_t value = 0;
  bool overflow = false;
  while (i < s.size() && is_digit(s[i])) {
    const std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
    if (!overflow && value > (UINT64_MAX - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
    ++i;
  }
  // A run too large for 64 bits counts as 0, yet all its digits are consumed, so the comparison
  // goes on after them.
  return overflow ? 0 : value;
}

}  // namespace

std::string rule_kind_name(std::int64_t kind) {
  for (const auto& [number, name] : kRuleKinds) {
    if (number == kind) return std::string(name);
  }
  return "kind " + std::to_string(kind);
}

// 'a2' sorts before 'a10' because 2 < 10, while 'a02' and 'a2' compare equal: equal does not mean
// the same text.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i >= a.size()) return j >= b.size() ? std::strong_ordering::equal : std::strong_ordering::less;
    if (j >= b.size()) return std::strong_ordering::greater;
    if (is_digit(a[i]) && is_digit(b[j])) {
      const auto x = digit_run(a, i);
      const auto y = digit_run(b, j);
      if (x != y) return x <=> y;
      continue;
    }
    const auto ca = code_point(a, i);
    const auto cb = code_point(b, j);
    if (ca != cb) return ca <=> cb;
  }
}

// 'C:/Work/X.txt' gives 'c:\work'. Only ASCII letters are lowered, and a path without a separator
// gives nullopt.
std::optional<std::string> parent_folder(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  const auto at = p.rfind('\\');
  if (at == std::string::npos) return std::nullopt;
  std::string folder = p.substr(0, at);
  for (char& c : folder) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folder;
}

}  // namespace agent
