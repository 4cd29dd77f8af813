// A small compound-file writer for tests and benchmarks: builds a file from
// streams by path (storages made from the path's folders), with 512- or
// 4096-byte sectors, small streams in the mini stream and large ones in
// sectors of their own, and DIFAT sectors when the FAT outgrows the header.
// Its layout is returned as well, so that tests can damage a file on purpose.
//
// Sector order: FAT, DIFAT, directory, mini FAT, mini stream, then the large
// streams in the order given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testcfb {

inline constexpr std::uint32_t kFree = 0xFFFFFFFF;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
// Has the same bits as kFree but goes into the directory's left, right and child links, not into
// the FAT.
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// The shifts are powers of two: a mini_shift of 6 gives 64-byte mini sectors. A stream of exactly
// mini_cutoff bytes already counts as large.
struct Options {
  unsigned sector_shift = 9;  // 9: 512-byte sectors, 12: 4096-byte sectors
  unsigned mini_shift = 6;
  std::uint32_t mini_cutoff = 4096;
  std::size_t min_fat_sectors = 0;  // pad the FAT, e.g. past 109 sectors to need a DIFAT sector
};

// Each sector list is in chain order, so an item's index gives the place in that table:
// fat_sectors[1] holds the second block of FAT entries. The offset helpers below rely on this.
struct Layout {
  std::size_t sector_size = 0;
  std::vector<std::uint32_t> fat_sectors, difat_sectors, dir_sectors, minifat_sectors, ministream_sectors;
  std::map<std::string, std::uint32_t> entry_ids;  // path of every storage and stream -> directory entry id
  // An empty stream is listed too, with kEndOfChain as its start.
  std::map<std::string, std::uint32_t> starts;     // stream path -> first sector (mini sector for small streams)
};

struct Built {
  std::string bytes;
  Layout layout;
};

// Low byte first. The put functions overwrite bytes in place and never grow the string, so it must
// already reach past the last byte written.
inline void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}
inline void put_u64(std::string& b, std::size_t at, std::uint64_t v) {
  put_u32(b, at, static_cast<std::uint32_t>(v));
  put_u32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
// Reads from the highest byte down. The cast to unsigned char keeps a byte of 0x80 or more from
// being sign-extended over the others.
inline std::uint32_t get_u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The header takes the space of one whole sector, hence the + 1: sector 0 starts at 512 or at
// 4096.
inline std::size_t sector_offset(const Layout& l, std::uint32_t sector) { return (sector + 1) * l.sector_size; }
// With 512-byte sectors a FAT sector holds 128 entries, so entry 130 is in fat_sectors[1], 8 bytes
// in.
inline std::size_t fat_entry_offset(const Layout& l, std::uint32_t id) {
  const std::size_t per = l.sector_size / 4;
  return sector_offset(l, l.fat_sectors[id / per]) + 4 * (id % per);
}
// Entries are 128 bytes, four to a 512-byte sector: entry 5 is in dir_sectors[1], 128 bytes in.
inline std::size_t dir_entry_offset(const Layout& l, std::uint32_t entry) {
  const std::size_t per = l.sector_size / 128;
  return sector_offset(l, l.dir_sectors[entry / per]) + 128 * (entry % per);
}
// Throws std::out_of_range for an unknown path. The root is not in the map; reach it with
// dir_entry_offset and entry 0.
inline std::size_t entry_offset(const Layout& l, const std::string& path) {
  return dir_entry_offset(l, l.entry_ids.at(path));
}

// UTF-8 to UTF-16 code units (valid input assumed).
inline std::vector<std::uint16_t> utf16_units(std::string_view s) {
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    // Above 0xFFFF a code point needs a surrogate pair: U+1F600 leaves 0xF600, which becomes
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

// Writes the name field (64 bytes and the length) of a directory entry.
inline void put_entry_name(std::string& b, std::size_t at, std::string_view name) {
  const auto units = utf16_units(name);
  for (std::size_t i = 0; i < 64; ++i) b[at + i] = 0;
  // At most 31 units are written, so the last of the 32 places stays zero as the terminator;
  // longer names are cut.
  for (std::size_t i = 0; i < units.size() && i < 31; ++i) put_u16(b, at + 2 * i, units[i]);
  // The length is in bytes and includes the terminator: "Root Entry" has 10 units and gives 22.
  put_u16(b, at + 64, static_cast<std::uint16_t>((std::min<std::size_t>(units.size(), 31) + 1) * 2));
}

// Works in three steps: build the directory tree, settle how many sectors each part needs and
// number them, then write the bytes. The numbers must come first because the header, the FAT and
// the directory all refer to sectors by number.
inline Built write_compound(const std::vector<std::pair<std::string, std::string>>& streams, Options opt = {}) {
  const std::size_t S = std::size_t{1} << opt.sector_shift;
  const std::size_t M = std::size_t{1} << opt.mini_shift;
  const std::size_t per_fat = S / 4;

  // A node's index in the vector is also its directory entry id, so nodes must not be reordered
  // once created; the sorting below moves only the child indexes.
  struct Node {
    std::string name, path;
    int type = 0;  // 1 storage, 2 stream, 5 root
    // Points into the caller's list, which stays unchanged during the call.
    const std::string* data = nullptr;
    std::vector<std::size_t> children;
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream, start = kEndOfChain;
    std::uint64_t size = 0;
  };
  std::vector<Node> nodes(1);
  nodes[0].type = 5;
  nodes[0].name = "Root Entry";
  std::map<std::string, std::size_t> by_path;
  // Walks each path one folder at a time: "A/B/C" looks up "A", "A/B" and "A/B/C", creating what
  // is not there yet. Streams in the same folder thus share its storage, and a repeated path
  // replaces the earlier data.
  for (const auto& [path, data] : streams) {
    std::size_t parent = 0;
    std::size_t from = 0;
    while (true) {
      const std::size_t slash = path.find('/', from);
      const bool last = slash == std::string::npos;
      const std::string prefix = path.substr(0, last ? path.size() : slash);
      auto it = by_path.find(prefix);
      if (it == by_path.end()) {
        Node n;
        n.name = path.substr(from, (last ? path.size() : slash) - from);
        n.path = prefix;
        n.type = last ? 2 : 1;
        // This can move the whole vector, so parents are kept as indexes and not as references.
        nodes.push_back(std::move(n));
        it = by_path.emplace(prefix, nodes.size() - 1).first;
        nodes[parent].children.push_back(it->second);
      }
      if (last) {
        nodes[it->second].data = &data;
        nodes[it->second].size = data.size();
        break;
      }
      parent = it->second;
      from = slash + 1;
    }
  }
  // Siblings form a balanced binary tree in the format's name order.
  const auto before = [&](std::size_t a, std::size_t b) {
    const auto ua = utf16_units(nodes[a].name), ub = utf16_units(nodes[b].name);
    // Shorter names come first whatever their letters, so "Z" sorts before "AA". Only names of
    // equal length are compared unit by unit, with a to z treated as capitals.
    if (ua.size() != ub.size()) return ua.size() < ub.size();
    for (std::size_t i = 0; i < ua.size(); ++i) {
      const auto x = ua[i] >= 'a' && ua[i] <= 'z' ? ua[i] - 32 : ua[i];
      const auto y = ub[i] >= 'a' && ub[i] <= 'z' ? ub[i] - 32 : ub[i];
      if (x != y) return x < y;
    }
    return false;
  };
  // The middle of the sorted range becomes the root and each half a subtree, so a lookup by name
  // order works. It answers the root's entry id, or kNoStream for an empty range. The lambda
  // receives itself as an argument because it cannot name itself.
  const auto build_tree = [&](auto&& self, std::vector<std::size_t>& v, std::size_t lo, std::size_t hi) -> std::uint32_t {
    if (lo >= hi) return kNoStream;
    const std::size_t mid = (lo + hi) / 2;
    nodes[v[mid]].left = self(self, v, lo, mid);
    nodes[v[mid]].right = self(self, v, mid + 1, hi);
    return static_cast<std::uint32_t>(v[mid]);
  };
  for (auto& n : nodes) {
    std::ranges::sort(n.children, before);
    n.child = build_tree(build_tree, n.children, 0, n.children.size());
  }

  // Mini stream and large streams.
  std::string mini;
  std::vector<std::uint32_t> minifat;
  std::vector<std::size_t> large;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    Node& n = nodes[i];
    if (n.type != 2) continue;
    if (n.size >= opt.mini_cutoff) {
      large.push_back(i);
      continue;
    }
    // An empty stream takes no mini sector and keeps kEndOfChain as its start.
    if (n.size == 0) continue;
    const std::size_t count = (n.size + M - 1) / M;
    n.start = static_cast<std::uint32_t>(minifat.size());
    for (std::size_t k = 0; k < count; ++k) {
      // The size is read before the push, so size + 1 is the index of the following entry. A
      // 130-byte stream needs three 64-byte mini sectors; starting at 5, its entries hold 6, 7 and
      // kEndOfChain.
      minifat.push_back(k + 1 < count ? static_cast<std::uint32_t>(minifat.size() + 1) : kEndOfChain);
    }
    mini += *n.data;
    // Padding to whole mini sectors keeps mini sector k at byte k * M for the next stream.
    mini.resize(minifat.size() * M, '\0');
  }
  const auto sectors_for = [&](std::size_t bytes) { return (bytes + S - 1) / S; };
  const std::size_t dir_count = (nodes.size() + S / 128 - 1) / (S / 128);
  const std::size_t minifat_count = sectors_for(minifat.size() * 4);
  const std::size_t mini_count = sectors_for(mini.size());
  std::size_t data_count = dir_count + minifat_count + mini_count;
  for (const std::size_t i : large) data_count += sectors_for(nodes[i].size);
  std::size_t fat_count = std::max<std::size_t>(1, opt.min_fat_sectors), difat_count = 0;
  // The FAT also has entries for its own sectors and the DIFAT's, so its size is found by
  // repetition. With 512-byte sectors, 128 other sectors plus one FAT sector make 129 entries,
  // which need two FAT sectors; the next pass confirms two. fat_count never shrinks, so the loop
  // settles.
  while (true) {
    // The header lists 109 FAT sectors. Each DIFAT sector lists one fewer than it has slots, since
    // the last slot links to the next: 110 FAT sectors need one of them, 237 need two.
    const std::size_t need_difat = fat_count > 109 ? (fat_count - 109 + per_fat - 2) / (per_fat - 1) : 0;
    const std::size_t need_fat = std::max((data_count + fat_count + need_difat + per_fat - 1) / per_fat, opt.min_fat_sectors);
    if (need_fat <= fat_count && need_difat == difat_count) break;
    fat_count = std::max(fat_count, need_fat);
    difat_count = need_difat;
  }

  Built out;
  Layout& L = out.layout;
  L.sector_size = S;
  std::vector<std::uint32_t> fat(fat_count * per_fat, kFree);
  std::uint32_t next = 0;
  // Hands out the next consecutive sector numbers. A nonzero mark is written to each entry, for
  // sectors that are not chained through the FAT; zero links them into a chain closed by
  // kEndOfChain.
  const auto take = [&](std::size_t count, std::vector<std::uint32_t>& into, std::uint32_t mark) {
    for (std::size_t k = 0; k < count; ++k) {
      into.push_back(next);
      fat[next] = mark != 0 ? mark : (k + 1 < count ? next + 1 : kEndOfChain);
      ++next;
    }
  };
  // The order of these calls fixes the sector order in the file.
  take(fat_count, L.fat_sectors, kFatSect);
  take(difat_count, L.difat_sectors, kDifSect);
  take(dir_count, L.dir_sectors, 0);
  take(minifat_count, L.minifat_sectors, 0);
  take(mini_count, L.ministream_sectors, 0);
  std::vector<std::vector<std::uint32_t>> large_sectors;
  for (const std::size_t i : large) {
    large_sectors.emplace_back();
    take(sectors_for(nodes[i].size), large_sectors.back(), 0);
    nodes[i].start = large_sectors.back().front();
  }
  // The root entry carries the mini stream's start and its padded size.
  nodes[0].start = mini.empty() ? kEndOfChain : L.ministream_sectors.front();
  nodes[0].size = mini.size();

  std::string& b = out.bytes;
  // The file gets its full size here, header included, because everything after this only
  // overwrites bytes.
  b.assign((next + 1) * S, '\0');
  b.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  put_u16(b, 24, 0x3E);
  // The format's major version goes with the sector size: 3 for 512 bytes, 4 for 4096.
  put_u16(b, 26, S == 4096 ? 4 : 3);
  put_u16(b, 28, 0xFFFE);
  put_u16(b, 30, static_cast<std::uint16_t>(opt.sector_shift));
  put_u16(b, 32, static_cast<std::uint16_t>(opt.mini_shift));
  // Version 3 files must leave the directory sector count at zero.
  put_u32(b, 40, S == 4096 ? static_cast<std::uint32_t>(dir_count) : 0);
  put_u32(b, 44, static_cast<std::uint32_t>(fat_count));
  put_u32(b, 48, L.dir_sectors.front());
  put_u32(b, 56, opt.mini_cutoff);
  put_u32(b, 60, minifat_count ? L.minifat_sectors.front() : kEndOfChain);
  put_u32(b, 64, static_cast<std::uint32_t>(minifat_count));
  put_u32(b, 68, difat_count ? L.difat_sectors.front() : kEndOfChain);
  put_u32(b, 72, static_cast<std::uint32_t>(difat_count));
  for (std::size_t i = 0; i < 109; ++i) put_u32(b, 76 + 4 * i, i < fat_count ? L.fat_sectors[i] : kFree);
  for (std::size_t d = 0; d < difat_count; ++d) {
    const std::size_t at = sector_offset(L, L.difat_sectors[d]);
    for (std::size_t k = 0; k + 1 < per_fat; ++k) {
      // Continues after the header's 109: with 512-byte sectors the first DIFAT sector starts at
      // FAT sector 109 and the second at 236.
      const std::size_t f = 109 + d * (per_fat - 1) + k;
      put_u32(b, at + 4 * k, f < fat_count ? L.fat_sectors[f] : kFree);
    }
    put_u32(b, at + S - 4, d + 1 < difat_count ? L.difat_sectors[d + 1] : kEndOfChain);
  }
  for (std::size_t i = 0; i < fat.size(); ++i) put_u32(b, fat_entry_offset(L, static_cast<std::uint32_t>(i)), fat[i]);
  for (std::size_t i = 0; i < minifat_count * per_fat; ++i) {
    // Entries after the last mini sector are marked free, since a zero would read as a link to
    // mini sector 0.
    put_u32(b, sector_offset(L, L.minifat_sectors[i / per_fat]) + 4 * (i % per_fat), i < minifat.size() ? minifat[i] : kFree);
  }
  for (std::size_t i = 0; i < mini.size(); ++i) b[sector_offset(L, L.ministream_sectors[i / S]) + i % S] = mini[i];
  for (std::size_t k = 0; k < large.size(); ++k) {
    const std::string& data = *nodes[large[k]].data;
    for (std::size_t i = 0; i < data.size(); i += S) {
      // Both lengths are cut to what remains of the data, so the replacement is as long as what it
      // replaces. Otherwise a short last piece would shrink the file and shift all that follows.
      b.replace(sector_offset(L, large_sectors[k][i / S]), std::min(S, data.size() - i), data, i, S);
    }
  }
  for (std::size_t e = 0; e < dir_count * (S / 128); ++e) {
    const std::size_t at = dir_entry_offset(L, static_cast<std::uint32_t>(e));
    if (e >= nodes.size()) {
      // Unused entries fill the last directory sector. Their links need kNoStream, because zero
      // would point at the root entry.
      put_u32(b, at + 68, kNoStream);
      put_u32(b, at + 72, kNoStream);
      put_u32(b, at + 76, kNoStream);
      continue;
    }
    const Node& n = nodes[e];
    put_entry_name(b, at, n.name);
    b[at + 66] = static_cast<char>(n.type);
    // The node colour of the format's red-black tree: every used entry is black.
    b[at + 67] = 1;
    put_u32(b, at + 68, n.left);
    put_u32(b, at + 72, n.right);
    put_u32(b, at + 76, n.child);
    put_u32(b, at + 116, n.start);
    put_u64(b, at + 120, n.size);
    // The root has no path, so it is left out of the maps.
    if (e > 0) {
      L.entry_ids[n.path] = static_cast<std::uint32_t>(e);
      if (n.type == 2) L.starts[n.path] = n.start;
    }
  }
  return out;
}

// Schematic record streams from record lists.
// A text record: the body ("|RECORD=1|NAME=R1", say) closed by one NUL.
inline std::string text_record(std::string_view body) {
  std::string out(4, '\0');
  // The length counts the closing NUL but not its own four bytes: "|RECORD=1" has 9 characters and
  // gives 10.
  put_u32(out, 0, static_cast<std::uint32_t>(body.size() + 1));
  out += body;
  out += '\0';
  return out;
}
// A binary record of a kind other than 0.
inline std::string binary_record(std::uint8_t kind, std::string_view payload) {
  std::string out(4, '\0');
  // The kind shares the length's four bytes, in the top one: kind 1 with 5 bytes gives 0x01000005.
  // The payload must therefore stay under 16 MiB, and no NUL is added.
  put_u32(out, 0, static_cast<std::uint32_t>(payload.size()) | std::uint32_t{kind} << 24);
  out += payload;
  return out;
}
// Records follow each other without padding, so a reader finds the next one only through the
// length before it.
inline std::string record_stream(const std::vector<std::string>& bodies) {
  std::string out;
  for (const auto& body : bodies) out += text_record(body);
  return out;
}
// A saved sheet: a "FileHeader" stream of the records (a header record first).
inline std::string sheet_file(const std::vector<std::string>& bodies, Options opt = {}) {
  // The header record is added here, so callers pass only the records after it.
  std::vector<std::string> all{"|HEADER=Schematic Binary File Version 5.0"};
  all.insert(all.end(), bodies.begin(), bodies.end());
  return write_compound({{"FileHeader", record_stream(all)}, {"Storage", text_record("|HEADER=Icon storage")}}, opt)
      .bytes;
}
// A saved sheet holding one placed part per designator.
inline std::string sheet_of_parts(std::initializer_list<const char*> designators) {
  std::vector<std::string> records;
  for (const char* d : designators) {
    // Taken before the part is added, so it is the part's own index, with the header record not
    // counted. The second part is at index 2, and its designator record names owner 2.
    const std::string owner = std::to_string(records.size());
    records.push_back("|RECORD=1|LIBREFERENCE=PART");
    records.push_back("|RECORD=34|OWNERINDEX=" + owner + "|TEXT=" + d);
  }
  return sheet_file(records);
}

}  // namespace testcfb
