// The thirteen built-in fab capability files: every record's main limits as
// the record set fixes them, the shape of each file, and one record value by
// value.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "board/fab/fab.hpp"

using nlohmann::json;

namespace {

// NaN is unequal to everything, itself included, so a reader of the table must ask std::isnan
// before comparing.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// The main limits of one record: trace, spacing, copper clearance, drill, via
// drill, via pad, via ring, copper to edge, hole to hole, mask expansion,
// silkscreen line, silkscreen to copper, largest board x and y (NaN: null).
struct Row {
  const char* slug;
  const char* process;
  int layers;
  // Meaning comes from position alone: entry c belongs to kColumns[c], so a new column has to be
  // added to both at the same index.
  std::array<double, 14> mm;
};

// The rows follow the built-in files and, within a file, the order of its records, which is not
// sorted: Aisler's hasl record stands between its two enig ones. The test walks both in step, so a
// row in the wrong place makes all rows up to its proper place fail. A 0.0 is a stated value, as
// in JLCPCB's mask expansion, and differs from kNone.
const Row kRows[] = {
      {"ovix-3rdpartyfab", "standard", 2, {0.1, 0.1, 0.1, 0.15, 0.15, 0.25, 0.1, 0.2, 0.2, 0.038, kNone, kNone, kNone, kNone}},
      {"ovix-3rdpartyfab", "standard", 4, {0.09, 0.09, 0.09, 0.15, 0.15, 0.25, 0.1, 0.2, 0.2, 0.038, kNone, kNone, kNone, kNone}},
      {"advanced-circuits-4pcb", "standard", 2, {0.127, 0.127, 0.127, 0.254, 0.254, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 406.4, 558.8}},
      {"advanced-circuits-4pcb", "standard", 4, {0.127, 0.127, 0.127, 0.254, 0.254, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 406.4, 558.8}},
      {"advanced-circuits-4pcb", "advanced-standard", 2, {0.1397, 0.1397, 0.1397, 0.1499, 0.1499, 0.5309, 0.1905, 0.254, 0.3048, 0.0762, 0.1016, kNone, 406.4, 558.8}},
      {"advanced-circuits-4pcb", "advanced-standard", 4, {0.1397, 0.1397, 0.1397, 0.1499, 0.1499, 0.5309, 0.1905, 0.254, 0.3048, 0.0762, 0.1016, kNone, 406.4, 558.8}},
      {"advanced-circuits-4pcb", "advanced", 2, {0.1016, 0.1016, 0.1016, 0.127, 0.127, 0.508, 0.1905, 0.2032, 0.254, 0.0508, 0.0762, kNone, 482.6, 558.8}},
      {"advanced-circuits-4pcb", "advanced", 4, {0.1016, 0.1016, 0.1016, 0.127, 0.127, 0.508, 0.1905, 0.2032, 0.254, 0.0508, 0.0762, kNone, 482.6, 558.8}},
      {"advanced-circuits-4pcb", "development-npi", 2, {0.0762, 0.0762, 0.0762, kNone, kNone, kNone, 0.1905, 0.127, 0.2032, 0.0254, kNone, kNone, kNone, kNone}},
      {"aisler", "enig", 2, {0.125, 0.125, 0.125, 0.25, 0.25, 0.45, 0.1, 0.3, 0.3, 0.05, 0.15, 0.125, 500.0, 500.0}},
      {"aisler", "hasl", 2, {0.2, 0.15, 0.15, 0.3, 0.3, 0.7, 0.2, 0.3, 0.3, 0.05, 0.15, 0.125, 500.0, 500.0}},
      {"aisler", "enig", 4, {0.125, 0.125, 0.125, 0.25, 0.25, 0.45, 0.1, 0.3, 0.3, 0.05, 0.15, 0.125, 500.0, 500.0}},
      {"allpcb", "standard", 2, {0.1, 0.1, kNone, 0.2, kNone, kNone, 0.153, 0.3, 0.2032, kNone, 0.15, kNone, 506.0, 580.0}},
      {"allpcb", "advanced", 2, {0.076, 0.076, 0.1, 0.15, 0.2, 0.5, 0.18, 0.3, kNone, kNone, 0.1, 0.15, 630.0, 520.0}},
      {"allpcb", "advanced", 4, {0.076, 0.076, 0.1, 0.15, 0.15, 0.25, 0.18, 0.3, kNone, kNone, 0.1, 0.15, 630.0, 520.0}},
      {"allpcb", "advanced", 6, {0.076, 0.076, 0.1, 0.15, 0.15, 0.25, 0.18, 0.3, kNone, kNone, 0.1, 0.15, 630.0, 520.0}},
      {"elecrow", "standard", 2, {0.1524, 0.1524, 0.1524, 0.3, 0.3, kNone, kNone, kNone, kNone, kNone, 0.15, kNone, 550.0, 550.0}},
      {"elecrow", "standard", 4, {0.1524, 0.1524, 0.1524, 0.3, 0.3, kNone, kNone, kNone, kNone, kNone, 0.15, kNone, 550.0, 550.0}},
      {"elecrow", "standard", 6, {0.1524, 0.1524, 0.1524, 0.3, 0.3, kNone, kNone, kNone, kNone, kNone, 0.15, kNone, 550.0, 550.0}},
      {"eurocircuits", "proto", 2, {0.15, 0.15, 0.15, 0.25, 0.25, 0.6, 0.125, 0.25, 0.25, 0.03, 0.1, 0.1, 580.0, 425.0}},
      {"eurocircuits", "proto", 4, {0.15, 0.15, 0.15, 0.25, 0.25, 0.6, 0.125, 0.25, 0.25, 0.03, 0.1, 0.1, 500.0, 425.0}},
      {"eurocircuits", "standard", 2, {0.1, 0.1, 0.15, 0.1, 0.1, 0.4, 0.125, 0.25, 0.25, 0.03, 0.1, 0.1, 580.0, 425.0}},
      {"eurocircuits", "standard", 4, {0.1, 0.1, 0.15, 0.1, 0.1, 0.4, 0.125, 0.25, 0.25, 0.03, 0.1, 0.1, 500.0, 425.0}},
      {"eurocircuits", "standard", 6, {0.1, 0.1, 0.15, 0.1, 0.1, 0.4, 0.125, 0.25, 0.25, 0.03, 0.1, 0.1, 500.0, 425.0}},
      {"jlcpcb", "standard", 2, {0.1, 0.1, 0.1, 0.15, 0.15, 0.25, 0.18, 0.2, 0.2, 0.0, 0.15, 0.15, 670.0, 600.0}},
      {"jlcpcb", "standard", 4, {0.09, 0.09, 0.09, 0.15, 0.15, 0.25, 0.15, 0.2, 0.2, 0.0, 0.15, 0.15, 663.0, 593.0}},
      {"jlcpcb", "standard", 6, {0.09, 0.09, 0.09, 0.15, 0.15, 0.25, 0.15, 0.2, 0.2, 0.0, 0.15, 0.15, 656.0, 586.0}},
      {"macrofab", "extended", 2, {0.0762, 0.0762, 0.0762, 0.1016, 0.1016, 0.254, 0.0762, 0.0762, 0.1524, kNone, 0.127, kNone, 378.46, 378.46}},
      {"macrofab", "extended", 4, {0.0762, 0.0762, 0.0762, 0.1016, 0.1016, 0.254, 0.0762, 0.0762, 0.1524, kNone, 0.127, kNone, 378.46, 378.46}},
      {"macrofab", "standard", 2, {0.127, 0.127, 0.127, 0.3048, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 378.46, 378.46}},
      {"macrofab", "standard", 4, {0.127, 0.127, 0.127, 0.3048, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 378.46, 378.46}},
      {"nextpcb", "standard", 2, {0.0635, 0.0762, 0.1778, 0.15, 0.2, 0.3278, 0.0889, 0.2, 0.3048, 0.0381, 0.0762, 0.1524, 1500.0, 600.0}},
      {"nextpcb", "standard", 4, {0.0635, 0.0762, 0.1778, 0.15, 0.2, 0.3278, 0.0889, 0.2, 0.3048, 0.0381, 0.0762, 0.1524, 1500.0, 500.0}},
      {"nextpcb", "standard", 6, {0.0635, 0.0762, 0.1778, 0.15, 0.2, 0.3278, 0.0889, 0.2, 0.3048, 0.0381, 0.0762, 0.1524, 500.0, 400.0}},
      {"nextpcb", "advanced", 2, {0.0635, 0.0635, kNone, 0.15, 0.075, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 500.0, 600.0}},
      {"osh-park", "standard", 2, {0.1524, 0.1524, 0.1524, 0.254, 0.254, 0.508, 0.127, 0.381, 0.127, kNone, 0.127, kNone, 406.4, 558.8}},
      {"osh-park", "standard", 4, {0.127, 0.127, 0.127, 0.254, 0.254, 0.4572, 0.1016, 0.381, 0.127, kNone, 0.127, kNone, 406.4, 558.8}},
      {"osh-park", "standard", 6, {0.127, 0.127, 0.127, 0.2032, 0.2032, 0.4064, 0.1016, 0.381, 0.127, kNone, 0.127, kNone, 406.4, 558.8}},
      {"osh-park", "after-dark", 2, {0.1524, 0.1524, 0.1524, 0.254, 0.254, 0.508, 0.127, 0.381, 0.127, kNone, 0.127, kNone, 406.4, 558.8}},
      {"osh-park", "flex", 2, {0.1524, 0.1524, 0.1524, 0.254, 0.254, 0.508, 0.127, 0.1524, 0.127, kNone, 0.127, kNone, 406.4, 254.0}},
      {"osh-park", "2oz-0.8mm", 2, {0.1524, 0.1524, 0.1524, 0.254, 0.254, 0.508, 0.127, 0.381, 0.127, kNone, 0.127, kNone, 406.4, 558.8}},
      {"pcbway", "standard", 2, {0.1016, 0.1016, 0.1016, 0.2, 0.2, 0.454, 0.127, 0.25, 0.2794, 0.0508, 0.15, kNone, 508.0, 610.0}},
      {"pcbway", "standard", 4, {0.1016, 0.127, 0.1016, 0.2, 0.2, 0.454, 0.127, 0.25, 0.2794, 0.0508, 0.15, kNone, 508.0, 600.0}},
      {"pcbway", "standard", 6, {0.1016, 0.127, 0.1016, 0.2, 0.2, 0.454, 0.127, 0.25, 0.2794, 0.0508, 0.15, kNone, 508.0, 600.0}},
      {"pcbway", "advanced", 2, {0.0508, 0.0508, 0.0508, 0.15, 0.15, 0.3024, 0.0762, 0.2, 0.3556, 0.0381, 0.15, kNone, 609.0, 889.0}},
      {"pcbway", "advanced", 4, {0.0508, 0.0508, 0.0508, 0.15, 0.15, 0.3024, 0.0762, 0.2, 0.3556, 0.0381, 0.15, kNone, 609.0, 889.0}},
      {"pcbway", "advanced", 6, {0.0508, 0.0508, 0.0508, 0.15, 0.15, 0.3024, 0.0762, 0.2, 0.3556, 0.0381, 0.15, kNone, 609.0, 889.0}},
      {"seeed-fusion", "standard", 2, {0.1016, 0.1016, 0.3048, 0.2, 0.2, 0.4, 0.1, 0.3, 0.3, 0.1, 0.1016, 0.1524, 500.0, 500.0}},
      {"seeed-fusion", "standard", 4, {0.1016, 0.1016, 0.3048, 0.2, 0.2, 0.4, 0.1, 0.3, 0.3, 0.1, 0.1016, 0.1524, 500.0, 500.0}},
      {"seeed-fusion", "standard", 6, {0.1016, 0.1016, 0.3048, 0.2, 0.2, 0.4, 0.1, 0.3, 0.3, 0.1, 0.1016, 0.1524, 500.0, 500.0}},
      {"seeed-fusion", "advanced", 2, {0.127, 0.127, 0.2286, 0.1, 0.1, 0.3032, 0.1016, kNone, 0.2286, 0.08, kNone, kNone, kNone, kNone}},
      {"seeed-fusion", "advanced", 4, {0.1016, 0.1016, 0.2286, 0.1, 0.1, 0.3032, 0.1016, kNone, 0.2286, 0.08, kNone, kNone, kNone, kNone}},
      {"sierra-circuits", "standard", 2, {0.1016, 0.1016, 0.1016, 0.15, 0.15, 0.4547, 0.0254, 0.254, kNone, kNone, kNone, kNone, 304.8, 457.2}},
      {"sierra-circuits", "standard", 4, {0.1016, 0.1016, 0.1016, 0.15, 0.15, 0.4547, 0.0254, 0.254, kNone, kNone, kNone, kNone, 304.8, 457.2}},
      {"sierra-circuits", "turnkey-pro", 2, {0.1016, 0.1016, 0.1016, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
      {"sierra-circuits", "turnkey-pro", 4, {0.1016, 0.1016, 0.1016, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
};

// (member, sub-member) of each column of Row::mm.
constexpr std::array<std::pair<const char*, const char*>, 14> kColumns = {{
    {"minTraceWidth", "mm"}, {"minSpacing", "mm"}, {"minCopperClearance", "mm"}, {"minDrill", "mm"},
    {"minVia", "drillMm"}, {"minVia", "padMm"}, {"annularRing", "viaMm"}, {"copperToBoardEdge", "mm"},
    {"holeToHole", "mm"}, {"maskExpansion", "mm"}, {"silkLineWidth", "mm"}, {"silkToCopper", "mm"},
    {"maxBoardSize", "xMm"}, {"maxBoardSize", "yMm"},
}};

// Gives nothing when the member is missing or is not an object, or when the sub-member is missing
// or null. The table does not tell these apart: kNone accepts each of them.
std::optional<double> value_of(const json& record, const char* member, const char* sub) {
  const auto m = record.find(member);
  if (m == record.end() || !m->is_object()) return std::nullopt;
  const auto v = m->find(sub);
  if (v == m->end() || v->is_null()) return std::nullopt;
  // Reports a value of the wrong type here. Otherwise a string such as "0.1" would come back as
  // nothing and pass wherever the table has kNone.
  EXPECT_TRUE(v->is_number()) << member << "." << sub;
  return v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
}

json parsed(const fab::FabFile& file) {
  // With exceptions turned off, bad text gives a discarded value instead of a throw, so the
  // failure can name the file.
  json doc = json::parse(file.text, nullptr, false);
  // ASSERT cannot be used in a function that returns a value, so the test goes on after a failure
  // here. The caller's first lookup by key in the discarded document then throws, which ends that
  // test.
  EXPECT_FALSE(doc.is_discarded()) << file.slug;
  return doc;
}

}  // namespace

TEST(FabFiles, EveryRecordHoldsItsMainLimits) {
  // Runs on across all files and is not reset for each one, since kRows is one flat list.
  std::size_t row = 0;
  for (const fab::FabFile& file : fab::fab_files()) {
    // The document needs a name of its own: looping directly over parsed(file)["records"] could
    // leave the loop with a reference into a temporary that is already gone.
    const json doc = parsed(file);
    for (const json& record : doc["records"]) {
      // Stops the test before a surplus record reads past the end of kRows. The check after the
      // loops covers the opposite case, a record that is missing.
      ASSERT_LT(row, std::size(kRows)) << "more records than the record set holds";
      const Row& want = kRows[row++];
      // Names the expected row, so when the two lists drift apart the message shows which row was
      // being compared.
      SCOPED_TRACE(std::string(want.slug) + " " + want.process + " " + std::to_string(want.layers));
      EXPECT_EQ(file.slug, want.slug);
      EXPECT_EQ(record["process"], want.process);
      EXPECT_EQ(record["layerCount"], want.layers);
      // json treats 4 and 4.0 as equal, so the type is checked separately. It matters because
      // record_layer_count returns nothing for a floating-point count.
      EXPECT_TRUE(record["layerCount"].is_number_integer());
      for (std::size_t c = 0; c < kColumns.size(); ++c) {
        const auto got = value_of(record, kColumns[c].first, kColumns[c].second);
        // kNone has to be caught first: comparing with NaN fails whatever the record holds.
        if (std::isnan(want.mm[c])) {
          EXPECT_FALSE(got) << kColumns[c].first << "." << kColumns[c].second;
        } else {
          // Compares an optional with a number, so a missing limit fails cleanly without being
          // dereferenced. Exact equality is fine for doubles here, because the JSON text and the
          // C++ literal round to the same nearest value and no arithmetic follows.
          EXPECT_EQ(got, want.mm[c]) << kColumns[c].first << "." << kColumns[c].second;
        }
      }
    }
  }
  EXPECT_EQ(row, std::size(kRows));
}

// Checks what the table of limits leaves out: names, members that must be present, source entries,
// and the extras that some records carry.
TEST(FabFiles, FileAndRecordShape) {
  struct Want {
    const char* vendor;
    std::optional<std::size_t> unreachable;  // entries the documents name; none: no member
  };
  // Fewer unreachable entries than the record set's counts (3, 2, 2 and 3) where
  // the documents name fewer unreachable pages: aisler, macrofab, pcbway, sierra.
  const Want wants[] = {
      {"3rd party fab", std::nullopt}, {"Advanced Circuits (4PCB)", std::nullopt}, {"Aisler", 0}, {"ALLPCB", std::nullopt},
      {"Elecrow", std::nullopt},       {"Eurocircuits", 1},                       {"JLCPCB", 1},  {"MacroFab", 0},
      {"NextPCB", std::nullopt},       {"OSH Park", std::nullopt},                 {"PCBWay", 1},  {"Seeed Fusion", std::nullopt},
      {"Sierra Circuits", 1},
  };
  // Only presence is asked for, so a limit that is unknown must still be written, as null. There
  // are twenty names here, the same number as the size checked for the JLCPCB record below.
  const char* kAlways[] = {"process", "layerCount", "minTraceWidth", "minSpacing", "minCopperClearance", "minDrill",
                           "minVia", "annularRing", "copperToBoardEdge", "holeToHole", "maskExpansion", "maskSliver",
                           "silkLineWidth", "silkToCopper", "maxBoardSize", "boardThicknessOptionsMm",
                           "copperWeightOptionsOz", "surfaceFinishes", "notes", "sources"};
  // Must stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(fab::fab_files().size(), std::size(wants));
  // Totals over all files, compared after the loop.
  std::size_t detail = 0, own_members = 0;
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    const fab::FabFile& file = fab::fab_files()[i];
    SCOPED_TRACE(std::string(file.slug));
    const json doc = parsed(file);
    EXPECT_EQ(doc["vendor"], wants[i].vendor);
    EXPECT_EQ(doc["vendorSlug"], file.slug);
    // The member must exist and be null. The contains test comes first because operator[] on a
    // const json needs an existing key.
    EXPECT_TRUE(doc.contains("vendorUrl") && doc["vendorUrl"].is_null());
    // No number means the member must be absent, while 0 means it must be there and empty, as for
    // Aisler.
    EXPECT_EQ(doc.contains("unreachable"), wants[i].unreachable.has_value());
    if (wants[i].unreachable) {
      EXPECT_EQ(doc["unreachable"].size(), *wants[i].unreachable);
      // Each entry has to be a string that closes with a bracket; for any other type get throws
      // and the test fails.
      for (const json& u : doc["unreachable"]) EXPECT_TRUE(u.get<std::string>().ends_with(")"));
    }
    for (const json& record : doc["records"]) {
      for (const char* m : kAlways) EXPECT_TRUE(record.contains(m)) << m;
      EXPECT_TRUE(record["notes"].is_string());
      for (const json& s : record["sources"]) {
        // A year-month-day date has 4 + 1 + 2 + 1 + 2 = 10 characters. Only the length is looked
        // at, not the form.
        EXPECT_TRUE(s["dateRead"].is_string() && s["dateRead"].get<std::string>().size() == 10);
      }
      // The bool adds 0 or 1, so this counts the records that have the member.
      detail += record.contains("processDetail");
      // True only when all three members are present. The check below wants that for every record
      // of the first file and for no record elsewhere; a record with just one or two of them
      // counts as not having the set.
      const bool own = record.contains("drillRange") && record.contains("finishedCopper") && record.contains("silkscreenPolicy");
      own_members += own;
      EXPECT_EQ(own, file.slug == "ovix-3rdpartyfab");
    }
  }
  // 31 of the 56 records in kRows. Adding a record with this member means raising the number.
  EXPECT_EQ(detail, 31u);
  // The two records of the first file, for two and four layers.
  EXPECT_EQ(own_members, 2u);
  // Copies the record out before the temporary document is destroyed at the end of the statement.
  const json house = parsed(fab::fab_files()[0])["records"][0];
  EXPECT_EQ(house["finishedCopper"].size(), 8u);
  EXPECT_EQ(house["silkscreenPolicy"].size(), 14u);
  EXPECT_EQ(house["silkscreenPolicy"]["mechanical"].size(), 6u);
}

TEST(FabFiles, JlcpcbTwoLayerRecord) {
  // Index 6 relies on the file order that the shape test pins through the vendor names; a file
  // inserted earlier would shift it.
  const json doc = parsed(fab::fab_files()[6]);
  const json r = doc["records"][0];
  // Builds the usual form of a limit. With a null condition the member is left out entirely, and
  // since objects are compared whole, a record that has an unexpected condition fails.
  const auto limit = [](double mm, double mil, const char* condition) {
    json l = {{"mm", mm}, {"mil", mil}};
    if (condition) l["condition"] = condition;
    return l;
  };
  // The mil value is stored, not computed from mm. 0.1 mm is 3.937 mil, yet trace and spacing hold
  // 4.0 while the clearance below holds 3.94, so recalculating one from the other would break
  // these checks.
  EXPECT_EQ(r["minTraceWidth"], limit(0.1, 4.0, "1 oz copper outer layer"));
  EXPECT_EQ(r["minSpacing"], limit(0.1, 4.0, "1 oz copper, different nets"));
  EXPECT_EQ(r["minCopperClearance"], limit(0.1, 3.94, "different nets, 1 oz"));
  EXPECT_EQ(r["minDrill"], limit(0.15, 5.91, nullptr));
  // Written out because a via has two measures, drill and pad, each with its own pair of units;
  // limit() builds just one pair.
  EXPECT_EQ(r["minVia"], json({{"drillMm", 0.15}, {"drillMil", 5.91}, {"padMm", 0.25}, {"padMil", 9.84}}));
  // The remark is stored under "note" here, not "condition", so limit() does not fit.
  EXPECT_EQ(r["annularRing"],
            json({{"viaMm", 0.18}, {"viaMil", 7.09}, {"note", "PTH, 1 oz outer, absolute minimum, recommended 0.25 mm"}}));
  EXPECT_EQ(r["copperToBoardEdge"], limit(0.2, 7.87, "routed edge, 0.4 mm for V-cut edge"));
  EXPECT_EQ(r["holeToHole"], limit(0.2, 7.87, "via hole to via hole, pad hole to pad hole is 0.45 mm"));
  // Zero is a real limit meaning no expansion, and must not turn into null or be dropped.
  EXPECT_EQ(r["maskExpansion"], limit(0.0, 0.0, "LDI, 1:1 pad to soldermask opening since June 2025"));
  EXPECT_EQ(r["maskSliver"], limit(0.1, 3.94,
                                   "1 oz, soldermask bridge, green/red/yellow/blue/purple, 0.13 mm for black/white, "
                                   "0.20 mm for 2 oz"));
  EXPECT_EQ(r["silkLineWidth"], limit(0.15, 5.91, nullptr));
  EXPECT_EQ(r["silkToCopper"], limit(0.15, 5.91, "pad to silkscreen minimum distance"));
  // Whole numbers in this literal would also match 670.0, because json compares integers and
  // floating-point numbers by value.
  EXPECT_EQ(r["maxBoardSize"], json({{"xMm", 670}, {"yMm", 600}, {"condition", "absolute max 1020 x 600 mm for 2 layer FR4"}}));
  // Arrays are compared element by element, so the order of the options is fixed as well as their
  // values.
  EXPECT_EQ(r["boardThicknessOptionsMm"], json({0.4, 0.6, 0.8, 1.0, 1.2, 1.6, 2.0}));
  EXPECT_EQ(r["copperWeightOptionsOz"], json({1, 2, 2.5, 3.5, 4.5}));
  EXPECT_EQ(r["surfaceFinishes"], json({"HASL leaded", "HASL lead-free", "ENIG"}));
  // Must hold before the next line takes element 0, because indexing past the end of a const json
  // array is undefined.
  ASSERT_EQ(r["sources"].size(), 1u);
  EXPECT_EQ(r["sources"][0], json({{"url", "https://jlcpcb.com/capabilities/Capabilities"}, {"dateRead", "2026-09-03"}}));
  // Looks for one phrase in the long notes text, so the rest can be reworded without touching this
  // test.
  EXPECT_TRUE(r["notes"].get<std::string>().find("1.0 mm minimum height") != std::string::npos);
  EXPECT_FALSE(r.contains("processDetail"));
  // Twenty members is exactly the set the shape test requires, so together they show that this
  // record carries nothing extra.
  EXPECT_EQ(r.size(), 20u);
  // Whole-object comparison again: the four- and six-layer records must have no condition, unlike
  // the two-layer one.
  EXPECT_EQ(doc["records"][1]["maxBoardSize"], json({{"xMm", 663}, {"yMm", 593}}));
  EXPECT_EQ(doc["records"][2]["maxBoardSize"], json({{"xMm", 656}, {"yMm", 586}}));
}
