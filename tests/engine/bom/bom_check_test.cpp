// The engine check "bom": the variant, the sheet-against-board lists and the
// five CSV texts, compared byte for byte.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tuple>

#include "eda_checks/bom.hpp"
#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

namespace {

// The fixtures describe one small design from two sides: sheet parts with their parameters, and
// board components with their positions. The tests pass them as JSON to eda_checks::run("bom",
// ...) and read the counts, the check lists and the file texts from the reply. The first test
// needs both fixtures to agree, so a changed designator, footprint or parameter moves its lists
// and its CSV texts together. Later tests reuse the sheet parts without a board or variant, which
// changes the expected counts. The last test calls the CSV helpers directly.
json sheet_parts() {
  const json res = {{"MPN", "RES1"}, {"Manufacturer", "Yageo"}, {"Mouser", "MOU-1"}, {"DigiKey", "DK-1"},
                    {"LCSC", "C25"},  {"Value", "Say \"hi\""}};
  // Four resistors share one parameter set, so they group into one line. The comma in C1's value
  // and the quotes in the resistors' value make the CSV writer quote those fields.
  return json::array({
      {{"designator", "C1"},
       {"footprint", "0603"},
       {"params", {{"Value", "0.1uF, 50V"}, {"MPN", "CAP1"}, {"Manufacturer", "Murata"}, {"LCSC", "C14663"}}}},
      {{"designator", "R1"}, {"params", res}},
      {{"designator", "R2"}, {"params", res}},
      {{"designator", "R3"}, {"params", res}},
      {{"designator", "R5"}, {"params", res}},
      {{"designator", "TP1"}, {"params", {{"MPN", "None"}}}},
      {{"designator", "G1"}, {"kind", 2}},
  });
}

json board() {
  const auto comp = [](const char* ref, double x, double y, double rotation, const char* side, const char* pattern) {
    return json{{"ref", ref}, {"x", x}, {"y", y}, {"rotation", rotation}, {"side", side}, {"pattern", pattern}};
  };
  // The angles lie outside one turn on purpose: -720 becomes 0, -90 becomes 270 and 450 becomes
  // 90. 359.9996 is already within the turn and rounds to 360 when printed, so rounding comes
  // after the wrap. R3 is left out and H1 has no sheet part, which gives each difference list one
  // entry.
  return {{"components", json::array({comp("C1", 12.5, 3, -720, "bottom", "C_0603"),
                                      comp("R1", 1, 2, -90, "top", "R_0603"), comp("R2", 1, 4, 450, "top", "R_0603"),
                                      comp("R5", 1, 6, 359.9996, "top", "R_0603"), comp("TP1", 5, 5, 0, "top", "TP"),
                                      comp("H1", 0, 0, 0, "top", "HOLE")})}};
}

// The marker returned for an absent file differs from an empty text, so a failed comparison shows
// which of the two happened.
std::string file_text(const json& reply, std::string_view name) {
  for (const json& f : reply["files"]) {
    if (f["name"] == name) return f["text"];
  }
  return "<missing>";
}

}  // namespace

TEST(BomCheck, VariantListsAndFiles) {
  // The variant writes its designators in lower case while the sheet uses upper case; the reply
  // must still match them and answer with R1 and R3.
  const json variant = {{"name", "Lite"},
                        {"notFitted", {"r3"}},
                        {"alternates", json::array({{{"designator", "r1"}, {"part", "RES1-ALT"}}})}};
  const json reply =
      eda_checks::run("bom", {{"sheetParts", {{"components", sheet_parts()}}},
                              {"board", board()},
                              {"args", {{"variant", variant}, {"boards", 5}}}});
  // A failed reply has none of the keys read below, and operator[] on a const json must not be
  // given a missing key, so the test stops here on failure.
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["variant"], "Lite");
  EXPECT_EQ(reply["boards"], 5);
  EXPECT_EQ(reply["fittedParts"], 5);  // C1, R1, R2, R5, TP1
  // The lines are C1, the group R1, R2, R5, and TP1, which keeps a line although its MPN is
  // "None".
  EXPECT_EQ(reply["lineCount"], 3);
  EXPECT_EQ(reply["alternates"], json::array({{{"designator", "R1"}, {"alternatePart", "RES1-ALT"}}}));
  EXPECT_EQ(reply["checks"]["dnp"], json({"R3"}));
  EXPECT_EQ(reply["checks"]["sheetNotOnBoard"], json({"R3"}));  // G1 is kept out of the BOM by kind
  EXPECT_EQ(reply["checks"]["boardNotOnSheet"], json({"H1"}));
  EXPECT_EQ(reply["lines"][1]["mpn"], "RES1");  // the alternate part changes no line
  std::vector<std::string> names;
  for (const json& f : reply["files"]) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"bom.csv", "bom-jlcpcb.csv", "cpl-jlcpcb.csv", "bom-mouser.csv",
                                             "bom-digikey.csv"}));

  // The Footprint column holds the board's pattern, C_0603, not the sheet's 0603. Quantities are
  // for one board, although the run asks for five.
  EXPECT_EQ(file_text(reply, "bom.csv"),
            "Line,Quantity,Designators,Value,Comment,Description,Footprint,Package,MPN,Manufacturer,Mouser Part #,"
            "DigiKey Part #,LCSC Part #\r\n"
            "1,1,C1,\"0.1uF, 50V\",,,C_0603,,CAP1,Murata,,,C14663\r\n"
            "2,3,\"R1,R2,R5\",\"Say \"\"hi\"\"\",,,R_0603,,RES1,Yageo,MOU-1,DK-1,C25\r\n"
            "3,1,TP1,,,,TP,,None,,,,\r\n");
  // TP1 has a line in bom.csv but no row here or in the files below, because its MPN marks it as
  // not purchased.
  EXPECT_EQ(file_text(reply, "bom-jlcpcb.csv"),
            "Comment,Designator,Footprint,LCSC Part #\r\n"
            "\"0.1uF, 50V\",C1,C_0603,C14663\r\n"
            "\"Say \"\"hi\"\"\",\"R1,R2,R5\",R_0603,C25\r\n");
  EXPECT_EQ(file_text(reply, "cpl-jlcpcb.csv"),
            "Designator,Mid X,Mid Y,Layer,Rotation\r\n"
            "C1,12.5000mm,3.0000mm,Bottom,0\r\n"
            "R1,1.0000mm,2.0000mm,Top,270\r\n"
            "R2,1.0000mm,4.0000mm,Top,90\r\n"
            "R5,1.0000mm,6.0000mm,Top,360\r\n");
  // The distributor files: C1 has no distributor number, only its MPN.
  for (const auto& [file, header, number] : {std::tuple{"bom-mouser.csv", "Mouser Part Number", "MOU-1"},
                                             std::tuple{"bom-digikey.csv", "Digi-Key Part Number", "DK-1"}}) {
    // Quantity is the line quantity times the boards: 1 x 5 = 5 for C1 and 3 x 5 = 15 for the
    // resistors. The std::string comes first because two plain C strings can't be joined with +.
    EXPECT_EQ(file_text(reply, file), std::string(header) +
                                          ",Manufacturer Part Number,Manufacturer,Quantity,Customer Reference\r\n"
                                          ",CAP1,Murata,5,C1\r\n" +
                                          number + ",RES1,Yageo,15,\"R1,R2,R5\"\r\n");
  }
}

TEST(BomCheck, BoardsZeroCountsAsOneInTheFilesOnly) {
  struct Case {
    json boards;
    json reply_boards;
    const char* r_quantity;
  };
  // Without a variant R3 is fitted too, so the resistor line holds 4 parts: one board gives 4 and
  // two give 8. Zero is reported as 0 but multiplies as 1. Negative, fractional and text values
  // fall back to 1 in both places; "3" is not parsed.
  const Case cases[] = {{0, 0, "4"}, {json(), 1, "4"}, {-2, 1, "4"}, {2.5, 1, "4"}, {"3", 1, "4"}, {2, 2, "8"}};
  for (const Case& c : cases) {
    json args = json::object();
    // A null case stands for an argument that is absent, not one passed as null.
    if (!c.boards.is_null()) args["boards"] = c.boards;
    const json reply = eda_checks::run("bom", {{"sheetParts", sheet_parts()}, {"args", args}});
    EXPECT_EQ(reply["boards"], c.reply_boards) << c.boards;
    // The closing comma makes the match cover the whole quantity, so 40 can't pass for 4.
    EXPECT_NE(file_text(reply, "bom-mouser.csv").find(std::string("Yageo,") + c.r_quantity + ","), std::string::npos)
        << c.boards;
    EXPECT_EQ(reply["fittedParts"], 6);
    EXPECT_EQ(reply["variant"], nullptr);
  }
}

// With no board there is nothing to compare, so the sheet's parts must not all be reported as
// missing from it.
TEST(BomCheck, WithoutBoardTheListsAreEmptyAndThePlacementFileHasItsHeader) {
  const json reply = eda_checks::run("bom", {{"sheetParts", sheet_parts()}});
  ASSERT_EQ(reply["success"], true);
  EXPECT_EQ(reply["checks"]["sheetNotOnBoard"], json::array());
  EXPECT_EQ(reply["checks"]["boardNotOnSheet"], json::array());
  EXPECT_EQ(file_text(reply, "cpl-jlcpcb.csv"), "Designator,Mid X,Mid Y,Layer,Rotation\r\n");
}

TEST(BomCheck, WithoutSheetPartsItFails) {
  // The inputs cover an absent key, a null value, components that are not an array, and an input
  // that is itself null.
  for (const json& input : {json::object(), json{{"sheetParts", nullptr}}, json{{"sheetParts", {{"components", 3}}}},
                            json(nullptr)}) {
    EXPECT_EQ(eda_checks::run("bom", input),
              (json{{"success", false},
                    {"errorCode", "bad_args"},
                    {"error", "pass the sheets' parts (every sheet, with their parameters) as sheetParts"},
                    {"engine", eda_checks::kEngineId}}))
        << input;
  }
}

TEST(BomCheck, CsvQuoting) {
  // A comma, a quote, a line feed or a carriage return each forces quoting, and an inner quote is
  // doubled. The empty last field stays bare, leaving a trailing comma before the CRLF.
  EXPECT_EQ(eda_checks::bom::csv_text({{"a", "b,c", "d\"e", "f\ng", "h\ri", ""}}),
            "a,\"b,c\",\"d\"\"e\",\"f\ng\",\"h\ri\",\r\n");
  // Designators that are not an array give an empty text instead of an exception.
  EXPECT_EQ(eda_checks::bom::designators_text(json{{"designators", 3}}), "");
}
