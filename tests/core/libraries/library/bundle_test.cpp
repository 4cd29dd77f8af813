// Library bundle installs with Zeziru, the agent and the relay played by the
// test and the public folder in a temporary folder: the unpacking rules (names
// that could leave the folder, the size limits at the byte, flattening, busy
// folders), what the install registers, shows and answers, and the receipt.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "base/clocks/clocks.hpp"
#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "support/fake_port.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_bundle.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using zip_bundle::Entry;

namespace {

// The desktop's seams as the test plays them, and the fake port with the
// agent's answers (each agent call takes its step of played time too).
struct Fake {
  // The defaults describe an install that goes well: Zeziru already runs and has a window handle.
  // Each test changes just the fields for the path it wants to see.
  json state = {{"running", true}, {"hwnd", 4242}};
  json launch_reply = {{"success", true}, {"startedInSec", 31.5}};
  json open_reply = {{"success", true}};
  json list_reply = {{"success", true}, {"data", {{"ok", true}, {"count", 2}, {"names", {"R1", "C1"}}}}};
  json relay_reply = {{"success", true}};
  json picture = {{"image", "iVBOR"}, {"width", 10}, {"height", 8}};
  bool install_fails = false;
  std::vector<json> launches;
  int reselects = 0;
  std::vector<std::string> opened;
  std::vector<json> relays;
  int stops = 0;
  std::chrono::milliseconds step{0};  // the played time each outside call takes

  // Most tests set no clock, so the null check lets the same handlers run without played time.
  void pass() {
    // Each outside call takes its step of played time.
    if (clock) clock->advance(step);
  }
  // Not owned. The test that sets it keeps the clock as a local variable, so no port may be called
  // through this object after that test body ends.
  clocks::TestClock* clock = nullptr;
  FakePort port;

  Fake() {
    // The handlers stored in port capture this, which is why copying is deleted below: a copied
    // Fake would hold handlers that still act on the original.
    port.answers["install_library"] = [this](const pcb::AgentCommand&) {
      pass();
      return json{{"success", !install_fails}};
    };
    port.answers["lib_list"] = [this](const pcb::AgentCommand&) {
      pass();
      return list_reply;
    };
  }
  Fake(const Fake&) = delete;

  library::BundlePorts ports() {
    // BundlePorts is filled by position, so the lambdas must keep this order: state, launch,
    // reselect, open, relay, picture, stop. They capture this and must not outlive the Fake. The
    // launch and the open call pass(), as the two agent commands do; the others take no played
    // time.
    return {[this] { return state; },
            [this](const json& args) {
              launches.push_back(args);
              pass();
              return launch_reply;
            },
            [this] { ++reselects; },
            [this](std::string_view path, std::uint64_t) {
              opened.emplace_back(path);
              pass();
              return open_reply;
            },
            [this](std::string_view op, const json& args, std::uint64_t secs) {
              relays.push_back({{"op", op}, {"args", args}, {"secs", secs}});
              return relay_reply;
            },
            [this] { return picture; },
            [this] {
              ++stops;
              return json{{"success", true}};
            }};
  }
};

class Bundles : public ::testing::Test {
 protected:
  // The order of these members matters: pub points PUBLIC into dir, so dir has to be constructed
  // first. GoogleTest builds a new fixture for each test, so folders and fake answers do not carry
  // over, though several installs inside one test share them.
  TempDir dir;
  ScopedEnv pub{"PUBLIC", (dir.path() / "public").c_str()};
  Fake fake;

  fs::path libs() const { return dir.path() / "public" / "OvixZeziruLibs"; }
  // Bundles are staged beside the public folder and not inside it, so a listing of libs() shows
  // nothing but what the unpacking put there.
  std::string zip(const std::string& name, const std::vector<Entry>& entries) {
    const fs::path path = dir.path() / "staged" / name;
    zip_bundle::write(path, entries);
    return path.string();
  }
  json install(const json& args) { return library::items::install_library_bundle(fake.port, fake.ports(), args); }
  // Success is turned into the word "unpacked", so one string comparison can check either outcome
  // and a failed check prints the actual error.
  std::string unpack_error(const std::string& zip_path, const std::string& folder = "B") {
    const auto unpacked = library::unpack_bundle(zip_path, folder);
    return unpacked ? std::string("unpacked") : unpacked.error();
  }
};

// A.SchLib lists one item while the played agent reports two names. That keeps reply["symbols"],
// expected as 1, apart from reply["symbolCount"], which is the agent's count of 2.
const std::vector<Entry> kPair = {{"A.SchLib", R"({"items": [{"name": "R1"}]})"}, {"B.PcbLib", "{}"}};

TEST(BundleNames, FolderNamesKeepLettersDigitsAndFewMarks) {
  EXPECT_EQ(library::bundle_folder_name("My Lib 2"), "My_Lib_2");
  EXPECT_EQ(library::bundle_folder_name("Vendor+Parts"), "Vendor_Parts");
  EXPECT_EQ(library::bundle_folder_name("a.b-c_d"), "a.b-c_d");
  // The accented letter is two bytes in UTF-8 but gives a single underscore, so the replacement is
  // not made byte by byte.
  EXPECT_EQ(library::bundle_folder_name("Bibliothèque"), "Biblioth_que");
}

TEST(BundleNames, PhasesMeasureTheTimeSinceThePreviousOne) {
  // start_phase_timer takes no clock argument, so the played clock has to exist before the timer
  // starts.
  clocks::TestClock clock;
  auto timer = library::start_phase_timer();
  clock.advance(std::chrono::microseconds(1500));
  library::record_phase(timer, "launch");
  clock.advance(std::chrono::milliseconds(40));
  library::record_phase(timer, "unpack");
  library::record_phase(timer, "register");
  using Phase = std::pair<std::string, std::uint64_t>;
  // Durations are cut down to whole milliseconds: 1500 microseconds become 1. The unpack phase is
  // 40 and not 41 because it counts from the launch mark, and register is 0 because the clock did
  // not move in between.
  EXPECT_EQ(timer.phases, (std::vector<Phase>{{"launch", 1}, {"unpack", 40}, {"register", 0}}));
}

TEST_F(Bundles, ACompletedInstallRegistersShowsListsSelectsThePanelAndStopsTheAgent) {
  clocks::TestClock clock;
  fake.clock = &clock;
  fake.step = std::chrono::milliseconds(5);
  const json reply = install({{"zipPath", zip("Parts.zip", kPair)}, {"libraryName", "My Lib 2"}, {"installId", "id-7"}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["library"], "My Lib 2");
  EXPECT_TRUE(fs::is_regular_file(libs() / "My_Lib_2" / "A.SchLib"));
  // Null records that Zeziru was already running; an install that has to launch it puts an object
  // with the start time here.
  EXPECT_EQ(reply["launched"], nullptr);
  EXPECT_EQ(reply["symbolFiles"], 1);
  EXPECT_EQ(reply["symbols"], 1);
  EXPECT_EQ(reply["footprintFiles"], 1);
  EXPECT_EQ(reply["intlibs"], 0);
  EXPECT_EQ(reply["installed"], json::parse(R"([{"lib": "A.SchLib", "ok": true}, {"lib": "B.PcbLib", "ok": true}])"));
  EXPECT_EQ(reply["symbolCount"], 2);
  EXPECT_EQ(reply["components"], json({"R1", "C1"}));
  EXPECT_EQ(reply["panelSelected"], true);
  EXPECT_EQ(reply["shown"], true);
  EXPECT_EQ(reply["shot"], fake.picture);
  EXPECT_EQ(reply["thumbnailDataUrl"], "data:image/png;base64,iVBOR");
  EXPECT_EQ(reply["agentStopped"], true);
  EXPECT_FALSE(reply.contains("shownError"));
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("Registered in Installed Libraries (live, no restart"));
  EXPECT_EQ(reply["installId"], "id-7");
  // Two registrations, the open and the listing each took 5 ms of played time.
  EXPECT_EQ(reply["phasesMs"], json::parse(R"({"launch": 0, "unpack": 0, "register": 10, "open": 5, "list": 5,
                                               "panel": 0, "capture": 0, "agentStop": 0})"));
  EXPECT_EQ(reply["totalMs"], 20);
  EXPECT_TRUE(reply["atMs"].is_number_unsigned());

  // Two registrations and one listing go through the agent port. The open and the panel selection
  // use the bundle ports, so they are counted in fake.opened and fake.relays instead.
  ASSERT_EQ(fake.port.sent.size(), 3u);
  const std::string folder = (libs() / "My_Lib_2").string();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fake.port.sent[i].command, "install_library");
    EXPECT_EQ(fake.port.sent[i].timeout, std::chrono::seconds(120));
  }
  EXPECT_EQ(fake.port.sent[0].params, (library::Params{{"path", folder + "/A.SchLib"}}));
  EXPECT_EQ(fake.port.sent[2].command, "lib_list");
  // The bundle has both a symbol and a footprint file, and the symbol file is the one opened
  // below, so the listing asks for kind sch. The panel name "SCH Library" follows the same choice.
  EXPECT_EQ(fake.port.sent[2].params, (library::Params{{"kind", "sch"}, {"limit", "200"}}));
  EXPECT_EQ(fake.port.sent[2].timeout, std::chrono::seconds(30));
  EXPECT_EQ(fake.opened, std::vector<std::string>{folder + "/A.SchLib"});
  ASSERT_EQ(fake.relays.size(), 1u);
  EXPECT_EQ(fake.relays[0]["op"], "desktop_ui_select");
  EXPECT_EQ(fake.relays[0]["args"]["hwnd"], 4242);
  EXPECT_EQ(fake.relays[0]["args"]["name"], "SCH Library");
  EXPECT_EQ(fake.relays[0]["secs"], 10);
  EXPECT_EQ(fake.stops, 1);
  EXPECT_TRUE(fake.launches.empty());

  // The receipt is the reply; the status form leaves out the large members.
  const json receipt = library::items::install_receipt();
  EXPECT_EQ(receipt, json({{"success", true}, {"receipt", reply}}));
}

TEST_F(Bundles, LibraryNamesAreCheckedAndTheZipStemStandsInForAnEmptyOne) {
  const std::string pair = zip("Vendor+Parts.zip", kPair);
  const std::string refused = "libraryName must match ^[A-Za-z0-9][A-Za-z0-9 ._-]{0,63}$";
  // One name for each rule: a first character that is not a letter or digit, 65 characters where
  // the pattern allows 1 + 63 = 64, and a character outside the set. The 64-character name further
  // down is the longest that passes.
  for (const std::string& name : {std::string("_lib"), std::string(65, 'a'), std::string("a/b")}) {
    const json reply = install({{"zipPath", pair}, {"libraryName", name}});
    EXPECT_EQ(reply["error"], refused) << name;
    EXPECT_EQ(reply["library"], name);
    // A refused name is an argument error found outside the install steps, so no failedAt is
    // given, unlike a failed launch or unpack.
    EXPECT_FALSE(reply.contains("failedAt"));
  }
  EXPECT_EQ(install({{"zipPath", pair}, {"libraryName", std::string(64, 'a')}})["success"], true);
  // The zip's stem is not held to the libraryName pattern: "Vendor+Parts" contains a plus sign and
  // is still accepted. The reply keeps that spelling, while the folder on disk gets the cleaned
  // name Vendor_Parts.
  const json stem = install({{"zipPath", pair}, {"libraryName", ""}});
  EXPECT_EQ(stem["success"], true) << stem;
  EXPECT_EQ(stem["library"], "Vendor+Parts");
  EXPECT_TRUE(fs::is_regular_file(libs() / "Vendor_Parts" / "B.PcbLib"));
  EXPECT_FALSE(stem.contains("installId"));

  // A numeric installId comes back as the string "17", even on a failure. The launch phase is
  // already in phasesMs, so the zipPath check comes after the launch step.
  const json none = install({{"installId", 17}});
  EXPECT_EQ(none["error"], "zipPath is required (stage the bundle with write_file / write_file_chunk first)");
  EXPECT_EQ(none["installId"], "17");
  EXPECT_EQ(none["library"], "");
  EXPECT_EQ(none["phasesMs"], json({{"launch", 0}}));
}

TEST_F(Bundles, IntegratedLibrariesAloneAreRegisteredWhenThereAreAny) {
  // C.IntLib alone is registered, yet the loose files are still unpacked and counted, and A.SchLib
  // is the document opened for the picture.
  const json all = install({{"zipPath", zip("All.zip", {{"A.SchLib", "{}"}, {"B.PcbLib", "{}"}, {"C.IntLib", "{}"}})}});
  ASSERT_EQ(all["success"], true) << all;
  EXPECT_EQ(all["installed"], json::parse(R"([{"lib": "C.IntLib", "ok": true}])"));
  EXPECT_EQ(all["symbolFiles"], 1);
  EXPECT_EQ(all["footprintFiles"], 1);
  EXPECT_EQ(all["intlibs"], 1);
  ASSERT_EQ(fake.opened.size(), 1u);
  EXPECT_TRUE(fake.opened[0].ends_with("A.SchLib"));

  // The same fake serves both installs, so the records are reset to make the later counts belong
  // to the second one alone.
  fake.opened.clear();
  fake.stops = 0;
  const json only = install({{"zipPath", zip("Only.zip", {{"C.IntLib", "{}"}})}});
  ASSERT_EQ(only["success"], true) << only;
  // An integrated library by itself gives nothing to open. That is not an error: shown is false
  // without a shownError, the open, list, panel and capture phases are absent, and the agent is
  // still stopped.
  EXPECT_EQ(only["shown"], false);
  EXPECT_FALSE(only.contains("shownError"));
  EXPECT_FALSE(only.contains("panelSelected"));
  EXPECT_TRUE(fake.opened.empty());
  EXPECT_EQ(fake.stops, 1);
  EXPECT_EQ(only["phasesMs"].size(), 4u);  // launch, unpack, register, agentStop
  EXPECT_TRUE(only["phasesMs"].contains("agentStop"));
}

TEST_F(Bundles, WhatCannotBeShownOrRegisteredDoesNotFailTheInstall) {
  fake.install_fails = true;
  fake.open_reply = {{"success", false}, {"error", "document not opened"}};
  const json unopened = install({{"zipPath", zip("F.zip", {{"F.PcbLib", "{}"}})}});
  // Registration and display problems are reported in their own fields while success stays true,
  // because the files are in place by then. The agent is stopped on this path as well.
  ASSERT_EQ(unopened["success"], true) << unopened;
  EXPECT_EQ(unopened["installed"][0]["ok"], false);
  EXPECT_EQ(unopened["shownError"], "document not opened");
  EXPECT_EQ(unopened["shown"], false);
  EXPECT_EQ(unopened["agentStopped"], true);

  fake.open_reply = {{"success", true}};
  fake.state = {{"running", true}};  // no window handle: no panel step
  // A picture reply without an image means no shot, and shown stays false even though the document
  // was opened.
  fake.picture = {{"note", "minimised"}};
  // With no names in the listing, components is null, but the count is still used. It lands in
  // footprintCount because a .PcbLib was opened.
  fake.list_reply = {{"success", true}, {"data", {{"ok", true}, {"count", 1}}}};
  const json pcb = install({{"zipPath", zip("F.zip", {{"F.PcbLib", "{}"}})}});
  EXPECT_EQ(pcb["footprintCount"], 1);
  EXPECT_EQ(pcb["components"], nullptr);
  EXPECT_FALSE(pcb.contains("panelSelected"));
  EXPECT_FALSE(pcb.contains("shot"));
  EXPECT_EQ(pcb["shown"], false);
}

TEST_F(Bundles, AClosedZeziruIsLaunchedFirstAndALaunchFailureIsTheReceipt) {
  fake.state = {{"running", false}};
  const json launched = install({{"zipPath", zip("L.zip", kPair)}});
  ASSERT_EQ(launched["success"], true) << launched;
  EXPECT_EQ(launched["launched"], json({{"coldStartSec", 31.5}, {"note", "Zeziru was closed; launched it for the install"}}));
  // The launch is given 240 seconds to wait, and the panel reselect runs once after it.
  EXPECT_EQ(fake.launches, std::vector<json>{json({{"waitSec", 240}})});
  EXPECT_EQ(fake.reselects, 1);

  // The played state still says not running, since a launch does not change it, so this second
  // install goes through the launch again and meets the failure.
  fake.launch_reply = {{"success", false}, {"error", "no Zeziru install found"}};
  const json failed = install({{"zipPath", zip("L.zip", kPair)}, {"installId", "x"}});
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["failedAt"], "launch");
  EXPECT_EQ(failed["error"], "no Zeziru install found");
  EXPECT_EQ(failed["_hint"], "Zeziru was closed and could not be launched for the install — see error; zeziru_launch to retry.");
  // A phase is recorded when its step completes, so a failed launch leaves the object empty. The
  // failure is stored as the receipt too, replacing that of the successful install before it.
  EXPECT_EQ(failed["phasesMs"], json::object());
  EXPECT_EQ(library::items::install_receipt()["receipt"], failed);

  fake.state = {{"running", true}};
  // The launch step passes because Zeziru is running again, so the agent port's refusal is what
  // ends this install. Its errorCode reaches the reply, and launch remains the sole recorded
  // phase.
  fake.port.refusal = json{{"success", false}, {"errorCode", "blocked_by_dialog"}};
  const json blocked = install({{"zipPath", zip("L.zip", kPair)}});
  EXPECT_EQ(blocked["errorCode"], "blocked_by_dialog");
  EXPECT_EQ(blocked["phasesMs"], json({{"launch", 0}}));
}

TEST_F(Bundles, NamesThatCouldLeaveTheFolderAreRefused) {
  struct Case {
    const char* stored;
    const char* shown;
  };
  // Backslashes are turned into slashes before the check, which is why shown differs from stored
  // in some cases. The rule looks at the parts of the name, not at where the path ends up:
  // a/../b.PcbLib would resolve inside the folder and is refused all the same. A colon anywhere is
  // refused, which covers drive letters and stream names.
  for (const Case& c : {Case{"../evil.SchLib", "../evil.SchLib"}, Case{"a\\..\\b.PcbLib", "a/../b.PcbLib"},
                        Case{"/abs.SchLib", "/abs.SchLib"}, Case{"\\abs.SchLib", "/abs.SchLib"},
                        Case{"C:x.SchLib", "C:x.SchLib"}, Case{"lib/A.SchLib:stream", "lib/A.SchLib:stream"},
                        Case{"ok/../../up.SchLib", "ok/../../up.SchLib"}}) {
    const std::string path = zip("Slip.zip", {{"first.SchLib", "{}"}, {c.stored, "x"}});
    EXPECT_EQ(unpack_error(path), std::string("zip slip: ") + c.shown) << c.stored;
  }
  // One level above the target folder B is libs() itself, so this is where ../evil.SchLib would
  // have landed.
  EXPECT_FALSE(fs::exists(dir.path() / "public" / "OvixZeziruLibs" / "evil.SchLib"));
  // A part that merely holds dots stays.
  EXPECT_EQ(unpack_error(zip("Dots.zip", {{"a..b/..c.SchLib", "{}"}})), "unpacked");
}

TEST_F(Bundles, TheArchiveSizeLimitHoldsAtTheByte) {
  const fs::path exact = dir.path() / "exact.zip";
  std::ofstream(exact, std::ios::binary).close();
  fs::resize_file(exact, 268'435'456);  // sparse: no disk is used
  // 268,435,456 bytes is exactly 256 MiB and passes the size check, so the error comes from the
  // next step, reading the file as a zip. One byte more changes the error, which shows that the
  // size is checked first.
  EXPECT_EQ(unpack_error(exact.string()), "not a valid zip");
  fs::resize_file(exact, 268'435'457);
  EXPECT_EQ(unpack_error(exact.string()), "zip over 256MB");
  EXPECT_EQ(unpack_error((dir.path() / "none.zip").string()), "staged zip not found: " + (dir.path() / "none.zip").string());
  EXPECT_EQ(unpack_error(dir.path().string()), "staged zip not found: " + dir.path().string());
  EXPECT_EQ(unpack_error(dir.write("text.zip", "hello").string()), "not a valid zip");
  // These names would make the target the shared library folder itself or its parent, and
  // replacing that would remove other installs.
  for (const std::string folder : {"", ".", ".."}) {
    EXPECT_NE(unpack_error(zip("P.zip", kPair), folder), "unpacked") << folder;
  }
  EXPECT_EQ(unpack_error(zip("Empty.zip", {{"readme.txt", "no libraries"}})), "bundle holds no .SchLib/.PcbLib/.IntLib");
}

TEST_F(Bundles, TheDeclaredUnpackedSizeLimitHoldsAtTheByteAndARefusedBundleLeavesNothing) {
  // Declared sizes of 512 MiB in all (exactly the limit) are let through to
  // the copy, which then finds the entry shorter than declared.
  const std::string path = zip("Big.zip", {{"A.SchLib", "a", false}, {"B.SchLib", "b"}});
  // A.SchLib declares 1 byte, so 536,870,911 here brings the sum to exactly 536,870,912. The next
  // declared size is one higher and takes the sum one byte past the limit.
  zip_bundle::declare_size(path, "B.SchLib", 536'870'911);
  EXPECT_NE(unpack_error(path), "unpacked over 512MB");
  zip_bundle::declare_size(path, "B.SchLib", 536'870'912);
  EXPECT_EQ(unpack_error(path), "unpacked over 512MB");
  // The install of the first bundle stays as it was; nothing of the refused
  // one is left beside it.
  EXPECT_TRUE(fs::is_regular_file(libs() / "B" / "A.SchLib"));
  // Listing the whole of libs() catches a leftover working folder under any name, which a check
  // for one expected path would miss.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(libs())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"B"});
}

TEST_F(Bundles, AnEntryIsStoppedWhenItInflatesPastItsDeclaredSizeOrFailsItsChecksum) {
  const std::string content(300'000, 'z');
  const std::string longer = zip("Long.zip", {{"lib/big.SchLib", content}});
  // The entry really holds 300,000 bytes but declares 1000, so the sum of declared sizes cannot
  // stop it; the copy has to notice while writing.
  zip_bundle::declare_size(longer, "lib/big.SchLib", 1000);
  EXPECT_EQ(unpack_error(longer), "cannot write lib/big.SchLib");
  EXPECT_FALSE(fs::exists(libs() / "B"));

  const std::string bad_crc = zip("Crc.zip", {{"c.SchLib", content}});
  zip_bundle::declare_crc(bad_crc, "c.SchLib", 0x12345678);
  EXPECT_EQ(unpack_error(bad_crc), "cannot write c.SchLib");
}

TEST_F(Bundles, ALoneTopFolderIsFlattenedAndASecondInstallReplacesTheFirst) {
  // Lib is the single item at the top of the archive, so its contents move up one level. The
  // returned paths must name the files after that move, as the symbols check shows.
  const auto first = library::unpack_bundle(zip("One.zip", {{"Lib/", ""}, {"Lib/A.SchLib", "{}"}, {"Lib/B.PcbLib", "{}"}}), "F");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(fs::is_regular_file(libs() / "F" / "A.SchLib"));
  EXPECT_TRUE(fs::is_regular_file(libs() / "F" / "B.PcbLib"));
  EXPECT_FALSE(fs::exists(libs() / "F" / "Lib"));
  EXPECT_EQ(first->symbols, std::vector<std::string>{(libs() / "F" / "A.SchLib").string()});

  // This archive has a file next to its folder at the top level, so sub is kept. A.SchLib from the
  // first install is gone because the folder is replaced, not merged.
  const auto second = library::unpack_bundle(zip("Two.zip", {{"sub/C.SchLib", "{}"}, {"D.PcbLib", "{}"}}), "F");
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(fs::exists(libs() / "F" / "A.SchLib"));
  EXPECT_TRUE(fs::is_regular_file(libs() / "F" / "sub" / "C.SchLib"));
  EXPECT_EQ(second->footprints, std::vector<std::string>{(libs() / "F" / "D.PcbLib").string()});
}

// A re-install that fails keeps the install before it whole, and no failed
// bundle leaves any of its files behind.
TEST_F(Bundles, AFailedReinstallKeepsThePreviousInstallAndLeavesNothingOfItsOwn) {
  ASSERT_TRUE(library::unpack_bundle(zip("One.zip", kPair), "F"));
  // The damaged entry comes second, so c.SchLib has already been read without error when the
  // failure occurs. That is the case where a partial install could be left behind.
  const std::string bad_crc = zip("Crc.zip", {{"c.SchLib", "{}"}, {"z.PcbLib", "{}"}});
  zip_bundle::declare_crc(bad_crc, "z.PcbLib", 0x12345678);
  const struct {
    const char* label;
    std::string zip;
  } cases[] = {
      {"no library in it", zip("Empty.zip", {{"readme.txt", "x"}})},
      {"a broken entry after a good one", bad_crc},
      {"not a zip", dir.write("Bad.zip", "not a zip").string()},
  };
  for (const auto& c : cases) {
    EXPECT_NE(unpack_error(c.zip, "F"), "unpacked") << c.label;
    EXPECT_TRUE(fs::is_regular_file(libs() / "F" / "A.SchLib")) << c.label;
    EXPECT_TRUE(fs::is_regular_file(libs() / "F" / "B.PcbLib")) << c.label;
    EXPECT_FALSE(fs::exists(libs() / "F" / "c.SchLib")) << c.label;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(libs())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"F"}) << c.label;
  }
  // A first install that fails leaves no folder at all.
  EXPECT_NE(unpack_error(zip("Empty2.zip", {{"readme.txt", "x"}}), "G"), "unpacked");
  EXPECT_FALSE(fs::exists(libs() / "G"));
}

TEST_F(Bundles, AFolderAnotherInstallHoldsIsRefused) {
  const std::string path = zip("Busy.zip", kPair);
  {
    // The claim is made in lower case and still blocks "Busy", so claims ignore case, as Windows
    // folder names do. It lasts as long as this object, and the unpack after the block succeeds
    // because the claim has ended.
    const library::BundleFolderClaim other("busy");
    EXPECT_EQ(unpack_error(path, "Busy"), "another install of " + (libs() / "Busy").string() + " is running");
    const json reply = install({{"zipPath", path}, {"libraryName", "Busy"}});
    EXPECT_EQ(reply["failedAt"], "unpack");
  }
  EXPECT_EQ(unpack_error(path, "Busy"), "unpacked");
}

TEST_F(Bundles, TheReceiptIsNullBeforeAnyInstall) {
  // The receipt belongs to the process and not to the fixture, so an earlier test may have left
  // one. Clearing it keeps this test independent of the order in which tests run.
  library::store_bundle_receipt(nullptr);
  EXPECT_EQ(library::items::install_receipt(),
            json({{"success", true},
                  {"receipt", nullptr},
                  {"_hint", "No bundle install has run in this bridge process yet (the receipt lives in memory; a "
                            "bridge restart clears it)."}}));
}

}  // namespace
