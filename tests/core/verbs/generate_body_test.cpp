// generate_body through the dispatcher: the required output path, the body
// named after the file, top-level dimensions folded into dimensionsMm, the
// reply without the text, engine failures passed through without a file, and
// writes that fail.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

namespace {

json generate(const json& args) { return verbs::dispatch_verb("zeziru_generate_body", args); }

}  // namespace

TEST(GenerateBodyVerb, OutputPathIsRequired) {
  for (const json& args : {json::object(), json{{"family", "soic"}}, json(nullptr), json::array()}) {
    EXPECT_EQ(generate(args),
              (json{{"success", false}, {"errorCode", "bad_args"}, {"error", "outputPath (.step) is required"}}))
        << args;
  }
}

TEST(GenerateBodyVerb, WritesTheTextAndAnswersWithoutIt) {
  TempDir dir;
  // The name is the file name without its extension, split at both separators,
  // whatever `name` the caller gave.
  const std::string path = (dir.path() / "lib\\SOT23.step").string();
  const json reply = generate({{"family", "SOT-23-3"}, {"outputPath", path}, {"name", "other"}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_FALSE(reply.contains("text"));
  EXPECT_EQ(reply["stepPath"], path);
  EXPECT_EQ(reply["family"], "sot23");
  EXPECT_FALSE(reply.contains("dimensionsFromTopLevel"));
  EXPECT_TRUE(reply["_hint"].get<std::string>().find("zeziru_add_body {libraryPath, footprintName, step}") !=
              std::string::npos);
  const std::string text = TempDir::read(path);
  EXPECT_TRUE(text.starts_with("ISO-10303-21;\n"));
  EXPECT_NE(text.find("FILE_NAME('SOT23.step'"), std::string::npos);
  EXPECT_NE(text.find("#4=PRODUCT('SOT23','SOT23','',(#3));"), std::string::npos);
  EXPECT_TRUE(text.ends_with("END-ISO-10303-21;\n"));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // Missing folders are made; only the last extension goes.
  const std::string nested = (dir.path() / "a" / "b" / "x.y.step").string();
  ASSERT_EQ(generate({{"family", "chip"}, {"outputPath", nested}})["success"], true);
  EXPECT_NE(TempDir::read(nested).find("PRODUCT('x.y','x.y'"), std::string::npos);
}

TEST(GenerateBodyVerb, TopLevelDimensionsFillOnlyWhatDimensionsMmLacks) {
  TempDir dir;
  const std::string path = (dir.path() / "b.step").string();
  const json kept = generate({{"family", "sot23"}, {"outputPath", path}, {"D", 2.9}, {"dimensionsMm", {{"D", 3}}}});
  EXPECT_EQ(kept["dimensionsMm"]["D"], 3);
  EXPECT_FALSE(kept.contains("dimensionsFromTopLevel"));
  const std::string other = (dir.path() / "c.step").string();
  const json taken = generate({{"family", "sot23"}, {"outputPath", other}, {"D", 2.9}, {"e", 0.5}, {"E", 2.5}, {"pins", "8"}});
  EXPECT_EQ(taken["dimensionsMm"]["D"], 2.9);
  EXPECT_EQ(taken["dimensionsMm"]["pins"], 3);  // the text "8" is no number
  EXPECT_EQ(taken["dimensionsFromTopLevel"], json::array({"D", "E", "e"}));
  EXPECT_EQ(taken["dimensionsMm"]["e"], 0.5);
  EXPECT_EQ(taken["dimensionsMm"]["E"], 2.5);
}

TEST(GenerateBodyVerb, EngineFailuresAndFailedWritesLeaveNoFile) {
  TempDir dir;
  const std::string path = (dir.path() / "u.step").string();
  const json unknown = generate({{"family", "SOIC-8"}, {"outputPath", path}});
  EXPECT_EQ(unknown["errorCode"], "unknown_family");
  EXPECT_EQ(unknown["families"].size(), 11u);
  const json too_big = generate({{"family", "bga"}, {"outputPath", path}, {"rows", 1000}, {"cols", 1000}});
  EXPECT_EQ(too_big["errorCode"], "bad_args");
  EXPECT_FALSE(std::filesystem::exists(path));

  // A folder where the file should be (never written over), a folder that
  // cannot be made, and a path with a NUL.
  std::filesystem::create_directories(dir.path() / "taken.step");
  dir.write("plain", "x");
  const std::pair<std::string, std::string> cases[] = {
      {(dir.path() / "taken.step").string(), "not_a_file"},
      {(dir.path() / "plain" / "x.step").string(), "write_failed"},
      {(dir.path() / "n").string() + std::string("\0.step", 6), "bad_args"},
  };
  for (const auto& [bad, code] : cases) {
    const json reply = generate({{"family", "chip"}, {"outputPath", bad}});
    EXPECT_EQ(reply["success"], false) << bad;
    EXPECT_EQ(reply["errorCode"], code);
    if (code != "bad_args") {
      EXPECT_TRUE(reply["error"].get<std::string>().starts_with(bad + ": ")) << reply["error"];
    }
    EXPECT_FALSE(reply.contains("text"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "n"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "taken.step"));
}
