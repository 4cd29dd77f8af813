#include "base/progress/internal.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "base/progress/verb_log.hpp"
#include "base/platform/adaptive_mutex.hpp"
#include "base/support/support.hpp"
#include "base/trace/trace.hpp"
#include "eda_base/rounding.hpp"

namespace progress {
namespace {

constexpr std::string_view kBridge = "bridge";
constexpr std::size_t kVerbTimesKept = 40;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using eda_checks::round2;
using eda_checks::round1;

// ---- Running tasks

platform::AdaptiveMutex g_tasks_mutex;
std::vector<RunningTask> g_tasks;
// How many tasks g_tasks holds, stored under the lock: the progress reply,
// asked for often and mostly with no task running, reads an empty list
// without taking the lock.
std::atomic<std::size_t> g_task_count{0};
std::atomic<std::uint64_t> g_next_seq{1};

// ---- Verb progress flags

std::mutex g_flags_mutex;
std::map<std::string, std::shared_ptr<ProgressFlags>, std::less<>> g_flags;

// ---- Timing samples

// timing_key's text, laid out in `key` (whose room is kept).
void assign_timing_key(std::string& key, std::string_view phase, std::string_view variant) {
  key.assign(phase);
  key += ':';
  key += variant.empty() ? std::string_view("warm") : variant;
}

// The `history` member of the progress reply as compact text, kept beside
// the samples: a key's figures are worked out again only when the key
// changes, and the whole text only when a key's figures changed (a sample
// that leaves them as they were changes nothing), so answering the reply
// takes a shared text however many samples the store holds.
class HistoryBook {
 public:
  // Works every key's figures out again (a store loaded whole).
  void rebuild(const TimingSamples& samples) {
    members_.clear();
    text_.reset();
    for (const auto& [key, list] : samples) update(samples, key);
  }

  // Works the figures of one key out again after its samples changed. Called
  // on every verb call, and mostly changes nothing: the member is laid out in
  // a buffer the thread keeps and compared with the one held.
  void update(const TimingSamples& samples, std::string_view key) {
    const auto colon = key.find(':');
    const std::string_view phase = key.substr(0, colon);
    const std::string_view variant = colon == std::string_view::npos ? std::string_view("warm") : key.substr(colon + 1);
    // "p" and "p:warm" both land under p / warm; the later key in byte order
    // ("p:warm") wins, as when the history is built key by key.
    thread_local std::string text;  // the looked-up key, then the member: room kept by the thread
    const std::vector<double>* list = nullptr;
    if (colon != std::string_view::npos) {
      list = non_empty(samples, key);
    } else {
      assign_timing_key(text, phase, variant);
      list = non_empty(samples, text);
    }
    if (!list && variant == "warm") list = non_empty(samples, phase);
    const auto held = members_.find(phase);
    if (!list) {
      if (held != members_.end()) {
        if (const auto it = held->second.find(variant); it != held->second.end()) {
          held->second.erase(it);
          if (held->second.empty()) members_.erase(held);
          text_.reset();
        }
      }
      return;
    }
    text.clear();
    eda_checks::jsonio::append_string(text, variant);
    // {"p50":..,"p90":..,"samples":..} as dump() writes it, without a tree.
    text += ":{\"p50\":";
    eda_checks::jsonio::append_double(text, quantile(*list, 0.5));
    text += ",\"p90\":";
    eda_checks::jsonio::append_double(text, quantile(*list, 0.9));
    text += ",\"samples\":";
    text += std::to_string(list->size());
    text += '}';
    auto& variants = held != members_.end() ? held->second : members_[std::string(phase)];
    auto slot = variants.find(variant);
    if (slot == variants.end()) {
      slot = variants.emplace(std::string(variant), std::string()).first;
    } else if (slot->second == text) {
      return;
    }
    slot->second.assign(text);
    text_.reset();
  }

  // history[phase][variant] = {"p50", "p90", "samples"}, as dump() writes it,
  // as text already written (eda_checks::jsonio::raw_fragment_of_text).
  std::shared_ptr<const nlohmann::json> text() {
    if (text_) return text_;
    std::string out = "{";
    for (const auto& [phase, variants] : members_) {
      if (out.size() > 1) out += ',';
      eda_checks::jsonio::append_string(out, phase);
      out += ":{";
      bool first = true;
      for (const auto& [variant, member] : variants) {
        if (!first) out += ',';
        first = false;
        out += member;
      }
      out += '}';
    }
    out += '}';
    text_ = std::make_shared<const nlohmann::json>(eda_checks::jsonio::raw_fragment_of_text(out));
    return text_;
  }

 private:
  static const std::vector<double>* non_empty(const TimingSamples& samples, std::string_view key) {
    const auto it = samples.find(key);
    return it == samples.end() || it->second.empty() ? nullptr : &it->second;
  }

  // phase -> variant -> the member's text `"variant":{...}`
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> members_;
  std::shared_ptr<const nlohmann::json> text_;
};

// The store lives in memory: loaded from its file once, changed under its own
// lock (held only to copy or update), and written back by one background
// thread at most once a second, so no verb call waits on a file rewrite.
// The samples belong to the file they were loaded from; when the data folder
// changes (tests point it elsewhere) the old samples are written out and the
// new folder's file is loaded.
struct TimingStore {
  platform::AdaptiveMutex mutex;
  std::condition_variable_any changed;
  // The writer thread waits for a change: told only then, as the signal
  // takes a lock of its own and every verb call records a sample.
  bool writer_waits = false;
  bool loaded = false;
  std::filesystem::path path;
  TimingSamples samples;
  HistoryBook history;
  std::uint64_t version = 0;  // one more on every change
  std::uint64_t written = 0;  // the version the file holds
  bool writer_started = false;
};

// Never destroyed: the writer thread and the exit flush may still use it while
// the process's static objects go away.
TimingStore& timing_store() {
  static auto* store = new TimingStore;
  return *store;
}

// Serialises the writes of the file, so that the writer thread and a flush
// never share the temporary file. Taken by writers only, never by a verb call.
std::mutex& timings_write_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

constexpr auto kTimingsWriteEvery = std::chrono::seconds(1);

constexpr std::array<std::pair<std::string_view, double>, 16> kTypical = {{
    {"cold_start", 60},    {"warm_start", 1},     {"agent_start", 8},     {"show_symbol", 12},
    {"show_library", 12},  {"show_footprint", 20}, {"show_3d_chip", 25},  {"show_schematic", 15},
    {"show_2d_board", 15}, {"show_3d_board", 30}, {"show_project", 10},   {"install_plugin", 6},
    {"run_outjob", 60},    {"export", 8},         {"demo", 210},          {"demo_live_stage", 12},
}};

// The file's text when it can be read and is valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !eda_checks::jsonio::is_valid_utf8(text)) return std::nullopt;
  return text;
}

double mean(std::span<const double> xs) {
  double sum = 0;
  for (const double x : xs) sum += x;
  return sum / static_cast<double>(xs.size());
}

// {"at","note","ok","seconds","verb"} and a line feed, as dump() writes the
// record, laid out in `line` without building it: one is written on every
// verb call.
// `seconds` is finite (the caller keeps it within 0 to 7200).
void assign_verb_times_line(std::string& line, std::int64_t at, std::string_view verb, double seconds, bool ok) {
  line.assign("{\"at\":");
  line += std::to_string(at);
  line += ok ? ",\"note\":\"\",\"ok\":true,\"seconds\":" : ",\"note\":\"\",\"ok\":false,\"seconds\":";
  eda_checks::jsonio::append_double(line, round2(seconds));
  line += ",\"verb\":";
  eda_checks::jsonio::append_string(line, verb);
  line += "}\n";
}

// A path as UTF-8 text, whatever the platform's narrow encoding is.
std::string path_text(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

bool sample_in_range(double seconds) { return seconds >= 0.0 && seconds <= kLongestSampleSecs; }

// The store's and the log's paths in the current data folder, kept by each
// thread for the folder it last saw: every verb call asks for them.
struct DataPaths {
  std::filesystem::path dir;
  std::filesystem::path timings;
  // The rotated log, then the current one: the order the verb-times reader
  // takes them in.
  std::array<std::filesystem::path, 2> verb_time_files;

  const std::filesystem::path& verb_times() const { return verb_time_files[1]; }
};

const DataPaths& data_paths() {
  thread_local DataPaths paths;
  const std::filesystem::path& dir = support::user_data_dir();
  if (paths.timings.empty() || dir.native() != paths.dir.native()) {
    paths.timings = dir / "ferrolink-timings.json";
    paths.verb_time_files = {dir / "zeziru-verb-times.jsonl.1", dir / "zeziru-verb-times.jsonl"};
    paths.dir = dir;
  }
  return paths;
}

// The `verbTimes` member of the progress reply, the current log only, as text
// already written: {verb: {"count","failures","max","p50","p90"}} for the
// kVerbTimesKept slowest verbs by p90, in verb-name order, as dump() writes
// the tree.
nlohmann::json progress_verb_times() {
  const auto summary = verb_log::summarize(std::span(&data_paths().verb_times(), 1));
  std::vector<const verb_log::Figures*> rows;
  rows.reserve(summary.verbs.size());
  for (const auto& f : summary.verbs) rows.push_back(&f);
  // The summary is in verb-name order already: it is picked from only when
  // it holds more verbs than are kept.
  if (rows.size() > kVerbTimesKept) {
    std::ranges::stable_sort(rows, [](const auto* a, const auto* b) { return a->p90 > b->p90; });
    rows.resize(kVerbTimesKept);
    std::ranges::sort(rows, [](const auto* a, const auto* b) { return a->verb < b->verb; });
  }
  std::string out = "{";
  out.reserve(2 + rows.size() * 96);  // about a verb's member
  for (const auto* f : rows) {
    if (out.size() > 1) out += ',';
    eda_checks::jsonio::append_string(out, f->verb);
    out += ":{\"count\":";
    out += std::to_string(f->count);
    out += ",\"failures\":";
    out += std::to_string(f->failures);
    out += ",\"max\":";
    out += eda_checks::jsonio::format_double(f->max);
    out += ",\"p50\":";
    out += eda_checks::jsonio::format_double(f->p50);
    out += ",\"p90\":";
    out += eda_checks::jsonio::format_double(f->p90);
    out += '}';
  }
  out += '}';
  return eda_checks::jsonio::raw_fragment_of_text(out);
}

}  // namespace

// ---- Running tasks

void begin_task(std::string_view name, std::string_view kind, std::string_view message) {
  const std::uint64_t seq = g_next_seq.fetch_add(1);
  RunningTask task{std::string(kBridge), std::string(name),     std::nullopt, std::string(kind),
                   std::string(message), support::now_unix_secs(), seq};
  std::lock_guard lock(g_tasks_mutex);
  std::erase_if(g_tasks, [&](const RunningTask& t) { return t.source == kBridge && t.name == name; });
  g_tasks.push_back(std::move(task));
  g_task_count.store(g_tasks.size(), std::memory_order_release);
}

void update_task_progress(std::string_view message, std::int64_t percent) {
  constexpr std::string_view kBom = "bom";
  std::lock_guard lock(g_tasks_mutex);
  RunningTask* target = nullptr;
  for (auto& t : g_tasks) {
    if (t.source == kBridge && t.name == kBom) {
      target = &t;
      break;
    }
  }
  if (!target) {
    for (auto& t : g_tasks) {
      if (t.name != kBom) continue;
      if (target) return;  // more than one: no way to tell which is meant
      target = &t;
    }
  }
  if (!target) return;
  target->message = std::string(message);
  target->percent = std::max(target->percent.value_or(0), percent);
}

void end_task(std::string_view name) {
  std::lock_guard lock(g_tasks_mutex);
  std::erase_if(g_tasks, [&](const RunningTask& t) { return t.source == kBridge && t.name == name; });
  g_task_count.store(g_tasks.size(), std::memory_order_release);
}

std::vector<RunningTask> running_tasks() {
  if (g_task_count.load(std::memory_order_acquire) == 0) return {};
  std::lock_guard lock(g_tasks_mutex);
  return g_tasks;
}

nlohmann::json task_view(const RunningTask& task, double now) {
  const double elapsed = std::max(now - task.started, 0.0);
  const Estimate expected = expected_duration(task.name, task.kind);
  const double est = expected.seconds;
  double estimate = est;
  Confidence confidence = expected.source;
  std::optional<std::int64_t> time_percent;
  std::optional<bool> overdue;
  std::string label = task.message;
  if (est > 0 && est < elapsed) {
    overdue = true;
    estimate = round1(elapsed * 1.25);
    if (confidence == Confidence::measured) confidence = Confidence::typical;
    if (elapsed > 2 * est) confidence = Confidence::unknown;
    time_percent = 80 + static_cast<std::int64_t>(15.0 * (elapsed - est) / elapsed);
    if (confidence == Confidence::unknown) label += " (taking far longer than this machine ever has)";
  } else if (est > 0) {
    overdue = false;
    time_percent = static_cast<std::int64_t>(80.0 * elapsed / est);
  }
  nlohmann::json eta = nullptr;
  if (time_percent) eta = round1(std::max(estimate - elapsed, 0.0));
  nlohmann::json percent = nullptr;
  if (time_percent && task.percent) {
    percent = std::max(*time_percent, *task.percent);
  } else if (time_percent) {
    percent = *time_percent;
  } else if (task.percent) {
    percent = *task.percent;
  }
  nlohmann::json view = {
      {"caller", task.source},
      {"confidence", confidence_text(confidence)},
      {"elapsedSec", round1(elapsed)},
      {"estimatedSec", round1(estimate)},
      {"etaSec", std::move(eta)},
      {"percent", std::move(percent)},
      {"phase", "zeziru." + task.name},
      {"seq", task.seq},
      {"startKind", task.kind},
      {"stepLabel", std::move(label)},
  };
  if (overdue) view["overdue"] = *overdue;
  return view;
}

// ---- Verb progress flags

std::shared_ptr<ProgressFlags> start_verb_progress(std::string_view name) {
  auto flags = std::make_shared<ProgressFlags>();
  std::lock_guard lock(g_flags_mutex);
  g_flags.insert_or_assign(std::string(name), flags);
  return flags;
}

void finish_verb_progress(std::string_view name, const std::shared_ptr<ProgressFlags>& flags, bool ok) {
  {
    std::lock_guard lock(g_flags_mutex);
    if (const auto it = g_flags.find(name); it != g_flags.end() && it->second == flags) g_flags.erase(it);
  }
  if (!flags) return;
  flags->failed.store(!ok);
  flags->done.store(true);
}

// ---- Timing samples

std::filesystem::path timings_path() { return data_paths().timings; }

std::string timing_key(std::string_view phase, std::string_view variant) {
  std::string key;
  assign_timing_key(key, phase, variant);
  return key;
}

namespace {

TimingSamples parse_timings(const std::filesystem::path& path) {
  const auto text = read_utf8_file(path);
  if (!text) return {};
  const auto doc = eda_checks::jsonio::parse_bounded(*text);
  if (!doc.is_object()) return {};
  TimingSamples out;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_array()) return {};
    std::vector<double> samples;
    samples.reserve(value.size());
    for (const auto& e : value) {
      if (!e.is_number()) return {};
      samples.push_back(e.get<double>());
    }
    out.emplace(key, std::move(samples));
  }
  return out;
}

std::string timings_text(const TimingSamples& samples) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, list] : samples) doc[k] = list;
  return eda_checks::jsonio::dump_indented(doc, 2);
}

struct TimingsSnapshot {
  std::filesystem::path path;
  TimingSamples samples;
  std::uint64_t version = 0;
};

// Writes a snapshot and marks its version written when the store still belongs
// to the same file. Called with the write mutex held.
void write_snapshot(const TimingsSnapshot& snap) {
  (void)support::write_file_atomic(snap.path, timings_text(snap.samples));
  auto& store = timing_store();
  std::lock_guard lock(store.mutex);
  if (store.path == snap.path && store.written < snap.version) store.written = snap.version;
}

// The unwritten samples, or none when the file is current.
std::optional<TimingsSnapshot> unwritten_snapshot() {
  auto& store = timing_store();
  std::lock_guard lock(store.mutex);
  if (!store.loaded || store.version == store.written) return std::nullopt;
  return TimingsSnapshot{store.path, store.samples, store.version};
}

void timings_writer() {
  auto& store = timing_store();
  for (;;) {
    {
      std::unique_lock lock(store.mutex);
      store.writer_waits = true;
      store.changed.wait(lock, [&] { return store.version != store.written; });
      store.writer_waits = false;
    }
    {
      std::lock_guard write(timings_write_mutex());
      if (const auto snap = unwritten_snapshot()) write_snapshot(*snap);
    }
    // Real time on purpose: this paces a standing thread's disk writes, and a
    // test clock moved by this thread would move every test's time with it.
    std::this_thread::sleep_for(kTimingsWriteEvery);
  }
}

// Runs `fn` on the samples of the current data folder, under the store's lock.
// The first use of a folder loads its file (outside the lock); the samples of
// a folder left behind are written out first.
template <typename Fn>
auto with_timings(Fn&& fn) {
  auto& store = timing_store();
  const std::filesystem::path& path = data_paths().timings;
  std::unique_lock lock(store.mutex);
  while (!store.loaded || store.path.native() != path.native()) {
    lock.unlock();
    TimingSamples fresh = parse_timings(path);
    std::optional<TimingsSnapshot> left;
    lock.lock();
    if (store.loaded && store.path.native() == path.native()) break;  // another thread loaded it meanwhile
    if (store.loaded && store.version != store.written) {
      left = TimingsSnapshot{store.path, std::move(store.samples), store.version};
    }
    store.path = path;
    store.samples = std::move(fresh);
    store.history.rebuild(store.samples);
    store.loaded = true;
    store.written = store.version;
    if (!left) break;
    lock.unlock();
    {
      std::lock_guard write(timings_write_mutex());
      (void)support::write_file_atomic(left->path, timings_text(left->samples));
    }
    lock.lock();  // the folder may have changed again meanwhile: the loop looks again
  }
  return fn(store);
}

void start_timings_writer(TimingStore& store) {
  if (store.writer_started) return;
  store.writer_started = true;
  std::atexit([] { flush_timings(); });
  // Without the thread the samples still reach the file at exit.
  (void)trace::spawn_thread("zeziru-timings-writer", 0, [] { timings_writer(); });
}

}  // namespace

TimingSamples load_timings() { return parse_timings(timings_path()); }

TimingSamples timing_samples() {
  return with_timings([](TimingStore& store) { return store.samples; });
}

void flush_timings() {
  std::lock_guard write(timings_write_mutex());
  if (const auto snap = unwritten_snapshot()) write_snapshot(*snap);
}

void record_timing_sample(std::string_view phase, double seconds, std::string_view variant) {
  if (!sample_in_range(seconds)) return;  // NaN fails both comparisons
  // Laid out in a buffer the thread keeps: a sample is recorded on every verb call.
  thread_local std::string key;
  assign_timing_key(key, phase, variant);
  with_timings([&](TimingStore& store) {
    auto& list = store.samples[key];
    list.push_back(round2(seconds));
    if (list.size() > kSamplesPerKey) list.erase(list.begin(), list.end() - kSamplesPerKey);
    store.history.update(store.samples, key);
    ++store.version;
    start_timings_writer(store);
    if (store.writer_waits) store.changed.notify_one();
  });
}

double quantile(std::span<const double> samples, double q) {
  if (samples.empty()) return 0.0;
  // A key's samples (at most kSamplesPerKey) are sorted on the stack.
  std::array<double, kSamplesPerKey> few;
  std::vector<double> many;
  std::span<double> sorted;
  if (samples.size() <= few.size()) {
    sorted = std::span(few).first(samples.size());
  } else {
    many.resize(samples.size());
    sorted = many;
  }
  std::ranges::copy(samples, sorted.begin());
  std::ranges::sort(sorted);
  return verb_log::sorted_quantile(sorted, q);
}

double verb_log::sorted_quantile(std::span<const double> sorted, double q) {
  if (sorted.empty()) return 0.0;
  const double last = static_cast<double>(sorted.size() - 1);
  double index = std::round(q * last);
  if (!(index >= 0.0)) index = 0.0;  // also a NaN q
  if (index > last) index = last;
  return round2(sorted[static_cast<std::size_t>(index)]);
}

std::string_view confidence_text(Confidence confidence) {
  switch (confidence) {
    case Confidence::measured: return "measured";
    case Confidence::typical: return "typical";
    case Confidence::unknown: break;
  }
  return "unknown";
}

std::optional<double> typical_duration(std::string_view phase) {
  for (const auto& [name, secs] : kTypical) {
    if (name == phase) return secs;
  }
  return std::nullopt;
}

Estimate expected_duration(std::string_view phase, std::string_view variant) {
  const std::string key = timing_key(phase, variant);
  const std::vector<double> copy = with_timings([&](TimingStore& store) {
    const auto it = store.samples.find(key);
    return it == store.samples.end() ? std::vector<double>{} : it->second;
  });
  const std::span<const double> samples(copy);
  if (samples.size() >= 3) return {quantile(samples, 0.5), Confidence::measured};
  if (const auto typical = typical_duration(phase)) {
    if (samples.empty()) return {*typical, Confidence::typical};
    return {round2((mean(samples) + *typical) * 0.5), Confidence::typical};
  }
  if (samples.empty()) return {0.0, Confidence::unknown};
  return {round2((mean(samples) + samples.back()) * 0.5), Confidence::typical};
}

// ---- Verb-times log

std::filesystem::path verb_times_path() { return data_paths().verb_times(); }

std::filesystem::path rotated_verb_times_path() { return data_paths().verb_time_files[0]; }

void record_verb_time(std::string_view verb, double seconds, bool ok, bool sampled) {
  if (!sample_in_range(seconds)) return;
  if (sampled) record_timing_sample("verb:" + std::string(verb), seconds, "warm");
  const auto at = static_cast<std::int64_t>(support::now_unix_secs());
  thread_local std::string line;  // its room kept: a line is written on every verb call
  assign_verb_times_line(line, at, verb, seconds, ok);
  verb_log::record(data_paths().verb_times(), line, {verb, round2(seconds), ok, at});
}

// ---- Verb replies

namespace {

// The `history` member of the progress reply, as text already written.
nlohmann::json progress_history() {
  const auto text = with_timings([](TimingStore& store) { return store.history.text(); });
  return *text;  // one copy of the bytes, outside the store's lock
}

}  // namespace

nlohmann::json progress() {
  const auto tasks = running_tasks();
  const double now = support::now_unix_secs();
  auto active = nlohmann::json::array();
  for (const auto& t : tasks) active.push_back(task_view(t, now));
  // Members placed one by one: an initializer list would copy the history's bytes again.
  nlohmann::json reply(nlohmann::json::value_t::object);
  reply["active"] = std::move(active);
  reply["history"] = progress_history();
  reply["success"] = true;
  reply["verbTimes"] = progress_verb_times();
  return reply;
}

nlohmann::json verb_times(const nlohmann::json& args) {
  std::uint64_t limit = kVerbTimesKept;
  if (args.is_object()) {
    if (const auto it = args.find("limit"); it != args.end()) {
      if (it->is_number_unsigned()) {
        limit = it->get<std::uint64_t>();
      } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        limit = static_cast<std::uint64_t>(it->get<std::int64_t>());
      }
    }
  }

  const auto summary = verb_log::summarize(data_paths().verb_time_files);

  struct Entry {
    double p90;
    nlohmann::json value;
  };
  std::vector<Entry> entries;
  entries.reserve(summary.verbs.size());
  for (const auto& f : summary.verbs) {
    entries.push_back({f.p90,
                       {{"count", f.count},
                        {"failures", f.failures},
                        {"lastSec", round2(f.last)},
                        {"maxSec", round2(std::max(0.0, f.max))},
                        {"p50Sec", f.p50},
                        {"p90Sec", f.p90},
                        {"verb", f.verb}}});
  }
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) { return a.p90 > b.p90; });
  if (entries.size() > limit) entries.resize(static_cast<std::size_t>(limit));
  auto verbs = nlohmann::json::array();
  for (auto& e : entries) verbs.push_back(std::move(e.value));

  nlohmann::json since_value = nullptr;
  if (summary.since) {
    since_value = *summary.since;
  } else if (summary.since_big) {
    since_value = *summary.since_big;
  }
  return {{"_hint",
           "Times are this machine's, from every verb this bridge ran here (since is when the log starts, Unix "
           "seconds). p90 is the headline: a p50 of 15 s beside a p90 of 400 s is two code paths under one name."},
          {"log", path_text(data_paths().verb_times())},
          {"since", std::move(since_value)},
          {"success", true},
          {"verbs", std::move(verbs)}};
}

}  // namespace progress
