// The verb-times log as per-verb figures, read incrementally. zeziru_progress
// and zeziru_verb_times read the log on every call while every verb call
// appends to it, so a log of megabytes is parsed once and then only its new
// lines are.
#include "progress/verb_log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>

#include "jsonbound.hpp"
#include "jsonio.hpp"

namespace progress::verb_log {
namespace fs = std::filesystem;

namespace {

struct LogLine {
  std::string verb = "?";  // a line that is JSON but names no verb counts under "?"
  double seconds = 0;
  bool ok = false;
  std::optional<std::int64_t> at_signed;
  std::optional<std::uint64_t> at_big;  // an integer `at` above the signed range
};

// One line read as a verb-times record; none when it is not JSON.
std::optional<LogLine> parse_line(std::string_view line) {
  const auto v = eda_checks::jsonio::parse_bounded(line);
  if (v.is_discarded()) return std::nullopt;
  LogLine rec;
  if (!v.is_object()) return rec;
  if (const auto it = v.find("verb"); it != v.end() && it->is_string()) rec.verb = it->get<std::string>();
  if (const auto it = v.find("seconds"); it != v.end() && it->is_number()) rec.seconds = it->get<double>();
  if (const auto it = v.find("ok"); it != v.end() && it->is_boolean()) rec.ok = it->get<bool>();
  if (const auto it = v.find("at"); it != v.end()) {
    if (it->is_number_unsigned()) {
      const auto u = it->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        rec.at_signed = static_cast<std::int64_t>(u);
      } else {
        rec.at_big = u;
      }
    } else if (it->is_number_integer()) {
      rec.at_signed = it->get<std::int64_t>();
    }
  }
  return rec;
}

// Every line of the text, split at LF, that parses as JSON.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (auto rec = parse_line(line)) fn(std::move(*rec));
  }
}

struct Since {
  std::optional<std::int64_t> signed_at;
  std::optional<std::uint64_t> big_at;

  void note(const LogLine& rec) {
    if (rec.at_signed) signed_at = signed_at ? std::min(*signed_at, *rec.at_signed) : *rec.at_signed;
    if (rec.at_big) big_at = big_at ? std::min(*big_at, *rec.at_big) : *rec.at_big;
  }
  void note(const Since& other) {
    if (other.signed_at) signed_at = signed_at ? std::min(*signed_at, *other.signed_at) : *other.signed_at;
    if (other.big_at) big_at = big_at ? std::min(*big_at, *other.big_at) : *other.big_at;
  }
};

struct Aggregate {
  std::vector<double> sorted;  // ascending once a read is done
  std::size_t merged = 0;      // how many of `sorted` are in order (the rest came in this read)
  double last = 0;
  std::uint64_t failures = 0;
};

// A file's whole lines as far as they were taken.
struct Reader {
  std::uintmax_t offset = 0;  // bytes of whole lines taken
  std::string head;           // the first bytes taken, up to kCheckBytes
  std::string tail;           // the last bytes taken, up to kCheckBytes
  bool valid = true;          // the bytes taken are valid UTF-8
  std::map<std::string, Aggregate, std::less<>> verbs;
  Since since;
};

// How many bytes at the file's start and before the read position must be
// unchanged for the file to count as the one read before. A rotation starts
// a new file, and a rewrite changes its first line (which holds the time).
constexpr std::size_t kCheckBytes = 256;
// Readers of data folders no longer asked for are dropped past this many.
constexpr std::size_t kReadersKept = 8;

bool read_at(std::ifstream& in, std::uintmax_t pos, std::size_t n, std::string& out) {
  out.resize(n);
  if (n == 0) return true;
  in.clear();
  in.seekg(static_cast<std::streamoff>(pos));
  in.read(out.data(), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount()) == n;
}

bool still_same(const Reader& r, std::ifstream& in, std::uintmax_t size) {
  if (r.offset == 0) return true;
  if (size < r.offset) return false;
  std::string bytes;
  if (!read_at(in, 0, r.head.size(), bytes) || bytes != r.head) return false;
  return read_at(in, r.offset - r.tail.size(), r.tail.size(), bytes) && bytes == r.tail;
}

// Takes whole lines (the text ends with LF) into the reader.
void take(Reader& r, std::string_view lines) {
  if (lines.empty()) return;
  if (r.head.size() < kCheckBytes) r.head.append(lines.substr(0, kCheckBytes - r.head.size()));
  if (lines.size() >= kCheckBytes) {
    r.tail.assign(lines.substr(lines.size() - kCheckBytes));
  } else {
    r.tail.append(lines);
    if (r.tail.size() > kCheckBytes) r.tail.erase(0, r.tail.size() - kCheckBytes);
  }
  r.offset += lines.size();
  // A line splits only at LF, which never falls inside a UTF-8 sequence, so
  // the whole file is valid exactly when every piece taken is.
  if (r.valid && !eda_checks::jsonio::is_valid_utf8(lines)) {
    r.valid = false;
    r.verbs.clear();
    r.since = {};
  }
  if (!r.valid) return;
  // New samples are appended, then sorted and merged in once per verb, so a
  // first read of a large log costs n log n rather than an insertion a line.
  std::vector<Aggregate*> touched;
  for_each_line(lines, [&](LogLine rec) {
    r.since.note(rec);
    auto it = r.verbs.find(rec.verb);
    if (it == r.verbs.end()) it = r.verbs.emplace(std::move(rec.verb), Aggregate{}).first;
    Aggregate& a = it->second;
    if (a.sorted.size() == a.merged) touched.push_back(&a);
    a.sorted.push_back(rec.seconds);
    a.last = rec.seconds;
    if (!rec.ok) ++a.failures;
  });
  for (Aggregate* a : touched) {
    const auto middle = a->sorted.begin() + static_cast<std::ptrdiff_t>(a->merged);
    std::sort(middle, a->sorted.end());
    std::inplace_merge(a->sorted.begin(), middle, a->sorted.end());
    a->merged = a->sorted.size();
  }
}

// Brings the reader up to the file's end. The last line when it has no LF
// yet is left in `partial`, not taken: a later call may see it grow. False
// when the file cannot be read.
bool catch_up(Reader& r, const fs::path& path, std::string& partial) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r = Reader{};
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) {
    r = Reader{};
    return false;
  }
  const auto size = static_cast<std::uintmax_t>(end);
  if (!still_same(r, in, size)) r = Reader{};
  std::string chunk;
  if (!read_at(in, r.offset, static_cast<std::size_t>(size - r.offset), chunk)) {
    r = Reader{};
    return false;
  }
  const auto nl = chunk.rfind('\n');
  const std::size_t whole = nl == std::string::npos ? 0 : nl + 1;
  take(r, std::string_view(chunk).substr(0, whole));
  partial = chunk.substr(whole);
  return true;
}

std::mutex g_mutex;

std::map<fs::path, Reader>& readers() {
  static auto* all = new std::map<fs::path, Reader>;
  return *all;
}

// A file as it reads now: its taken lines and the unterminated last one.
struct Source {
  const Reader* reader;
  std::optional<LogLine> extra;
};

}  // namespace

Summary summarize(std::span<const fs::path> files) {
  std::lock_guard lock(g_mutex);
  auto& all = readers();
  if (all.size() > kReadersKept) {
    std::erase_if(all, [&](const auto& entry) { return std::ranges::find(files, entry.first) == files.end(); });
  }

  std::vector<Source> sources;
  for (const fs::path& path : files) {
    Reader& r = all[path];
    std::string partial;
    if (!catch_up(r, path, partial) || !r.valid || !eda_checks::jsonio::is_valid_utf8(partial)) continue;
    Source source{&r, std::nullopt};
    for_each_line(partial, [&](LogLine rec) { source.extra = std::move(rec); });
    sources.push_back(std::move(source));
  }

  Summary out;
  Since since;
  std::vector<std::string_view> names;
  for (const Source& s : sources) {
    since.note(s.reader->since);
    for (const auto& entry : s.reader->verbs) names.push_back(entry.first);
    if (s.extra) {
      since.note(*s.extra);
      names.push_back(s.extra->verb);
    }
  }
  out.since = since.signed_at;
  out.since_big = since.big_at;
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());

  std::vector<double> merged;
  for (const std::string_view name : names) {
    Figures f;
    f.verb = std::string(name);
    std::vector<std::span<const double>> parts;
    std::vector<double> extras;
    for (const Source& s : sources) {
      if (const auto it = s.reader->verbs.find(name); it != s.reader->verbs.end()) {
        parts.emplace_back(it->second.sorted);
        f.failures += it->second.failures;
        f.last = it->second.last;
      }
      if (s.extra && s.extra->verb == name) {
        extras.push_back(s.extra->seconds);
        if (!s.extra->ok) ++f.failures;
        f.last = s.extra->seconds;
      }
    }
    std::span<const double> sorted;
    if (parts.size() == 1 && extras.empty()) {
      sorted = parts.front();  // the usual case: one file, no unterminated line
    } else {
      merged.assign(extras.begin(), extras.end());
      for (const auto part : parts) merged.insert(merged.end(), part.begin(), part.end());
      std::ranges::sort(merged);
      sorted = merged;
    }
    f.count = sorted.size();
    f.max = sorted.back();
    f.p50 = sorted_quantile(sorted, 0.5);
    f.p90 = sorted_quantile(sorted, 0.9);
    out.verbs.push_back(std::move(f));
  }
  return out;
}

}  // namespace progress::verb_log
