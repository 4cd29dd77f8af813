// The cost estimate: the board's price-driving figures, and with a price record
// the bare-board price per quantity from its layer row (or its promotion), a
// thickness surcharge, and optionally assembly. Every rate is the caller's.
#include "eda_checks/cost.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "eda_checks/board.hpp"
#include "eda_checks/fab.hpp"
#include "fab_items.hpp"
#include "eda_checks/input.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::cost {
namespace {

using nlohmann::json;
using placetools::number_of;
using placetools::round3;

constexpr std::string_view kNoPricesHint =
    "The board's numbers only: the engine carries no rates. Pass a price record as prices ({vendor, url, read, "
    "currency, pcb: [{layers, setup, perM2, promo?}], thickness?, assembly?, excludes?}), read from the fab's own page "
    "with the date, and the reply prices these quantities from it.";
constexpr std::string_view kPricedHint =
    "A rough estimate from the price record named in source, as of its read date: get a real quote from the fab before "
    "ordering.";


// Accepts a null pointer, so the result of a member lookup can be passed straight in. A number
// written as 4.0 is stored as a float and gives none.
std::optional<std::uint64_t> non_negative_integer(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  // The sign is tested only on values stored as signed: an unsigned value above the int64 range
  // would read as negative here and be turned away.
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  return value->get<std::uint64_t>();
}

std::string plain(double v) { return text::plain_number(v); }

// The quantities to price: the whole numbers above 0 of the argument, in
// order; the default list when the argument is not an array. None when an
// array holds no such number.
std::optional<std::vector<std::uint64_t>> read_quantities(const json& args) {
  const json* given = input::member(args, "quantities");
  // A lone number such as 50 is not an array, so it too gets the default list.
  if (!given || !given->is_array()) return std::vector<std::uint64_t>{5, 10, 30, 100};
  std::vector<std::uint64_t> out;
  for (const json& q : *given) {
    // Unusable entries are dropped without an error: [0, 2.5, 20] prices 20 alone. Duplicates stay
    // and are priced twice.
    if (const auto n = non_negative_integer(&q); n && *n > 0) out.push_back(*n);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// What board_figures hands to price: the JSON object goes into the reply as it is, and the typed
// fields repeat the values the arithmetic needs, so price never reads numbers back out of the
// JSON.
struct Figures {
  json board;  // the reply's board object
  double width = 0.0, height = 0.0;  // rounded extent
  std::uint64_t layers = 2;
  std::optional<double> thickness;
  std::uint64_t unique_parts = 0, total_parts = 0, smd_joints = 0, tht_joints = 0, sides = 0;
};

// The copper layers the board's items name, when the stack gives no count.
std::uint64_t layers_named(const input::Board& board) {
  std::set<std::string> names;
  const auto name = [&](std::string_view layer) {
    // The wildcard *.Cu stands for no single layer, so counting it would add a layer that does not
    // exist.
    if (layer.ends_with(".Cu") && layer != "*.Cu") names.emplace(layer);
  };
  for (const fab::TrackItem& t : board.items.tracks) name(t.layer);
  for (const fab::ArcItem& a : board.arcs) name(a.layer);
  for (const input::BoardPad& p : board.items.pads) name(p.layer);
  for (const std::string_view layer : board.pour_layers) name(layer);
  // The floor of 2 covers boards whose items sit on one copper layer or none: items on F.Cu alone
  // still give 2.
  return std::max<std::uint64_t>(names.size(), 2);
}

// Measures the board once for both kinds of reply. Figures that cannot be found stay empty and
// become null in the JSON, except the extent, which stays 0 x 0 without an outline; estimate_cost
// turns such a board away before pricing.
Figures board_figures(const input::Board& board, const json& input) {
  Figures f;
  double w = 0.0, h = 0.0;
  if (const auto box = input::board_bounds(board.outline, board.outline_edges)) {
    w = box->max_x - box->min_x;
    h = box->max_y - box->min_y;
  }
  f.width = round3(w);
  f.height = round3(h);

  const auto stack = input::read_stack(input);
  const json* copper = stack ? input::member(*stack, "copperLayers") : nullptr;
  f.layers = non_negative_integer(copper).value_or(0);
  // The 0 from the line above is only a placeholder for a missing or unusable count, and is
  // replaced here by the count of named layers.
  if (!non_negative_integer(copper)) f.layers = layers_named(board);
  const json* total = stack ? input::member(*stack, "totalUm") : nullptr;
  // The stack total is divided by 1000 to get millimetres: 1600 becomes 1.6. A total of 0 or less
  // leaves the thickness unknown, which also switches off the surcharge in price.
  if (total && total->is_number() && total->get<double>() > 0.0) f.thickness = round3(total->get<double>() / 1000.0);

  const fab::BoardItems& items = board.items;
  const fab::MinimaMm measured = fab::minima_mm(items);
  const auto track = measured.track;
  const auto gap = fab::rules_min_clearance(input::read_rules(input));
  const auto via_drill = measured.via_drill;
  const auto pad_hole = measured.pad_hole;
  std::optional<double> min_drill = via_drill;
  // The smallest drill is the lesser of the via and pad figures, and either may be absent: vias at
  // 0.3 and pad holes at 0.8 give 0.3, pad holes alone give 0.8.
  if (pad_hole && (!min_drill || *pad_hole < *min_drill)) min_drill = pad_hole;

  // The joints of each designator (its pads, by their `ref` text), counted in
  // one pass over the pads; a part's pads mostly come together, so the last
  // designator's count is kept at hand.
  struct Joints {
    std::uint64_t smd = 0, tht = 0;
  };
  // Keyed by views, so the designator text has to outlive this map; it belongs to the board, which
  // the caller holds.
  std::unordered_map<std::string_view, Joints> joints_of;
  std::string_view last_ref;
  Joints* last = nullptr;
  std::uint64_t drilled = 0;
  for (const input::BoardPad& pad : items.pads) {
    const bool through = pad.drill > 0.0;
    // Counted before the designator test, so a drilled pad without a text ref still adds to the
    // holes although it belongs to no part's joints.
    if (through) ++drilled;
    if (!pad.ref_is_text) continue;
    // The null test is needed for the first pad: last_ref starts out empty, so an empty ref would
    // match it while last still points nowhere.
    if (!last || pad.ref != last_ref) {
      last_ref = pad.ref;
      // Keeping this pointer across later insertions is allowed because unordered_map does not
      // move its elements when it rehashes.
      last = &joints_of[pad.ref];
    }
    ++(through ? last->tht : last->smd);
  }
  std::uint64_t smd_parts = 0, tht_parts = 0;
  std::unordered_set<std::string_view> patterns;
  std::set<std::string> sides;
  for (const input::BoardComponent& component : board.components) {
    const std::string_view ref = component.ref;
    const auto found = joints_of.find(ref);
    // A component with no pads under its ref has nothing to solder, so it counts towards no part
    // total, pattern or side.
    if (found == joints_of.end()) continue;
    const Joints& joints = found->second;
    f.tht_joints += joints.tht;
    f.smd_joints += joints.smd;
    // One drilled pad makes the whole part through-hole, while its joints are still split by kind:
    // 2 drilled and 10 undrilled pads give one through-hole part, 2 tht joints and 10 smd joints.
    ++(joints.tht > 0 ? tht_parts : smd_parts);
    // Without a pattern text the designator stands in, so such a part counts as a unique one of
    // its own instead of merging with others that lack a pattern.
    patterns.emplace(component.pattern_is_text ? component.pattern : ref);
    sides.emplace(component.side_is_text ? std::string(component.side) : std::string("top"));
  }
  f.unique_parts = patterns.size();
  f.total_parts = smd_parts + tht_parts;
  // Has to be read before the set is moved into the reply below.
  f.sides = sides.size();
  const std::uint64_t vias = items.vias.size();

  // Keeps the key in the reply with a null value when a figure is unknown; board_notes relies on
  // minGapMm being present.
  const auto or_null = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  f.board = {{"widthMm", f.width},
             {"heightMm", f.height},
             {"areaMm2", round2(w * h)},
             {"layers", f.layers},
             {"thicknessMm", or_null(f.thickness)},
             {"minTrackMm", or_null(track)},
             {"minGapMm", or_null(gap)},
             {"minDrillMm", or_null(min_drill)},
             {"holes", vias + drilled},
             {"vias", vias},
             {"drilledPads", drilled},
             {"smdParts", smd_parts},
             {"thtParts", tht_parts},
             {"totalParts", f.total_parts},
             {"smdJoints", f.smd_joints},
             {"thtJoints", f.tht_joints},
             {"uniqueParts", f.unique_parts},
             {"assemblySides", input::sorted_set_to_vec(std::move(sides))}};
  return f;
}

json board_notes(const Figures& f) {
  json notes = json::array();
  if (!f.thickness) {
    notes.push_back("thicknessMm: no stack in the input, so the thickness is unknown and no thickness surcharge is applied");
  }
  // Reads through a const object, where operator[] must not be given a missing key, so
  // board_figures has to have filled the board first.
  if (f.board["minGapMm"].is_null()) notes.push_back("minGapMm: the board's clearance rule, and no rules came in the input");
  return notes;
}

// A rate left out of the price record falls back to 0.0, so that charge adds nothing to the price.
double rate(const json& object, std::string_view name) { return input::get_f64_or(object, name, 0.0); }

// The promotion's price for q boards: the tier with the smallest quantity at
// least q (the first on equal quantities); none when no tier covers q.
std::optional<double> promo_price(const json& tiers, std::uint64_t q) {
  const json* best = nullptr;
  std::uint64_t best_n = 0;
  for (const json& tier : tiers) {
    if (!tier.is_array() || tier.empty()) continue;
    const auto n = non_negative_integer(&tier[0]);
    if (!n || *n < q || (best && *n >= best_n)) continue;
    best = &tier;
    best_n = *n;
  }
  if (!best) return std::nullopt;
  return best->size() > 1 && (*best)[1].is_number() ? (*best)[1].get<double>() : 0.0;
}

// Expects a non-empty outline and quantities above 0, both checked by estimate_cost. Settles the
// row, promotion, thickness factor and assembly rates first, since they hold for the whole order,
// then prices each quantity. Problems in the record come back as bad_prices replies.
json price(const json& prices, const json& args, const Figures& f, const std::vector<std::uint64_t>& quantities) {
  const json* rows = input::member(prices, "pcb");
  if (!rows || !rows->is_array()) return input::error_reply("bad_prices", "the price record has no pcb rows");
  const json* row = nullptr;
  std::uint64_t row_layers = 0;
  for (const json& r : *rows) {
    const auto n = non_negative_integer(input::member(r, "layers"));
    // Picks the row with the fewest layers that still covers the board, the first on a tie: a
    // board of 3 layers with rows for 2, 4 and 6 takes the row for 4.
    if (!n || *n < f.layers || (row && *n >= row_layers)) continue;
    row = &r;
    row_layers = *n;
  }
  if (!row) {
    return input::error_reply("bad_prices",
                              "the price record has no row for " + std::to_string(f.layers) + " copper layers");
  }
  const double setup = rate(*row, "setup");
  const double per_m2 = rate(*row, "perM2");

  const json* promo = input::member(*row, "promo");
  bool promo_applies = false;
  json max_mm = nullptr;
  if (promo && !promo->is_null()) {
    max_mm = input::member_or_null(*promo, "maxMm");
    const auto [x, y] = input::point_from_array(max_mm);
    // The board may be turned by 90 degrees to fit, and the limits are inclusive: with a limit of
    // 100 x 150, both 80 x 120 and 120 x 80 qualify.
    promo_applies = (f.width <= x && f.height <= y) || (f.height <= x && f.width <= y);
  }
  const json* tiers = promo_applies ? input::member(*promo, "prices") : nullptr;

  double factor = 1.0;
  const json* thickness = input::member(prices, "thickness");
  // The surcharge needs a known thickness more than 0.05 mm from the standard. With a standard of
  // 1.6, a 1.57 board pays none and a 1.0 board pays the factor, which is raised to at least 1 so
  // that it cannot lower the price.
  if (thickness && thickness->is_object() && f.thickness &&
      std::abs(*f.thickness - rate(*thickness, "standardMm")) > 0.05) {
    factor = std::max(rate(*thickness, "factor"), 1.0);
  }

  const json* asked = input::member(args, "assembly");
  const bool assembly = asked && asked->is_boolean() && asked->get<bool>();
  const json* rates = input::member(prices, "assembly");
  // This check is what allows the loop below to dereference rates whenever assembly is true.
  if (assembly && (!rates || rates->is_null())) {
    return input::error_reply("bad_prices", "assembly was asked for, but the price record has no assembly rates");
  }
  const std::uint64_t sides = std::max<std::uint64_t>(f.sides, 1);
  const auto basic = non_negative_integer(input::member(args, "basicParts"));
  // The comparison comes before the subtraction because the counts are unsigned: 12 unique parts
  // with 15 basic ones must give 0, not wrap to a huge number. Without basicParts every unique
  // part counts as extended.
  const std::uint64_t extended = basic ? (f.unique_parts > *basic ? f.unique_parts - *basic : 0) : f.unique_parts;

  json priced = json::array();
  for (const std::uint64_t q : quantities) {
    std::optional<double> bare;
    if (tiers && tiers->is_array()) bare = promo_price(*tiers, q);
    // Millimetres squared over 1,000,000 are square metres. With setup 10, perM2 100 and a 100 x
    // 50 board, 20 boards cost 10 + 100 * 0.005 * 20 = 20.
    if (!bare) bare = setup + per_m2 * (f.width * f.height / 1'000'000.0) * static_cast<double>(q);
    // The factor multiplies the promotional price or the setup charge too, not just the area part:
    // 20 at a factor of 1.2 becomes 24.
    const double board = round2(*bare * factor);
    json line = {{"quantity", q}, {"board", board}, {"currency", input::member_or_null(prices, "currency")}};
    double total = board;
    if (assembly && f.total_parts > 0) {
      // Sides and extended parts are charged once per order, joints once per board. Two sides at 5
      // + 3, 200 smd joints at 0.01, 10 tht joints at 0.1, 4 extended parts at 3 and 10 boards
      // give 16 + 30 + 12 = 58.
      const double a = round2((rate(*rates, "setupPerSide") + rate(*rates, "stencilPerSide")) * static_cast<double>(sides) +
                              (rate(*rates, "perSmdJoint") * static_cast<double>(f.smd_joints) +
                               rate(*rates, "perThtJoint") * static_cast<double>(f.tht_joints)) *
                                  static_cast<double>(q) +
                              rate(*rates, "perExtendedPart") * static_cast<double>(extended));
      line["assembly"] = a;
      total = board + a;
    }
    // Rounded again because adding two rounded doubles can leave a binary remainder.
    total = round2(total);
    line["total"] = total;
    line["perBoard"] = round2(total / static_cast<double>(std::max<std::uint64_t>(q, 1)));
    priced.push_back(std::move(line));
  }

  json assumptions = json::array();
  // Names the layer count of the chosen row, which can be higher than the board's own.
  assumptions.push_back("Board: " + plain(setup) + " setup plus " + plain(per_m2) + " per square metre of boards, from the " +
                        jsonio::dump(input::member_or_null(*row, "layers")) + "-layer row.");
  if (promo_applies) {
    const auto item = [&](std::size_t i) {
      // The bounds are checked because maxMm comes from the caller's record and may be short or no
      // array; a missing side prints as null.
      return jsonio::dump(max_mm.is_array() && i < max_mm.size() ? max_mm[i] : json(nullptr));
    };
    assumptions.push_back("Boards up to " + item(0) + " x " + item(1) + " mm take the promotional prices " +
                          jsonio::dump(input::member_or_null(*promo, "prices")) + " where they cover the quantity.");
  }
  if (factor > 1.0) {
    assumptions.push_back("A thickness other than " + jsonio::dump(input::member_or_null(*thickness, "standardMm")) +
                          " mm multiplies the board price by " + plain(factor) + ".");
  }
  if (assembly) {
    assumptions.push_back("Assembly: setup and stencil per assembled side (" + std::to_string(sides) +
                          " side(s)), per joint, and a loading fee per extended part (" + std::to_string(extended) +
                          " of " + std::to_string(f.unique_parts) + " unique parts counted as extended" +
                          (basic ? "" : "; pass basicParts to count the basic ones") + ").");
    assumptions.push_back("Component cost is not included: price the BOM with ovix-parts-search.");
  }
  if (const json* excludes = input::member(prices, "excludes"); excludes && excludes->is_array()) {
    std::size_t pos = 0;
    while (const auto text = input::next_string_item(*excludes, pos)) assumptions.push_back("Not included: " + *text + ".");
  }

  return {{"success", true},
          {"board", f.board},
          {"prices", std::move(priced)},
          {"assumptions", std::move(assumptions)},
          {"notes", board_notes(f)},
          {"rough", true},
          {"source", {{"name", input::member_or_null(prices, "vendor")}, {"url", input::member_or_null(prices, "url")}, {"read", input::member_or_null(prices, "read")}}},
          {"_hint", kPricedHint}};
}

}  // namespace

// The index stores pointers into items, so they must stay in place and unchanged for as long as it
// is used. Items sharing a ref keep their input order, and those without a text ref are kept
// apart.
RefIndex index_by_ref(std::span<const json> items) {
  RefIndex index;
  for (const json& item : items) {
    if (const json* ref = input::member(item, "ref"); ref && ref->is_string()) {
      const auto& text = ref->get_ref<const std::string&>();
      auto found = index.by_ref.find(text);
      if (found == index.by_ref.end()) found = index.by_ref.emplace(text, std::vector<const json*>{}).first;
      found->second.push_back(&item);
    } else {
      index.without_ref.push_back(&item);
    }
  }
  return index;
}

// No ref asks for the items that have none; an unknown ref gives an empty span. The span looks
// into the index's own vectors, so it must not outlive the index.
std::span<const json* const> find_by_ref(const RefIndex& index, std::optional<std::string_view> ref) {
  if (!ref) return index.without_ref;
  const auto found = index.by_ref.find(*ref);
  if (found == index.by_ref.end()) return {};
  return found->second;
}

json estimate_cost(const json& input) {
  const auto board = input::require_board(input);
  if (!board) return board.error();
  return estimate_cost(input, input::read_board(**board, fab::ItemPlaces::skipped));
}

json estimate_cost(const json& input, const input::Board& board) {
  const json& args = input::args_of(input);
  const auto quantities = read_quantities(args);
  // Checked before prices are looked up, so an unusable list is an error even when nothing would
  // be priced.
  if (!quantities) return input::error_reply("bad_args", "quantities are whole numbers above 0, e.g. [5, 10, 30, 100]");

  const Figures figures = board_figures(board, input);
  const json* prices = input::companion(input, "prices");
  if (!prices) {
    return {{"success", true},        {"board", figures.board}, {"prices", nullptr}, {"source", nullptr},
            {"notes", board_notes(figures)}, {"quantities", *quantities}, {"_hint", kNoPricesHint}};
  }
  // An area that is not known cannot be priced: the setup charge alone would
  // read as the price of the boards.
  if (!input::board_bounds(board.outline, board.outline_edges)) {
    return input::error_reply("no_outline", "the board has no outline, so its area cannot be priced");
  }
  return price(*prices, args, figures, *quantities);
}

}  // namespace eda_checks::cost
