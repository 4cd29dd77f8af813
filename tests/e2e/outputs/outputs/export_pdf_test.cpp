// The PDF export of the demo project end to end: a scratch project and OutJob
// run by the stand-in's PDF medium, one page per sheet and the board's
// composite print, copied to the output path, the scratch folder removed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class ExportPdfE2e : public DemoE2e {
 protected:
  fs::path folder() const { return dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop"; }
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page objects of a PDF written without object streams.
std::size_t pdf_pages(const std::string& pdf) {
  std::size_t n = 0;
  for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1)) {
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++n;
  }
  return n;
}

}  // namespace

TEST_F(ExportPdfE2e, SheetsAndBoardOfTheDemoProject) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  const std::string project = (folder() / "Demo.PrjPcb").string();
  const fs::path out = dir.path() / "exports/new/Demo.pdf";
  const json sheets = verb("zeziru_export_pdf", {{"projectPath", project}, {"output", out.string()}});
  ASSERT_EQ(sheets["success"], true) << sheets.dump().substr(0, 800);
  EXPECT_EQ(sheets["sheets"], 1);
  EXPECT_EQ(sheets["board"], false);
  const std::string pdf = read_all(out);
  EXPECT_TRUE(pdf.starts_with("%PDF-"));
  EXPECT_EQ(pdf_pages(pdf), 1u);
  EXPECT_EQ(sheets["outputBytes"], pdf.size());

  const json both = verb("zeziru_export_pdf", {{"projectPath", project}, {"board", true}});
  ASSERT_EQ(both["success"], true) << both.dump().substr(0, 800);
  EXPECT_EQ(both["board"], true);
  EXPECT_EQ(both["pdfPath"], (folder() / "Demo.pdf").string());
  EXPECT_EQ(pdf_pages(read_all(folder() / "Demo.pdf")), 2u);

  // Each export's scratch folder is gone; their parent stays.
  ASSERT_TRUE(fs::is_directory(dir.path() / "temp" / "ovix-zeziru-pdf"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "temp" / "ovix-zeziru-pdf"));
}
