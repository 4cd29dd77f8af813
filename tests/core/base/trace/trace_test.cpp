#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "base/trace/trace.hpp"

namespace {

class TraceLog : public ::testing::Test {
 protected:
  void SetUp() override { trace::set_log_folder(dir.path()); }
  TempDir dir;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

TEST_F(TraceLog, LineHasEveryFieldAndNoInnerLineFeeds) {
  trace::name_current_thread("zeziru-request");
  trace::trace_line("first\nsecond\r");
  const auto lines = lines_of(TempDir::read(trace::trace_log_path()));
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  EXPECT_EQ(trace::line_pid(l), static_cast<std::uint32_t>(::getpid()));
  EXPECT_NE(l.find(" thread=zeziru-request:ThreadId(" + std::to_string(trace::current_thread_number()) + ") "),
            std::string::npos);
  EXPECT_NE(l.find(" heal=0 sp=0x"), std::string::npos);
  EXPECT_TRUE(l.ends_with(" first second\r"));
}

// A process a fork makes writes its own pid, not its parent's.
TEST_F(TraceLog, AForkedChildWritesItsOwnPid) {
  trace::trace_line("parent");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(5);  // a child stuck on a lock another thread held at the fork ends instead of hanging the test
    trace::trace_line("child");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const auto lines = lines_of(TempDir::read(trace::trace_log_path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(trace::line_pid(lines[0]), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(trace::line_pid(lines[1]), static_cast<std::uint32_t>(child));
  EXPECT_TRUE(lines[1].ends_with(" child"));
}

TEST_F(TraceLog, HealingDepthIsPerThread) {
  {
    trace::HealingScope scope;
    trace::trace_line("inside");
    std::thread([] { EXPECT_EQ(trace::healing_depth(), 0); }).join();
  }
  trace::trace_line("outside");
  const auto text = TempDir::read(trace::trace_log_path());
  EXPECT_NE(text.find("heal=1 "), std::string::npos);
  EXPECT_NE(text.find("heal=0 "), std::string::npos);
}

TEST_F(TraceLog, RotatesOnlyAboveOneMebibyte) {
  dir.write("ferrolink-trace.log", std::string(trace::kTraceRotateBytes, 'x'));
  trace::trace_line("kept");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ferrolink-trace.log.1"));
  trace::trace_line("rotated");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ferrolink-trace.log.1"));
  const auto fresh = lines_of(TempDir::read(trace::trace_log_path()));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_TRUE(fresh[0].ends_with(" rotated"));
}

TEST_F(TraceLog, RotationUnderEightWritingThreadsLosesNoLine) {
  // A log just under the rotation size: the threads' lines pass it once, so
  // exactly one thread rotates and the old generation must land whole in ".1".
  const std::string old_generation(trace::kTraceRotateBytes - 1000, 'x');
  dir.write("ferrolink-trace.log", old_generation);
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) trace::trace_line("line " + std::to_string(t) + "/" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();

  const std::string rotated = TempDir::read(dir.path() / "ferrolink-trace.log.1");
  ASSERT_TRUE(rotated.starts_with(old_generation)) << "the old generation survived the rotation";
  std::set<std::string> seen;
  for (const auto& text : {rotated.substr(old_generation.size()), TempDir::read(trace::trace_log_path())}) {
    for (const auto& l : lines_of(text)) {
      if (l.empty()) continue;
      const auto at = l.rfind(" line ");
      ASSERT_NE(at, std::string::npos) << "a whole line: " << l;
      EXPECT_TRUE(seen.insert(l.substr(at + 6)).second) << l;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// Each thread's texts reach the file whole and in its own order while threads
// meet. A log without a watcher holds the caller's text once the append
// returns (a BEGIN line is in the file before its verb runs); a watched one,
// whose meeting texts are left to the thread writing, once a flush returns.
TEST_F(TraceLog, AppendsThatMeetKeepEachThreadsOrder) {
  struct Silent final : trace::AppendLog::Watcher {
    void queued(const std::filesystem::path&, std::string_view, const void*) override {}
    void written(const std::filesystem::path&, std::uintmax_t, const std::optional<trace::FileStamp>&) override {}
    void rotated(const std::filesystem::path&, const std::filesystem::path&,
                 const std::optional<trace::FileStamp>&) override {}
    void forgot() override {}
  } silent;
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "unwatched");
    trace::AppendLog log(0, watched ? &silent : nullptr);
    const auto path = dir.path() / (watched ? "watched.log" : "plain.log");
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          const std::string line = std::to_string(t) + ":" + std::to_string(i) + "\n";
          log.append(path, line);
          if (i % 250 == 249) {
            if (watched) log.flush();
            if (("\n" + TempDir::read(path)).find("\n" + line) == std::string::npos) ++missing;
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(missing.load(), 0);

    std::vector<int> next(kThreads, 0);
    std::size_t count = 0;
    for (const auto& l : lines_of(TempDir::read(path))) {
      if (l.empty()) continue;
      const auto colon = l.find(':');
      ASSERT_NE(colon, std::string::npos) << "a whole line: " << l;
      const int t = std::stoi(l.substr(0, colon));
      ASSERT_TRUE(t >= 0 && t < kThreads) << l;
      EXPECT_EQ(std::stoi(l.substr(colon + 1)), next[t]) << "thread " << t << "'s lines in order";
      next[t] = std::stoi(l.substr(colon + 1)) + 1;
      ++count;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLines));
  }
}

namespace {

// Notes what a log tells it, as the log's lock keeps it: one call at a time.
struct Notes final : trace::AppendLog::Watcher {
  std::string queued_text;            // the texts in the order they were queued
  std::uintmax_t written_bytes = 0;   // the bytes told written
  int wrong_sizes = 0;                // writes after which the file was not the bytes told written
  int notes_lost = 0;                 // texts queued without the note they were appended with
  std::vector<std::string> events;    // for the rotation case
  bool keep_events = false;

  void queued(const std::filesystem::path&, std::string_view text, const void* note) override {
    if (note != static_cast<const void*>(text.data()) && note != nullptr) ++notes_lost;
    queued_text += text;
    if (keep_events) events.push_back("queued " + std::string(text));
  }
  void written(const std::filesystem::path&, std::uintmax_t bytes, const std::optional<trace::FileStamp>& after) override {
    written_bytes += bytes;
    if (!after || after->size != written_bytes) ++wrong_sizes;
    if (keep_events) events.push_back("written " + std::to_string(bytes));
  }
  void rotated(const std::filesystem::path& from, const std::filesystem::path& to,
               const std::optional<trace::FileStamp>& fresh) override {
    written_bytes = 0;
    events.push_back("rotated " + from.filename().string() + " to " + to.filename().string() + ", fresh " +
                     (fresh ? std::to_string(fresh->size) : "none"));
  }
  void forgot() override { events.push_back("forgot"); }
};

}  // namespace

// A watcher is told of every text in the order the file holds them, with the
// note it was appended with, and after each write of the file's size then,
// while threads meet.
TEST_F(TraceLog, AWatcherFollowsTheFileWriteByWrite) {
  Notes notes;
  trace::AppendLog log(0, &notes);
  const auto path = dir.path() / "watched.log";
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = std::to_string(t) + ":" + std::to_string(i) + "\n";
        log.append(path, line, line.data());
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string file = TempDir::read(path);
  EXPECT_EQ(notes.queued_text, file);
  EXPECT_EQ(notes.written_bytes, file.size());
  EXPECT_EQ(notes.wrong_sizes, 0);
  EXPECT_EQ(notes.notes_lost, 0);
  EXPECT_TRUE(notes.events.empty());
}

// Above its rotation size the file is moved aside before the next text is
// queued, and the watcher learns of it with the fresh file's size.
TEST_F(TraceLog, AWatcherIsToldOfARotationBeforeTheTextAfterIt) {
  Notes notes;
  notes.keep_events = true;
  trace::AppendLog log(10, &notes);
  const auto path = dir.path() / "small.log";
  log.append(path, "twelve bytes\n");
  log.append(path, "b\n");
  EXPECT_EQ(notes.events, (std::vector<std::string>{"queued twelve bytes\n", "written 13",
                                                    "rotated small.log to small.log.1, fresh 0", "queued b\n",
                                                    "written 2"}));
  EXPECT_EQ(TempDir::read(dir.path() / "small.log.1"), "twelve bytes\n");
  EXPECT_EQ(TempDir::read(path), "b\n");
  EXPECT_EQ(notes.wrong_sizes, 0);
}

TEST_F(TraceLog, CrashLogTrimmedOnlyAbove256KiB) {
  dir.write("ferrolink-crash.log", std::string(trace::kCrashTrimBytes, 'x'));
  trace::trim_crash_log();
  EXPECT_TRUE(std::filesystem::exists(trace::crash_log_path()));
  dir.write("ferrolink-crash.log", std::string(trace::kCrashTrimBytes + 1, 'x'));
  trace::trim_crash_log();
  EXPECT_FALSE(std::filesystem::exists(trace::crash_log_path()));
}

TEST(LinePid, SecondFieldMustBePidAndNumber) {
  EXPECT_EQ(trace::line_pid("1 pid=42 thread=x"), 42u);
  EXPECT_EQ(trace::line_pid("1   pid=42"), 42u);
  EXPECT_EQ(trace::line_pid("1 pid=x42"), std::nullopt);
  EXPECT_EQ(trace::line_pid("1 pid="), std::nullopt);
  EXPECT_EQ(trace::line_pid("1 pid=4294967296"), std::nullopt);
  EXPECT_EQ(trace::line_pid("pid=42"), std::nullopt);
  EXPECT_EQ(trace::line_pid("1 thread=x pid=42"), std::nullopt);
}

namespace {
std::string line(std::uint32_t pid, const std::string& msg) {
  return "1700000000000 pid=" + std::to_string(pid) + " thread=zeziru-request:ThreadId(2) heal=0 sp=0x1 " + msg + "\n";
}
}  // namespace

TEST(PreviousRun, NamesTheRequestLeftOpen) {
  std::string log;
  for (int i = 0; i < 30; ++i) log += line(100, "step " + std::to_string(i));
  log += line(100, "BEGIN #6 zeziru_read_board");
  log += line(100, "END #6 zeziru_read_board 5ms success=true");
  log += line(100, "BEGIN #7 zeziru_route_net");
  log += line(100, "agent: sent route_net");
  log += "garbage line without a pid\n";
  log += line(555, "own line");  // the own process never counts
  const auto note = trace::previous_run_note(log, 555);
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->starts_with("the previous bridge process (pid 100) ended while running #7 zeziru_route_net; "
                                "its last steps:\n  "));
  const auto shown = lines_of(*note);
  EXPECT_EQ(shown.size(), 26u);  // the heading and 25 lines of that process
  EXPECT_TRUE(shown.back().ends_with("agent: sent route_net"));
}

TEST(PreviousRun, NothingWhenEveryRequestEnded) {
  std::string log = line(100, "BEGIN #1 zeziru_status") + line(100, "END #1 zeziru_status 1ms success=true");
  EXPECT_EQ(trace::previous_run_note(log, 555), std::nullopt);
  EXPECT_EQ(trace::previous_run_note(line(555, "BEGIN #1 zeziru_status"), 555), std::nullopt);
  EXPECT_EQ(trace::previous_run_note("", 555), std::nullopt);
}

TEST_F(TraceLog, PreviousRunNoteGoesToTheCrashLog) {
  dir.write("ferrolink-trace.log", line(1, "BEGIN #3 zeziru_sch_edit"));
  trace::report_previous_run();
  const auto crash = TempDir::read(trace::crash_log_path());
  EXPECT_TRUE(crash.starts_with("["));
  EXPECT_NE(crash.find("] the previous bridge process (pid 1) ended while running #3 zeziru_sch_edit"),
            std::string::npos);
}

namespace {
// A one-shot listener on loopback that answers each connection with `reply`.
struct OneShotListener {
  explicit OneShotListener(std::string reply) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    server = std::thread([this, reply] {
      const int c = ::accept(fd, nullptr, nullptr);
      char buf[256];
      [[maybe_unused]] auto r = ::recv(c, buf, sizeof buf, 0);
      if (!reply.empty()) [[maybe_unused]] auto w = ::send(c, reply.data(), reply.size(), 0);
      ::close(c);
    });
  }
  ~OneShotListener() {
    server.join();
    ::close(fd);
  }
  int fd;
  std::uint16_t port;
  std::thread server;
};
}  // namespace

TEST(PingSelf, HttpStatusLinePasses) {
  OneShotListener l("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  const auto r = trace::ping_self("127.0.0.1", l.port);
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(*r, 3000u);
}

TEST(PingSelf, SilentCloseFails) {
  OneShotListener l("");
  const auto r = trace::ping_self("127.0.0.1", l.port);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no HTTP answer (0 bytes)");
}
