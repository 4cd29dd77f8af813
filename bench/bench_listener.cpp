// ferrolink's real listener beside a trivial cpp-httplib server, in one run on
// loopback: the p50 of GET /ping and of POST /command with an instance-free
// verb on one keep-alive connection, with the timing store empty and then
// holding 10,000 samples across the 281 verbs (as on a machine used for
// months), and the requests a second of that verb over 32 connections, each
// with its ratio to the trivial server and its goal. The two servers are
// measured side by side: the requests of a p50 alternate between them, and the
// 32-connection rounds too, whose median, fewest and most are printed for
// each server, with ferrolink's median against the trivial server's best
// round beside the ratio of the medians. The verb's rows are given twice:
// against the trivial server answering {"success":true}, and against it
// answering as many bytes as ferrolink's reply to the verb holds (the reply's
// size is the verb's; sending it costs the same on any server). A third time,
// the seeded p50 and the 32 connections, against the trivial server answering
// those bytes and appending the three lines ferrolink appends for every verb
// call (its BEGIN and END trace lines and its verb-times line), each by one
// write with no lock: what the logs every call must write cost by themselves.
//
//   bench_listener [verb]                          (default zeziru_progress)
//   bench_listener --memory [idle secs] [rounds]   (default 30 s, 3 rounds)
//
// The memory run sends four fab_check calls at once over four connections, on
// a board sixteen times the size of a large four-layer design whose agent
// answer is read from a file each call, waits the idle time and reads the
// process's resident size, in rounds. The figure held against the goal of
// 64 MB is the median of the rounds' resident sizes after the idle time and
// a malloc_trim (with the service's bounded heaps): what the service holds,
// apart from freed memory the allocator keeps for the next request, which
// varies from round to round with which heap each connection's thread got.
//
// The p50s are taken with every thread of the process (the client, both
// servers' connection threads, the service's standing threads) on one core of
// those the program was given, the idlest of them when the run starts: on
// several cores each round trip may wake an idle core, which costs either
// server tens of microseconds at random, and ratios swing with it. The
// 32-connection rounds run on all the given cores. The program prints which.
//
// The load client is written here: plain blocking sockets with TCP_NODELAY,
// HTTP/1.1 keep-alive, each request bounded in count and the whole run in time.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <malloc.h>

#include "peak_rss.hpp"
#include "answer_port.hpp"
#include "base/platform/platform.hpp"
#include "base/progress/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "service/service.hpp"
#include "support/large_board.hpp"
#include "base/trace/trace.hpp"
#include "outputs/order/fab.hpp"
#include "verbs/verbs.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kLatencyRequests = 3000;
constexpr int kWarmup = 200;
constexpr int kConnections = 32;
constexpr int kThroughputRequestsPerConnection = 2000;
constexpr auto kThroughputTimeLimit = std::chrono::milliseconds(700);
constexpr int kThroughputRounds = 5;

// ---- The cores the threads run on

// The cores of a set, in order.
std::vector<int> cores_of(const cpu_set_t& set) {
  std::vector<int> out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
  }
  return out;
}

// "6-13" or "2,5,7-9".
std::string cores_text(const std::vector<int>& cores) {
  std::string out;
  for (std::size_t i = 0; i < cores.size();) {
    std::size_t j = i;
    while (j + 1 < cores.size() && cores[j + 1] == cores[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += j == i ? fmt::format("{}", cores[i]) : fmt::format("{}-{}", cores[i], cores[j]);
    i = j + 1;
  }
  return out;
}

// The idle ticks of each core (/proc/stat's idle and iowait).
std::vector<std::uint64_t> idle_ticks() {
  std::vector<std::uint64_t> out;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (!line.starts_with("cpu") || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
    const int cpu = std::atoi(line.c_str() + 3);
    std::istringstream fields(line.substr(line.find(' ')));
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0;
    fields >> user >> nice >> system >> idle >> iowait;
    if (cpu >= static_cast<int>(out.size())) out.resize(static_cast<std::size_t>(cpu) + 1, 0);
    out[static_cast<std::size_t>(cpu)] = idle + iowait;
  }
  return out;
}

// The core of `cores` that was idle longest over a short look.
int idlest_core(const std::vector<int>& cores) {
  const auto before = idle_ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto after = idle_ticks();
  int best = cores.front();
  std::uint64_t best_idle = 0;
  for (const int cpu : cores) {
    const auto c = static_cast<std::size_t>(cpu);
    const std::uint64_t idle = c < before.size() && c < after.size() ? after[c] - before[c] : 0;
    if (idle > best_idle) {
      best = cpu;
      best_idle = idle;
    }
  }
  return best;
}

// Puts every thread of the process on the cores of `set`. Threads started
// later take the set of the thread that starts them (the servers' accept
// threads), so a connection opened after this is served on these cores too.
void run_all_threads_on(const cpu_set_t& set) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (const dirent* entry = ::readdir(tasks)) {
    const int tid = std::atoi(entry->d_name);
    if (tid > 0) ::sched_setaffinity(static_cast<pid_t>(tid), sizeof set, &set);
  }
  ::closedir(tasks);
}

// The cores the program was given and the one the p50s are taken on.
struct Cores {
  cpu_set_t given{};
  cpu_set_t one{};
  int core = -1;

  static Cores pick() {
    Cores c;
    CPU_ZERO(&c.given);
    if (::sched_getaffinity(0, sizeof c.given, &c.given) != 0) CPU_SET(0, &c.given);
    c.core = idlest_core(cores_of(c.given));
    CPU_ZERO(&c.one);
    CPU_SET(c.core, &c.one);
    return c;
  }
  void on_one() const { run_all_threads_on(one); }
  void on_all() const { run_all_threads_on(given); }
};

// ---- The load client

// One keep-alive HTTP/1.1 connection to a loopback port.
class Connection {
 public:
  // `reply_limit`: how long a reply may keep the client waiting for its next bytes.
  explicit Connection(std::uint16_t port, std::chrono::seconds reply_limit = std::chrono::seconds(5))
      : port_(port), reply_limit_(reply_limit) {
    open();
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One request and its whole response; a connection the server closed after
  // its keep-alive count is opened again once, as any client does.
  bool exchange(const std::string& request) {
    if (exchange_once(request)) return true;
    close();
    open();
    return exchange_once(request);
  }

 private:
  void open() {
    const std::uint16_t port = port_;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close();
      return;
    }
    int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    timeval limit{static_cast<time_t>(reply_limit_.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  // Sends the request and reads one whole response; false when the exchange failed.
  bool exchange_once(const std::string& request) {
    if (fd_ < 0) return false;
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    buffer_.clear();
    std::size_t header_end = std::string::npos;
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) return false;
    }
    const std::size_t body_length = content_length(std::string_view(buffer_).substr(0, header_end));
    while (buffer_.size() < header_end + 4 + body_length) {
      if (!read_more()) return false;
    }
    return buffer_.starts_with("HTTP/1.1 200");
  }

  bool read_more() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  static std::size_t content_length(std::string_view headers) {
    std::string lower(headers);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::uint16_t port_;
  std::chrono::seconds reply_limit_;
  int fd_ = -1;
  std::string buffer_;
};

std::string get_request(std::string_view path) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", path);
}

std::string post_request(std::string_view path, std::string_view body) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                     path, body.size(), body);
}

// The p50 round trips of one request to each of two servers, each on one
// keep-alive connection, in microseconds: the requests alternate between the
// two, so that both meet the same load of a shared machine.
struct PairP50 {
  std::optional<double> a, b;
};

double median_of(std::vector<double>& v) {
  std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
  return v[v.size() / 2];
}

PairP50 p50_micros(std::uint16_t port_a, std::uint16_t port_b, const std::string& request) {
  Connection a(port_a), b(port_b);
  for (int i = 0; i < kWarmup; ++i) {
    if (!a.exchange(request) || !b.exchange(request)) return {};
  }
  std::vector<double> micros_a, micros_b;
  micros_a.reserve(kLatencyRequests);
  micros_b.reserve(kLatencyRequests);
  const auto timed = [&request](Connection& c, std::vector<double>& out) {
    const auto start = Clock::now();
    if (!c.exchange(request)) return false;
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return true;
  };
  for (int i = 0; i < kLatencyRequests; ++i) {
    // Which goes first alternates too.
    const bool ok = i % 2 == 0 ? timed(a, micros_a) && timed(b, micros_b) : timed(b, micros_b) && timed(a, micros_a);
    if (!ok) return {};
  }
  return {median_of(micros_a), median_of(micros_b)};
}

// Requests a second over 32 connections, each bounded in count and the run in time.
double requests_per_second(std::uint16_t port, const std::string& request) {
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  const auto deadline = start + kThroughputTimeLimit;
  std::vector<std::thread> clients;
  for (int t = 0; t < kConnections; ++t) {
    clients.emplace_back([&] {
      Connection c(port);
      for (int i = 0; i < kThroughputRequestsPerConnection && Clock::now() < deadline; ++i) {
        if (!c.exchange(request)) {
          failed = true;
          return;
        }
        done.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (auto& th : clients) th.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) std::fprintf(stderr, "some requests failed\n");
  return static_cast<double>(done.load()) / secs;
}

// The requests a second of one server's rounds: their median, the round
// that served fewest and the one that served most.
struct Throughput {
  double median = 0;
  double fewest = 0;
  double most = 0;
};

Throughput throughput_of(std::vector<double>& rounds) {
  const auto [fewest, most] = std::ranges::minmax(rounds);
  return {median_of(rounds), fewest, most};
}

// The requests a second of each server over 32 connections: short rounds
// that alternate between the two.
std::pair<Throughput, Throughput> requests_per_second(std::uint16_t port_a, std::uint16_t port_b,
                                                      const std::string& request) {
  std::vector<double> a, b;
  for (int round = 0; round < kThroughputRounds; ++round) {
    if (round % 2 == 0) {
      a.push_back(requests_per_second(port_a, request));
      b.push_back(requests_per_second(port_b, request));
    } else {
      b.push_back(requests_per_second(port_b, request));
      a.push_back(requests_per_second(port_a, request));
    }
  }
  return {throughput_of(a), throughput_of(b)};
}

// A timing store of 10,000 samples across the 281 verbs.
void write_timing_store(const fs::path& path) {
  nlohmann::json doc = nlohmann::json::object();
  const auto names = verbs::verb_table();
  const std::size_t per_verb = (10000 + names.size() - 1) / names.size();
  for (const auto name : names) {
    auto& list = doc["verb:" + std::string(name) + ":warm"] = nlohmann::json::array();
    for (std::size_t i = 0; i < per_verb; ++i) list.push_back(0.01 * static_cast<double>(i + 1));
  }
  std::ofstream(path) << doc.dump(2);
}

std::size_t stored_samples() {
  std::size_t n = 0;
  for (const auto& [key, samples] : progress::timing_samples()) n += samples.size();
  return n;
}

struct Figures {
  std::optional<double> ping_p50;
  std::optional<double> empty_p50;   // the verb with an empty timing store
  std::optional<double> seeded_p50;  // the verb with 10,000 samples
  Throughput verb_rps;
  // The same two p50s and the requests a second with the trivial server
  // answering as many bytes as ferrolink's reply holds.
  std::optional<double> empty_sized_p50, seeded_sized_p50;
  Throughput verb_sized_rps;
  // The same with the trivial server also appending ferrolink's three lines a call.
  std::optional<double> seeded_logged_p50;
  Throughput verb_logged_rps;
};

// What the trivial server answers to POST /command: {"success":true} unless
// measure() sets a body of the size of ferrolink's reply.
struct FloorBody {
  std::mutex mutex;
  std::shared_ptr<const std::string> text = std::make_shared<const std::string>(R"({"success":true})");

  std::shared_ptr<const std::string> get() {
    std::lock_guard lock(mutex);
    return text;
  }
  void set(std::string body) {
    auto next = std::make_shared<const std::string>(std::move(body));
    std::lock_guard lock(mutex);
    text = std::move(next);
  }
};

FloorBody& floor_body() {
  static FloorBody body;
  return body;
}

// The three lines ferrolink appends for every verb call (its BEGIN and END
// trace lines and its verb-times line), appended by the trivial server while
// they are switched on, laid out as ferrolink lays them out: two to a trace
// file, one to a verb-times file, each by one write on a descriptor opened for
// appending, with no lock. What the system's own appends cost, and no more.
class FloorLogs {
 public:
  // Opens the two files in `folder` and switches the lines on, for calls of
  // `verb`: the trace lines name it as the request does, the verb-times line
  // without the "zeziru_" prefix, as ferrolink's own lines do.
  void start(const fs::path& folder, std::string_view verb) {
    command_ = verb;
    name_ = verbs::strip_prefix(verb);
    trace_fd_ = ::open((folder / "floor-trace.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    times_fd_ = ::open((folder / "floor-verb-times.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    on_.store(trace_fd_ >= 0 && times_fd_ >= 0);
  }
  void stop() { on_.store(false); }  // the descriptors stay open: a request may still be writing

  // Answers the request with `answer` between the BEGIN and END lines.
  template <typename Fn>
  void around(Fn&& answer) {
    if (!on_.load()) return answer();
    const std::uint64_t n = calls_.fetch_add(1) + 1;
    const auto started = Clock::now();
    append(trace_fd_, "{} pid={} thread=floor:ThreadId({}) heal=0 sp={:#x} BEGIN #{} {}\n", trace::now_unix_ms(),
           ::getpid(), thread_number(), trace::stack_address(), n, command_);
    answer();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    append(times_fd_, "{{\"at\":{},\"note\":\"\",\"ok\":true,\"seconds\":0.0,\"verb\":\"{}\"}}\n",
           trace::now_unix_secs(), name_);
    append(trace_fd_, "{} pid={} thread=floor:ThreadId({}) heal=0 sp={:#x} END #{} {} {}ms success=true\n",
           trace::now_unix_ms(), ::getpid(), thread_number(), trace::stack_address(), n, command_, ms);
  }

 private:
  template <typename... Args>
  static void append(int fd, fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer line;
    fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  }
  static std::uint64_t thread_number() {
    static std::atomic<std::uint64_t> threads{0};
    thread_local const std::uint64_t number = threads.fetch_add(1) + 1;
    return number;
  }

  std::atomic<bool> on_{false};  // stored after the verb's names: a request that sees it on reads them
  std::string command_, name_;
  std::atomic<std::uint64_t> calls_{0};
  int trace_fd_ = -1;
  int times_fd_ = -1;
};

FloorLogs& floor_logs() {
  static FloorLogs logs;
  return logs;
}

// {"success":true,"x":"..."} as long as `bytes` (or its shortest form).
std::string padded_body(std::size_t bytes) {
  const std::string shortest = R"({"success":true,"x":""})";
  std::string body = R"({"success":true,"x":")";
  body.append(bytes > shortest.size() ? bytes - shortest.size() : 0, 'x');
  body += "\"}";
  return body;
}

// The size of ferrolink's reply to the request's body in the current data folder.
std::size_t reply_bytes(std::string_view body) {
  const service::Front front = [](std::string_view command, const nlohmann::json& args) {
    return verbs::run_command_front(command, args);
  };
  service::Reply reply = service::answer_command(body, front);
  return service::reply_text(reply).size();
}

// The data folders of the two stores; the verb's p50 is taken with each in
// turn. The trivial server's log lines go to the third.
struct Folders {
  fs::path empty;
  fs::path seeded;
  fs::path floor_logs;
};

// The trivial server's figures and ferrolink's, measured side by side.
// The p50s on one core, the 32-connection rounds on all that were given.
std::pair<Figures, Figures> measure(std::uint16_t floor_port, std::uint16_t ours_port, const std::string& verb,
                                    const Folders& folders, const Cores& cores) {
  const std::string command_body = fmt::format(R"({{"command":"{}","args":{{}}}})", verb);
  const std::string command = post_request("/command", command_body);
  Figures floor, ours;
  const auto p50 = [&](const std::string& request, std::optional<double> Figures::*figure) {
    cores.on_one();
    const PairP50 pair = p50_micros(floor_port, ours_port, request);
    cores.on_all();
    floor.*figure = pair.a;
    ours.*figure = pair.b;
  };
  const std::string small = *floor_body().get();
  p50(get_request("/ping"), &Figures::ping_p50);
  ::setenv("USERPROFILE", folders.empty.c_str(), 1);
  p50(command, &Figures::empty_p50);
  floor_body().set(padded_body(reply_bytes(command_body)));
  p50(command, &Figures::empty_sized_p50);
  floor_body().set(small);
  ::setenv("USERPROFILE", folders.seeded.c_str(), 1);
  p50(command, &Figures::seeded_p50);
  std::tie(floor.verb_rps, ours.verb_rps) = requests_per_second(floor_port, ours_port, command);
  floor_body().set(padded_body(reply_bytes(command_body)));
  p50(command, &Figures::seeded_sized_p50);
  std::tie(floor.verb_sized_rps, ours.verb_sized_rps) = requests_per_second(floor_port, ours_port, command);
  floor_logs().start(folders.floor_logs, verb);
  p50(command, &Figures::seeded_logged_p50);
  std::tie(floor.verb_logged_rps, ours.verb_logged_rps) = requests_per_second(floor_port, ours_port, command);
  floor_logs().stop();
  return {floor, ours};
}

std::string micros_text(const std::optional<double>& v) { return v ? fmt::format("{:.1f} µs", *v) : "failed"; }

std::string ratio_text(const std::optional<double>& ours, const std::optional<double>& floor) {
  return ours && floor && *floor > 0 ? fmt::format("{:.2f}x", *ours / *floor) : "-";
}

// ---- The floor

// The trivial server, with ferrolink's listen backlog. The library's own
// backlog of 5 drops the SYNs of a burst of connects: a round's 32 connections
// opened at once then leave some waiting a second for the SYN to be sent
// again, and the round ends with those idle, its figure a fraction of what
// the server serves.
class TrivialServer : public httplib::Server {
 public:
  void widen_backlog() { ::listen(svr_sock_, service::kListenBacklog); }
};

// ---- The memory run

// The resident size now (VmRSS of /proc/self/status), in MiB.
double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

constexpr int kMemoryCalls = 4;
// A 16x board's check takes seconds, many more on a busy machine: a slow
// reply is waited for rather than counted as a failure.
constexpr std::chrono::seconds kMemoryReplyLimit{300};
constexpr double kMemoryGoalMb = 64;

int memory_run(const fs::path& scratch, int idle_secs, int rounds) {
  // The agent's answer, written once; each call reads it as the round trip
  // reads the agent's response file, so the benchmark holds no board itself.
  const fs::path answer = scratch / "routing_state.json";
  {
    const large_board::Size one;
    const large_board::Size size{one.tracks * 16, one.vias * 16, one.pads * 16, one.components * 16, one.arcs * 16};
    std::ofstream(answer) << nlohmann::json{{"id", "1"}, {"command", "routing_state"},
                                            {"data", large_board::routing_state(size)}}
                                 .dump();
  }
  ::malloc_trim(0);  // the generated board is gone before the service starts

  static const nlohmann::json stack = {{"success", true}, {"roundtripMs", 1}, {"data", large_board::layer_stack()}};
  static const nlohmann::json silk = {
      {"success", true},
      {"data", {{"ok", true}, {"top", 33}, {"bottom", 34}, {"comps", nlohmann::json::array()},
                {"texts", nlohmann::json::array()}, {"lines", nlohmann::json::array()}}}};
  AnswerPort io;
  io.answer = [&answer](const pcb::AgentCommand& c) -> nlohmann::json {
    if (c.read_response) {
      std::ifstream in(answer, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      nlohmann::json reply = *c.read_response(text);
      reply["success"] = true;
      return reply;
    }
    if (c.command == "layer_stack") return stack;
    if (c.command == "silk_state") return silk;
    return {{"success", true}, {"data", {{"ok", true}}}};
  };

  service::Listener listener;
  listener.host = "127.0.0.1";
  listener.front = [&io](std::string_view, const nlohmann::json& args) { return order::fab_check(args, io); };
  std::promise<std::uint16_t> bound;
  listener.listening = [&](std::uint16_t port) { bound.set_value(port); };
  std::thread loop([&] { (void)service::serve(listener); });
  const std::uint16_t port = bound.get_future().get();
  loop.detach();

  const double before = rss_mb();
  const std::string request = post_request("/command", R"({"command":"zeziru_fab_check","args":{"fab":"jlcpcb"}})");
  struct Round {
    double secs = 0;
    int failed = 0;
    double after_calls = 0, after_idle = 0, after_trim = 0;
    double in_use = 0;  // what the allocator has handed out and not had back
  };
  std::vector<Round> done;
  for (int round = 0; round < rounds; ++round) {
    Round r;
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    std::vector<std::thread> calls;
    for (int i = 0; i < kMemoryCalls; ++i) {
      calls.emplace_back([&] {
        Connection c(port, kMemoryReplyLimit);
        if (!c.exchange(request)) ++failed;
      });
    }
    for (auto& t : calls) t.join();
    r.secs = std::chrono::duration<double>(Clock::now() - start).count();
    r.failed = failed.load();
    r.after_calls = rss_mb();
    std::this_thread::sleep_for(std::chrono::seconds(idle_secs));
    r.after_idle = rss_mb();
    ::malloc_trim(0);
    r.after_trim = rss_mb();
    const struct mallinfo2 heap = ::mallinfo2();
    r.in_use = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    fmt::print("round {}: {} concurrent fab_check calls on a 16x board: {:.1f} s{}; resident after the calls {:.1f} MB, "
               "after {} s idle {:.1f} MB, after malloc_trim {:.1f} MB (allocated and not freed: {:.1f} MB)\n",
               round + 1, kMemoryCalls, r.secs, r.failed ? fmt::format(", {} failed", r.failed) : "", r.after_calls,
               idle_secs, r.after_idle, r.after_trim, r.in_use);
    std::fflush(stdout);
    done.push_back(r);
  }
  const auto median = [&done](double Round::*figure) {
    std::vector<double> v;
    for (const Round& r : done) v.push_back(r.*figure);
    return median_of(v);
  };
  int failed = 0;
  for (const Round& r : done) failed += r.failed;
  const double trimmed = median(&Round::after_trim);
  fmt::print("medians of {} rounds:\n", done.size());
  fmt::print("{:<40} {:>10.1f} MB\n", "resident before the calls", before);
  fmt::print("{:<40} {:>10.1f} MB\n", "peak resident", peak_rss_mb());
  fmt::print("{:<40} {:>10.1f} MB\n", "resident after the calls", median(&Round::after_calls));
  fmt::print("{:<40} {:>10.1f} MB\n", fmt::format("resident after {} s idle", idle_secs), median(&Round::after_idle));
  fmt::print("{:<40} {:>10.1f} MB\n", "allocated and not freed then", median(&Round::in_use));
  fmt::print("{:<40} {:>10.1f} MB   goal: at most {:.0f} MB ({})\n",
             fmt::format("resident after {} s idle and malloc_trim", idle_secs), trimmed, kMemoryGoalMb,
             trimmed <= kMemoryGoalMb ? "met" : "missed");
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The service's own memory settings.
  platform::keep_freed_memory();
  const std::string first = argc > 1 ? argv[1] : "";

  // Its own data and log folders: one with an empty timing store, one with
  // the seeded store written before the service reads it.
  const fs::path scratch = fs::temp_directory_path() / fmt::format("bench-listener-{}", ::getpid());
  const Folders folders{scratch / "empty", scratch / "seeded", scratch / "floor-logs"};
  fs::create_directories(folders.empty / ".ovix");
  fs::create_directories(folders.seeded / ".ovix");
  fs::create_directories(folders.floor_logs);
  trace::set_log_folder(scratch);
  const auto finish = [&](int code) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
    std::fflush(stdout);
    std::_Exit(code);  // the listener's threads are still serving
  };
  ::setenv("USERPROFILE", folders.empty.c_str(), 1);
  if (first == "--memory") {
    finish(memory_run(scratch, argc > 2 ? std::atoi(argv[2]) : 30, argc > 3 ? std::max(1, std::atoi(argv[3])) : 3));
  }

  const std::string verb = first.empty() ? "zeziru_progress" : first;
  write_timing_store(folders.seeded / ".ovix" / "ferrolink-timings.json");
  ::setenv("USERPROFILE", folders.seeded.c_str(), 1);
  const std::size_t stored = stored_samples();

  // The floor: a trivial cpp-httplib server answering a fixed JSON body.
  TrivialServer trivial;
  trivial.set_tcp_nodelay(true);
  trivial.set_keep_alive_max_count(1000000);
  // A thread for each of the 32 connections, as ferrolink gives each its own:
  // the library's pool holds one thread fewer than the machine has cores, and
  // connections past it would wait for a thread, not be served.
  trivial.new_task_queue = [] { return new httplib::ThreadPool(kConnections); };
  trivial.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true,"pid":1})", "application/json");
  });
  trivial.Post("/command", [](const httplib::Request&, httplib::Response& res) {
    floor_logs().around([&] { res.set_content(*floor_body().get(), "application/json"); });
  });
  const int trivial_port = trivial.bind_to_any_port("127.0.0.1");
  trivial.widen_backlog();
  std::thread trivial_loop([&] { trivial.listen_after_bind(); });

  // ferrolink's own listener, with the real command front.
  service::Listener listener;
  listener.host = "127.0.0.1";
  listener.front = [](std::string_view command, const nlohmann::json& args) {
    return verbs::run_command_front(command, args);
  };
  std::promise<std::uint16_t> bound;
  listener.listening = [&](std::uint16_t port) { bound.set_value(port); };
  std::thread ours_loop([&] { (void)service::serve(listener); });
  const std::uint16_t ours_port = bound.get_future().get();
  ours_loop.detach();  // serves until the process ends

  const Cores cores = Cores::pick();
  const auto [floor, ours] = measure(static_cast<std::uint16_t>(trivial_port), ours_port, verb, folders, cores);

  const auto row = [](std::string_view what, const std::optional<double>& floor_value,
                      const std::optional<double>& ours_value, std::string_view goal) {
    fmt::print("{:<38} {:>12} {:>12} {:>8}  {}\n", what, micros_text(floor_value), micros_text(ours_value),
               ratio_text(ours_value, floor_value), goal);
  };
  fmt::print("timing store: {} samples across {} verbs; verb: {}\n", stored, verbs::verb_table().size(), verb);
  fmt::print("p50s with every thread on core {}; 32-connection rounds on cores {}\n", cores.core,
             cores_text(cores_of(cores.given)));
  // The medians and their ratio, then the spread of the rounds: how steady
  // each server was on the shared machine, and ferrolink's median against
  // the trivial server's best round, the stricter of the two comparisons.
  const auto throughput_rows = [](const Throughput& floor_rps, const Throughput& ours_rps) {
    const auto ratio = [](double ours_value, double floor_value) {
      return floor_value > 0 ? fmt::format("{:.2f}", ours_value / floor_value) : std::string("-");
    };
    fmt::print("{:<38} {:>12.0f} {:>12.0f} {:>8}  {}\n", "POST /command req/s, 32 connections", floor_rps.median,
               ours_rps.median, ratio(ours_rps.median, floor_rps.median), ">= 0.8");
    fmt::print("{:<38} {:>12.0f} {:>12.0f} {:>8}\n", "  its rounds: fewest", floor_rps.fewest, ours_rps.fewest,
               ratio(ours_rps.fewest, floor_rps.fewest));
    fmt::print("{:<38} {:>12.0f} {:>12.0f} {:>8}\n", "  its rounds: most", floor_rps.most, ours_rps.most,
               ratio(ours_rps.most, floor_rps.most));
    fmt::print("{:<38} {:>12.0f} {:>12.0f} {:>8}\n", "  ferrolink's median, trivial's best", floor_rps.most,
               ours_rps.median, ratio(ours_rps.median, floor_rps.most));
  };
  fmt::print("{:<38} {:>12} {:>12} {:>8}  {}\n", "request", "trivial", "ferrolink", "ratio", "goal");
  row("GET /ping p50", floor.ping_p50, ours.ping_p50, "<= 1.2x");
  row("POST /command p50, empty store", floor.empty_p50, ours.empty_p50, "<= 1.3x");
  row("POST /command p50, 10,000 samples", floor.seeded_p50, ours.seeded_p50, "<= 1.3x");
  throughput_rows(floor.verb_rps, ours.verb_rps);
  fmt::print("the trivial server answering as many bytes as ferrolink's reply:\n");
  row("POST /command p50, empty store", floor.empty_sized_p50, ours.empty_sized_p50, "<= 1.3x");
  row("POST /command p50, 10,000 samples", floor.seeded_sized_p50, ours.seeded_sized_p50, "<= 1.3x");
  throughput_rows(floor.verb_sized_rps, ours.verb_sized_rps);
  fmt::print("the trivial server answering as many bytes and appending ferrolink's three lines a call\n"
             "(BEGIN and END to a trace file, one to a verb-times file, each by one write):\n");
  row("POST /command p50, 10,000 samples", floor.seeded_logged_p50, ours.seeded_logged_p50, "<= 1.3x");
  throughput_rows(floor.verb_logged_rps, ours.verb_logged_rps);
  // What the three appends cost by themselves over 32 connections: no server
  // that writes them gets nearer the trivial server than this.
  fmt::print("{:<38} {:>12} {:>12.2f}  (the appending trivial server's median against the sized one's)\n",
             "  the three appends alone", "",
             floor.verb_sized_rps.median > 0 ? floor.verb_logged_rps.median / floor.verb_sized_rps.median : 0.0);
  fmt::print("ferrolink's p50 with 10,000 samples against its p50 with an empty store: {} (flat: about 1x)\n",
             ratio_text(ours.seeded_p50, ours.empty_p50));

  trivial.stop();
  trivial_loop.join();
  finish(0);
}
