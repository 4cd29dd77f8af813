// The library views with the surfaces, the footprint reader and the decoder
// given by the test, over libraries built in code: the footprint lookups, the
// entries, skips and success of each case, and the picture that does not decode.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "cloud/a365/a365.hpp"
#include "outputs/render/render.hpp"
#include "support/part_libraries.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// "PNG!" in base64, URL-safe alphabet without padding.
constexpr const char* kPicture = "UE5HIQ";

// Gives library_views three editor surfaces, a footprint reader and a guard that answer from the
// fields below, over real library files in a temporary folder. The surfaces and the reader log
// their name and arguments in calls, so a test can see which editor was asked, for which library,
// and whether one was opened at all. The callbacks read refused and shot when they run, so a test
// may change them between calls.
struct Harness {
  TempDir dir;
  fs::path libs = dir.path() / "libs";
  std::string schlib = (libs / "Parts.SchLib").string();
  std::string pcblib = (libs / "A.PcbLib").string();
  // Empty means the guard lets the call through.
  std::optional<json> refused;
  // The height is a fraction on purpose: the tests expect it to come out as 0, while the integer
  // width is kept.
  json shot = {{"image", kPicture}, {"width", 320}, {"height", 200.5}};
  // One list for the surfaces and the reader together, in the order of the calls.
  std::vector<std::pair<std::string, json>> calls;

  // The paths are set by the initialisers above before this body runs, so the libraries land where
  // the paths point.
  Harness() { part_libraries::write_all(libs); }

  render::LibraryViewServices services() {
    const auto surface = [this](std::string name) {
      // The name is captured by value, because the parameter of the outer lambda is gone by the
      // time the inner one is called.
      return [this, name](const json& args) {
        calls.emplace_back(name, args);
        // Success is reported whatever the shot holds, so a missing or broken picture has to be
        // noticed by the verb itself.
        return json{{"success", true}, {"shot", shot}};
      };
    };
    return {[this] { return refused; },
            surface("symbol"),
            surface("footprint"),
            surface("3d"),
            [this](const json& args) {
              calls.emplace_back("read", args);
              // A body for the footprints whose names end in 8 or 16.
              const std::string name = args["name"];
              // SOIC8 and QFN16 therefore have a body and R0603 has none, which decides the 3d
              // cases below.
              return name.ends_with("8") || name.ends_with("16") ? json{{"success", true}, {"models", {{{"path", "x"}}}}}
                                                                 : json{{"success", true}, {"models", json::array()}};
            },
            [](std::string_view text) { return a365::base64_decode_lenient(text); }};
  }
  json views(json args) { return render::library_views(args, services()); }
};

// Binary mode matters on Windows, where text mode would alter the bytes of a compound file. A file
// that cannot be opened gives an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(LibraryViewLookups, TheFirstStreamAndTheFirstLibraryDecide) {
  Harness h;
  const schdoc::CompoundFile cf = schdoc::read_compound_file(read_all(h.schlib));
  ASSERT_TRUE(cf.ok());
  // The lookup ignores case: the part is stored under another spelling than the one asked for.
  EXPECT_EQ(render::symbol_footprint_model_name(cf.streams, "amp"), "SOIC8");
  EXPECT_EQ(render::symbol_footprint_model_name(cf.streams, "RES"), "R0603");
  // SIMONLY/Data names the part with only a simulation model; ZZ/Data's link does not count.
  EXPECT_EQ(render::symbol_footprint_model_name(cf.streams, "SimOnly"), std::nullopt);
  EXPECT_EQ(render::symbol_footprint_model_name(cf.streams, "Nothing"), std::nullopt);

  // Case is ignored here too, and the result is the full path of the library, not its name.
  EXPECT_EQ(render::find_sibling_pcblib(h.libs.string(), "soic8"), (h.libs / "A.PcbLib").string());
  EXPECT_EQ(render::find_sibling_pcblib(h.libs.string(), "QFN16"), (h.libs / "B.PcbLib").string());
  EXPECT_EQ(render::find_sibling_pcblib(h.libs.string(), "SOT23"), std::nullopt);
  // A folder that does not exist gives an empty result like a footprint that is not there, and
  // throws nothing.
  EXPECT_EQ(render::find_sibling_pcblib((h.libs / "missing").string(), "SOIC8"), std::nullopt);

  const std::vector<std::string> parts = {"Amp", "SimOnly", "res", "Nothing"};
  const auto all = render::symbol_part_footprints(h.schlib, parts);
  // One result for each part asked for, in the order asked, including the parts without a
  // footprint.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].footprint, "SOIC8");
  EXPECT_EQ(all[0].library, (h.libs / "A.PcbLib").string());
  EXPECT_FALSE(all[1].footprint);
  EXPECT_EQ(all[2].footprint, "R0603");
  EXPECT_FALSE(all[3].library);
}

TEST(LibraryViews, FootprintLibraryDefaultsAndChosenViews) {
  Harness h;
  // The number 7 is no part name and is passed over. The two pictures both belong to SOIC8, as
  // footprint and 3d are the default views of a .PcbLib.
  const json both = h.views({{"libraryPath", h.pcblib}, {"parts", {"SOIC8", 7}}});
  ASSERT_EQ(both["success"], true) << both;
  ASSERT_EQ(both["captured"].size(), 2u);
  const json& fp = both["captured"][0];
  EXPECT_EQ(fp["view"], "footprint");
  EXPECT_EQ(fp["path"], (h.libs / "views" / "SOIC8-footprint.png").string());
  EXPECT_EQ(fp["width"], 320);
  EXPECT_EQ(fp["height"], 0);
  EXPECT_EQ(fp["footprint"], "SOIC8");
  // The file holds the decoded bytes, not the base64 text of the reply.
  EXPECT_EQ(read_all(h.libs / "views" / "SOIC8-footprint.png"), "PNG!");
  EXPECT_EQ(both["captured"][1]["view"], "3d");
  EXPECT_EQ(both["captured"][1]["ok"], true);
  EXPECT_EQ(both["outputDir"], (h.libs / "views").string());
  EXPECT_EQ(both["windowEtiquette"], "background");
  // The first call goes to the footprint surface with the library and the name only; views and the
  // output folder stay with the verb.
  EXPECT_EQ(h.calls[0], (std::pair<std::string, json>{"footprint", {{"libraryPath", h.pcblib}, {"footprintName", "SOIC8"}}}));

  const json chosen = h.views({{"libraryPath", h.pcblib}, {"parts", {"SOIC8"}}, {"views", {"symbol", "footprint"}}});
  EXPECT_EQ(chosen["success"], true);
  // The symbol view cannot be made here, but it is marked as skipped and so does not spoil the
  // success of the call.
  EXPECT_EQ(chosen["captured"][0]["skipped"], true);
  EXPECT_EQ(chosen["captured"][0]["error"], "a .PcbLib holds footprints only: give the .SchLib for the symbol");

  const json none = h.views({{"libraryPath", h.pcblib}, {"parts", {"SOIC8"}}, {"views", json::array()}});
  // Nothing captured is no success, yet it is not an argument error either, so there is no error
  // code.
  EXPECT_EQ(none["success"], false);
  EXPECT_EQ(none["captured"], json::array());
  EXPECT_FALSE(none.contains("errorCode"));
}

TEST(LibraryViews, APartNameThatIsNoFileNameIsSavedUnderASafeOne) {
  Harness h;
  // The slash would otherwise be taken as a folder. The blank is allowed and stays, as the
  // expected file name shows.
  const json reply = h.views({{"libraryPath", h.pcblib}, {"parts", {"Op Amp/Dual"}}, {"views", {"footprint"}}});
  ASSERT_EQ(reply["success"], true) << reply;
  const json& entry = reply["captured"][0];
  EXPECT_EQ(entry["part"], "Op Amp/Dual");
  EXPECT_EQ(entry["path"], (h.libs / "views" / "Op Amp_Dual-footprint.png").string());
  EXPECT_EQ(read_all(h.libs / "views" / "Op Amp_Dual-footprint.png"), "PNG!");
  EXPECT_EQ(h.calls[0].second["footprintName"], "Op Amp/Dual") << "Zeziru is asked for the part as named";

  // Every character Windows refuses in a file name, and trailing dots and blanks.
  const std::pair<const char*, const char*> names[] = {
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i-footprint.png"},
      {"R\xc3\xa9s", "R\xc3\xa9s-footprint.png"},
  };
  // Each of the eight refused characters becomes one underscore, while the two bytes of the
  // accented letter are kept.
  for (const auto& [part, file] : names) {
    const json other = h.views({{"libraryPath", h.pcblib}, {"parts", {part}}, {"views", {"footprint"}}});
    EXPECT_EQ(other["captured"][0]["path"], (h.libs / "views" / file).string()) << part;
  }
}

TEST(LibraryViews, SymbolLibraryCases) {
  Harness h;
  const json res = h.views({{"libraryPath", h.schlib}, {"parts", {"Res"}}, {"outputDir", (h.dir.path() / "o").string()}});
  ASSERT_EQ(res["success"], true) << res;
  const json& c = res["captured"];
  // The default views of a .SchLib, in this order: symbol, footprint, 3d and device.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0]["ok"], true);
  // A symbol picture needs no footprint, so its entry names none.
  EXPECT_FALSE(c[0].contains("footprint"));
  EXPECT_EQ(c[1]["footprint"], "R0603");
  EXPECT_EQ(c[2]["error"], "R0603 has no 3D body: add one (zeziru_add_body)");
  // Views taken by default that cannot be made are skipped, which is why the call as a whole
  // succeeded.
  EXPECT_EQ(c[2]["skipped"], true);
  EXPECT_EQ(c[3]["error"], "Zeziru has no device view: the symbol-pin to footprint-pad map is zeziru_pin_pad_check");
  EXPECT_EQ(c[3]["skipped"], true);
  EXPECT_TRUE(fs::exists(h.dir.path() / "o" / "Res-symbol.png"));

  // The caller's own choice of the 3d view is not skipped.
  const json only3d = h.views({{"libraryPath", h.schlib}, {"parts", {"Res"}}, {"views", {"3d"}}});
  // The same missing body now counts as a failure, since it is the only view and was asked for by
  // name.
  EXPECT_EQ(only3d["success"], false);
  EXPECT_FALSE(only3d["captured"][0].contains("skipped"));

  // A part with only a simulation model, and a view that does not exist. Each gets an entry with
  // its own error, so one bad view does not refuse the call.
  const json sim = h.views({{"libraryPath", h.schlib}, {"parts", {"SimOnly"}}, {"views", {"footprint", "top"}}});
  EXPECT_EQ(sim["success"], false);
  EXPECT_EQ(sim["captured"][0]["error"],
            "no footprint found for the part (its model link, or a .PcbLib beside the library that holds it)");
  EXPECT_EQ(sim["captured"][1]["error"], "view top: symbol, footprint, 3d or device");

  const json amp = h.views({{"libraryPath", h.schlib}, {"parts", {"Amp"}}, {"views", {"3d"}}});
  EXPECT_EQ(amp["success"], true);
  // The last call got the .PcbLib beside the symbol library and the linked footprint name, not the
  // .SchLib and the part name that the caller gave.
  EXPECT_EQ(h.calls.back().second, json({{"libraryPath", (h.libs / "A.PcbLib").string()}, {"footprintName", "SOIC8"}}));
}

TEST(LibraryViews, RefusalsAndPictureFailures) {
  Harness h;
  EXPECT_EQ(h.views({{"parts", {"Res"}}})["error"], "libraryPath (.SchLib or .PcbLib) is required");
  // A list without a single string counts as no list of parts at all.
  EXPECT_EQ(h.views({{"libraryPath", h.schlib}, {"parts", {1, 2}}})["error"], "parts: [part name] is required");
  EXPECT_EQ(h.views({{"libraryPath", h.schlib}, {"parts", "Res"}})["errorCode"], "bad_args");
  h.refused = json{{"success", false}, {"errorCode", "zeziru_not_running"}};
  // The arguments are empty as well, so this shows that the guard is asked before they are
  // checked.
  EXPECT_EQ(h.views({})["errorCode"], "zeziru_not_running");
  h.refused.reset();

  h.shot = {{"image", "not base64!"}};
  const json bad = h.views({{"libraryPath", h.pcblib}, {"parts", {"SOIC8"}}, {"views", {"footprint"}}});
  EXPECT_EQ(bad["captured"][0]["error"], "the picture did not decode");
  EXPECT_EQ(bad["success"], false);

  // A reply without an image has its own message, apart from that of an image that does not
  // decode.
  h.shot = {{"width", 1}};
  const json none = h.views({{"libraryPath", h.pcblib}, {"parts", {"SOIC8"}}, {"views", {"footprint"}}});
  EXPECT_EQ(none["captured"][0]["error"], "no picture in the reply");
}

TEST(LibraryViews, APictureIsReplacedInTheViewsFolderAndInACallersOnlyWithOverwrite) {
  Harness h;
  const json footprint_only = {{"libraryPath", h.pcblib}, {"parts", {"SOIC8"}}, {"views", {"footprint"}}};
  // The views folder beside the library is the verb's own.
  const fs::path own = h.dir.write("libs/views/SOIC8-footprint.png", "the last picture");
  EXPECT_EQ(h.views(footprint_only)["success"], true);
  EXPECT_EQ(read_all(own), "PNG!");

  const fs::path mine = h.dir.write("mine/SOIC8-footprint.png", "the caller's picture");
  // A copy, so that the arguments without an output folder stay as they were.
  json args = footprint_only;
  args["outputDir"] = mine.parent_path().string();
  // The calls made for the first picture are already in the list, so the check compares with this
  // count and not with zero.
  const std::size_t opened = h.calls.size();
  const json refused = h.views(args);
  EXPECT_EQ(refused["success"], false);
  // The message begins with the path of the file in the way, so the caller can see which picture
  // it is.
  EXPECT_TRUE(refused["captured"][0]["error"].get<std::string>().starts_with(mine.string() + ": ")) << refused;
  EXPECT_EQ(h.calls.size(), opened) << "no editor is opened for a picture that cannot be kept";
  EXPECT_EQ(read_all(mine), "the caller's picture");

  args["overwrite"] = true;
  EXPECT_EQ(h.views(args)["success"], true);
  EXPECT_EQ(read_all(mine), "PNG!");
}

TEST(LibraryViews, AnUnreadableSymbolLibraryStillShowsItsSymbols) {
  Harness h;
  std::ofstream(h.libs / "Broken.SchLib") << "not a compound file";
  const json reply = h.views({{"libraryPath", (h.libs / "Broken.SchLib").string()}, {"parts", {"Res"}},
                              {"views", {"symbol", "footprint"}}});
  // The symbol surface is still asked, as its picture does not depend on reading the file for a
  // footprint link.
  EXPECT_EQ(reply["captured"][0]["ok"], true);
  // The unreadable library ends in the same message as a part without a link, not in an error for
  // the whole call.
  EXPECT_EQ(reply["captured"][1]["error"],
            "no footprint found for the part (its model link, or a .PcbLib beside the library that holds it)");
}
