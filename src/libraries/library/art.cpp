// Symbol art and symbol inspection: the chip outline baked into a KiCad
// symbol (a body rectangle and polylines, millimetres) read from the
// .kicad_sym and sent to the agent in mils; a symbol's primitives; its
// models replaced by one footprint model.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/support.hpp"

namespace library {

using nlohmann::json;

namespace {

// 1000 / 25.4, so a coordinate of 2.54 mm comes out as 100 mils once rounded by whole_mils.
constexpr double kMilsPerMm = 39.3700787;

// From `open` (a '(') to the ')' that closes it, that one included; empty
// when it never closes.
std::string_view balanced(std::string_view text, std::size_t open) {
  // Depth rises at '(' and falls at ')'; the match is where it returns to zero. From 0, "(a (b) c)
  // d" runs through 1, 2, 1, 0 and yields "(a (b) c)". The result points into `text`, which must
  // outlive it.
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (--depth == 0) return text.substr(open, i - open + 1);
    }
  }
  return {};
}

// Reads a token as one finite double, or nothing. The whole token has to be consumed, so "1.5mm"
// is refused rather than read as 1.5.
std::optional<double> number(std::string_view token) {
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) token.remove_prefix(1);
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  // std::from_chars takes a leading '-' but not a '+', so the plus has to go first.
  if (token.front() == '+') token.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // from_chars also accepts "inf" and "nan"; the isfinite test keeps those out of the coordinates.
  if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Tokens split at blanks, '(' and ')', empty ones dropped; at most `want`.
std::vector<std::string_view> tokens(std::string_view text, std::size_t want) {
  // "1 2) (end 3 4)" with want 5 gives 1, 2, end, 3, 4. The views point into `text`.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < want) {
    while (i < text.size() && (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == '(' || text[i] == ')')) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '(' && text[i] != ')') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Rounds to a whole number instead of truncating: 199.9999998 becomes "200". The requests and the
// reply's bodyRectMil both go through here, so they show the same figures.
std::string whole_mils(double mils) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", mils);
  return buffer;
}

bool missing(const json& args, std::string_view key) {
  const auto value = support::arg_text(args, key);
  return !value || value->empty();
}

json library_required() { return {{"success", false}, {"error", "libraryPath (.SchLib) required"}}; }

}  // namespace

// Finds the symbol by its quoted name and scans only its balanced block. The closing quote is part
// of the search, so "R1" does not match "R10". Units nested inside the block are scanned with it.
// A symbol that is absent or never closes gives an empty KicadArt, which the caller recognises by
// the unset rect.
KicadArt scan_kicad_symbol(std::string_view text, std::string_view symbol) {
  KicadArt art;
  const std::string head = "(symbol \"" + std::string(symbol) + "\"";
  const auto at = text.find(head);
  if (at == std::string_view::npos) return art;
  const std::string_view block = balanced(text, at);

  // The five tokens after this key are x1, y1, the word "end", x2 and y2, hence the skipped index
  // 2. "-5.08 5.08) (end 5.08 -5.08)" becomes the rect -200, 200, 200, -200 in mils. The corners
  // keep the file's order; they are not sorted into minimum and maximum.
  constexpr std::string_view kRect = "(rectangle (start ";
  if (const auto r = block.find(kRect); r != std::string_view::npos) {
    const auto parts = tokens(block.substr(r + kRect.size()), 5);
    if (parts.size() == 5) {
      const auto x1 = number(parts[0]), y1 = number(parts[1]), x2 = number(parts[3]), y2 = number(parts[4]);
      // One unreadable coordinate leaves the rect unset; later rectangles in the block are not
      // tried.
      if (x1 && y1 && x2 && y2) {
        art.rect = std::array<double, 4>{*x1 * kMilsPerMm, *y1 * kMilsPerMm, *x2 * kMilsPerMm, *y2 * kMilsPerMm};
      }
    }
  }

  constexpr std::string_view kPolyline = "(polyline";
  constexpr std::string_view kXy = "(xy ";
  std::size_t from = 0;
  while (true) {
    const auto p = block.find(kPolyline, from);
    if (p == std::string_view::npos) break;
    const std::string_view poly = balanced(block, p);
    // An empty result would advance `from` by nothing and find the same polyline again without
    // end.
    if (poly.empty()) break;
    std::vector<std::pair<double, double>> points;
    std::size_t search = 0;
    while (true) {
      const auto xy = poly.find(kXy, search);
      if (xy == std::string_view::npos) break;
      const auto start = xy + kXy.size();
      auto close = poly.find(')', start);
      const std::string_view inside = poly.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start);
      std::vector<std::string_view> words;
      // Takes the first two blank-separated words of the pair as x and y: "(xy 1.27 -2.54)"
      // becomes the point 50, -100 in mils.
      std::size_t i = 0;
      while (i < inside.size() && words.size() < 2) {
        while (i < inside.size() && std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
        const std::size_t s = i;
        while (i < inside.size() && !std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
        if (i > s) words.push_back(inside.substr(s, i - s));
      }
      if (words.size() == 2) {
        const auto x = number(words[0]), y = number(words[1]);
        // A pair that does not parse is dropped by itself; the other points of the polyline stay,
        // in file order.
        if (x && y) points.emplace_back(*x * kMilsPerMm, *y * kMilsPerMm);
      }
      if (close == std::string_view::npos) break;
      search = close;
    }
    // A single point has no segment to draw. Keeping two or more also means that each line of
    // polyline_payload has text.
    if (points.size() >= 2) art.polylines.push_back(std::move(points));
    // Resumes after the closing ')' of this polyline, so its contents are not scanned twice.
    from = p + poly.size();
  }
  return art;
}

// Gives "x1,y1,x2,y2" in whole mils, for example "-200,200,200,-200".
std::string kicad_rect_text(const std::array<double, 4>& rect) {
  return whole_mils(rect[0]) + "," + whole_mils(rect[1]) + "," + whole_mils(rect[2]) + "," + whole_mils(rect[3]);
}

// One line of text per polyline, with points separated by a blank and x from y by a comma. Two
// polylines might read "0,0 50,-100" and, on the next line, "10,10 20,20".
std::string polyline_payload(const KicadArt& art) {
  std::string out;
  for (const auto& line : art.polylines) {
    if (!out.empty()) out += '\n';
    bool first = true;
    for (const auto& [x, y] : line) {
      if (!first) out += ' ';
      first = false;
      out += whole_mils(x) + "," + whole_mils(y);
    }
  }
  return out;
}

// The arguments, the file and the scanned outline are checked before the library is opened, so a
// request refused for one of them never reaches open_or_error or the agent.
json add_symbol_art(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (missing(args, "libraryPath")) return library_required();
  const std::string symbol = support::arg_text_or(args, "symbolName", "");
  const std::string kicad = support::arg_text_or(args, "kicadSym", "");
  if (symbol.empty() || kicad.empty()) {
    return {{"success", false},
            {"error", "symbolName and kicadSym (Windows path to the .kicad_sym carrying the baked outline) are required"}};
  }
  // A caller's path: read through the one reader of caller files (regular
  // files only, bounded size).
  const auto bytes = support::read_caller_file(kicad, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  const auto unreadable = [&](const std::string& why) {
    return json{{"success", false},
                {"error", "cannot read kicadSym " + kicad + ": " + why},
                {"_hint", "send_files the .kicad_sym to this box first and pass its Windows path"}};
  };
  if (!bytes) return unreadable(support::text_member(bytes.error(), "error"));
  if (!eda_checks::jsonio::is_valid_utf8(*bytes)) return unreadable("the file is not UTF-8 text");
  const KicadArt art = scan_kicad_symbol(*bytes, symbol);
  // An unset rect also covers a symbol name that does not occur in the file, since the scan
  // returns empty art for both.
  if (!art.rect) return {{"success", false}, {"error", "no (rectangle ...) body found for symbol " + symbol + " in " + kicad}};
  if (art.polylines.empty()) {
    return {{"success", false},
            {"error", "no polylines in symbol " + symbol +
                          ": bake the outline first (ovix-symbol create --outline-svg <mpn>-3d-outline-heavy.svg "
                          "--outline-name none)"}};
  }
  if (auto failed = ports.open_or_error(support::arg_text_or(args, "libraryPath", ""), 60)) return *failed;
  // Earlier art is kept only for the JSON boolean false. An absent value, the text "false" or the
  // number 0 all send "1", which clears.
  const json* clear = support::member(args, "clear");
  json reply = ports.call_agent({agent::cmd::add_symbol_art,
                                 {{"libref", symbol},
                                  {"kicadRect", kicad_rect_text(*art.rect)},
                                  {"mode", support::arg_text_or(args, "mode", "lines")},
                                  {"clear", clear && clear->is_boolean() && !clear->get<bool>() ? "0" : "1"}},
                                 polyline_payload(art),
                                 support::timeout_duration(args, 240)});
  // The fields below can only be added to an object, so another kind of reply goes back as it
  // came.
  if (!reply.is_object()) return reply;
  if (support::true_member(reply, "success")) {
    // What was sent, in the sheet's mils: the outline's polylines, their
    // points and the body rectangle they were placed against.
    std::size_t points = 0;
    for (const auto& line : art.polylines) points += line.size();
    reply["polylines"] = art.polylines.size();
    reply["points"] = points;
    reply["bodyRectMil"] = json::array();
    // Converts the same rounded text that went out as kicadRect, so the reply cannot differ from
    // the request by a rounding step.
    for (const double v : *art.rect) reply["bodyRectMil"].push_back(std::stoll(whole_mils(v)));
  }
  reply["_hints"] = json::array(
      {std::to_string(art.polylines.size()) + " polylines drawn into " + symbol +
           " from the KiCad symbol's baked outline; zeziru_save {filePath} the SchLib, then zeziru_show_symbol to check "
           "the chip sits between the pin-name columns.",
       "The outline is the reviewed chip artwork (side-etched MPN for optical tops); do not re-etch or re-generate it "
       "here, reuse the wiki page's artwork cache.",
       "Replaces earlier art by default (clear:true removes the component's polylines and lines first); pass clear:false "
       "to stack. mode 'lines' (default) draws eLine segments, mode 'polyline' draws ISch_Polyline objects."});
  return reply;
}

// The library is opened first because the request names only the symbol, not the path. Without a
// symbolName the libref goes out empty.
json symbol_prims(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (missing(args, "libraryPath")) return library_required();
  if (auto failed = ports.open_or_error(support::arg_text_or(args, "libraryPath", ""), 60)) return *failed;
  return ports.call_agent({agent::cmd::symbol_prims,
                           {{"libref", support::arg_text_or(args, "symbolName", "")},
                            {"models", support::flag_on(args, "models") ? "1" : "0"}},
                           std::nullopt,
                           support::timeout_duration(args, 60)});
}

// Follows the same order as symbol_prims: ready, path, open, then the call. The library path is
// likewise not among the parameters, so the open must come before the call.
json set_models(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (missing(args, "libraryPath")) return library_required();
  if (auto failed = ports.open_or_error(support::arg_text_or(args, "libraryPath", ""), 60)) return *failed;
  json reply = ports.call_agent({agent::cmd::set_models,
                                 {{"libref", support::arg_text_or(args, "symbolName", "")},
                                  {"footprint", support::arg_text_or(args, "footprint", "")}},
                                 std::nullopt,
                                 support::timeout_duration(args, 60)});
  if (reply.is_object()) {
    reply["_hints"] = json::array({"Replaces ALL models (set_params footprint and add_models append). zeziru_save the "
                                   "SchLib afterwards; zeziru_symbol_prims shows the models list."});
  }
  return reply;
}

}  // namespace library
