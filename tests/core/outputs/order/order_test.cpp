// The JLCPCB order folder with the fab check, the export, the BOM and the
// assembly check played by its seam; the archive read back with libzip.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <filesystem>

#include "outputs/order/order.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

// Membership is decided by folder and extension together, with either slash and in any case. A
// .TXT counts under NC Drill but not under Pick Place, and a folder called just Drill does not
// match. Reports such as .REP and .DRR stay out, as does .gbr_lib.
TEST(OrderArchive, MembersAndEntries) {
  const struct {
    const char* path;
    bool member;
  } cases[] = {{"Gerber\\b.GTL", true},          {"Gerber\\b.REP", false}, {"NC Drill\\b-RoundHoles.TXT", true},
               {"NC Drill\\b.DRR", false},        {"Pick Place\\Pick Place for b.txt", false},
               {"Gerber/b.gbr_lib", false},       {"gerber/b.gbr", true}, {"Drill\\b.txt", false}};
  for (const auto& c : cases) EXPECT_EQ(order::archive_member(c.path), c.member) << c.path;

  TempDir dir;
  const std::string path = (dir.path() / "a.zip").string();
  // The second name has a letter outside ASCII, so that the archive holds one entry with the UTF-8
  // flag and one without. An empty optional means success.
  ASSERT_EQ(order::write_archive(path, {{"b.GTL", "G04 top*\nM02*\n"}, {"Überblick.gbr", "x"}}), std::nullopt);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(zip_get_num_entries(archive, 0), 2);
  for (zip_uint64_t i = 0; i < 2; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(archive, i, 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes), 0);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    // For a Unix entry the upper 16 bits hold the file mode; 0100644 is a regular file that its
    // owner can write and everyone can read.
    EXPECT_EQ(attributes >> 16, 0100644u);
  }
  EXPECT_STREQ(zip_get_name(archive, 0, ZIP_FL_ENC_RAW), "b.GTL");
  // The archive was opened only for reading, so it is dropped without writing anything back.
  zip_discard(archive);

  // The fixed date and the UTF-8 flag read straight from the local headers.
  const std::string bytes = TempDir::read(path);
  // Zip fields are little-endian. The casts through unsigned char keep bytes above 7F from being
  // widened as negative numbers.
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) | (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
  };
  std::size_t at = 0;
  std::vector<unsigned> flags;
  // Each local header starts with this signature and has its flags at offset 6, the time at 10 and
  // the date at 12. Bit 0x0800 marks a UTF-8 name. Moving on by four bytes lets the search find
  // the next header instead of the same one again.
  while ((at = bytes.find(std::string("PK\x03\x04", 4), at)) != std::string::npos) {
    flags.push_back(u16(at + 6) & 0x0800);
    EXPECT_EQ(u16(at + 10), 0u);       // 00:00:00
    // The date packs the year since 1980, the month and the day into 7, 4 and 5 bits: 0x21 is 0, 1
    // and 1.
    EXPECT_EQ(u16(at + 12), 0x21u);    // 1980-01-01
    at += 4;
  }
  EXPECT_EQ(flags, (std::vector<unsigned>{0, 0x0800}));

  // The folders are not created for the caller, and here the optional holds the error.
  EXPECT_TRUE(order::write_archive((dir.path() / "no" / "such" / "a.zip").string(), {{"x", "y"}}).has_value());
}

TEST(OrderForm, FromTheFabCheck) {
  // A null argument leaves its field out of the check's reply altogether, so each line below can
  // test an absent measurement as well as a value.
  const auto form = [](json oz, json via, json pad) {
    json fab = {{"measured", {{"copperLayers", 2}, {"boardSize", {{"mm", {50, 40}}}}, {"track", {{"mm", 0.15}}}}}};
    if (!oz.is_null()) fab["fab"] = {{"copperOz", oz}};
    if (!via.is_null()) fab["measured"]["viaDrill"] = {{"mm", via}};
    if (!pad.is_null()) fab["measured"]["padHole"] = {{"mm", pad}};
    return order::order_form(fab);
  };
  // The weight goes to the nearer of the steps 1.0 and 1.5, and the midpoint goes up: 1.2 gives
  // 1.0 and 1.25 gives 1.5. An unknown weight stays null instead of getting a default.
  EXPECT_EQ(form(1.2, 0.3, nullptr)["outerCopperOz"], 1.0);
  EXPECT_EQ(form(1.25, nullptr, nullptr)["outerCopperOz"], 1.5);
  EXPECT_EQ(form(nullptr, nullptr, nullptr)["outerCopperOz"], nullptr);
  EXPECT_EQ(form(1, 0.3, nullptr)["minHoleMm"], 0.3);
  EXPECT_EQ(form(1, 0.3, 0.2)["minHoleMm"], 0.2);
  // NaN is not null in JSON, so it does reach the form; it is passed over and the pad hole of 0.5
  // is taken.
  EXPECT_EQ(form(1, std::nan(""), 0.5)["minHoleMm"], 0.5);
  EXPECT_EQ(form(1, nullptr, nullptr)["minHoleMm"], nullptr);
  // The pair keeps its place for the spacing that was not measured and holds null there.
  EXPECT_EQ(form(1, nullptr, nullptr)["minTrackSpaceMm"], (json{0.15, nullptr}));
}

namespace {

// The defaults describe an order that is ready, and a test spoils single replies from there. The
// member `dir` must come before `root`, which is built from it.
struct OrderScript {
  TempDir dir;
  std::string root = (dir.path() / "out").string();
  json fab = {{"success", true},
              {"fits", true},
              {"fab", {{"copperOz", 1.0}, {"source", "https://jlcpcb.com/capabilities/Capabilities"}}},
              {"measured", {{"copperLayers", 2}}},
              {"outsideLimits", json::array()},
              {"costlierOrBelowRecommended", json::array()}};
  json exported;
  json bom = {{"success", true}, {"files", {"x/bom-jlcpcb.csv"}}};
  json assembly = {{"success", true}, {"service", "economic"}, {"economic", {{"ok", true}}}, {"standard", {{"ok", false}}}};
  std::vector<std::string> calls;

  OrderScript() {
    dir.write("out/Gerber/b.GTL", "G04*");
    dir.write("out/Gerber/b.REP", "report");
    dir.write("out/NC Drill/b-RoundHoles.TXT", "M48");
    // This has the same file name as the first Gerber but different content and length, so the
    // archive shows which of them was taken.
    dir.write("out/Gerber/other/b.GTL", "second of the name");
    // The list and the disk differ on purpose: missing.GBL and b.DRR are listed without being
    // written, and the last entry is no string.
    exported = {{"success", true},
                {"outputDir", root},
                {"files", {"Gerber\\b.GTL", "Gerber\\b.REP", "NC Drill\\b-RoundHoles.TXT", "NC Drill\\b.DRR",
                           "Gerber\\missing.GBL", "Gerber\\other\\b.GTL", 5}},
                {"fabChecks", {{"outline", {{"present", true}}}, {"copperLayers", {{"ok", true}}}}}};
  }

  order::OrderIo io() {
    // Each callable keeps a pointer to its reply and copies it when called, so replies changed
    // between two orders take effect.
    const auto record = [this](const char* name, const json* reply) {
      return [this, name, reply](const json& args) {
        calls.push_back(std::string(name) + " " + args.dump());
        return *reply;
      };
    };
    return {[] { return std::optional<json>(); }, record("fab", &fab), record("export", &exported), record("bom", &bom),
            record("assembly", &assembly)};
  }
};

}  // namespace

TEST(JlcpcbOrder, WritesTheFolderAndListsWhatStandsInTheWay) {
  OrderScript s;
  const std::string project = (s.dir.path() / "work" / "x.PrjPcb").string();
  const std::string pcb = (s.dir.path() / "work" / "Main Board.PcbDoc").string();
  const std::string folder = (s.dir.path() / "work" / "JLCPCB order Main Board").string();
  // A file from an earlier order stands in the target folder, to show that a successful order
  // replaces the folder's content.
  s.dir.write("work/JLCPCB order Main Board/old.txt", "the previous order");
  const json reply = order::jlcpcb_order({{"projectPath", project}, {"pcbPath", pcb}, {"variant", "Lite"}}, s.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(s.calls.size(), 4u);
  EXPECT_EQ(s.calls[0], "fab " + (json{{"fab", "jlcpcb"}, {"filePath", pcb}}).dump());
  // The variant is not handed to the export; only the BOM call below carries it.
  EXPECT_EQ(s.calls[1], "export " + (json{{"pcbPath", pcb}, {"projectPath", project}, {"timeout", 400}}).dump());
  // Here the BOM is asked to write, straight into the order folder, whose name is made from the
  // board's file name without its extension.
  EXPECT_EQ(s.calls[2], "bom " + (json{{"outputDir", folder}, {"projectPath", project}, {"variant", "Lite"}, {"write", true}}).dump());
  EXPECT_EQ(reply["folder"], folder);
  // Seven entries were exported and two remain: the reports, the file that is not on disk, the
  // second b.GTL and the number are all left out.
  EXPECT_EQ(reply["gerberZip"], (json{{"path", folder + "/Main Board-gerbers.zip"}, {"files", 2}}));
  EXPECT_FALSE(std::filesystem::exists(folder + "/old.txt"));
  // One tier that fits is enough; the failed standard tier does not stop the order from being
  // ready.
  EXPECT_EQ(reply["ready"], true) << reply;
  EXPECT_EQ(reply["issues"], json::array());
  EXPECT_EQ(reply["checks"]["assembly"], (json{{"economic", true}, {"standard", false}}));
  const json order_file = json::parse(TempDir::read(folder + "/order.json"));
  EXPECT_EQ(order_file["files"]["cpl"], folder + "/cpl-jlcpcb.csv");
  EXPECT_EQ(order_file["assemblyService"], "economic");

  zip_t* archive = zip_open((folder + "/Main Board-gerbers.zip").c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(zip_get_num_entries(archive, 0), 2);
  // Entries carry the bare file name, without the Gerber or NC Drill folder, in the order of the
  // export's list. This is why two files of one name collide.
  EXPECT_STREQ(zip_get_name(archive, 0, 0), "b.GTL");
  EXPECT_STREQ(zip_get_name(archive, 1, 0), "b-RoundHoles.TXT");
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(archive, 0, 0, &st), 0);
  EXPECT_EQ(st.size, 4u);  // the first b.GTL, not the second of that name
  zip_discard(archive);

  // Issues: a broken limit, a cost note, the tiers without a service, the Gerber checks, the BOM.
  s.fab["fits"] = false;
  // The second entry lacks boardMm, limitMm and at, so its issue prints null in their places
  // instead of failing.
  s.fab["outsideLimits"] = {{{"limit", "minTrack"}, {"boardMm", 0.09}, {"limitMm", 0.1}, {"at", {{"net", "A"}}}},
                            {{"limit", "maxLayers"}, {"limit_", 2}, {"board", 4}}};
  s.fab["costlierOrBelowRecommended"] = {{{"feature", "viaDrill"}, {"note", "costs"}}};
  // Only rules whose ok is false become issues. The size rule has no detail, which leaves its text
  // ending after the colon.
  s.assembly = {{"success", true}, {"service", nullptr},
                {"economic", {{"ok", false}, {"rules", {{{"rule", "parts"}, {"detail", "too many"}, {"ok", false}}, {{"ok", true}}}}}},
                {"standard", {{"ok", false}, {"rules", {{{"rule", "size"}, {"ok", false}}}}}}};
  s.exported["fabChecks"] = {{"outline", {{"present", false}}}, {"copperLayers", {{"ok", false}}}};
  s.bom = {{"success", false}, {"error", "no sheets"}};
  const json blocked = order::jlcpcb_order({{"projectPath", project}, {"pcbPath", pcb}}, s.io());
  EXPECT_EQ(blocked["ready"], false);
  // A failed BOM does not end the order: the files are null and the reason joins the issues.
  EXPECT_EQ(blocked["bomFiles"], nullptr);
  // The array is compared in order, so the sequence of the sources is part of the contract along
  // with the texts.
  EXPECT_EQ(blocked["issues"],
            (json{{{"from", "fab"}, {"what", "minTrack 0.09 mm, JLCPCB needs 0.1"}, {"at", {{"net", "A"}}}},
                  {{"from", "fab"}, {"what", "maxLayers null mm, JLCPCB needs null"}, {"at", nullptr}},
                  {{"from", "fab (costs more)"}, {"what", "costs"}},
                  {{"from", "assembly (economic)"}, {"what", "parts: too many"}},
                  {{"from", "assembly (standard)"}, {"what", "size: "}},
                  {{"from", "gerbers"}, {"what", "no board outline in the Gerbers"}},
                  {{"from", "gerbers"}, {"what", "fewer copper Gerbers than the board has layers"}},
                  {{"from", "bom"}, {"what", "no sheets"}}}));
}

TEST(JlcpcbOrder, FailuresKeepThePreviousOrder) {
  OrderScript s;
  EXPECT_EQ(order::jlcpcb_order({{"pcbPath", "b.PcbDoc"}}, s.io()),
            (json{{"success", false}, {"errorCode", "bad_args"}, {"error", "projectPath (.PrjPcb) and pcbPath (.PcbDoc) are required"}}));
  const std::string project = (s.dir.path() / "work" / "x.PrjPcb").string();
  const std::string pcb = (s.dir.path() / "work" / "b.PcbDoc").string();
  s.dir.write("work/JLCPCB order b/b-gerbers.zip", "the previous order");
  s.fab = {{"success", false}, {"errorCode", "zeziru_busy"}};
  // A failed fab check is returned as it came, while a failed export below is wrapped with its own
  // code and carries the original reply.
  EXPECT_EQ(order::jlcpcb_order({{"projectPath", project}, {"pcbPath", pcb}}, s.io()), s.fab);
  s.fab = {{"success", true}};
  s.exported = {{"success", false}, {"error", "outjob"}};
  const json failed = order::jlcpcb_order({{"projectPath", project}, {"pcbPath", pcb}}, s.io());
  EXPECT_EQ(failed, (json{{"success", false}, {"errorCode", "export_failed"}, {"error", "the manufacturing outputs failed"}, {"export", s.exported}}));
  // The old archive must survive a failed export, so the folder may not be cleared before the
  // export has succeeded.
  EXPECT_EQ(TempDir::read(s.dir.path() / "work" / "JLCPCB order b" / "b-gerbers.zip"), "the previous order");

  // A plain file stands where a parent folder is needed, so the order folder cannot be made. The
  // export is still set to fail here, and the write_failed code shows that the folder problem is
  // reported ahead of it.
  s.dir.write("blocker", "a file");
  const json cannot = order::jlcpcb_order(
      {{"projectPath", project}, {"pcbPath", pcb}, {"outputDir", (s.dir.path() / "blocker" / "x").string()}}, s.io());
  EXPECT_EQ(cannot["errorCode"], "write_failed");
}
