// The engine's one entry: the names it knows, the reply to names it does not,
// the engine stamp, and the pinned list of names whose check is not built yet.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

namespace {

// Each change that builds a check or writer takes its name off this list.
const std::vector<std::string_view> kNotImplemented = {};

// One fixed, nearly empty input serves the tests below, since what they vary is the name.
const json kInput = {{"args", json::object()}, {"board", {{"tracks", json::array()}}}};

}  // namespace

TEST(EngineRun, KnowsThirtyTwoChecksAndFiveWritersInOrder) {
  const auto checks = eda_checks::check_names();
  const auto writers = eda_checks::writer_names();
  ASSERT_EQ(checks.size(), 32u);
  ASSERT_EQ(writers.size(), 5u);
  // A new name has to go into its sorted place and raise the count above; one that sorts before
  // the first or after the last also changes the checks on the ends.
  EXPECT_TRUE(std::is_sorted(checks.begin(), checks.end()));
  EXPECT_TRUE(std::is_sorted(writers.begin(), writers.end()));
  EXPECT_EQ(checks.front(), "assembly_check");
  EXPECT_EQ(checks.back(), "via_fence");
  EXPECT_EQ(writers.front(), "export_dxf");
  EXPECT_EQ(writers.back(), "import_svg");
}

TEST(EngineRun, UnknownOrMisspelledNameIsNotSupported) {
  // The check names are taken from the engine's own list, so this text follows it, while the
  // writers are spelt out and a renamed writer fails here.
  std::string want = " is not a verb this engine answers (checks: ";
  for (std::size_t i = 0; i < eda_checks::check_names().size(); ++i) {
    want += (i ? ", " : "") + std::string(eda_checks::check_names()[i]);
  }
  want += "; writers: export_dxf, export_gencad, export_ipc2581, generate_body, import_svg)";
  // The lookup is exact: case is not folded and spaces are not trimmed.
  for (const std::string_view name : {"no_such_check", "Fab_check", "FAB_CHECK", " fab_check", "fab_check ", ""}) {
    const json reply = eda_checks::run(name, kInput);
    // Comparing the whole object also rules out extra keys, such as a hint.
    EXPECT_EQ(reply, (json{{"success", false},
                           {"errorCode", "not_supported"},
                           {"error", std::string(name) + want},
                           {"engine", eda_checks::kEngineId}}))
        << name;
  }
  // The expected text above came from the same list as the reply, so this literal pins the wording
  // and order on its own.
  EXPECT_NE(eda_checks::run("x", kInput)["error"].get<std::string>().find("checks: assembly_check, auto_classes, "
                                                                          "board_report, bom, check_clearance,"),
            std::string::npos);
}

TEST(EngineRun, ChecksNotBuiltYetAnswerNotImplemented) {
  // With an empty list the loop below does not run, and this comparison is what the test checks.
  EXPECT_EQ(eda_checks::not_implemented_names(), kNotImplemented);
  for (const std::string_view name : kNotImplemented) {
    // Null and an array are tried as well, so the reply for an unbuilt check must not depend on a
    // readable input.
    for (const json& input : {kInput, json(nullptr), json::array()}) {
      const json reply = eda_checks::run(name, input);
      EXPECT_EQ(reply["success"], false) << name;
      EXPECT_EQ(reply["errorCode"], "not_implemented") << name;
      EXPECT_TRUE(reply["error"].get<std::string>().starts_with(std::string(name) + " is not built")) << name;
      EXPECT_EQ(reply["engine"], std::string(eda_checks::kEngineId));
      EXPECT_FALSE(reply.contains("_hint"));
    }
  }
}

TEST(EngineRun, StampKeepsAnEngineAlreadySetAndLeavesNonObjects) {
  json own = {{"success", true}, {"engine", "another engine"}};
  eda_checks::stamp_engine(own);
  EXPECT_EQ(own["engine"], "another engine");
  json fresh = {{"success", true}};
  eda_checks::stamp_engine(fresh);
  EXPECT_EQ(fresh["engine"], eda_checks::kEngineId);
  // Elements of an initializer list are const, so each is copied into a variable that the stamp
  // can change in place. Without a type check, operator[] with a key would turn the null into an
  // object and throw on the other three.
  for (json other : {json::array({1}), json("text"), json(nullptr), json(3)}) {
    const json before = other;
    eda_checks::stamp_engine(other);
    EXPECT_EQ(other, before);
  }
}
