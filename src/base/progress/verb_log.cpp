// The verb-times log as per-verb figures, read incrementally. zeziru_progress
// and zeziru_verb_times read the log on every call while every verb call
// appends to it, so a log of megabytes is parsed once and then only its new
// lines are. This process's own lines reach the readers as they are queued
// for the file, so that calls on many connections neither wait for one
// another's writes nor read them back.
#include "base/progress/verb_log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "base/platform/adaptive_mutex.hpp"
#include "base/progress/internal.hpp"
#include "base/trace/trace.hpp"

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

// A verb's samples in two ascending lists: the bulk, and the few taken since
// the bulk was last merged, so that a line appended on every call costs a
// search and a short move rather than a move of every sample the log holds.
struct Aggregate {
  std::vector<double> sorted;  // ascending once a read is done
  std::size_t merged = 0;      // how many of `sorted` are in order (the rest came in this read)
  std::vector<double> recent;  // ascending, at most kRecentSamples
  double last = 0;
  std::uint64_t failures = 0;

  std::size_t size() const { return sorted.size() + recent.size(); }
  double max() const {
    if (recent.empty()) return sorted.back();
    return sorted.empty() ? recent.back() : std::max(sorted.back(), recent.back());
  }
  // The sample at 0-based position k of both lists taken in ascending order.
  double at_rank(std::size_t k) const {
    const std::span<const double> a = sorted, b = recent;
    // i: how many of the first k + 1 come from `recent`, the smallest whose
    // next one is not below the last one taken from `sorted`.
    std::size_t lo = k + 1 > a.size() ? k + 1 - a.size() : 0, hi = std::min(k + 1, b.size());
    while (lo < hi) {
      const std::size_t i = (lo + hi) / 2, j = k + 1 - i;
      if (b[i] < a[j - 1]) lo = i + 1;
      else hi = i;
    }
    const std::size_t i = lo, j = k + 1 - i;
    if (i == 0) return a[j - 1];
    if (j == 0) return b[i - 1];
    return std::max(a[j - 1], b[i - 1]);
  }
};

// How many samples wait beside the bulk before they are merged into it.
constexpr std::size_t kRecentSamples = 64;

// The sample `sorted_quantile` picks at q from an aggregate's samples.
double aggregate_quantile(const Aggregate& a, double q) {
  const std::size_t n = a.size();
  if (n == 0) return 0.0;
  const double last = static_cast<double>(n - 1);
  double index = std::round(q * last);
  if (!(index >= 0.0)) index = 0.0;
  if (index > last) index = last;
  const double v = a.at_rank(static_cast<std::size_t>(index));
  return sorted_quantile(std::span<const double>(&v, 1), 0.0);  // rounded as the quantiles are
}

// A file's size, time of last change and identity: while they stay, the
// file holds what was read of it. One stat call (trace::file_stamp).
using Stamp = trace::FileStamp;

// A value no other call answers: what a reader or a file was when a read
// began is told from what it is later by one.
std::uint64_t next_tick() {
  static std::atomic<std::uint64_t> tick{0};
  return tick.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A file's whole lines as far as they were taken.
struct Reader {
  std::uintmax_t offset = 0;  // bytes of whole lines taken
  std::string head;           // the first bytes taken, up to kCheckBytes
  std::string tail;           // the last bytes taken, up to kCheckBytes
  bool valid = true;          // the bytes taken are valid UTF-8
  std::map<std::string, Aggregate, std::less<>> verbs;
  Since since;
  std::string partial;  // the unterminated last line at the latest read
  // The file's stamp when everything it held was taken (with `partial`); none
  // when not known.
  std::optional<Stamp> stamp;
  // The reader holds every line this process queued for the file, in the
  // file's order: its last `own` bytes are lines not yet written, and
  // `stamp` is the file's when it held the bytes before them.
  bool in_step = false;
  std::uintmax_t own = 0;
};

// A reader that no longer knows where the file stands: it is read again,
// from the bytes it took when they are still in place.
void lose_step(Reader& r) {
  r.in_step = false;
  r.own = 0;
  r.stamp.reset();
}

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

// Takes whole lines (the text ends with LF) into the reader; `known`, when
// given, is what the one line of `lines` reads as, and `parsed`, when not
// empty, what each of its lines reads as (none for a line that is no JSON).
void take(Reader& r, std::string_view lines, const LogLine* known = nullptr,
          std::span<std::optional<LogLine>> parsed = {}) {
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
  // The list keeps its room in the thread: a line is taken on every verb call.
  thread_local std::vector<Aggregate*> touched;
  touched.clear();
  const auto take_line = [&](LogLine rec) {
    r.since.note(rec);
    auto it = r.verbs.find(rec.verb);
    if (it == r.verbs.end()) it = r.verbs.emplace(std::move(rec.verb), Aggregate{}).first;
    Aggregate& a = it->second;
    if (a.sorted.size() == a.merged) touched.push_back(&a);
    a.sorted.push_back(rec.seconds);
    a.last = rec.seconds;
    if (!rec.ok) ++a.failures;
  };
  if (known != nullptr) {
    take_line(*known);
  } else if (!parsed.empty()) {
    for (std::optional<LogLine>& rec : parsed) {
      if (rec) take_line(std::move(*rec));
    }
  } else {
    for_each_line(lines, take_line);
  }
  for (Aggregate* a : touched) {
    const auto middle = a->sorted.begin() + static_cast<std::ptrdiff_t>(a->merged);
    const std::size_t fresh = a->sorted.size() - a->merged;
    if (a->recent.size() + fresh <= kRecentSamples) {
      // A few new samples (the usual append of one line) wait beside the bulk.
      for (auto it = middle; it != a->sorted.end(); ++it) a->recent.insert(std::ranges::upper_bound(a->recent, *it), *it);
      a->sorted.erase(middle, a->sorted.end());
    } else {
      a->sorted.insert(a->sorted.end(), a->recent.begin(), a->recent.end());
      a->recent.clear();
      const auto from = a->sorted.begin() + static_cast<std::ptrdiff_t>(a->merged);
      std::sort(from, a->sorted.end());
      std::inplace_merge(a->sorted.begin(), from, a->sorted.end());
    }
    a->merged = a->sorted.size();
  }
}

// What a reader had taken when a read of its file began: enough to tell the
// file is still the one it read, and where that read ended.
struct Seen {
  std::uintmax_t offset = 0;
  std::string head, tail;
  std::optional<Stamp> stamp;
  // The file's File::serial, File::events and File::took then.
  std::uint64_t serial = 0, events = 0, took = 0;
};

// The file's bytes beyond what `seen` took, read without the readers' lock.
struct Fresh {
  bool unchanged = false;  // the file's stamp is the one `seen` had: nothing was read
  std::optional<Stamp> stamp;  // the file's stamp before the read
  bool readable = false;
  bool same = false;        // the file is the one `seen` read, grown or not
  std::uintmax_t from = 0;  // where `bytes` start in the file: seen.offset when same, else 0
  std::string bytes;
  // Each whole line of `bytes`: where it starts in them and what it reads as,
  // parsed outside the lock.
  std::vector<std::size_t> line_starts;
  std::vector<std::optional<LogLine>> lines;
};

// Reads each whole line of what `fresh` read.
void parse_lines(Fresh& fresh) {
  const std::string_view bytes = fresh.bytes;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto nl = bytes.find('\n', at);
    if (nl == std::string_view::npos) break;
    fresh.line_starts.push_back(at);
    fresh.lines.push_back(parse_line(bytes.substr(at, nl - at)));
    at = nl + 1;
  }
}

Fresh read_fresh(const fs::path& path, const Seen& seen) {
  Fresh out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) return out;
  const auto size = static_cast<std::uintmax_t>(end);
  std::string head;
  if (seen.offset == 0) {
    out.same = true;
  } else if (size >= seen.offset && read_at(in, 0, seen.head.size(), head) && head == seen.head) {
    // The taken tail and everything after it in one read.
    const std::uintmax_t tail_at = seen.offset - seen.tail.size();
    if (!read_at(in, tail_at, static_cast<std::size_t>(size - tail_at), out.bytes)) return out;
    out.same = std::string_view(out.bytes).substr(0, seen.tail.size()) == seen.tail;
    if (out.same) out.bytes.erase(0, seen.tail.size());
  }
  out.from = out.same ? seen.offset : 0;
  if (!out.same || seen.offset == 0) {
    if (!read_at(in, out.from, static_cast<std::size_t>(size - out.from), out.bytes)) return out;
  }
  out.readable = true;
  parse_lines(out);
  return out;
}

void catch_up(Reader& r, const fs::path& path);

// Brings the reader up to what `fresh` read, under the readers' lock. Another
// call may have moved the reader on since `seen`: the bytes it took already
// are skipped, and when the two reads do not line up the file is read again.
void apply_fresh(Reader& r, const fs::path& path, const Seen& seen, Fresh fresh) {
  const bool unchanged = r.offset == seen.offset && r.head == seen.head && r.tail == seen.tail;
  if (fresh.unchanged) {
    // The reader holds the file as it is, unless another call changed it meanwhile.
    if (r.stamp != fresh.stamp) catch_up(r, path);
    return;
  }
  if (!fresh.readable) {
    if (unchanged) r = Reader{};
    else catch_up(r, path);
    return;
  }
  if (!fresh.same) {
    if (!unchanged) return catch_up(r, path);
    r = Reader{};
  } else if (r.head != seen.head || r.offset < fresh.from) {
    return catch_up(r, path);
  }
  const std::uintmax_t end = fresh.from + fresh.bytes.size();
  if (r.offset > end) return;  // a later read took more than this one saw
  const auto skip = static_cast<std::size_t>(r.offset - fresh.from);
  std::string_view bytes = std::string_view(fresh.bytes).substr(skip);
  const auto nl = bytes.rfind('\n');
  const std::size_t whole = nl == std::string_view::npos ? 0 : nl + 1;
  // The lines were parsed as read when the reader stands at one's start.
  const auto first = std::ranges::lower_bound(fresh.line_starts, skip);
  if (whole > 0 && first != fresh.line_starts.end() && *first == skip) {
    const auto index = static_cast<std::size_t>(first - fresh.line_starts.begin());
    const auto last = std::ranges::lower_bound(fresh.line_starts, skip + whole);
    const auto count = static_cast<std::size_t>(last - first);
    take(r, bytes.substr(0, whole), nullptr, std::span(fresh.lines).subspan(index, count));
  } else {
    take(r, bytes.substr(0, whole));
  }
  r.partial.assign(bytes.substr(whole));
  // The stamp, taken before the read, vouches for the reader when the read
  // saw the file at that size.
  const bool whole_file = fresh.stamp && fresh.stamp->size == r.offset + r.partial.size();
  r.stamp = whole_file ? fresh.stamp : std::nullopt;
}

// Brings the reader up to the file's end, reading it with the lock held. The
// last line when it has no LF yet is kept in `partial`, not taken: a later
// call may see it grow. A file that cannot be read leaves the reader empty.
void catch_up(Reader& r, const fs::path& path) {
  r.stamp.reset();
  const Seen seen{r.offset, r.head, r.tail, std::nullopt};
  apply_fresh(r, path, seen, read_fresh(path, seen));
}

// A file read by the readers, or written by this process.
struct File {
  Reader reader;
  std::uintmax_t unwritten = 0;        // bytes this process queued for the file that are not in it yet
  std::uint64_t serial = next_tick();  // this entry, not one made after it was dropped
  std::uint64_t events = next_tick();  // when this process last queued, wrote or moved aside lines of it
  // When the reader last took lines of this process as they were queued, or
  // was put in place by a rotation: its bytes then need not lie where the
  // file holds them.
  std::uint64_t took = 0;
};

// The files by path. They are read outside it; it is held only to look at or
// bring up a reader, to note this process's lines and to work out the figures.
// It is also the lock of the log this process's lines go to, which tells its
// watcher of them with it held: a line costs no second lock.
platform::AdaptiveMutex g_mutex;

std::map<fs::path, File>& tracked() {
  static auto* all = new std::map<fs::path, File>;
  return *all;
}

// This process's lines, followed from the log that writes them: each goes
// into a reader that holds the file up to it, and the file's stamp after
// each write tells whether the file is still only what the reader took.
// Told with g_mutex held, the log's lock.
class OwnLines final : public trace::AppendLog::Watcher {
 public:
  void queued(const fs::path& path, std::string_view text, const void* note) override {
    File& f = tracked()[path];
    f.unwritten += text.size();
    f.events = next_tick();
    Reader& r = f.reader;
    if (!r.in_step) return;
    if (!r.partial.empty() || text.empty() || text.back() != '\n') return lose_step(r);
    take(r, text, static_cast<const LogLine*>(note));
    r.own += text.size();
    f.took = f.events;
  }

  void written(const fs::path& path, std::uintmax_t bytes, const std::optional<Stamp>& after) override {
    // Asked again by path when the system gave none: no other thread of this
    // process writes the file until the watcher returns.
    const std::optional<Stamp> stamp = after ? after : trace::file_stamp(path);
    File& f = tracked()[path];
    f.unwritten -= std::min(f.unwritten, bytes);
    f.events = next_tick();
    Reader& r = f.reader;
    if (!r.in_step) return;
    if (r.own < bytes) return lose_step(r);
    r.own -= bytes;
    // Another writer's bytes, or a short write, make the file other than the reader.
    if (stamp && stamp->size == r.offset - r.own) r.stamp = stamp;
    else lose_step(r);
  }

  void rotated(const fs::path& from, const fs::path& to, const std::optional<Stamp>& fresh) override {
    File& source = tracked()[from];
    File& target = tracked()[to];
    // Moved whole: its bytes, size, time and serial number are the reader's still.
    target.reader = std::move(source.reader);
    target.reader.in_step = false;
    target.events = target.took = next_tick();
    source.reader = Reader{};
    source.events = source.took = next_tick();
    if (fresh && fresh->size == 0) {
      source.reader.stamp = fresh;
      source.reader.in_step = source.unwritten == 0;
    }
  }

  void forgot() override {
    for (auto& [path, f] : tracked()) {
      f.unwritten = 0;
      f.events = next_tick();
      lose_step(f.reader);
    }
  }
};

// The log this process's lines go to, with its watcher; never destroyed,
// as threads may still write while static objects go away at exit. A line
// another thread was left to write goes in before the process ends.
trace::AppendLog& own_log() {
  static auto* log = [] {
    static auto* watcher = new OwnLines;
    auto* made = new trace::AppendLog(kVerbTimesRotateBytes, watcher, &g_mutex);
    std::atexit([] { own_log().flush(); });
    return made;
  }();
  return *log;
}

// What a summary learns of one of its files, in one list: a summary is
// asked for on every zeziru_progress call.
struct FileRead {
  Seen seen;          // what its reader had taken when the read began
  bool held = false;  // its reader holds every line this process queued: taken as it is
  Fresh fresh;        // what was read of it without the lock
  // What it reads as now, when it adds anything: its taken lines and the
  // unterminated last one.
  const Reader* reader = nullptr;
  std::optional<LogLine> extra;
};

}  // namespace

void record(const fs::path& path, std::string_view line, const Record& record) {
  // The line as it reads: the record itself, unless its verb is no UTF-8
  // text (the line then holds the text as written, which is read from it).
  std::optional<LogLine> known;
  if (eda_checks::jsonio::is_valid_utf8(record.verb)) {
    known = LogLine{std::string(record.verb), record.seconds, record.ok, record.at, std::nullopt};
  }
  own_log().append(path, line, known ? &*known : nullptr);
}

Summary summarize(std::span<const fs::path> files) {
  // What each reader had taken, then the files read without the lock, so
  // that the calls of many connections read at once rather than in turn.
  // A reader that holds every line this process queued while some are still
  // being written is taken as it is: its file lags behind it. One that lacks
  // some of them waits once for them to be written, then reads the file.
  std::vector<FileRead> reads(files.size());
  // Looks at file i's reader, with the lock held: held, or what it took
  // (without a copy of its bytes when `copy` is false and its stamp is
  // known). Answers whether this process has lines of it still unwritten.
  const auto look = [&](std::size_t i, bool copy) {
    FileRead& read = reads[i];
    read.seen = Seen{};
    read.held = false;
    const auto it = tracked().find(files[i]);
    if (it == tracked().end()) return false;
    const File& f = it->second;
    const Reader& r = f.reader;
    if (f.unwritten > 0 && r.in_step) {
      read.held = true;
      return false;
    }
    read.seen = copy || !r.stamp ? Seen{r.offset, r.head, r.tail, r.stamp, f.serial, f.events, f.took}
                                 : Seen{r.offset, {}, {}, r.stamp, f.serial, f.events, f.took};
    return f.unwritten > 0;
  };
  for (bool flushed = false;;) {
    bool behind = false;
    {
      std::lock_guard lock(g_mutex);
      // A reader whose file kept its stamp needs no copy of what it took.
      for (std::size_t i = 0; i < files.size(); ++i) behind = look(i, false) || behind;
    }
    if (flushed || !behind) break;
    own_log().flush();
    flushed = true;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileRead& read = reads[i];
    if (read.held) continue;
    std::optional<Stamp> stamp = trace::file_stamp(files[i]);
    if (read.seen.stamp && read.seen.stamp != stamp) {
      // The file changed, perhaps only by this process's lines: the reader is
      // looked at again, and what it took is checked against the file. The
      // lines of this process counted stay those before the stamp was asked:
      // one written since is not in what the stamp vouches for.
      std::lock_guard lock(g_mutex);
      const std::uint64_t events = read.seen.events;
      look(i, true);
      if (read.held) continue;
      read.seen.events = events;
    }
    if (stamp && read.seen.stamp == stamp) {
      read.fresh.unchanged = read.fresh.readable = true;
      read.fresh.stamp = stamp;
      continue;
    }
    read.fresh = read_fresh(files[i], read.seen);
    read.fresh.stamp = stamp;
  }

  std::lock_guard lock(g_mutex);
  auto& all = tracked();
  if (all.size() > kReadersKept) {
    std::erase_if(all, [&](const auto& entry) {
      return entry.second.unwritten == 0 && std::ranges::find(files, entry.first) == files.end();
    });
  }

  for (std::size_t i = 0; i < files.size(); ++i) {
    FileRead& read = reads[i];
    File& f = all[files[i]];
    Reader& r = f.reader;
    bool readable = true;
    if (!read.held) {
      readable = read.fresh.readable;
      // A reader that took lines of this process meanwhile holds them where
      // the file may hold others' bytes: what the read found is not checked
      // against it, and what others wrote is read by a later call. It holds
      // every line of this process that was written before the read began.
      // An entry made since (the old one was dropped) holds only what was read.
      if (f.serial != read.seen.serial || f.took == read.seen.took) {
        apply_fresh(r, files[i], read.seen, std::move(read.fresh));
        // No line of this process came meanwhile: the reader holds them all
        // when the file held them all.
        if (f.events == read.seen.events) {
          r.own = 0;
          r.in_step = f.unwritten == 0 && r.stamp && r.partial.empty();
        }
      }
    }
    if (!readable && r.offset == 0 && r.partial.empty()) continue;
    if (!r.valid || !eda_checks::jsonio::is_valid_utf8(r.partial)) continue;
    read.reader = &r;
    for_each_line(r.partial, [&](LogLine rec) { read.extra = std::move(rec); });
  }

  Summary out;
  Since since;
  std::vector<std::string_view> names;
  for (const FileRead& s : reads) {
    if (!s.reader) continue;
    names.reserve(names.size() + s.reader->verbs.size() + (s.extra ? 1 : 0));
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

  out.verbs.reserve(names.size());
  std::vector<const Aggregate*> parts;
  std::vector<double> extras, merged;
  for (const std::string_view name : names) {
    Figures f;
    f.verb = std::string(name);
    parts.clear();
    extras.clear();
    for (const FileRead& s : reads) {
      if (!s.reader) continue;
      if (const auto it = s.reader->verbs.find(name); it != s.reader->verbs.end()) {
        parts.push_back(&it->second);
        f.failures += it->second.failures;
        f.last = it->second.last;
      }
      if (s.extra && s.extra->verb == name) {
        extras.push_back(s.extra->seconds);
        if (!s.extra->ok) ++f.failures;
        f.last = s.extra->seconds;
      }
    }
    if (parts.size() == 1 && extras.empty()) {
      // The usual case: one file, no unterminated line.
      const Aggregate& a = *parts.front();
      f.count = a.size();
      f.max = a.max();
      f.p50 = aggregate_quantile(a, 0.5);
      f.p90 = aggregate_quantile(a, 0.9);
    } else {
      merged.assign(extras.begin(), extras.end());
      for (const Aggregate* part : parts) {
        merged.insert(merged.end(), part->sorted.begin(), part->sorted.end());
        merged.insert(merged.end(), part->recent.begin(), part->recent.end());
      }
      std::ranges::sort(merged);
      f.count = merged.size();
      f.max = merged.back();
      f.p50 = sorted_quantile(merged, 0.5);
      f.p90 = sorted_quantile(merged, 0.9);
    }
    out.verbs.push_back(std::move(f));
  }
  return out;
}

}  // namespace progress::verb_log
