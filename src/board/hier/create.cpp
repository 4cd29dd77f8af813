// New sheets: a sheet file copied from Zeziru's ANSI B template (never over an
// existing file), paged and titled by the page verb, numbered, saved, listed
// in the project and given a sheet symbol on the project's root sheet.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "board/hier/hier.hpp"
#include "eda_checks/input.hpp"
#include "board/hier/internal.hpp"
#include "schematic/sch/sch.hpp"
#include "files/schsheet/schsheet.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace hier {
namespace {

using nlohmann::json;

// Creates a sheet file on disk and ties it into a project. sch_create first works out everything
// that needs no running Zeziru: the path check, the root sheet, the page number and the title. A
// dry run ends there. The real run then copies the template, lets sch_page open and set it up,
// writes the number with doc_params, and for a project lists the file and calls sch_sheet_symbol
// on the root. Each step relies on the one before, and a failing one returns its reply at once.
constexpr std::string_view kTemplate = "Templates\\ANSI B Landscape.SchDot";
constexpr std::string_view kHint =
    "Made from Zeziru's ANSI B Landscape template, then resized. A child sheet's symbol has no pins yet: put ports "
    "inside the child (zeziru_sch_connect kind port), then zeziru_sch_sheet_pins {import:true}.";

// One mil is 0.0254 mm, so 25.4 mm gives 1000. Casting a double that is NaN or out of range to an
// integer is undefined, so NaN becomes 0 and huge values are clamped just inside the 64-bit
// limits.
std::int64_t mils_of(double mm) {
  const double v = std::round(mm / 0.0254);
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::optional<std::int64_t> sheet_number_of_file(const std::string& path) {
  const auto records = schsheet::read_sheet_records(path);
  if (!records) return std::nullopt;
  const auto text = schsheet::sheet_number_param(*records);
  if (!text) return std::nullopt;
  const std::string_view t = eda_checks::text::trim(*text);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole trimmed text must be a number: "3" passes, while "3a" stops from_chars early and
  // counts as no number.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

std::int64_t next_page_number(std::span<const std::string> sheets) {
  std::optional<std::int64_t> largest;
  for (const std::string& sheet : sheets) {
    // The running maximum starts from the first number found, not from 0, so negative numbers
    // compare correctly. Sheets without a readable number are passed over: numbers 1, none and 4
    // give 5.
    if (const auto n = sheet_number_of_file(sheet)) largest = std::max(largest.value_or(*n), *n);
  }
  return largest ? *largest + 1 : 2;
}

json sch_create(const json& args, zeziru::Port& io) {
  const auto sheet = support::arg_text(args, "sheet");
  if (!sheet || !eda_checks::text::ends_with_ascii_nocase(*sheet, ".schdoc")) {
    return schwire::bad_args_reply("sheet (the .SchDoc path to create) is required");
  }
  std::error_code ec;
  if (std::filesystem::exists(support::local_path(*sheet), ec)) {
    return {{"success", false}, {"errorCode", "exists"}, {"error", *sheet + " exists: sch_create never overwrites"}};
  }
  auto project = support::arg_text(args, "project");
  if (!project) project = support::arg_text(args, "projectPath");
  std::optional<std::string> root;
  std::int64_t page = 1;
  if (project) {
    auto found = schsheet::find_root_sheet(*project);
    if (!found) return std::move(found.error());
    root = std::move(*found);
    const auto sheets = schsheet::project_sheets(*project);
    // Counted before the template is copied, so the new file cannot affect its own number. A
    // project whose sheet list cannot be read gets page 2.
    page = sheets ? next_page_number(*sheets) : 2;
  }
  const auto given_name = support::arg_text(args, "sheetName");
  const std::string name = given_name ? *given_name : support::path_file_stem(*sheet);
  // Must stay above the readiness guard and the copy: a dry run answers without Zeziru and writes
  // nothing. The comparison holds for the JSON boolean true, not for the text "true".
  if (support::member_or_null(args, "dryRun") == true) {
    return {{"dryRun", true}, {"page", page}, {"root", root ? json(*root) : json(nullptr)}, {"sheet", *sheet},
            {"sheetName", name}, {"success", true}};
  }
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  const auto found = zeziru::find_in_zeziru_documents(kTemplate);
  if (!found) return {{"success", false}, {"errorCode", "template_missing"}, {"error", found.error()}};
  if (auto copied = zeziru::copy_template_file(*found, *sheet); !copied) {
    return {{"success", false}, {"errorCode", "write_failed"}, {"error", copied.error()}};
  }
  // The caller's arguments are passed on so that paper and title settings reach sch_page, but the
  // target is pinned to the new file and dryRun is forced off.
  json page_args = args;
  page_args["sheet"] = *sheet;
  page_args["dryRun"] = false;
  page_args.erase("filePath");
  const json paged = sch_page(page_args);
  if (support::member_or_null(paged, "success") != true) {
    return {{"success", false}, {"errorCode", "page_failed"}, {"sheet", *sheet}, {"reply", paged}};
  }
  // doc_params writes to whichever sheet has the focus, so nothing that moves the focus may come
  // between sch_page and this call.
  const std::string number[] = {"SheetNumber=" + std::to_string(page)};
  if (auto set = doc_params(number); !set) return std::move(set.error());
  (void)sch::save_if_asked(json::object(), *sheet);

  json symbol = nullptr;
  if (project && root) {
    // The test is for the error case of the expected value. A result of false means the project
    // already listed the sheet, and the work goes on.
    if (auto added = edit_project_documents(*project, *sheet, io); !added) return std::move(added.error());
    json symbol_args = {{"sheet", *root}, {"child", *sheet}, {"name", name}, {"entries", json::array()},
                        {"ports", false}, {"projectPath", *project}};
    // Without a point, x and y are left out and sch_sheet_symbol picks the position.
    if (const auto at = eda_checks::input::parse_point(support::member_or_null(args, "at"))) {
      symbol_args["x"] = mils_of(at->x);
      symbol_args["y"] = mils_of(at->y);
    }
    const json placed = sch_sheet_symbol(symbol_args, io);
    if (support::member_or_null(placed, "success") != true) {
      return {{"success", false}, {"errorCode", "sheet_symbol_failed"}, {"sheet", *sheet}, {"reply", placed}};
    }
    // Reads the root again to report where the symbol landed and its id. If the read fails or no
    // symbol has this name, sheetSymbol stays null and the reply still reports success.
    if (auto dump = schwire::read_sheet_dump({{"sheet", *root}})) {
      for (const schwire::SheetItem& item : dump->items) {
        if (item.kind != 'S' || item.text != name) continue;
        symbol = {{"at", schwire::point_to_mm(dump->k, {item.x, item.y})}, {"id", schwire::item_id(item.key)},
                  {"name", item.text}};
      }
    }
  }
  return {{"_hint", kHint},
          {"created", true},
          {"page", page},
          {"paper", support::member_or_null(paged, "paper")},
          {"root", root ? json(*root) : json(nullptr)},
          {"sheet", *sheet},
          {"sheetSymbol", std::move(symbol)},
          {"sizeMm", {support::member_or_null(paged, "widthMm"), support::member_or_null(paged, "heightMm")}},
          {"success", true},
          {"titleBlock", support::member_or_null(paged, "titleBlock")}};
}

}  // namespace hier
