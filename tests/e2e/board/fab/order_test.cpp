// The JLCPCB order folder and the assembly check over HTTP against the demo
// machine: the Gerber archive (read back by Debian's python3 zipfile, which
// tests every entry), the BOM files and order.json; the assembly tier.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/demo_machine.hpp"

using nlohmann::json;

// Asks for the assembly tier and then for the order folder of the demo board, and holds the reply
// against what lies on disk. order.json is parsed and compared with the answer, and the Gerber
// archive is opened by a small Python script, so its reader is not the code that wrote it.
TEST_F(DemoE2e, JlcpcbOrderWritesTheFolderAndAssemblyAnswersATier) {
  client->set_read_timeout(std::chrono::seconds(280));
  start_agent();
  const std::string project = verb("zeziru_document_info")["project"];
  const std::filesystem::path folder = std::filesystem::path(project).parent_path();
  const std::string board = (folder / "Demo.PcbDoc").string();

  const json tier = verb("zeziru_assembly_check", {{"filePath", board}, {"projectPath", project}});
  ASSERT_EQ(tier["success"], true) << tier.dump().substr(0, 2000);
  EXPECT_TRUE(tier.contains("service")) << tier.dump().substr(0, 2000);
  EXPECT_TRUE(tier["economic"].contains("ok"));

  const json order = verb("zeziru_jlcpcb_order", {{"projectPath", project}, {"pcbPath", board}});
  ASSERT_EQ(order["success"], true) << order.dump().substr(0, 3000);
  const std::filesystem::path out = folder / "JLCPCB order Demo";
  EXPECT_EQ(order["folder"], out.string());
  const std::filesystem::path zip = out / "Demo-gerbers.zip";
  EXPECT_EQ(order["gerberZip"]["path"], zip.string());
  EXPECT_GT(order["gerberZip"]["files"].get<int>(), 1) << order.dump().substr(0, 3000);
  for (const char* name : {"bom-jlcpcb.csv", "cpl-jlcpcb.csv", "order.json"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(out / name)) << name;
  }
  const json order_file = json::parse(TempDir::read(out / "order.json"));
  EXPECT_EQ(order_file["board"], board);
  EXPECT_EQ(order_file["orderForm"]["layers"], 2);
  EXPECT_EQ(order_file["issues"], order["issues"]);
  // Works the rule for `ready` out again instead of expecting a fixed value: the board fits the
  // fab, an assembly service was found and no issue is left.
  EXPECT_EQ(order["ready"], order["fabFits"] == true && !order["assemblyService"].is_null() && order["issues"].empty());

  // A failed assert ends Python with a non-zero status. Entries must lie flat, be deflated and
  // carry 1980-01-01, the earliest date the zip format can hold, so the time of writing does not
  // show in them.
  const std::string script = "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "assert z.testzip() is None\n"
                             "for i in z.infolist():\n"
                             "    assert '/' not in i.filename and i.compress_type == zipfile.ZIP_DEFLATED, i\n"
                             "    assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time\n"
                             "print(len(z.infolist()))\n";
  const std::filesystem::path py = dir.path() / "check_zip.py";
  std::ofstream(py, std::ios::binary) << script;
  // The quotes are needed because the order folder's name has spaces. Errors go into the same file
  // as the count, so a failure can be shown.
  const std::string command = "python3 '" + py.string() + "' '" + zip.string() + "' > '" + (dir.path() / "zip.out").string() + "' 2>&1";
  // The checks above have already run at this point; only the reading back is skipped.
  if (std::system("python3 -c 'import zipfile' 2>/dev/null") != 0) GTEST_SKIP() << "no python3 to read the archive back";
  EXPECT_EQ(std::system(command.c_str()), 0) << TempDir::read(dir.path() / "zip.out");
  EXPECT_EQ(std::stoi(TempDir::read(dir.path() / "zip.out")), order["gerberZip"]["files"].get<int>());
}
