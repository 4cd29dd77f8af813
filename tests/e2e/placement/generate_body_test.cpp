// zeziru_generate_body over HTTP against the demo machine: the service writes
// a qfn body into a temporary folder (no agent command is sent), the reply
// carries the path instead of the text, and an independent STEP reader reads
// the file back with the solids and bounds the reply states.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"
#include "support/step_reader.hpp"

using nlohmann::json;

TEST_F(DemoE2e, GenerateBodyWritesAStepFileTheReaderReadsBack) {
  const auto path = dir.path() / "bodies" / "QFN16.step";
  const json reply = verb("zeziru_generate_body", {{"family", "QFN"}, {"outputPath", path.string()}, {"pins", 20}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["stepPath"], path.string());
  EXPECT_FALSE(reply.contains("text"));
  EXPECT_EQ(reply["family"], "qfn");
  EXPECT_EQ(reply["solids"], 1 + 20 + 1);
  EXPECT_EQ(reply["dimensionsFromTopLevel"], json::array({"pins"}));
  EXPECT_EQ(reply["bboxMm"], (json{{"x", 4.0}, {"y", 4.0}, {"z", 0.9}}));
  const std::string text = TempDir::read(path);
  ASSERT_TRUE(text.starts_with("ISO-10303-21;\n"));
  EXPECT_NE(text.find("#4=PRODUCT('QFN16','QFN16','',(#3));"), std::string::npos);

  const json unknown = verb("zeziru_generate_body", {{"family", "0805"}, {"outputPath", (dir.path() / "no.step").string()}});
  EXPECT_EQ(unknown["errorCode"], "unknown_family");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no.step"));

  const auto reader = find_step_reader();
  if (!reader) GTEST_SKIP() << "no DRAWEXE (Debian occt-draw) on PATH to read the file back";
  const auto work = dir.path() / "reader";
  std::filesystem::create_directories(work);
  const auto reports = read_step_files(*reader, {{"qfn", path}}, work);
  ASSERT_TRUE(reports.contains("qfn"));
  const StepReport& r = reports.at("qfn");
  ASSERT_TRUE(r.read);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.solids, 22);
  EXPECT_EQ(r.non_positive, 0);
  const json& b = reply["bodies"][0];
  const std::array<double, 6> want = {b["x0"], b["y0"], b["z0"], b["x1"], b["y1"], b["z1"]};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(r.bounds[i], want[i], 0.001) << i;
}
