// The page of a schematic sheet: its paper (a standard style or a custom size
// in millimetres), its orientation and its title block, which is a set of the
// sheet's own parameters. The paper goes as one "A" op line, the title block
// through "doc_params".
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "board/hier/hier.hpp"
#include "board/hier/internal.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace hier {
namespace {

using nlohmann::json;
using eda_checks::text::iequals_ascii;

// Reads and changes the paper and title block of a schematic sheet. A request is first turned into
// a plan, made of at most one paper step and a list of "Name=value" settings, and nothing is sent
// to Zeziru until the whole plan has been accepted. The paper step then runs, the settings follow,
// and the sheet is read again if its paper was touched, so that the reply describes the result.
// The table of standard styles serves both directions, from name to code when planning and from
// code to name and size when describing.
struct PaperStyle {
  std::string_view name;
  std::int64_t code;
  double width_mil, height_mil;
};

// Sizes are in mils with the longer side as width, so each row is landscape. Rows are searched by
// name or by code, not by index, and the array length must be kept equal to the number of rows.
constexpr std::array<PaperStyle, 13> kPaperStyles = {{
    {"A4", 0, 11500, 7600},   {"A3", 1, 15500, 11100},  {"A2", 2, 22300, 15700},    {"A1", 3, 31500, 22300},
    {"A0", 4, 44600, 31500},  {"A", 5, 9500, 7500},     {"B", 6, 15000, 9500},      {"C", 7, 20000, 15000},
    {"D", 8, 32000, 20000},   {"E", 9, 42000, 32000},   {"USLetter", 10, 11000, 8500}, {"USLegal", 11, 14000, 8500},
    {"USLedger", 12, 17000, 11000},
}};

constexpr std::string_view kPageHint =
    "Zeziru's title block shows Title, Date, Revision and CompanyName through its special strings; comments are kept "
    "as parameters Comment1, Comment2... (a template shows them only if it has =Comment1 strings). Shrinking the "
    "paper moves nothing.";


// A number stored as floating point, such as 3.0, is not an integer here and gives the fallback.
std::int64_t int_or(const json& obj, std::string_view key, std::int64_t fallback) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : fallback;
}

// A title-block value as it travels: one field, and no ";" (the settings are
// joined by it).
std::string setting_value(std::string_view text) {
  std::string out = sch::flatten_field(text);
  std::ranges::replace(out, ';', ',');
  return out;
}

// An empty string is a value, not a missing one: title "" is passed on as "Title=", whereas a
// title left out sends nothing. A value of another type counts as missing.
const std::optional<std::string> text_arg(const json& args, std::string_view key) {
  const json* v = support::member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

json title_block(const json& params) {
  json comments = json::array();
  // Stops at the first empty comment, so with Comment1 and Comment3 set just Comment1 is listed.
  // At most nine are read.
  for (int i = 1; i <= 9; ++i) {
    std::string value = param_value(params, "Comment" + std::to_string(i));
    if (value.empty()) break;
    comments.push_back(std::move(value));
  }
  return {{"comments", std::move(comments)},
          {"company", param_value(params, "CompanyName")},
          {"date", param_value(params, "Date")},
          {"rev", param_value(params, "Revision")},
          {"title", param_value(params, "Title")}};
}

}  // namespace

// Sends the settings as one text joined by ";", for example "Title=Amp;Revision=B", and returns
// the parameters the agent reports. An empty span still makes the call, which is how sch_page
// reads the title block without changing it. A reply with no params array gives an empty array.
std::expected<json, json> doc_params(std::span<const std::string> lines) {
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : ";") + line;
  const json reply = agent::call_agent(
      {agent::cmd::doc_params, {{"params", joined}}, std::nullopt, agent::cmd::doc_params.timeout});
  auto data = sch::agent_reply_data(reply);
  if (!data) return std::unexpected(std::move(data.error()));
  const json* params = support::member(*data, "params");
  return params != nullptr && params->is_array() ? *params : json::array();
}

// The first parameter with the name, in any letter case, wins. A missing parameter gives empty
// text, which title_block cannot tell from an empty value.
std::string param_value(const json& params, std::string_view name) {
  if (!params.is_array()) return {};
  for (const json& p : params) {
    if (iequals_ascii(support::text_member(p, "name"), name)) return support::json_text(support::member_or_null(p, "value"));
  }
  return {};
}

// Gives the size in millimetres as the sheet is seen. Style code 0 is A4, 11500 by 7600 mil, so
// 292.1 by 193.04 mm in landscape; in portrait the two change places.
json page_description(const json& page, double k) {
  double width = 0, height = 0;
  std::string paper;
  if (support::member_or_null(page, "custom") == true) {
    paper = "custom";
    // k acts as units per inch: with k = 1000, a cx of 10000 gives 254 mm.
    width = eda_checks::round4(static_cast<double>(int_or(page, "cx", 0)) * 25.4 / k);
    height = eda_checks::round4(static_cast<double>(int_or(page, "cy", 0)) * 25.4 / k);
  } else {
    // The fallback -1 is no code in the table, so a page without a style takes the branch below,
    // named by its number and with a size of 0 by 0.
    const std::int64_t style = int_or(page, "style", -1);
    const auto row = std::ranges::find(kPaperStyles, style, &PaperStyle::code);
    if (row != kPaperStyles.end()) {
      paper = row->name;
      width = eda_checks::round2(row->width_mil * 0.0254);
      height = eda_checks::round2(row->height_mil * 0.0254);
    } else {
      paper = "zeziru style " + std::to_string(style);
    }
  }
  const bool portrait = int_or(page, "orientation", 0) == 1 && support::member_or_null(page, "orientation").is_number_integer();
  // Sorting the sides first makes the orientation alone decide which one is the width, whichever
  // way round a custom size was stored.
  const double larger = std::max(width, height), smaller = std::min(width, height);
  return {{"heightMm", portrait ? larger : smaller},
          {"orientation", portrait ? "portrait" : "landscape"},
          {"paper", paper},
          {"widthMm", portrait ? smaller : larger}};
}

// Builds the plan from the arguments alone, without calling Zeziru, which lets a dry run show it.
// Any bad value returns an error reply in place of a plan.
std::expected<PagePlan, json> page_plan(const json& args, double k) {
  PagePlan plan;
  const auto paper = text_arg(args, "paper");
  const auto orientation = text_arg(args, "orientation");
  std::string orient_field;
  if (orientation) {
    if (*orientation == "portrait") {
      orient_field = "1";
    } else if (*orientation == "landscape") {
      orient_field = "0";
    } else {
      return std::unexpected(schwire::bad_args_reply_owned("orientation " + *orientation + ": portrait or landscape"));
    }
  }
  if (paper || orientation) {
    std::string style, custom, cx, cy;
    if (paper) {
      // A5 has no row in the table, so it travels as a custom size of 210 by 148 mm.
      if (iequals_ascii(*paper, "custom") || iequals_ascii(*paper, "A5")) {
        double w = 210, h = 148;
        if (iequals_ascii(*paper, "custom")) {
          const json* wm = support::member(args, "widthMm");
          const json* hm = support::member(args, "heightMm");
          if (wm == nullptr || hm == nullptr || !wm->is_number() || !hm->is_number()) {
            return std::unexpected(schwire::bad_args_reply("custom paper needs widthMm and heightMm"));
          }
          w = wm->get<double>();
          h = hm->get<double>();
        }
        custom = "1";
        // The longer side goes first whatever the caller called it: widthMm 100 with heightMm 200
        // sends 200 as cx. Portrait has to be asked for through orientation.
        cx = std::to_string(schwire::mm_to_unit(std::max(w, h), k));
        cy = std::to_string(schwire::mm_to_unit(std::min(w, h), k));
      } else {
        const auto row = std::ranges::find_if(kPaperStyles, [&](const PaperStyle& r) {
          // Table names match in any letter case, but the aliases Letter and Tabloid must be
          // written exactly so.
          return iequals_ascii(r.name, *paper) || (*paper == "Letter" && r.name == "USLetter") ||
                 (*paper == "Tabloid" && r.name == "USLedger");
        });
        if (row == kPaperStyles.end()) {
          return std::unexpected(schwire::bad_args_reply_owned(
              "paper " + *paper + ": A4 to A0, A5, A to E, USLetter, USLegal, USLedger or custom"));
        }
        style = std::to_string(row->code);
        custom = "0";
      }
    }
    // The fields are style, custom, cx, cy and orientation, and one that was not asked for stays
    // empty. A3 in portrait gives "A|1|0|||1", and landscape without a paper gives "A|||||0".
    plan.step = "A|" + style + "|" + custom + "|" + cx + "|" + cy + "|" + orient_field;
  }
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"title", "Title"}, {"date", "Date"}, {"rev", "Revision"}, {"company", "CompanyName"}};
  for (const auto& [key, name] : fields) {
    if (const auto v = text_arg(args, key)) plan.set.push_back(std::string(name) + "=" + setting_value(*v));
  }
  if (const json* comments = support::member(args, "comments"); comments != nullptr && comments->is_array()) {
    // Comments are numbered from 1 by their position. A list shorter than the one on the sheet
    // sends nothing for the later numbers.
    for (std::size_t i = 0; i < comments->size(); ++i) {
      plan.set.push_back("Comment" + std::to_string(i + 1) + "=" + setting_value(sch::json_text((*comments)[i])));
    }
  }
  return plan;
}

json sch_page(const json& args) {
  auto dump = schwire::read_sheet_dump(args);
  if (!dump) return std::move(dump.error());
  auto plan = page_plan(args, dump->k);
  if (!plan) return std::move(plan.error());
  // Returns before the first change, with the present page beside the step and settings that would
  // be sent.
  if (support::member_or_null(args, "dryRun") == true) {
    return {{"dryRun", true},
            {"now", page_description(dump->page, dump->k)},
            {"pageStep", plan->step ? json(*plan->step) : json(nullptr)},
            {"set", plan->set},
            {"sheet", dump->sheet},
            {"success", true}};
  }
  // The paper goes first, and if it fails the title block is not sent.
  if (plan->step) {
    const std::string lines[] = {*plan->step};
    if (auto ran = schwire::run_sch_ops(args, lines); !ran) return std::move(ran.error());
  }
  // Called even when there is nothing to set, because the reply's titleBlock comes from the
  // parameters it returns.
  auto params = doc_params(plan->set);
  if (!params) return std::move(params.error());
  json page = page_description(dump->page, dump->k);
  if (plan->step) {
    json again_args = args;
    // Names the sheet found by the first read, so that the second read describes that same sheet
    // even if the arguments named none.
    again_args["sheet"] = dump->sheet;
    auto again = schwire::read_sheet_dump(again_args);
    if (!again) return std::move(again.error());
    page = page_description(again->page, again->k);
  }
  // Says that something was sent, not that a value differs from before. Without a change the sheet
  // is not saved, even if saving was asked for.
  const bool changed = plan->step.has_value() || !plan->set.empty();
  json reply = std::move(page);
  reply["_hint"] = kPageHint;
  reply["changed"] = changed;
  reply["saved"] = changed ? sch::save_if_asked(args, dump->sheet) : false;
  reply["sheet"] = dump->sheet;
  reply["success"] = true;
  reply["titleBlock"] = title_block(*params);
  return reply;
}

}  // namespace hier
