// Project snapshots: the folder's name from the clock and the label, the
// flattened copies, and the PDF made, turned off, refused or failed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"
#include "projects/project/snapshot.hpp"

using nlohmann::json;

namespace {

// 2026-03-04T05:06:07Z
constexpr double kNow = 1772600767.75;

// The fake port (its refusal the readiness guard's) and the PDF export and
// clock as the test plays them.
struct Fake : FakePort {
  json pdf_reply = {{"success", true}};
  // The arguments of each export in order; an empty list proves that no PDF was tried.
  std::vector<json> asked;

  // The export captures this, so the io must not outlive the Fake. The clock is fixed, which makes
  // the folder's name predictable.
  project::SnapshotIo io() {
    return {[this](const json& args) {
              asked.push_back(args);
              return pdf_reply;
            },
            [] { return kNow; }};
  }
  json snapshot(const json& args) { return project::project_snapshot(args, *this, io()); }
};

// A project listing a sheet, a board in a subfolder, a missing document and
// a second sheet of the same name in another subfolder.
std::string write_project(const TempDir& dir) {
  // The two Amp.SchDoc files hold different texts, so a test can tell which of them ended up in
  // the flat copy.
  dir.write("Amp/Amp.SchDoc", "sheet");
  dir.write("Amp/boards/Amp.PcbDoc", "board");
  dir.write("Amp/old/Amp.SchDoc", "old sheet");
  return dir
      .write("Amp/Amp.PrjPcb",
             "[Document1]\r\nDocumentPath=Amp.SchDoc\r\n\r\n[Document2]\r\nDocumentPath=boards\\Amp.PcbDoc\r\n\r\n"
             "[Document3]\r\nDocumentPath=Gone.SchDoc\r\n\r\n[Document4]\r\nDocumentPath=old/Amp.SchDoc\r\n")
      .string();
}

}  // namespace

TEST(ProjectSnapshot, FolderNameFromTheClockAndTheLabel) {
  struct Case {
    double secs;
    std::optional<std::string> label;
    const char* name;
  };
  // The fraction of a second is dropped. Space, slash and the characters a file name can't hold
  // become "_", while a dot stays. An empty label still adds its hyphen, unlike no label at all.
  // Not-a-number falls back to the start of the epoch, and the last case lands on a leap day.
  const Case cases[] = {
      {kNow, std::nullopt, "20260304-050607"},
      {kNow, "rev A/B", "20260304-050607-rev_A_B"},
      {kNow, "", "20260304-050607-"},
      {kNow, "a\\b:c*d?e\"f<g>h|i.j", "20260304-050607-a_b_c_d_e_f_g_h_i.j"},
      {std::nan(""), std::nullopt, "19700101-000000"},
      {951782400.5, std::nullopt, "20000229-000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(project::snapshot_folder_name(c.secs, c.label), c.name);
  // Past the 64-bit range the clock stops at its end rather than wrapping.
  EXPECT_EQ(project::snapshot_folder_name(1e300, std::nullopt),
            project::snapshot_folder_name(static_cast<double>(std::numeric_limits<std::int64_t>::max()), std::nullopt));
}

TEST(ProjectSnapshot, CopiesTheSavedFilesFlattenedAndMakesThePdf) {
  TempDir dir;
  const std::string prj = write_project(dir);
  Fake fake;
  // Names the project's folder and not its file; the export below is nevertheless asked for the
  // .PrjPcb found in it.
  const json reply = fake.snapshot({{"project", (dir.path() / "Amp").string()}, {"label", "rev A/B"}});
  ASSERT_EQ(reply["success"], true) << reply;
  const std::string folder = (dir.path() / "Amp" / "snapshots" / "20260304-050607-rev_A_B").string();
  EXPECT_EQ(reply["folder"], folder);
  // The project file comes first, then the documents in project order, with the missing
  // Gone.SchDoc left out. Amp.SchDoc is listed twice because the list has one entry per copy made,
  // though both landed on the same path.
  EXPECT_EQ(reply["files"], (json{folder + "/Amp.PrjPcb", folder + "/Amp.SchDoc", folder + "/Amp.PcbDoc",
                                  folder + "/Amp.SchDoc"}));
  // The later sheet of the same name overwrote the first.
  EXPECT_EQ(TempDir::read(folder + "/Amp.SchDoc"), "old sheet");
  EXPECT_EQ(TempDir::read(folder + "/Amp.PcbDoc"), "board");
  const std::string pdf = folder + "/schematic-and-board.pdf";
  ASSERT_EQ(fake.asked.size(), 1u);
  EXPECT_EQ(fake.asked[0], (json{{"projectPath", prj}, {"output", pdf}, {"board", true}, {"overwrite", true}}));
  EXPECT_EQ(reply["pdfs"], (json{{"made", {pdf}}, {"skipped", nullptr}}));
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("A copy of what is saved on disk"));
}

TEST(ProjectSnapshot, ThePdfStep) {
  struct Case {
    const char* name;
    json args;
    std::optional<json> refusal;
    json pdf_reply;
    json skipped;
    bool asked;
  };
  const json refused = {{"success", false}, {"errorCode", "zeziru_not_running"}};
  // Only the JSON false turns the PDF off, and it is looked at before the guard, so skipped stays
  // null although the port refuses. The text "no" does not turn it off. Likewise success must be
  // the JSON true: the text "true" counts as a failure. The error is put in as JSON text with its
  // quotes escaped, and is empty when there is none.
  const Case cases[] = {
      {"pdfs false", {{"pdfs", false}}, refused, {{"success", true}}, nullptr, false},
      {"a refused guard", json::object(), refused, {{"success", true}}, "Zeziru is not ready, so the files were copied and no PDF was made", false},
      {"a failed export", {{"pdfs", "no"}}, std::nullopt, {{"success", false}, {"error", "no \"sheet\""}},
       "the PDF failed: \"no \\\"sheet\\\"\"", true},
      {"a failure without error", json::object(), std::nullopt, {{"success", "true"}}, "the PDF failed: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is fixed, so without a folder of its own each case would write into the same
    // snapshot.
    TempDir dir;
    json args = c.args;
    // The project is given as projectPath here and as project in the other tests; both names have
    // to work.
    args["projectPath"] = write_project(dir);
    Fake fake;
    fake.refusal = c.refusal;
    fake.pdf_reply = c.pdf_reply;
    const json reply = fake.snapshot(args);
    // The copies are the point of a snapshot, so a PDF that was not made is reported in pdfs and
    // does not fail the reply.
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["files"].size(), 4u);
    EXPECT_EQ(reply["pdfs"], (json{{"made", json::array()}, {"skipped", c.skipped}}));
    EXPECT_EQ(fake.asked.size(), c.asked ? 1u : 0u);
  }
}

TEST(ProjectSnapshot, Refusals) {
  TempDir dir;
  Fake fake;
  EXPECT_EQ(fake.snapshot({{"label", "x"}}),
            (json{{"success", false}, {"errorCode", "bad_args"}, {"error", "project is required"}}));
  const std::string nowhere = (dir.path() / "none").string();
  EXPECT_EQ(fake.snapshot({{"project", nowhere}}),
            (json{{"success", false}, {"errorCode", "project_not_found"}, {"error", "no .PrjPcb found for " + nowhere}}));
  // A file where the snapshots folder would go.
  const std::string prj = write_project(dir);
  // A plain file of that name keeps the folder from being created, which is a way to force a write
  // error without touching permissions.
  dir.write("Amp/snapshots", "in the way");
  const json blocked = fake.snapshot({{"project", prj}});
  EXPECT_EQ(blocked["errorCode"], "write_failed") << blocked;
  // Holds for the three refused calls above: the export is not reached unless the files were
  // copied.
  EXPECT_TRUE(fake.asked.empty());
}
