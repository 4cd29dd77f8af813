/*
 * Writes sheets to a temporary folder and checks the JSON reply of read_sheet_file, from a
 * successful read through the argument switches to each error code. One test goes through
 * verbs::dispatch_verb, the others call the function directly. The last test uses stored fixtures,
 * comparing every stream with a manifest before reading a sheet from the same folder, so a fault
 * in the container shows up before one in the records.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "support/compound_writer.hpp"
#include "files/schdoc/schdoc.hpp"
#include "support/paths.hpp"
#include "base/support/support.hpp"
#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

namespace {

const std::string kFixtures = std::string(FERROLINK_FIXTURES) + "/compound/";

// OWNERINDEX=0 means the first entry here, because the HEADER record that testcfb::sheet_file puts
// in front takes no position.
const std::vector<std::string> kSheet = {
    "|RECORD=1|LIBREFERENCE=RES|UNIQUEID=AAAA|PARTCOUNT=3|CURRENTPARTID=1|LOCATION.X=100|LOCATION.Y=50",
    "|RECORD=2|OWNERINDEX=0|OWNERPARTID=1|DESIGNATOR=1|NAME=A|ELECTRICAL=4",
    "|RECORD=34|OWNERINDEX=0|TEXT=R1",
    "|RECORD=41|OWNERINDEX=0|NAME=Comment|TEXT=10k 1%",
};

}  // namespace

TEST(ReadSheetFile, ReadsTheSavedSheet) {
  TempDir dir;
  // The upper-case extension is deliberate: the check on the file name has to ignore case.
  const std::string path = dir.write("Main.SCHDOC", testcfb::sheet_file(kSheet)).string();
  const json reply = verbs::dispatch_verb("zeziru_read_sheet_file", {{"path", path}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["count"], 1);
  // Four records from kSheet plus the HEADER, which counts here although it takes no position for
  // OWNERINDEX.
  EXPECT_EQ(reply["records"], 5);
  EXPECT_EQ(reply["format"], "Schematic Binary File Version 5.0");
  EXPECT_EQ(reply["path"], path);
  EXPECT_TRUE(reply["elapsedMs"].is_number_integer());
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("Read from the saved file, without Zeziru"));
  const json& part = reply["components"][0];
  EXPECT_EQ(part["designator"], "R1");
  EXPECT_EQ(part["comment"], "10k 1%");
  // PARTCOUNT=3 is stored one too high, so two parts are reported.
  EXPECT_EQ(part["partCount"], 2);
  EXPECT_EQ(part["xMil"], 1000.0);
  EXPECT_EQ(part["pins"], json::parse(R"([{"electrical":4,"name":"A","number":"1"}])"));
  EXPECT_FALSE(part.contains("params"));
  // Pins the full set of top-level keys: the seven read above and success. A new key in the reply
  // has to be added here.
  EXPECT_EQ(reply.size(), 8u);
}

TEST(ReadSheetFile, ArgumentsAndSwitches) {
  TempDir dir;
  const std::string path = dir.write("a.SchDoc", testcfb::sheet_file(kSheet)).string();
  const std::string other = dir.write("b.schdoc", testcfb::sheet_file({"|RECORD=1"})).string();
  struct Case {
    json args;
    bool pins, params;
    std::string read;
  };
  // Pins are on and params off by default. When both path keys are given, path wins over filePath.
  // The string "false" and the number 1 are not booleans, so they leave the defaults in place
  // instead of being converted or refused.
  const Case cases[] = {
      {{{"path", path}}, true, false, path},
      {{{"filePath", other}}, true, false, other},
      {{{"path", path}, {"filePath", other}}, true, false, path},
      {{{"path", path}, {"pins", "false"}, {"params", 1}}, true, false, path},
      {{{"path", path}, {"pins", false}, {"params", true}}, false, true, path},
  };
  for (const auto& c : cases) {
    const json reply = schdoc::read_sheet_file(c.args);
    ASSERT_EQ(reply["success"], true) << c.args.dump();
    EXPECT_EQ(reply["path"], c.read);
    EXPECT_EQ(reply["components"][0].contains("pins"), c.pins) << c.args.dump();
    EXPECT_EQ(reply["components"][0].contains("params"), c.params) << c.args.dump();
  }
}

TEST(ReadSheetFile, Failures) {
  TempDir dir;
  const auto text = dir.write("ascii.SchDoc", "|HEADER=Schematic ASCII File|RECORD=1|\n").string();
  const auto library = dir.write("lib.SchDoc", testcfb::write_compound({{"Sym/Data", "x"}}).bytes).string();
  const std::string missing = (dir.path() / "none.SchDoc").string();
  struct Case {
    json args;
    std::string code, error;
    bool hint;
  };
  // The argument checks come before the disk: "x.schdoc.bak" does not exist, yet it gives bad_args
  // and not not_found. A value of the wrong type has its own text, even for an array holding a
  // good name. The last two files both exist and share one code, but the hint belongs to the one
  // that is no compound file at all; the library opens as a container and merely lacks FileHeader.
  const Case cases[] = {
      {json::object(), "bad_args", "path (a .SchDoc) is required", false},
      {{{"path", "x.schdoc.bak"}}, "bad_args", "path (a .SchDoc) is required", false},
      {{{"path", 5}}, "bad_args", "path must be a string", false},
      {{{"path", json::array({"a.SchDoc"})}}, "bad_args", "path must be a string", false},
      {{{"path", missing}}, "not_found", missing + ": No such file or directory", false},
      {{{"path", text}}, "not_a_schdoc", "not a compound file (no OLE signature)", true},
      {{{"path", library}}, "not_a_schdoc", "no FileHeader stream", false},
  };
  for (const auto& c : cases) {
    const json reply = schdoc::read_sheet_file(c.args);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errorCode"], c.code) << c.args.dump();
    EXPECT_EQ(reply["error"], c.error) << c.args.dump();
    EXPECT_EQ(reply.contains("_hint"), c.hint) << c.args.dump();
    // A failure holds success, errorCode and error, with _hint as the fourth key where there is
    // one.
    EXPECT_EQ(reply.size(), c.hint ? 4u : 3u);
  }
  // A folder named like a sheet is not a file.
  std::filesystem::create_directory(dir.path() / "folder.SchDoc");
  EXPECT_EQ(schdoc::read_sheet_file({{"path", (dir.path() / "folder.SchDoc").string()}})["errorCode"], "not_a_file");
}

// The fixtures under tests/fixtures/compound were written by Debian's libgsf
// (`gsf createole`) and their manifests by python3-olefile reading them back;
// make_fixtures.sh beside them remakes both.
TEST(CompoundFixtures, FilesWrittenByAnotherProgramReadAsThatProgramReadsThem) {
  for (const std::string name : {"gsf-levels.ole", "gsf-sheet.SchDoc"}) {
    const auto bytes = support::read_file_bytes(kFixtures + name);
    ASSERT_TRUE(bytes) << name;
    const auto file = schdoc::read_compound_file(*bytes);
    ASSERT_TRUE(file.ok()) << file.error;
    std::ifstream manifest(kFixtures + name + ".manifest");
    std::string path, hash;
    std::size_t size = 0, lines = 0;
    // Each manifest line is a path, a size and a hash separated by white space, so a stream path
    // with a space in it would break this loop.
    while (manifest >> path >> size >> hash) {
      ++lines;
      // This has to stop the test, since at() on the next line throws for a path that is absent.
      ASSERT_TRUE(file.streams.contains(path)) << name << " " << path;
      EXPECT_EQ(file.streams.at(path).size(), size) << path;
      EXPECT_EQ(support::fnv1a_hex(file.streams.at(path)), hash) << path;
    }
    // The loop shows that each listed stream was read; equal counts add that the reader returned
    // none beyond the list.
    EXPECT_EQ(file.streams.size(), lines) << name;
    // Guards against a manifest that could not be opened or read, where the loop would compare
    // nothing.
    EXPECT_GT(lines, 1u);
  }
  const json reply = schdoc::read_sheet_file({{"path", kFixtures + "gsf-sheet.SchDoc"}, {"params", true}});
  ASSERT_EQ(reply["success"], true);
  EXPECT_EQ(reply["records"], 12);  // the binary record takes no place
  // R1 shows that comment keeps the text "=Value" while value holds 10k. U1 has partId 2, so its
  // pins are the ones chosen for that part.
  EXPECT_EQ(reply["components"], json::parse(R"([
    {"comment":"=Value","description":"Resistor \u00b5","designator":"R1","libRef":"RES","libReference":"RES",
     "orientation":1,"params":[{"name":"Value","value":"10k"},{"name":"Comment","value":"=Value"}],"partCount":1,
     "partId":1,"pins":[{"electrical":4,"name":"A","number":"1"},{"electrical":4,"name":"B","number":"2"}],
     "sourceLibrary":"Lib.SchLib","uniqueId":"AAAAAAAA","value":"10k","xMil":1205.0,"yMil":800.0},
    {"comment":"","description":"","designator":"U1","libRef":"OPAMP","libReference":"OPAMP","orientation":0,
     "params":[],"partCount":2,"partId":2,
     "pins":[{"electrical":2,"name":"OUTB","number":"7"},{"electrical":7,"name":"V-","number":"4"}],
     "sourceLibrary":"","uniqueId":"BBBBBBBB","value":"","xMil":3000.0,"yMil":2000.0}
  ])"));
}
