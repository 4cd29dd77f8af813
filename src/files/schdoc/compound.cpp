// The compound-file reader: a small file system of storages and streams inside
// one file (Microsoft Compound File Binary format), read from memory.
//
// The reader is tolerant: only four conditions fail the read; damaged chains,
// absent sectors and directory loops give short streams. It is also bounded:
// whatever the bytes claim (cycles, shared chains, sizes beyond the file), the
// bytes copied out of the file and the chain steps taken never exceed what a
// well-formed file of the same size could hold, so work and memory stay linear
// in the file's size. A well-formed file never reaches those bounds.
#include <algorithm>
#include <cstring>
#include <limits>

#include "files/schdoc/schdoc.hpp"

namespace schdoc {
namespace {

constexpr std::uint32_t kLastSectorId = 0xFFFFFFF9;  // any id above it ends a chain
constexpr std::size_t kHeaderDifatSlots = 109;
constexpr std::size_t kEntrySize = 128;
// Storages nested deeper than this are not descended into: real files nest a
// few levels, and the paths of a deeper chain of storages would grow with the
// square of its depth.
constexpr std::size_t kMaxPathDepth = 16;

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint64_t le64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at + 4)) << 32 | le32(b, at);
}

// The u32 values of a byte run that consists of whole units of `unit` bytes,
// S/4 values per unit (none when a unit is smaller than 4 bytes).
void append_u32s(std::vector<std::uint32_t>& out, std::string_view bytes, std::uint64_t unit) {
  if (unit < 4) return;
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) out.push_back(le32(bytes, at));
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The first `units` UTF-16LE code units at the start of `b`; unpaired
// surrogates become U+FFFD.
std::string utf16_name(std::string_view b, std::size_t units) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = le16(b, 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const std::uint32_t low = le16(b, 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

struct DirEntry {
  std::string name;
  std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root, 0 unused
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t child = 0;
  std::uint32_t start = 0;
  std::uint64_t size = 0;
};

DirEntry decode_entry(std::string_view e) {
  DirEntry d;
  const std::size_t length = le16(e, 64);
  d.name = utf16_name(e, length < 2 ? 0 : std::min<std::size_t>((length - 2) / 2, 64));
  d.type = static_cast<std::uint8_t>(e[66]);
  d.left = le32(e, 68);
  d.right = le32(e, 72);
  d.child = le32(e, 76);
  d.start = le32(e, 116);
  d.size = le64(e, 120);
  return d;
}

// One allocation table with the number of chain steps all chains through it may
// still take together. Chains of a well-formed file are disjoint, so together
// they never take more steps than the table has entries.
struct Table {
  std::vector<std::uint32_t> ids;
  std::uint64_t steps_left = 0;
  void seal() { steps_left = ids.size(); }
};

// Visits the ids of the chain from `start` in order until `visit` answers false.
// A chain ends at an id above the last sector id, at an id beyond the table, and
// after as many ids as the table has entries (so a cycle ends too).
template <class Visit>
void sector_chain(std::uint32_t start, Table& table, Visit visit) {
  std::uint32_t id = start;
  std::uint64_t taken = 0;
  while (id <= kLastSectorId && id < table.ids.size() && taken < table.ids.size() && table.steps_left > 0) {
    ++taken;
    --table.steps_left;
    if (!visit(id)) return;
    id = table.ids[id];
  }
}

class Reader {
 public:
  explicit Reader(std::string_view file) : file_(file), copy_left_(file.size()) {}

  CompoundFile read() {
    CompoundFile out;
    if (file_.size() < 512 || file_.substr(0, 8) != kCompoundSignature) {
      out.error = "not a compound file (no OLE signature)";
      return out;
    }
    sector_size_ = std::uint64_t{1} << (le16(file_, 30) & 63);
    mini_size_ = std::uint64_t{1} << (le16(file_, 32) & 63);
    present_sectors_ = sector_size_ <= file_.size() && file_.size() / sector_size_ >= 1
                           ? file_.size() / sector_size_ - 1
                           : 0;
    if (auto error = read_fat(); !error.empty()) {
      out.error = std::move(error);
      return out;
    }
    const std::string directory = read_fat_stream(le32(file_, 48), std::numeric_limits<std::uint64_t>::max());
    std::vector<DirEntry> entries;
    entries.reserve(directory.size() / kEntrySize);
    for (std::size_t at = 0; at + kEntrySize <= directory.size(); at += kEntrySize) {
      entries.push_back(decode_entry(std::string_view(directory).substr(at, kEntrySize)));
    }
    if (entries.empty()) {
      out.error = "no root entry";
      return out;
    }
    walk_tree(entries);
    read_mini_tables(entries.front());
    const std::uint32_t cutoff = le32(file_, 56);
    for (DirEntry& e : entries) {
      if (e.type != 2) continue;
      std::string bytes = e.size < cutoff ? read_mini_stream(e.start, e.size) : read_fat_stream(e.start, e.size);
      out.streams.insert_or_assign(std::move(e.name), std::move(bytes));
    }
    return out;
  }

 private:
  // The S bytes of sector n, or none when its whole range is not in the file.
  std::optional<std::string_view> sector_slice(std::uint32_t n) const {
    if (sector_size_ > file_.size() || std::uint64_t{n} + 2 > file_.size() / sector_size_) return std::nullopt;
    return file_.substr((std::uint64_t{n} + 1) * sector_size_, sector_size_);
  }

  // The DIFAT list and the FAT. Answers an error text, empty on success.
  std::string read_fat() {
    std::vector<std::uint32_t> difat;
    for (std::size_t i = 0; i < kHeaderDifatSlots; ++i) difat.push_back(le32(file_, 76 + 4 * i));
    std::uint32_t next = le32(file_, 68);
    std::uint32_t remaining = le32(file_, 72);
    // A DIFAT chain that has read as many sectors as the file holds can only go
    // round a cycle from there on: stop instead of following the count.
    for (std::uint64_t rounds = 0;; ++rounds) {
      if (remaining == 0) break;
      --remaining;
      if (next > kLastSectorId) break;
      const auto sector = sector_slice(next);
      if (!sector) return "bad DIFAT sector";
      if (rounds >= present_sectors_) break;
      const std::size_t per = sector->size() / 4;
      if (per == 0) break;  // a sector too small to name its successor
      for (std::size_t i = 0; i + 1 < per; ++i) difat.push_back(le32(*sector, 4 * i));
      next = le32(*sector, 4 * (per - 1));
    }
    const std::size_t take = std::min<std::size_t>(le32(file_, 44), difat.size());
    // Every taken entry must name a present sector; beyond as many FAT sectors
    // as the file has sectors, the list can only repeat sectors: those are
    // checked but add nothing to the table.
    std::uint64_t room = present_sectors_;
    for (std::size_t i = 0; i < take; ++i) {
      const auto sector = sector_slice(difat[i]);
      if (!sector) return "bad FAT sector";
      if (room == 0) continue;
      --room;
      append_u32s(fat_.ids, *sector, sector_size_);
    }
    fat_.seal();
    return {};
  }

  // The bytes of a chain through the FAT, absent sectors skipped, cut to `limit`.
  std::string read_fat_stream(std::uint32_t start, std::uint64_t limit) {
    std::string out;
    if (limit == 0 || copy_left_ == 0) return out;
    sector_chain(start, fat_, [&](std::uint32_t id) {
      const auto sector = sector_slice(id);
      if (!sector) return true;
      const std::uint64_t want = std::min({std::uint64_t{sector->size()}, limit - out.size(), copy_left_});
      out.append(sector->data(), want);
      copy_left_ -= want;
      return out.size() < limit && copy_left_ > 0;
    });
    return out;
  }

  // The bytes of a chain through the mini FAT over the mini stream, cut to `limit`.
  std::string read_mini_stream(std::uint32_t start, std::uint64_t limit) {
    std::string out;
    if (limit == 0 || mini_copy_left_ == 0) return out;
    const std::uint64_t slots = mini_size_ <= mini_stream_.size() ? mini_stream_.size() / mini_size_ : 0;
    sector_chain(start, mini_fat_, [&](std::uint32_t m) {
      if (m >= slots) return true;
      const std::uint64_t want = std::min({mini_size_, limit - out.size(), mini_copy_left_});
      out.append(mini_stream_.data() + std::uint64_t{m} * mini_size_, want);
      mini_copy_left_ -= want;
      return out.size() < limit && mini_copy_left_ > 0;
    });
    return out;
  }

  // Gives every entry the walk reaches its full path as its name.
  static void walk_tree(std::vector<DirEntry>& entries) {
    constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();
    struct Step {
      std::uint32_t id;
      std::uint32_t parent;  // the storage whose path is the parent path, or kNoParent
    };
    std::vector<bool> visited(entries.size(), false);
    std::vector<std::uint8_t> depth(entries.size(), 0);
    std::vector<Step> stack{{entries.front().child, kNoParent}};
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      if (step.id >= entries.size() || visited[step.id]) continue;
      visited[step.id] = true;
      DirEntry& e = entries[step.id];
      stack.push_back({e.left, step.parent});
      stack.push_back({e.right, step.parent});
      if (step.parent != kNoParent) {
        e.name = entries[step.parent].name + "/" + e.name;
        depth[step.id] = static_cast<std::uint8_t>(depth[step.parent] + 1);
      } else {
        depth[step.id] = 1;
      }
      if (e.type == 1 && depth[step.id] < kMaxPathDepth) stack.push_back({e.child, step.id});
    }
  }

  void read_mini_tables(const DirEntry& root) {
    mini_stream_ = read_fat_stream(root.start, root.size);
    mini_copy_left_ = mini_stream_.size();
    if (le32(file_, 64) != 0) {
      append_u32s(mini_fat_.ids, read_fat_stream(le32(file_, 60), std::numeric_limits<std::uint64_t>::max()),
                  sector_size_);
    }
    mini_fat_.seal();
  }

  std::string_view file_;
  std::uint64_t sector_size_ = 0;
  std::uint64_t mini_size_ = 0;
  std::uint64_t present_sectors_ = 0;
  // Bytes that may still be copied out of the file through FAT chains; in a
  // well-formed file every sector belongs to one chain, so this never runs out.
  std::uint64_t copy_left_ = 0;
  Table fat_;
  Table mini_fat_;
  std::string mini_stream_;
  std::uint64_t mini_copy_left_ = 0;
};

}  // namespace

CompoundFile read_compound_file(std::string_view bytes) { return Reader(bytes).read(); }

}  // namespace schdoc
