// The routing design-rule check: Zeziru's online DRC as the agent reads it,
// in millimetres, optionally after a batch DRC run, with the advice on
// polygon-to-pad shorts that a hole without copper causes on Zeziru 24 and later.
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <tuple>
#include <vector>

#include "zeziru/agent/commands.hpp"
#include "eda_base/jsonio.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"
#include "zeziru/zeziru/port.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::member;

// routing_drc picks one of the three hints: this one after a batch run that succeeded, the next
// after one that failed, and the last when no batch run was asked for. They tell the reader how
// far violations[] can be relied on to be complete.
constexpr std::string_view kFullHint =
    "Batch DRC ran on this board first, so violations[] is everything the board's batch DRC checks. That leaves out "
    "what its batch setup does not enable, component clearance on a new board among them: zeziru_placement_check "
    "finds overlapping parts.";
constexpr std::string_view kBatchFailedHint =
    "The batch DRC failed (see batch), so violations[] is online DRC's live set only, not everything the batch "
    "checks: fix what batch.errorCode names and call again with full:true.";
constexpr std::string_view kOnlineHint =
    "Read from online DRC's live set; pass full:true to run the batch DRC first (it covers rules online DRC skips).";

using eda_checks::round3;

// Lets the centre be worked out even if a coordinate is missing or not a number; that coordinate
// then counts as 0.
double number_or_zero(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// An absent key or a number with a fraction gives 0, the same as a true zero.
std::int64_t integer_or_zero(const json& data, std::string_view key) {
  const json* v = member(data, key);
  return v != nullptr && v->is_number_integer() ? json_int(*v) : 0;
}

// The agent's item is an array read by position: 0 is the rule, 1 the description, 2 to 5 two
// corners as x, y, x, y, and 6 and 7 the objects involved. violations_text writes the same record
// as text, so a change to the keys or positions belongs in both.
json violation_record(const json& item) {
  json objects = json::array();
  for (std::size_t i : {6u, 7u}) {
    if (item_at(item, i).is_string()) objects.push_back(item_at(item, i));
  }
  // The middle of two corner values, turned from units into millimetres: 100 and 300 give 200
  // units, divided by kUnitsPerMm and rounded.
  const auto centre = [&](std::size_t a, std::size_t b) {
    return round3((number_or_zero(item_at(item, a)) + number_or_zero(item_at(item, b))) / 2.0 / kUnitsPerMm);
  };
  return {{"rule", item_at(item, 0)},
          {"description", item_at(item, 1)},
          {"objects", std::move(objects)},
          {"at", {{"x", centre(2, 4)}, {"y", centre(3, 5)}}}};
}

bool starts_with(const json& v, std::string_view prefix) {
  return v.is_string() && v.get_ref<const std::string&>().starts_with(prefix);
}

// A ShortCircuit between a polygon's region and a pad.
bool pour_pad_short(const json& rule, std::span<const json* const> objects) {
  // Goes by how the texts begin, and the two objects may come in either order. The blank in "Pad "
  // keeps longer words that start with Pad from matching.
  if (!starts_with(rule, "ShortCircuit")) return false;
  bool polygon = false, pad = false;
  for (const json* object : objects) {
    polygon = polygon || starts_with(*object, "Polygon Region");
    pad = pad || starts_with(*object, "Pad ");
  }
  return polygon && pad;
}

void append_value(std::string& out, const json& v) {
  if (v.is_string()) {
    eda_checks::jsonio::append_string(out, v.get_ref<const std::string&>());
  } else {
    out += eda_checks::jsonio::dump(v);
  }
}

void append_number(std::string& out, double v) {
  // JSON has no notation for NaN or infinity, and writing one would spoil the whole text.
  if (std::isfinite(v)) {
    eda_checks::jsonio::append_double(out, v);
  } else {
    out += "null";
  }
}

// The violation records of the agent's positional answer as one JSON text,
// written as violation_record builds each record (keys in byte order), and
// the polygon-to-pad shorts among them. Tens of thousands of violations are
// written at once instead of becoming as many objects of a dozen allocations.
std::pair<json, std::int64_t> violations_text(std::span<const json> items) {
  std::string out;
  // An estimate of 160 bytes a record plus the two brackets, to save regrowing; longer records
  // still fit, as the string grows when needed.
  out.reserve(items.size() * 160 + 2);
  std::int64_t shorts = 0;
  out.push_back('[');
  for (const json& item : items) {
    // More than the opening bracket in the text means a record came before, so a comma is due.
    if (out.size() > 1) out.push_back(',');
    const auto centre = [&](std::size_t a, std::size_t b) {
      return round3((number_or_zero(item_at(item, a)) + number_or_zero(item_at(item, b))) / 2.0 / kUnitsPerMm);
    };
    out += "{\"at\":{\"x\":";
    append_number(out, centre(2, 4));
    out += ",\"y\":";
    append_number(out, centre(3, 5));
    out += "},\"description\":";
    append_value(out, item_at(item, 1));
    out += ",\"objects\":[";
    // Pointers to the item's own strings, none copied. n says how many slots are filled, and the
    // span below stops there, so the null slots are not followed.
    std::array<const json*, 2> objects{};
    std::size_t n = 0;
    for (std::size_t i : {6u, 7u}) {
      const json& object = item_at(item, i);
      if (!object.is_string()) continue;
      if (n > 0) out.push_back(',');
      append_value(out, object);
      objects[n++] = &object;
    }
    out += "],\"rule\":";
    append_value(out, item_at(item, 0));
    out.push_back('}');
    // Counted while the parts are at hand, so the finished text need not be taken apart again.
    if (pour_pad_short(item_at(item, 0), std::span(objects.data(), n))) ++shorts;
  }
  out.push_back(']');
  return {eda_checks::jsonio::raw_fragment_of_text(out), shorts};
}

// A Zeziru older than 24 by the install's version text; an absent or
// unreadable version counts as a current one.
bool before_24(const std::optional<std::string>& version) {
  // "23.11.1" has the major "23" and gives true; "24.0" gives false. The number must take up the
  // whole major part, so "23b.1" or an empty text counts as unreadable and gives false.
  if (!version) return false;
  const std::string_view text(*version);
  const std::string_view major = text.substr(0, text.find('.'));
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), n);
  return ec == std::errc{} && end == major.data() + major.size() && n < 24;
}

// Pads without a net whose hole leaves no copper ring.
std::int64_t holes_without_copper(const BoardModel& model) {
  std::int64_t count = 0;
  for (const Pad& pad : model.pads) {
    const bool netless = pad.net.text_or_empty().empty();
    // The smaller side decides: a 3.0 hole in a 3.0 by 3.2 pad counts, since no copper is left
    // across the narrow way. The small allowance accepts a hole that falls short of the pad by
    // rounding alone.
    if (pad.drill > 0 && netless && pad.drill >= std::min(pad.size_x, pad.size_y) - 0.000001) ++count;
  }
  return count;
}

}  // namespace

// Works on records as violation_record builds them, with "rule" and "objects" keys, and not on the
// agent's positional items.
std::int64_t count_pour_pad_shorts(const json& violations) {
  std::int64_t shorts = 0;
  std::vector<const json*> objects;
  for (const json& v : violations) {
    objects.clear();
    for (const json& object : json_array(v, "objects")) objects.push_back(&object);
    if (pour_pad_short(support::member_or_null(v, "rule"), objects)) ++shorts;
  }
  return shorts;
}

json routing_drc(const json& args, zeziru::Port& port, bool bulk_as_text) {
  if (const json* path = member(args, "filePath"); path != nullptr && path->is_string()) {
    const std::string& text = path->get_ref<const std::string&>();
    // Another kind of path is passed over and the check runs without opening anything. A document
    // that fails to open ends the call with that failure as the reply.
    if (eda_checks::text::ascii_lower(text).ends_with(".pcbdoc")) {
      if (auto failure = port.open_document(text, kOpenBoardTimeout)) return std::move(*failure);
    }
  }
  const bool full = support::true_member(args, "full");
  json batch;
  // The batch has to run before the agent is asked for violations, so that the set read below
  // includes what it found. It needs the board's file name; a board without one is answered with
  // the model's state instead.
  if (full) {
    json roundtrip;
    auto model = read_board(json::object(), port, roundtrip);
    if (!model) return std::move(model.error());
    const std::string file(model->file.text_or_empty());
    if (file.empty()) return model_state_reply(*model, std::move(roundtrip));
    const json ran = port.run_verb("run_drc", json{{"filePath", file}});
    // A failed batch does not end the call: its errorCode is kept here, the online violations are
    // still read, and the hint says which of the two the reader is looking at.
    batch = {{"success", support::member_or_null(ran, "success")},
             {"violationCount", support::member_or_null(ran, "violationCount")},
             {"errorCode", support::member_or_null(ran, "errorCode")}};
  }
  json answer = pcb::call_agent(port, AgentCommand{agent::cmd::routing_drc, {}, std::nullopt, agent::cmd::routing_drc.timeout});
  const json* data = agent_data(answer);
  // No data means the agent's answer is itself the reply to pass on, and any batch result is
  // dropped with it.
  if (data == nullptr) return answer;
  json violations = json::array();
  std::int64_t shorts = 0;
  // Both ways yield the same records and the same count of shorts; the text form spares building
  // an object for each violation.
  if (bulk_as_text) {
    std::tie(violations, shorts) = violations_text(json_array(*data, "violations"));
  } else {
    for (const json& item : json_array(*data, "violations")) violations.push_back(violation_record(item));
    shorts = count_pour_pad_shorts(violations);
  }
  // Both figures are the agent's own counts, not the length of violations[].
  const std::int64_t errors = integer_or_zero(*data, "violationCount");
  const std::int64_t unconnected = integer_or_zero(*data, "unrouted");
  std::string_view hint = kOnlineHint;
  // Has to come before batch is moved into the reply below, as the choice reads its success.
  if (full) hint = support::flag_on(batch, "success") ? kFullHint : kBatchFailedHint;
  json reply = {{"success", true},
                {"file", support::member_or_null(*data, "file")},
                {"unconnected", unconnected},
                {"errors", errors},
                {"clean", errors == 0 && unconnected == 0},
                {"_hint", hint}};
  if (full) reply["batch"] = std::move(batch);
  reply["violations"] = std::move(violations);
  // The board is read again only if there is a short to explain and the install is not known to be
  // older than 24. The advice needs both signs, a polygon-to-pad short and a netless hole without
  // copper; a board that cannot be read counts as having no such holes, and the reply goes out
  // without the advice.
  if (shorts >= 1 && !before_24(port.install_version())) {
    json roundtrip;
    const auto model = read_board(json::object(), port, roundtrip);
    const std::int64_t holes = model ? holes_without_copper(*model) : 0;
    if (holes >= 1) {
      reply["holeClearance"] = {
          {"shorts", shorts},
          {"holesWithoutCopper", holes},
          {"cause",
           "Since Zeziru Designer 24 a hole with no copper ring gets no implied ring, so pours keep only the Clearance "
           "rule's Hole clearance from it. On a board made in an older Zeziru that is 0: a repour runs the pour up to "
           "the hole and DRC reports a short."},
          {"fix",
           {"Per board: in the Clearance rule, set the Hole row's clearance against copper (polygon) to a real gap, "
            "then repour.",
            "Per machine: turn off PCB.Rules.HoleClearance (Preferences > System > General > Advanced), restart "
            "Zeziru, then repour."}},
          {"source", "Zeziru knowledge base: Short Circuit errors between polygons and holes in old project"}};
    }
  }
  return reply;
}

}  // namespace pcb
