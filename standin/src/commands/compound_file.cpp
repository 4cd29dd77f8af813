// Zeziru's own reading of its compound library files (.SchLib, .PcbLib): the
// streams by path, storage names joined by "/". Sectors come from the FAT
// (its sectors listed in the header and the DIFAT chain), small streams from
// the mini stream. A damaged file reads as no streams.
#include "commands/compound_file.hpp"

#include <cstdint>
#include <optional>
#include <functional>
#include <set>

namespace standin::commands {
namespace {

using nlohmann::json;

constexpr std::uint32_t kEnd = 0xFFFFFFFE;
// Highest number that can name a sector. Larger values are markers such as end of chain or free,
// so a chain walk stops on them.
constexpr std::uint32_t kMaxSector = 0xFFFFFFFA;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Little-endian read. Past the end it gives kNone, which is above kMaxSector and so ends a chain
// walk or a directory branch like a real marker.
std::uint32_t u32(std::string_view b, std::size_t at) {
  if (at + 4 > b.size()) return kNone;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

struct Reader {
  std::string_view bytes;
  std::size_t sector = 512;
  std::vector<std::uint32_t> fat;

  std::string_view at_sector(std::uint32_t s) const {
    // Sector 0 comes after the header, which takes up one sector: with 512-byte sectors, sector 2
    // starts at 1536. A last sector cut short gives the bytes it has.
    const std::size_t from = (std::size_t{s} + 1) * sector;
    if (from >= bytes.size()) return {};
    return bytes.substr(from, std::min(sector, bytes.size() - from));
  }
  // The chain's bytes, cut at `size` when given; a loop ends it.
  std::string chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                    const std::function<std::string_view(std::uint32_t)>& block, std::size_t size = SIZE_MAX) const {
    std::string out;
    std::set<std::uint32_t> seen;
    // The table entry at s is the number of the block after s, and the same s selects the data
    // through `block`, so one loop serves both normal and mini sectors. A size of 1000 takes two
    // 512-byte blocks and is then cut; a broken chain can give less.
    for (std::uint32_t s = start; s <= kMaxSector && s < table.size() && seen.insert(s).second && out.size() < size;
         s = table[s]) {
      out += block(s);
    }
    if (out.size() > size) out.resize(size);
    return out;
  }
};

}  // namespace

std::map<std::string, std::string> read_compound_streams(std::string_view bytes) {
  std::map<std::string, std::string> streams;
  if (!bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) || bytes.size() < 512) return streams;
  // The header stores sizes as powers of two: 9 means 512 and 12 means 4096.
  Reader r{bytes, std::size_t{1} << u16(bytes, 30), {}};
  if (r.sector != 512 && r.sector != 4096) return streams;
  const std::size_t mini = std::size_t{1} << u16(bytes, 32);
  const std::uint32_t fat_sectors = u32(bytes, 44), dir_start = u32(bytes, 48), cutoff = u32(bytes, 56);
  const std::uint32_t minifat_start = u32(bytes, 60);
  std::vector<std::uint32_t> fat_list;
  // The header has room for 109 FAT sector numbers; the DIFAT chain below supplies the rest.
  for (std::size_t i = 0; i < 109 && fat_list.size() < fat_sectors; ++i) fat_list.push_back(u32(bytes, 76 + 4 * i));
  std::set<std::uint32_t> seen;
  for (std::uint32_t d = u32(bytes, 68); d <= kMaxSector && fat_list.size() < fat_sectors && seen.insert(d).second;) {
    const std::string_view block = r.at_sector(d);
    if (block.empty()) break;
    // The last four bytes of a DIFAT sector link to the next one, so a 512-byte sector lists 127
    // FAT sectors, not 128.
    for (std::size_t i = 0; i + 1 < r.sector / 4 && fat_list.size() < fat_sectors; ++i) fat_list.push_back(u32(block, 4 * i));
    d = u32(block, r.sector - 4);
  }
  // The list order matters: entry n of the joined table describes sector n. The table must be
  // complete before any chain is read.
  for (std::uint32_t s : fat_list) {
    const std::string_view block = r.at_sector(s);
    for (std::size_t i = 0; i + 4 <= block.size(); i += 4) r.fat.push_back(u32(block, i));
  }
  const auto sector_of = [&r](std::uint32_t s) { return r.at_sector(s); };
  const std::string dir = r.chain(dir_start, r.fat, sector_of);
  // Directory entries are 128 bytes each, and entry 0 is the root.
  const std::size_t entries = dir.size() / 128;
  if (entries == 0) return streams;
  const std::string minifat_bytes = r.chain(minifat_start, r.fat, sector_of);
  std::vector<std::uint32_t> minifat;
  for (std::size_t i = 0; i + 4 <= minifat_bytes.size(); i += 4) minifat.push_back(u32(minifat_bytes, i));
  // The root's start sector leads to the mini stream, which itself lies in normal sectors and so
  // goes through the FAT.
  const std::string ministream = r.chain(u32(dir, 116), r.fat, sector_of);

  const auto name_of = [&](std::size_t e) {
    // The length is in bytes and counts the closing zero: "Data" has 10. The cap of 64 keeps a
    // wrong length inside the name field.
    const std::size_t len = std::min<std::size_t>(u16(dir, e * 128 + 64), 64);
    std::string name;
    for (std::size_t i = 0; i + 1 < len; i += 2) {
      const std::uint16_t c = u16(dir, e * 128 + i);
      if (c == 0) break;
      // Each UTF-16 unit outside ASCII becomes '?', so two different names can end up as the same
      // path.
      name += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return name;
  };
  // Walks the sibling tree of a storage's children, then each child's own.
  std::set<std::size_t> visited;
  std::function<void(std::uint32_t, const std::string&)> walk = [&](std::uint32_t e, const std::string& prefix) {
    // An absent sibling or child has a number beyond the entries and ends the branch; the visited
    // set stops links that lead back.
    if (e >= entries || !visited.insert(e).second) return;
    const std::size_t at = e * 128;
    // Siblings keep the same prefix, while a storage's child gets the storage's path and a slash.
    walk(u32(dir, at + 68), prefix);
    walk(u32(dir, at + 72), prefix);
    const std::string path = prefix + name_of(e);
    const auto type = static_cast<unsigned char>(dir[at + 66]);
    if (type == 1) walk(u32(dir, at + 76), path + "/");
    if (type == 2) {
      const std::uint32_t start = u32(dir, at + 116);
      const std::size_t size = u32(dir, at + 120);
      // A stream shorter than the cutoff lies in the mini stream, where block s starts at s times
      // the mini sector size: 192 for block 3 with 64-byte blocks. Other streams use normal
      // sectors.
      streams[path] = size < cutoff ? r.chain(start, minifat,
                                              [&](std::uint32_t s) {
                                                const std::size_t from = std::size_t{s} * mini;
                                                return from >= ministream.size()
                                                           ? std::string_view()
                                                           : std::string_view(ministream).substr(from, mini);
                                              },
                                              size)
                                    : r.chain(start, r.fat, sector_of, size);
    }
  };
  // Starts at the root's child, so the root's own name is not part of any path.
  walk(u32(dir, 76), "");
  return streams;
}

std::vector<std::string> compound_text_records(std::string_view stream) {
  std::vector<std::string> records;
  std::size_t at = 0;
  while (at + 4 <= stream.size()) {
    // Two bytes of length, a zero byte, and the record's kind.
    const std::size_t length = u16(stream, at);
    const auto kind = static_cast<unsigned char>(stream[at + 3]);
    at += 4;
    // A record that runs past the end stops the reading; the records before it are kept.
    if (at + length > stream.size()) break;
    if (kind == 0) {
      std::string text(stream.substr(at, length));
      while (!text.empty() && text.back() == '\0') text.pop_back();
      records.push_back(std::move(text));
    }
    // Other kinds are stepped over by their length, so the next record is still found.
    at += length;
  }
  return records;
}

json compound_library_items(std::string_view bytes) {
  const auto streams = read_compound_streams(bytes);
  if (streams.empty()) return nullptr;
  // The value of `key` in a "|KEY=VALUE|..." record; none when absent.
  const auto value = [](std::string_view record, std::string_view key) -> std::optional<std::string> {
    const std::string wanted = "|" + std::string(key) + "=";
    const auto at = record.find(wanted);
    if (at == std::string_view::npos) return std::nullopt;
    const auto from = at + wanted.size();
    // With no closing bar the count becomes very large, and substr cuts it at the record's end.
    return std::string(record.substr(from, record.find('|', from) - from));
  };
  const auto header = streams.find("FileHeader");
  const bool symbols = header != streams.end() && header->second.find("Schematic") != std::string::npos;
  json items = json::array();
  // A storage turns up once for each of its streams, and this set lets its name through once.
  std::set<std::string> listed;
  for (const auto& [path, data] : streams) {
    const auto slash = path.find('/');
    if (slash == std::string::npos) continue;
    if (symbols) {
      if (!path.ends_with("Data")) continue;
      for (const std::string& record : compound_text_records(data)) {
        // Symbols take their name from the record, not from the storage; footprints below use the
        // storage name.
        const auto ref = value(record, "LIBREFERENCE");
        if (value(record, "RECORD") == "1" && ref && listed.insert(*ref).second) items.push_back({{"name", *ref}});
      }
      continue;
    }
    const std::string name = path.substr(0, slash);
    if (!listed.insert(name).second) continue;
    json bodies = json::array();
    // A storage without a Data stream is still listed, with no bodies.
    if (const auto d = streams.find(name + "/Data"); d != streams.end()) {
      for (const std::string& record : compound_text_records(d->second)) {
        if (value(record, "RECORD") == "ComponentBody") bodies.push_back({{"model", value(record, "MODELNAME").value_or("")}});
      }
    }
    items.push_back({{"name", name}, {"pads", json::array()}, {"bodies", std::move(bodies)}});
  }
  return {{"items", std::move(items)}};
}

}  // namespace standin::commands
