// Reading an OutJob's groups, media and outputs from its text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files/inspect/inspect.hpp"
#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"

namespace {

using nlohmann::json;

// One text packs in most of the format's odd cases. The group header is recognised with blanks
// around it, but `Name = X` leaves the name empty because of the blank before the equals sign.
// PublishSettings yields no group, and its OutputFilePath1 line stays out of the neighbouring
// groups.
TEST(OutJobInfo, GroupsMediaAndOutputs) {
  // Repeats are settled in two different ways. OutputMedium2 is given twice and the later value,
  // Print, wins; GerberUnit stands in both items of output 1 and the earlier value, Imperial,
  // wins, while Units is still picked up from the second item. Values split at the first equals
  // sign, so Units becomes `mm=x`. Plot.Set is reduced to a count: of its seven pieces only 1~1
  // and 3~1 are a number with the value 1, so plottedLayers is 2.
  const json groups = inspect::outjob_info(
      "[OutputJobFile]\r\nVersion=1.0\r\n"
      "  [OutputGroup1]  \r\nName = X\r\nVariantName=[No Variations]\r\n"
      "OutputMedium1=Manufacturing\r\nOutputMedium1_Type=GeneratedFiles\r\nOutputMedium2=Old\r\nOutputMedium2=Print\r\n"
      "OutputType1=Gerber\r\nOutputName1=Gerber Files\r\nOutputEnabled1_OutputMedium1=1\r\nOutputEnabled1_OutputMedium2=0\r\n"
      "Configuration1_Item1=Record=GerberView|GerberUnit=Imperial|NumberOfDecimals=5|Plot.Set=H~2,C~T,1~1,2~0,3~1,4~x,5\r\n"
      "Configuration1_Item2=GerberUnit=Metric|Units=mm=x\r\n"
      "OutputType2=NC Drill\r\nOutputEnabled2=0\r\nOutputEnabled2_OutputMedium2=1\r\n"
      "OutputType3=BOM\r\nOutputDocumentPath3=Demo.PcbDoc\r\n"
      "[PublishSettings]\r\nOutputFilePath1=x\r\n[OutputGroup2]\r\nName=Second\r\n");
  // Being enabled and being in a medium are separate facts. Output 2 is disabled yet listed in
  // medium 2, where its absent name shows as an empty string. Output 3 has no OutputEnabled3 line
  // and counts as enabled, with no media at all.
  const json want = json::array(
      {{{"group", "OutputGroup1"},
        {"name", ""},
        {"variant", "[No Variations]"},
        {"containers",
         {{{"index", 1}, {"name", "Manufacturing"}, {"type", "GeneratedFiles"}, {"outputs", {"Gerber Files"}}},
          {{"index", 2}, {"name", "Print"}, {"type", ""}, {"outputs", {""}}}}},
        {"outputs",
         {{{"index", 1}, {"type", "Gerber"}, {"name", "Gerber Files"}, {"document", ""}, {"enabled", true}, {"inMedia", {1}},
           {"settings", {{"Record", "GerberView"}, {"GerberUnit", "Imperial"}, {"NumberOfDecimals", "5"}, {"Units", "mm=x"}, {"plottedLayers", 2}}}},
          {{"index", 2}, {"type", "NC Drill"}, {"name", ""}, {"document", ""}, {"enabled", false}, {"inMedia", {2}}, {"settings", json::object()}},
          {{"index", 3}, {"type", "BOM"}, {"name", ""}, {"document", "Demo.PcbDoc"}, {"enabled", true}, {"inMedia", json::array()},
           {"settings", json::object()}}}}},
       {{"group", "OutputGroup2"}, {"name", "Second"}, {"variant", ""}, {"containers", json::array()}, {"outputs", json::array()}}});
  EXPECT_EQ(groups, want);
}

// A generated job of many outputs reads in one pass over its lines: every
// output lands in its medium once, in output order, with its own settings.
TEST(OutJobInfo, AJobOfManyOutputs) {
  // The count has to stay even: the checks below expect half of the outputs in the first medium
  // and the last output in medium 2.
  constexpr int kOutputs = 30'000;
  std::string text = "[OutputGroup1]\r\nName=Big\r\nOutputMedium1=Odd\r\nOutputMedium2=Even\r\n";
  for (int n = 1; n <= kOutputs; ++n) {
    const std::string num = std::to_string(n);
    const std::string medium = n % 2 == 1 ? "1" : "2";
    // The line that puts an output in its medium is written twice on purpose, to show how a repeat
    // is treated in the two views of the same fact.
    text += "OutputType" + num + "=Gerber\r\nOutputName" + num + "=Out " + num + "\r\nOutputEnabled" + num +
            "_OutputMedium" + medium + "=1\r\nOutputEnabled" + num + "_OutputMedium" + medium + "=1\r\nConfiguration" +
            num + "_Item1=GerberUnit=" + num + "\r\n";
  }
  const json groups = inspect::outjob_info(text);
  ASSERT_EQ(groups.size(), 1u);
  const json& group = groups[0];
  ASSERT_EQ(group["outputs"].size(), static_cast<std::size_t>(kOutputs));
  ASSERT_EQ(group["containers"].size(), 2u);
  EXPECT_EQ(group["containers"][0]["outputs"].size(), static_cast<std::size_t>(kOutputs / 2));
  // Medium 1 takes the odd outputs 1, 3, 5 and so on, so its second entry is output 3.
  EXPECT_EQ(group["containers"][0]["outputs"][1], "Out 3");
  EXPECT_EQ(group["containers"][1]["outputs"].back(), "Out " + std::to_string(kOutputs));
  const json& last = group["outputs"].back();
  EXPECT_EQ(last["settings"]["GerberUnit"], std::to_string(kOutputs));
  // The output's own inMedia list keeps one number per line read, hence 2 twice, while the medium
  // above still counts that output once.
  EXPECT_EQ(last["inMedia"], json::array({2, 2}));
  // Keys with leading zeros or past the number's digits belong to no output.
  const json odd = inspect::outjob_info(
      "[OutputGroup1]\nOutputMedium1=M\nOutputType1=T\nOutputEnabled01_OutputMedium1=1\n"
      "OutputEnabled1x_OutputMedium1=1\nConfiguration01_Item1=GerberUnit=x\n");
  EXPECT_EQ(odd[0]["outputs"][0]["inMedia"], json::array());
  EXPECT_EQ(odd[0]["outputs"][0]["settings"], json::object());
  EXPECT_EQ(odd[0]["containers"][0]["outputs"], json::array());
}

TEST(OutJobInfo, LossyText) {
  // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD. The literals
  // are split before the b because it is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(inspect::utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  // Text without any group is an empty list, not an error.
  EXPECT_EQ(inspect::outjob_info("not an OutJob"), json::array());
}

// The verb reads the file alone: no Zeziru runs in this test.
TEST(OutJobInfo, TheVerbWithZeziruClosed) {
  TempDir dir;
  const std::string path = dir.write("Fab.OutJob", "[OutputGroup1]\r\nName=Fab\r\nOutputMedium1=Files\r\n").string();
  // The path may come as filePath too; the reply names it outjobPath.
  json reply = verbs::dispatch_verb("zeziru_outjob_info", {{"filePath", path}});
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["outjobPath"], path);
  EXPECT_EQ(reply["groups"][0]["containers"][0]["name"], "Files");
  reply = verbs::dispatch_verb("zeziru_outjob_info", json::object());
  EXPECT_EQ(reply["errorCode"], "bad_args");
  EXPECT_EQ(reply["error"], "outjobPath (.OutJob) is required");
  const std::string missing = (dir.path() / "none.OutJob").string();
  reply = verbs::dispatch_verb("zeziru_outjob_info", {{"outjobPath", missing}});
  EXPECT_EQ(reply["errorCode"], "not_found");
  // Only the start of the message is compared; the reason after the path is left open.
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with(missing + ": "));
}

}  // namespace
