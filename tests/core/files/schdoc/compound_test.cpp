#include <gtest/gtest.h>

#include <numeric>

#include "support/compound_writer.hpp"
#include "files/schdoc/schdoc.hpp"

using schdoc::read_compound_file;
using testcfb::put_u16;
using testcfb::put_u32;
using testcfb::put_u64;

namespace {

// Bytes that differ from stream to stream and sector to sector.
std::string pattern(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 17 + i / 512) & 0xFF);
  return out;
}

std::vector<std::pair<std::string, std::string>> sample_streams() {
  return {
      {"FileHeader", pattern(10000, 1)},
      {"Storage", pattern(63, 2)},
      {"Empty", ""},
      {"Sym1/Data", pattern(4095, 3)},
      {"Sym1/PinFrac", pattern(4096, 4)},
      {"Sym1/Deep/Deeper/Data", pattern(4097, 5)},
      {"Sym2/Data", pattern(1, 6)},
      {"Library/Models/Header", pattern(64, 7)},
      {"Library/Models/0", pattern(65, 8)},
  };
}

schdoc::CompoundFileStreams as_map(const std::vector<std::pair<std::string, std::string>>& streams) {
  return {streams.begin(), streams.end()};
}

}  // namespace

TEST(CompoundFile, EveryStreamComesBackByPathForBothSectorSizes) {
  for (const unsigned shift : {9u, 12u}) {
    const auto built = testcfb::write_compound(sample_streams(), {.sector_shift = shift});
    const auto file = read_compound_file(built.bytes);
    ASSERT_TRUE(file.ok()) << file.error;
    EXPECT_EQ(file.streams, as_map(sample_streams())) << "shift " << shift;
    EXPECT_EQ(file.streams.begin()->first, "Empty");  // byte order of the paths
  }
  // With 4096-byte sectors sector 0 starts at byte 4096 (the header takes sector -1).
  const auto big = testcfb::write_compound(sample_streams(), {.sector_shift = 12});
  EXPECT_EQ(testcfb::sector_offset(big.layout, 0), 4096u);
  EXPECT_EQ(big.layout.fat_sectors.front(), 0u);
}

TEST(CompoundFile, FatBeyondTheHeaderSlotsIsReadThroughDifatSectors) {
  const auto built = testcfb::write_compound(sample_streams(), {.min_fat_sectors = 240});
  ASSERT_EQ(built.layout.difat_sectors.size(), 2u);  // 109 in the header, 127 + 4 in two DIFAT sectors
  const auto file = read_compound_file(built.bytes);
  ASSERT_TRUE(file.ok()) << file.error;
  EXPECT_EQ(file.streams, as_map(sample_streams()));
}

TEST(CompoundFile, MiniStreamCutoffDecidesWhereAStreamLives) {
  // A stream exactly at the cutoff lives in sectors, one byte smaller in the
  // mini stream: without a mini FAT only the latter comes back empty.
  auto built = testcfb::write_compound({{"AtCutoff", pattern(4096, 1)}, {"Below", pattern(4095, 2)}});
  put_u32(built.bytes, 64, 0);
  const auto file = read_compound_file(built.bytes);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.streams.at("AtCutoff"), pattern(4096, 1));
  EXPECT_EQ(file.streams.at("Below"), "");
  // A cutoff of its own is honoured: 100 puts a 200-byte stream in sectors.
  const auto custom = testcfb::write_compound({{"A", pattern(200, 3)}, {"B", pattern(99, 4)}}, {.mini_cutoff = 100});
  EXPECT_TRUE(custom.layout.starts.at("A") >= custom.layout.ministream_sectors.size());
  EXPECT_EQ(read_compound_file(custom.bytes).streams, as_map({{"A", pattern(200, 3)}, {"B", pattern(99, 4)}}));
}

TEST(CompoundFile, FailsWithTheFourTexts) {
  const auto good = testcfb::write_compound(sample_streams()).bytes;
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back({"511 bytes", good.substr(0, 511), "not a compound file (no OLE signature)"});
  std::string wrong_first = good;
  wrong_first[0] = 'X';
  cases.push_back({"wrong first byte", wrong_first.substr(0, 512), "not a compound file (no OLE signature)"});
  cases.push_back({"text", std::string(600, 'a'), "not a compound file (no OLE signature)"});
  // The FAT is sector 0: a file that ends inside it has no FAT sector.
  cases.push_back({"FAT sector cut short", good.substr(0, 512 + 511), "bad FAT sector"});
  std::string fat_out_of_range = good;
  put_u32(fat_out_of_range, 76, 0x00FFFFFF);
  cases.push_back({"FAT sector out of range", fat_out_of_range, "bad FAT sector"});
  std::string free_fat_slot = good;
  put_u32(free_fat_slot, 44, 2);  // the second header slot is free
  cases.push_back({"FAT count past the used slots", free_fat_slot, "bad FAT sector"});
  auto difat = testcfb::write_compound(sample_streams(), {.min_fat_sectors = 120});
  put_u32(difat.bytes, 68, 0x00FFFFFF);
  cases.push_back({"DIFAT sector out of range", difat.bytes, "bad DIFAT sector"});
  std::string no_directory = good;
  put_u32(no_directory, 48, testcfb::kEndOfChain);
  cases.push_back({"no directory", no_directory, "no root entry"});
  for (const auto& c : cases) {
    const auto file = read_compound_file(c.bytes);
    EXPECT_EQ(file.error, c.error) << c.what;
    EXPECT_TRUE(file.streams.empty()) << c.what;
  }
}

TEST(CompoundFile, DamageInsideTheFileGivesShortStreams) {
  // The last sector belongs to the last large stream: cut short, it is absent.
  const auto built = testcfb::write_compound({{"A", pattern(5000, 1)}, {"B", pattern(2000, 2)}});
  const auto file = read_compound_file(std::string_view(built.bytes).substr(0, built.bytes.size() - 1));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.streams.at("A"), pattern(5000, 1).substr(0, 4608));
  EXPECT_EQ(file.streams.at("B"), pattern(2000, 2));

  // A chain that loops back on itself ends, cut to the recorded size.
  auto looped = testcfb::write_compound({{"A", pattern(5000, 1)}});
  const std::uint32_t first = looped.layout.starts.at("A");
  put_u32(looped.bytes, testcfb::fat_entry_offset(looped.layout, first + 9), first);
  put_u64(looped.bytes, testcfb::entry_offset(looped.layout, "A") + 120, 6000);
  const auto loop = read_compound_file(looped.bytes);
  ASSERT_TRUE(loop.ok());
  EXPECT_EQ(loop.streams.at("A").size(), 6000u);
  EXPECT_EQ(loop.streams.at("A").substr(5120), pattern(5000, 1).substr(0, 880));

  // A chain into ids beyond the FAT ends there.
  auto cut = testcfb::write_compound({{"A", pattern(5000, 1)}});
  put_u32(cut.bytes, testcfb::fat_entry_offset(cut.layout, cut.layout.starts.at("A") + 1), 0x00FFFFFF);
  EXPECT_EQ(read_compound_file(cut.bytes).streams.at("A"), pattern(5000, 1).substr(0, 1024));
}

TEST(CompoundFile, DirectoryEdgeCases) {
  // A name length of 0 or 1 gives an empty name, stored under the empty path.
  for (const std::uint16_t length : {0, 1}) {
    auto built = testcfb::write_compound({{"A", pattern(10, 1)}});
    put_u16(built.bytes, testcfb::entry_offset(built.layout, "A") + 64, length);
    EXPECT_EQ(read_compound_file(built.bytes).streams, as_map({{"", pattern(10, 1)}})) << length;
  }
  // Two siblings with the same name: the later one in directory order wins.
  auto twins = testcfb::write_compound({{"A", pattern(10, 1)}, {"B", pattern(20, 2)}});
  testcfb::put_entry_name(twins.bytes, testcfb::entry_offset(twins.layout, "B"), "A");
  EXPECT_EQ(read_compound_file(twins.bytes).streams, as_map({{"A", pattern(20, 2)}}));
  // Only the root: an empty map, not an error.
  const auto empty = read_compound_file(testcfb::write_compound({}).bytes);
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty.streams.empty());
  // A stream that no link reaches keeps its bare name.
  auto orphan = testcfb::write_compound({{"Sym/Data", pattern(10, 1)}, {"Top", pattern(5, 2)}});
  put_u32(orphan.bytes, testcfb::entry_offset(orphan.layout, "Sym") + 76, testcfb::kNoStream);
  EXPECT_EQ(read_compound_file(orphan.bytes).streams, as_map({{"Data", pattern(10, 1)}, {"Top", pattern(5, 2)}}));
  // Storages are followed sixteen levels deep; below that streams keep their bare names.
  std::string deep, deeper;
  for (int level = 1; level <= 15; ++level) deep += "L" + std::to_string(level) + "/";
  deeper = deep + "L16/";
  const auto nested = testcfb::write_compound({{deep + "Kept", pattern(5, 1)}, {deeper + "Bare", pattern(6, 2)}});
  EXPECT_EQ(read_compound_file(nested.bytes).streams, as_map({{deep + "Kept", pattern(5, 1)}, {"Bare", pattern(6, 2)}}));
  // Names are UTF-16: other scripts and pairs come through, a lone surrogate is U+FFFD.
  auto names = testcfb::write_compound({{"Ω/Data", pattern(3, 1)}, {"\xF0\x9F\x94\x8C", pattern(4, 2)}});
  const auto read = read_compound_file(names.bytes);
  EXPECT_EQ(read.streams.count("Ω/Data"), 1u);
  EXPECT_EQ(read.streams.count("\xF0\x9F\x94\x8C"), 1u);
  put_u16(names.bytes, testcfb::entry_offset(names.layout, "\xF0\x9F\x94\x8C") + 2, 'x');
  EXPECT_EQ(read_compound_file(names.bytes).streams.count("\xEF\xBF\xBDx"), 1u);
}

TEST(CompoundFile, HostileHeadersAndLinksEndQuickly) {
  const auto streams = sample_streams();
  const auto good = testcfb::write_compound(streams);
  // Only the low six bits of the sector shift count.
  std::string shifted = good.bytes;
  put_u16(shifted, 30, 0x40 | 9);
  EXPECT_EQ(read_compound_file(shifted).streams, as_map(streams));
  for (const std::uint16_t shift : {0, 1, 2, 3, 7, 13, 20, 31, 32, 63}) {
    std::string bad = good.bytes;
    put_u16(bad, 30, shift);
    put_u16(bad, 32, shift);
    const auto file = read_compound_file(bad);
    std::size_t total = 0;
    for (const auto& [path, bytes] : file.streams) total += bytes.size();
    EXPECT_LE(total, 2 * bad.size()) << shift;
  }
  // A directory whose links form loops and point back at the root still ends,
  // each entry taken once.
  auto loop = testcfb::write_compound({{"A", pattern(1, 1)}, {"B", pattern(2, 2)}, {"C", pattern(3, 3)},
                                       {"S/X", pattern(4, 4)}});
  const auto id = [&](const char* path) { return loop.layout.entry_ids.at(path); };
  const auto link = [&](std::uint32_t entry, std::uint32_t left, std::uint32_t right, std::uint32_t child) {
    const std::size_t at = testcfb::dir_entry_offset(loop.layout, entry);
    put_u32(loop.bytes, at + 68, left);
    put_u32(loop.bytes, at + 72, right);
    put_u32(loop.bytes, at + 76, child);
  };
  const std::uint32_t none = testcfb::kNoStream;
  link(0, none, none, id("A"));
  link(id("A"), none, id("B"), none);
  link(id("B"), id("A"), id("C"), none);
  link(id("C"), id("C"), id("S"), none);
  link(id("S"), id("S"), id("A"), id("S/X"));
  link(id("S/X"), 0, id("S"), none);
  const auto looped = read_compound_file(loop.bytes);
  ASSERT_TRUE(looped.ok());
  EXPECT_EQ(looped.streams, as_map({{"A", pattern(1, 1)}, {"B", pattern(2, 2)}, {"C", pattern(3, 3)},
                                    {"S/X", pattern(4, 4)}}));
  // A DIFAT sector that names itself as the next, with the largest count.
  auto difat = testcfb::write_compound(streams, {.min_fat_sectors = 120});
  const std::uint32_t d = difat.layout.difat_sectors.front();
  put_u32(difat.bytes, testcfb::sector_offset(difat.layout, d) + 508, d);
  put_u32(difat.bytes, 72, 0xFFFFFFFF);
  EXPECT_EQ(read_compound_file(difat.bytes).streams, as_map(streams));
}

TEST(CompoundFile, OutputNeverOutgrowsTheFile) {
  // Sizes beyond the file, a FAT chain cycle, and many entries that all share
  // one long chain: what comes back stays within the file's own size.
  std::vector<std::pair<std::string, std::string>> streams{{"Big", pattern(60000, 1)}};
  for (int i = 0; i < 60; ++i) streams.emplace_back("S" + std::to_string(i), pattern(5000, 2));
  auto built = testcfb::write_compound(streams);
  const std::uint32_t big = built.layout.starts.at("Big");
  const std::size_t big_sectors = (60000 + 511) / 512;
  put_u32(built.bytes, testcfb::fat_entry_offset(built.layout, big + big_sectors - 1), big);
  for (const auto& [path, id] : built.layout.entry_ids) {
    const std::size_t at = testcfb::dir_entry_offset(built.layout, id);
    put_u32(built.bytes, at + 116, big);
    put_u64(built.bytes, at + 120, 0xFFFFFFFFFFFFFFFFull);
  }
  const auto file = read_compound_file(built.bytes);
  ASSERT_TRUE(file.ok());
  std::size_t total = 0;
  for (const auto& [path, bytes] : file.streams) total += bytes.size();
  EXPECT_LE(total, built.bytes.size());
  EXPECT_EQ(file.streams.at("Big").substr(0, 60000), pattern(60000, 1));
}
