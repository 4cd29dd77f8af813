/*
 * Reads a filled agent script's constants out of its text and runs the script on a thread that can
 * be stopped, dropped or disturbed from outside. The reader decodes inbox and generation into an
 * AgentScript, which a loop keeps for its state report. The loop's controls pass through to the
 * shared run, while its thread prepares the played agent and starts it again after an uncaught
 * exception for as long as the error box allows. The slot keeps one loop at a time and ends the
 * old one before the next is built.
 */
#include "agent_loop.hpp"

#include <algorithm>
#include <charconv>

#include <condition_variable>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>

namespace standin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// None means that the file did not open; an empty file gives an empty string.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Writes one to four bytes by the size of the code point: 0xE9 is below 0x800 and becomes 0xC3
// 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Where the value after "<name> = " in the script's constant section starts.
std::optional<std::size_t> constant_at(std::string_view script, std::string_view name) {
  // The first exact match counts, with its case and its single spaces around "=".
  const std::string key = std::string(name) + " = ";
  const auto at = script.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  return at + key.size();
}

// A string constant of the script.
std::optional<std::string> constant(std::string_view script, std::string_view name) {
  const auto at = constant_at(script, name);
  return at ? decode_delphi_string(script, *at) : std::nullopt;
}

// A whole-number constant of the script.
std::optional<std::int64_t> number_constant(std::string_view script, std::string_view name) {
  const auto at = constant_at(script, name);
  if (!at) return std::nullopt;
  std::int64_t value = 0;
  // Parsing stops at the first character that is no digit, so "60000;" gives 60000. A value too
  // large for 64 bits gives none.
  const auto [end, ec] = std::from_chars(script.data() + *at, script.data() + script.size(), value);
  if (ec != std::errc() || end == script.data() + *at) return std::nullopt;
  return value;
}

void log_failure(std::string_view where, std::string_view what) {
  std::cerr << "[standin] agent loop: " << where << ": " << what << std::endl;
}

}  // namespace

bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds wait) {
  // A condition variable that nobody notifies but the stop request.
  std::mutex mutex;
  // The _any variant is needed because only it has waits that take a stop token.
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate is constantly false, so a spurious wakeup does not end the wait early.
  woken.wait_for(lock, stop, wait, [] { return false; });
  return stop.stop_requested();
}

// Adjoining pieces are joined until a character starts no new one: 'it''s'#33; gives it's! and
// stops at the semicolon. Units are collected first and converted afterwards, because one
// character may be written as two # units.
std::optional<std::string> decode_delphi_string(std::string_view text, std::size_t pos) {
  std::u16string units;
  bool any = false;
  while (pos < text.size()) {
    if (text[pos] == '\'') {
      ++pos;
      for (;;) {
        // The text ended inside an open quote.
        if (pos >= text.size()) return std::nullopt;
        if (text[pos] == '\'') {
          if (pos + 1 < text.size() && text[pos + 1] == '\'') {
            units += u'\'';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        units += static_cast<char16_t>(static_cast<unsigned char>(text[pos]));
        ++pos;
      }
      any = true;
    } else if (text[pos] == '#') {
      ++pos;
      std::uint32_t unit = 0;
      const std::size_t digits_at = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') unit = unit * 10 + (text[pos++] - '0');
      if (pos == digits_at || unit > 0xFFFF) return std::nullopt;
      units += static_cast<char16_t>(unit);
      any = true;
    } else {
      break;
    }
  }
  // Tells the empty string '' from a place where no string stands.
  if (!any) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    // A high and a low surrogate make one code point: #55357#56832 is 0xD83D 0xDE00 and gives
    // 0x1F600. The increment of i skips the low half.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    append_utf8(out, cp);
  }
  return out;
}

std::expected<AgentScript, std::string> read_agent_script(const fs::path& script) {
  const auto text = read_file(script);
  if (!text) return std::unexpected("cannot read " + script.string());
  const auto workspace = constant(*text, "AgentWorkspace");
  const auto generation = constant(*text, "AgentGeneration");
  if (!workspace || !generation) return std::unexpected(script.string() + " is not a filled agent script");
  std::string folder = *workspace;
  // The script joins file names to a folder that ends in "\": on this machine
  // that separator is not part of the folder's name.
  if (folder.ends_with('\\') && folder.find('\\') == folder.size() - 1) folder.pop_back();
  const auto idle_ms = number_constant(*text, "IdleExitMs");
  return AgentScript{fs::path(folder), *generation, script,
                     idle_ms ? std::optional(std::chrono::milliseconds(*idle_ms)) : std::nullopt};
}

AgentLoop::AgentLoop(AgentScript script, std::shared_ptr<script_host::PlayedAgent> played,
                     std::shared_ptr<script_host::Run> run)
    : script_(std::move(script)), played_(std::move(played)), run_(std::move(run)) {
  // Started in the body, when all members the thread reads are already built.
  thread_ = std::thread([this] { this->run(); });
}

AgentLoop::~AgentLoop() { stop(); }

void AgentLoop::stop() {
  // The run must be told to end before the join, which would otherwise wait for a script that
  // knows of no stop. A second call finds nothing to join, and the loop's own thread must not wait
  // for itself.
  run_->end();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void AgentLoop::abandon() { run_->drop(); }

void AgentLoop::misbehave(const json& settings) { run_->set_plays(settings); }

void AgentLoop::busy_for(std::chrono::milliseconds duration) { run_->busy_for(duration); }

void AgentLoop::park() {
  // Nothing resets this flag, so state() reports "beat" as false from here on.
  parked_ = true;
  run_->park();
}

bool AgentLoop::wait_parked(std::chrono::milliseconds ms) { return run_->wait_halted(ms); }

bool AgentLoop::running() const { return running_; }

json AgentLoop::state() const {
  // One snapshot, so that the fields agree with each other. Plays name the disturbance and the
  // report names the behaviour, hence the negations: hide_requests set gives takeRequests false.
  const script_host::Run::Plays plays = run_->plays();
  return {{"running", running_.load()},
          {"inbox", script_.inbox.string()},
          {"generation", script_.generation},
          {"served", run_->served()},
          {"misbehaviour",
           {{"takeRequests", !plays.hide_requests},
            {"answer", !plays.lose_responses},
            {"partialFirst", plays.slow_renames},
            {"errorBox", plays.fault_after_take},
            {"beat", !parked_.load()}}}};
}

void AgentLoop::run() {
  // An exception that left the thread's function would terminate the whole process.
  try {
    if (const auto error = played_->prepare()) {
      log_failure("the script cannot run", *error);
    } else {
      for (;;) {
        const auto raised = played_->start();
        // A run that was ended from outside must not raise a box that nobody will answer.
        if (!raised || run_->ended()) break;
        log_failure("an exception the script did not catch", *raised);
        // Zeziru asks whether to go on: OK runs the procedure again.
        if (!run_->error_box(*raised + ". Continue execution?")) break;
      }
    }
  } catch (const std::exception& e) {
    log_failure("ends after a failure", e.what());
  } catch (...) {
    log_failure("ends after a failure", "unknown exception");
  }
  running_ = false;
}

AgentSlot::~AgentSlot() { stop(); }

// The copied pointer keeps the loop alive for the caller even when a restart replaces it
// meanwhile.
std::shared_ptr<AgentLoop> AgentSlot::current() const {
  std::lock_guard lock(mutex_);
  return loop_;
}

std::shared_ptr<AgentLoop> AgentSlot::restart(const std::function<std::unique_ptr<AgentLoop>()>& make) {
  std::lock_guard start(starts_);
  std::shared_ptr<AgentLoop> old;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the short lock and stopped outside it, so current() returns null during the
    // wait instead of blocking.
    old = std::move(loop_);
  }
  if (old) old->stop();
  std::shared_ptr<AgentLoop> next = make();
  std::lock_guard lock(mutex_);
  loop_ = next;
  return next;
}

void AgentSlot::stop() {
  // A stop that arrives during a restart waits here and then ends the loop which that restart
  // started.
  std::lock_guard start(starts_);
  std::shared_ptr<AgentLoop> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(loop_);
  }
  if (old) old->stop();
}

}  // namespace standin
