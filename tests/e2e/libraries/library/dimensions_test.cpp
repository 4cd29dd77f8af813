// Bound dimensions through the service and the stand-in's agent: a dimension
// between pads 1 and 2 of a fixture footprint, read back after the library
// was saved, closed and reopened.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/demo_machine.hpp"
#include "support/paths.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Adds dimensions between footprint pads and checks, call by call, that earlier ones are found
// again. The state under test is the library itself: each real call rebuilds the footprint, saves
// it and reports how many dimensions it now holds, so every count depends on the calls before it.
// Dry runs are placed between real calls, and the count in the following call shows that they
// changed nothing. The second test repeats the idea on a library that the played machine supplies
// instead of a copied fixture.
class DimensionsE2e : public DemoE2e {};

TEST_F(DimensionsE2e, ADimensionBetweenTwoPadsSurvivesTheReopen) {
  start_agent();
  fs::create_directories(dir.path() / "libs");
  fs::copy_file(fs::path(FERROLINK_FIXTURES) / "library" / "Parts.PcbLib", dir.path() / "libs" / "Parts.PcbLib");
  const std::string lib = (dir.path() / "libs" / "Parts.PcbLib").string();
  // Pad 1 is given as a string and pad 2 as a number, so both spellings must be accepted. The
  // expected 1.27 mm is the 50 mil shown in the plan, since 1.27 / 0.0254 = 50.
  const json pads_1_2 = {{"a", "1"}, {"b", 2}, {"dir", "V"}, {"at", -4}, {"expect", 1.27}};

  // The plan already works out the dimension's text. The real call after it counts 1 dimension in
  // all, not 2, so the dry run left nothing behind.
  const json planned = verb("zeziru_add_dimensions", {{"libraryPath", lib}, {"footprint", "SOIC-8"},
                                                       {"dimensions", {pads_1_2}}, {"dryRun", true}});
  ASSERT_EQ(planned["success"], true) << planned;
  EXPECT_EQ(planned["dimensions"][0]["text"], "50 mil");

  const json added = verb("zeziru_add_dimensions",
                          {{"libraryPath", lib}, {"footprint", "SOIC-8"}, {"dimensions", {pads_1_2}}});
  ASSERT_EQ(added["success"], true) << added;
  EXPECT_EQ(added["errorCode"], nullptr);
  EXPECT_EQ(added["saved"], true);
  EXPECT_EQ(added["allDimensions"], 1);
  // This is judged after the library was closed and opened again, when a dimension that had lost
  // its pads would show.
  EXPECT_EQ(added["dimensions"][0]["validAfterReopen"], true);
  EXPECT_EQ(added["dimensions"][0]["onLayer"], "Mechanical 13");
  EXPECT_EQ(added["dimensions"][0]["check"], "MATCH");
  // The footprint is rebuilt to take the dimension, and its 3D body has to come through that.
  EXPECT_EQ(added["rebuilt"]["bodies"], 1);

  // A second call keeps the first dimension (rebound to its pads) and adds one.
  const json more = verb("zeziru_add_dimensions",
                         {{"libraryPath", lib}, {"footprint", "SOIC-8"},
                          {"dimensions", {{{"a", "1"}, {"b", "8"}, {"dir", "H"}, {"at", 3}}}}});
  ASSERT_EQ(more["success"], true) << more;
  EXPECT_EQ(more["rebuilt"]["existingDimensions"], 1);
  // One existing dimension has two ends, each tied to a pad, which makes two references to bind
  // again.
  EXPECT_EQ(more["rebuilt"]["referencesRebound"], 2);
  EXPECT_EQ(more["allDimensions"], 2);
  // Index 0 is the dimension just added, not the older 1.27 mm one: the list covers this call,
  // while allDimensions covers the footprint. The number is compared exactly, so the reply has to
  // carry a rounded 5.4.
  EXPECT_EQ(more["dimensions"][0]["lengthMm"], 5.4);

  // A dry run that would replace them changes nothing: the next call still finds both.
  const json tried = verb("zeziru_add_dimensions", {{"libraryPath", lib}, {"footprint", "SOIC-8"},
                                                     {"dimensions", json::array()}, {"replace", true}, {"dryRun", true}});
  ASSERT_EQ(tried["success"], true) << tried;
  const json third = verb("zeziru_add_dimensions", {{"libraryPath", lib}, {"footprint", "SOIC-8"},
                                                     {"dimensions", {{{"a", "2"}, {"b", "3"}, {"dir", "V"}, {"at", -4}}}}});
  ASSERT_EQ(third["success"], true) << third;
  // Had the dry run with replace taken effect, this would be 0 and the total 1. Both earlier
  // dimensions are found, so the total is 2 + 1 = 3.
  EXPECT_EQ(third["rebuilt"]["existingDimensions"], 2);
  EXPECT_EQ(third["allDimensions"], 3);

  // An empty list with replace set is a valid request that clears every dimension, not a missing
  // argument.
  const json cleared = verb("zeziru_add_dimensions", {{"libraryPath", lib}, {"footprint", "SOIC-8"},
                                                       {"dimensions", json::array()}, {"replace", true}});
  ASSERT_EQ(cleared["success"], true) << cleared;
  EXPECT_EQ(cleared["allDimensions"], 0);

  // TL matches no anchor on this footprint, and the call must say so with a code of its own.
  const json unknown = verb("zeziru_add_dimensions", {{"libraryPath", lib}, {"footprint", "SOIC-8"},
                                                       {"dimensions", {{{"a", "TL"}, {"b", 2}, {"dir", "H"}, {"at", 1}}}}});
  EXPECT_EQ(unknown["errorCode"], "anchor_not_found") << unknown;
}

// A library the machine came with reads back what its save wrote, on the
// first call and on the next.
TEST_F(DimensionsE2e, TheMachinesOwnLibraryReadsBackWhatItsSaveWrote) {
  start_agent();
  // This path lies outside the test's directory and nothing is copied there: the library belongs
  // to the played machine and is known to it by this Windows path.
  const std::string lib = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\PartDemo\\PartDemo.PcbLib";
  const json first = verb("zeziru_add_dimensions",
                          {{"libraryPath", lib}, {"footprint", "SOIC-8"},
                           {"dimensions", {{{"a", "1"}, {"b", "8"}, {"dir", "H"}, {"at", 3.5}, {"expect", 5.4}}}}});
  ASSERT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["allDimensions"], 1);
  EXPECT_EQ(first["dimensions"][0]["validAfterReopen"], true);
  const json next = verb("zeziru_add_dimensions",
                         {{"libraryPath", lib}, {"footprint", "SOIC-8"},
                          {"dimensions", {{{"a", "1"}, {"b", "2"}, {"dir", "V"}, {"at", -4}, {"expect", 1.27}}}}});
  ASSERT_EQ(next["success"], true) << next;
  // The second call finds the dimension of the first, so what was saved is what is read, not the
  // library as it first came.
  EXPECT_EQ(next["rebuilt"]["existingDimensions"], 1);
  EXPECT_EQ(next["allDimensions"], 2);
}

}  // namespace
