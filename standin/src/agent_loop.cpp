#include "agent_loop.hpp"

#include <algorithm>

#include <condition_variable>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>

namespace standin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Written beside the final name and renamed, the way the script writes its answers.
void write_replacing(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp";
  if (!write_file(tmp, bytes)) return;
  std::error_code ec;
  fs::rename(tmp, path, ec);
}

std::string strip_bom(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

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

// The value after "<name> = " in the script's constant section.
std::optional<std::string> constant(std::string_view script, std::string_view name) {
  const std::string key = std::string(name) + " = ";
  const auto at = script.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  return decode_delphi_string(script, at + key.size());
}

std::uint64_t tick_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void log_failure(std::string_view where, std::string_view what) {
  std::cerr << "[standin] agent loop: " << where << ": " << what << std::endl;
}

}  // namespace

bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds wait) {
  // A condition variable that nobody notifies but the stop request.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, wait, [] { return false; });
  return stop.stop_requested();
}

std::optional<std::string> decode_delphi_string(std::string_view text, std::size_t pos) {
  std::u16string units;
  bool any = false;
  while (pos < text.size()) {
    if (text[pos] == '\'') {
      ++pos;
      for (;;) {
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
  if (!any) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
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
  return AgentScript{fs::path(folder), *generation};
}

AgentLoop::AgentLoop(AgentScript script, Handler handler, ErrorBox error_box, std::chrono::milliseconds idle_exit,
                     OnExit on_exit, ScriptSteps steps)
    : script_(std::move(script)),
      handler_(std::move(handler)),
      error_box_(std::move(error_box)),
      idle_exit_(idle_exit),
      on_exit_(std::move(on_exit)),
      steps_(std::move(steps)) {
  thread_ = std::thread([this] { run(); });
}

AgentLoop::~AgentLoop() { stop(); }

void AgentLoop::stop() {
  stop_.request_stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void AgentLoop::abandon() {
  abandoned_ = true;
  stop_.request_stop();
}

void AgentLoop::misbehave(const json& settings) {
  std::lock_guard lock(mutex_);
  if (!settings.is_object()) return;
  const auto flag = [&](const char* key, bool& target) {
    if (const auto it = settings.find(key); it != settings.end() && it->is_boolean()) target = it->get<bool>();
  };
  flag("takeRequests", misbehaviour_.take_requests);
  flag("answer", misbehaviour_.answer);
  flag("partialFirst", misbehaviour_.partial_first);
  flag("errorBox", misbehaviour_.error_box);
  flag("beat", misbehaviour_.beat);
  if (const auto it = settings.find("generation"); it != settings.end()) {
    misbehaviour_.generation = it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  }
}

void AgentLoop::busy_for(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  busy_until_ = std::max(busy_until_, std::chrono::steady_clock::now() + duration);
}

bool AgentLoop::running() const { return running_; }

json AgentLoop::state() const {
  std::lock_guard lock(mutex_);
  return {{"running", running_.load()},
          {"inbox", script_.inbox.string()},
          {"generation", misbehaviour_.generation.value_or(script_.generation)},
          {"served", served_},
          {"misbehaviour",
           {{"takeRequests", misbehaviour_.take_requests},
            {"answer", misbehaviour_.answer},
            {"partialFirst", misbehaviour_.partial_first},
            {"errorBox", misbehaviour_.error_box},
            {"beat", misbehaviour_.beat}}}};
}

void AgentLoop::beat() {
  std::string generation;
  {
    std::lock_guard lock(mutex_);
    if (!misbehaviour_.beat || std::chrono::steady_clock::now() < busy_until_) return;
    generation = misbehaviour_.generation.value_or(script_.generation);
  }
  write_file(script_.inbox / "hb.txt", std::to_string(tick_ms()) + "\r\ngen=" + generation + "\r\n");
}

void AgentLoop::run() {
  const fs::path& inbox = script_.inbox;
  json marker = json::object();
  try {
    serve_inbox(marker);
  } catch (const std::exception& e) {
    log_failure("ends after a failure", e.what());
  } catch (...) {
    log_failure("ends after a failure", "unknown exception");
  }
  if (abandoned_) {
    running_ = false;
    return;
  }
  try {
    if (steps_.ends) {
      if (const auto error = steps_.ends()) log_failure("the script's last step failed", *error);
    } else {
      std::error_code ec;
      marker["stoppedTick"] = tick_ms();
      write_file(inbox / "agent.json", marker.dump());
      fs::remove(inbox / "hb.txt", ec);
    }
    if (on_exit_) on_exit_(inbox);
  } catch (const std::exception& e) {
    log_failure("ending", e.what());
  } catch (...) {
    log_failure("ending", "unknown exception");
  }
  running_ = false;
}

void AgentLoop::serve_inbox(json& marker) {
  const fs::path& inbox = script_.inbox;
  const std::stop_token stop = stop_.get_token();
  std::error_code ec;
  if (steps_.begins) {
    if (const auto error = steps_.begins()) log_failure("the script's first step failed", *error);
  } else {
    fs::create_directories(inbox, ec);
    // agent.json: the start's own members stay, the loop adds its ticks.
    marker = json::parse(read_file(inbox / "agent.json").value_or("{}"), nullptr, false);
    if (!marker.is_object()) marker = json::object();
    marker.erase("stoppedTick");
    marker["startedTick"] = tick_ms();
    write_file(inbox / "agent.json", marker.dump());
  }

  auto last_request = std::chrono::steady_clock::now();
  auto last_beat = std::chrono::steady_clock::time_point{};
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_beat >= kBeatEvery) {
      beat();
      last_beat = now;
    }
    if (fs::exists(inbox / "stop", ec)) break;
    if (now - last_request >= idle_exit_) break;
    bool take = false;
    {
      std::lock_guard lock(mutex_);
      take = misbehaviour_.take_requests && std::chrono::steady_clock::now() >= busy_until_;
    }
    const fs::path request = inbox / "request.txt";
    if (take && fs::exists(request, ec)) {
      const auto text = read_file(request);
      fs::remove(request, ec);
      if (text) {
        try {
          serve(strip_bom(*text));
        } catch (const std::exception& e) {
          log_failure("a request failed", e.what());
        } catch (...) {
          log_failure("a request failed", "unknown exception");
        }
        last_request = std::chrono::steady_clock::now();
      }
      continue;
    }
    wait_unless_stopped(stop, 5ms);
  }
}

void AgentLoop::serve(const std::string& request_text) {
  std::string id, command;
  json params = json::object();
  std::size_t start = 0;
  while (start < request_text.size()) {
    auto end = request_text.find("\r\n", start);
    if (end == std::string::npos) end = request_text.size();
    const std::string line = request_text.substr(start, end - start);
    start = end + 2;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "id") id = value;
    else if (name == "command") command = value;
    else params[name] = value;
  }
  std::optional<std::string> payload;
  const fs::path payload_file = script_.inbox / "request.payload";
  std::error_code ec;
  if (auto bytes = read_file(payload_file)) {
    payload = strip_bom(std::move(*bytes));
    fs::remove(payload_file, ec);
  }
  Misbehaviour now;
  {
    std::lock_guard lock(mutex_);
    now = misbehaviour_;
    ++served_;
  }
  json data;
  if (now.error_box && error_box_) {
    // The command raises a runtime error: Zeziru asks whether to continue.
    if (!error_box_("Runtime error in '" + command + "'. Continue execution?", stop_.get_token())) {
      stop_.request_stop();  // Cancel stops the script, and with it the loop
      return;
    }
    data = {{"ok", false}, {"error", "runtime error in '" + command + "'"}};
  } else {
    try {
      data = handler_(command, params, payload);
    } catch (const std::exception& e) {
      data = {{"ok", false}, {"error", e.what()}};
    }
    if (const auto box = data.find(kScriptErrorBox); box != data.end()) {
      const std::string text = box->is_string() ? box->get<std::string>() : std::string();
      data.erase(box);
      if (error_box_ && !error_box_(text, stop_.get_token())) {
        stop_.request_stop();  // Cancel stops the script, and with it the loop
        return;
      }
    }
  }
  if (!now.answer) return;
  const json response = {{"id", id}, {"command", command}, {"data", data}};
  const std::string body = response.dump();
  const fs::path response_file = script_.inbox / ("response_" + id + ".json");
  if (now.partial_first) {
    // A response still being written: half of it lies there for a moment.
    write_file(response_file, body.substr(0, body.size() / 2));
    wait_unless_stopped(stop_.get_token(), 50ms);
  }
  write_replacing(response_file, body);
}

AgentSlot::~AgentSlot() { stop(); }

std::shared_ptr<AgentLoop> AgentSlot::current() const {
  std::lock_guard lock(mutex_);
  return loop_;
}

std::shared_ptr<AgentLoop> AgentSlot::restart(const std::function<std::unique_ptr<AgentLoop>()>& make) {
  std::lock_guard start(starts_);
  std::shared_ptr<AgentLoop> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(loop_);
  }
  if (old) old->stop();
  std::shared_ptr<AgentLoop> next = make();
  std::lock_guard lock(mutex_);
  loop_ = next;
  return next;
}

void AgentSlot::stop() {
  std::lock_guard start(starts_);
  std::shared_ptr<AgentLoop> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(loop_);
  }
  if (old) old->stop();
}

}  // namespace standin
