// A small relay and desktop played in the test process on a loopback port:
// Zeziru processes with their windows, each window's buttons and texts, clicks
// that close a window, screenshots, the top-level window list, and posted
// WM_CLOSE messages. The service's
// relay client and window helpers are pointed at it for the life of the object
// and every call it receives is recorded.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/installs/installs.hpp"
#include "desktop/instance/instance.hpp"
#include "support/eventually.hpp"
#include "support/process_state.hpp"

struct FakeWindow {
  std::int64_t hwnd = 0;
  std::uint32_t pid = 0;
  std::string title;
  std::string class_name;
  bool enabled = true;
  std::vector<std::string> buttons;       // names of the button controls
  nlohmann::json text = nullptr;          // desktop_ui_text's `text` (a text or an array); null: no text
  std::vector<std::string> text_controls; // names of the text controls
  bool clickable = true;                  // a click on a listed button succeeds and closes the window
  bool photographable = true;             // desktop_screenshot_base64 gives a picture
  // A click turns the window into another box of the same handle (this title
  // and these buttons) instead of closing it; empty: the click closes it.
  std::string click_title;
  std::vector<std::string> click_buttons;
};

// The title of a Zeziru main window, as its title parse reads it.
inline constexpr const char* kMainTitle = "Board.PcbDoc - Zeziru Designer (25.1.2)";

inline FakeWindow main_window(std::int64_t hwnd, std::uint32_t pid, bool enabled = true) {
  return FakeWindow{.hwnd = hwnd, .pid = pid, .title = kMainTitle, .class_name = "TDocumentForm", .enabled = enabled};
}

// The picture the fake answers for a window.
inline std::string fake_picture(std::int64_t hwnd) { return "PNG-of-" + std::to_string(hwnd); }

class FakeDesktop {
 public:
  struct Call {
    std::string operation;
    nlohmann::json args;
  };

  FakeDesktop() {
    server_.Post("/command", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      const std::string op = body.is_object() && body.contains("command") && body["command"].is_string()
                                 ? body["command"].get<std::string>()
                                 : std::string();
      const nlohmann::json args = body.is_object() && body.contains("args") ? body["args"] : nlohmann::json(nullptr);
      res.set_content(answer(op, args).dump(), "application/json");
    });
    server_.Post("/desktop/post", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      std::lock_guard lock(mutex_);
      posts_.push_back(body);
      // As on Windows, a message to a window that does not exist is not posted.
      const std::int64_t hwnd = hwnd_arg(body);
      const bool posted = posts_work_ && find_locked(hwnd) != nullptr;
      if (posted && body.value("message", "") == "WM_CLOSE") remove_locked(hwnd);
      res.set_content(nlohmann::json{{"posted", posted}}.dump(), "application/json");
    });
    server_.Get("/desktop/windows", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      nlohmann::json listed = nlohmann::json::array();
      for (const auto& w : windows_) {
        listed.push_back({{"className", w.class_name}, {"enabled", w.enabled}, {"hung", false}, {"hwnd", w.hwnd},
                          {"pid", w.pid}, {"threadId", w.pid}, {"title", w.title}, {"visible", true}});
      }
      res.set_content(nlohmann::json{{"windows", listed}}.dump(), "application/json");
    });
    server_.Get("/desktop/drives", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(nlohmann::json{{"drives", drives_}}.dump(), "application/json");
    });
    server_.Get("/desktop/registry", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"exists":false})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a loop that has begun: wait for it (bounded).
    (void)eventually([this] { return server_.is_running(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    ::setenv("OVIX_DIRECT_API_URL", base.c_str(), 1);
    ::setenv("FERROLINK_STANDIN_DESKTOP", base.c_str(), 1);
    ::unsetenv("OVIX_BRIDGE_TOKEN");
    reset_process_state();
  }

  ~FakeDesktop() {
    server_.stop();
    thread_.join();
    ::unsetenv("OVIX_DIRECT_API_URL");
    ::unsetenv("FERROLINK_STANDIN_DESKTOP");
    reset_process_state();
  }

  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // Windows change: the service's two-second window snapshot is dropped too.
  void add(FakeWindow window) {
    {
      std::lock_guard lock(mutex_);
      windows_.push_back(std::move(window));
    }
    instance::invalidate_instance_cache();
  }
  void remove(std::int64_t hwnd) {
    {
      std::lock_guard lock(mutex_);
      remove_locked(hwnd);
    }
    instance::invalidate_instance_cache();
  }
  bool has(std::int64_t hwnd) {
    std::lock_guard lock(mutex_);
    return find_locked(hwnd) != nullptr;
  }
  // Whether posting WM_CLOSE works (it does unless told otherwise).
  void set_posts_work(bool work) {
    std::lock_guard lock(mutex_);
    posts_work_ = work;
  }

  // A fixed drive whose root is a folder of this machine: the installs the
  // service keeps are dropped too, as an install that appeared would be.
  void add_fixed_drive(std::string letter, std::string root) {
    {
      std::lock_guard lock(mutex_);
      drives_.push_back({{"letter", std::move(letter)}, {"root", std::move(root)}, {"type", "fixed"}});
    }
    installs::forget_zeziru_installs();
  }

  std::vector<Call> calls(std::string_view operation = {}) {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_) {
      if (operation.empty() || c.operation == operation) out.push_back(c);
    }
    return out;
  }
  // Calls of an operation about one window.
  std::vector<Call> calls_for(std::string_view operation, std::int64_t hwnd) {
    std::vector<Call> out;
    for (auto& c : calls(operation)) {
      if (c.args.is_object() && c.args.contains("hwnd") && c.args["hwnd"] == hwnd) out.push_back(std::move(c));
    }
    return out;
  }
  std::vector<nlohmann::json> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  void forget_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    posts_.clear();
  }

 private:
  FakeWindow* find_locked(std::int64_t hwnd) {
    for (auto& w : windows_) {
      if (w.hwnd == hwnd) return &w;
    }
    return nullptr;
  }
  void remove_locked(std::int64_t hwnd) {
    std::erase_if(windows_, [hwnd](const FakeWindow& w) { return w.hwnd == hwnd; });
  }
  static std::int64_t hwnd_arg(const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("hwnd") || !args["hwnd"].is_number_integer()) return 0;
    return args["hwnd"].get<std::int64_t>();
  }

  nlohmann::json answer(const std::string& op, const nlohmann::json& args) {
    std::lock_guard lock(mutex_);
    calls_.push_back({op, args});
    const std::string role = args.is_object() ? args.value("role", "") : "";
    FakeWindow* window = find_locked(hwnd_arg(args));
    if (op == "process_list") {
      nlohmann::json processes = nlohmann::json::array();
      std::vector<std::uint32_t> seen;
      for (const auto& w : windows_) {
        if (std::ranges::find(seen, w.pid) != seen.end()) continue;
        seen.push_back(w.pid);
        processes.push_back({{"commandLine", "\"C:\\Program Files\\Zeziru\\AD25\\X2.EXE\""}, {"pid", w.pid}});
      }
      return {{"success", true}, {"processes", processes}};
    }
    if (op == "desktop_enum_windows") {
      nlohmann::json listed = nlohmann::json::array();
      for (const auto& w : windows_) {
        listed.push_back({{"className", w.class_name},
                          {"enabled", w.enabled},
                          {"hwnd", w.hwnd},
                          {"pid", w.pid},
                          {"rect", {{"bottom", 300}, {"left", 100}, {"right", 500}, {"top", 100}}},
                          {"title", w.title},
                          {"visible", true}});
      }
      return {{"success", true}, {"windows", listed}};
    }
    if (op == "desktop_find_controls") {
      nlohmann::json matches = nlohmann::json::array();
      if (window) {
        for (const auto& name : role == "button" ? window->buttons : window->text_controls) {
          matches.push_back({{"name", name}, {"role", role}});
        }
      }
      return {{"success", true}, {"matches", matches}};
    }
    if (op == "desktop_ui_text") {
      if (!window || window->text.is_null()) return {{"success", true}};
      return {{"success", true}, {"text", window->text}};
    }
    if (op == "desktop_screenshot_base64") {
      if (!window || !window->photographable) return {{"success", false}, {"error", "no picture"}};
      return {{"success", true}, {"image", fake_picture(window->hwnd)}, {"width", 400}, {"height", 200}};
    }
    if (op == "desktop_ui_tree") {
      if (!window) return {{"success", false}, {"error", "no window"}};
      nlohmann::json children = nlohmann::json::array();
      for (const auto& t : window->text_controls) children.push_back({{"name", t}, {"role", "text"}});
      return {{"success", true}, {"root", {{"name", window->title}, {"children", children}}}};
    }
    if (op == "desktop_ui_click") {
      std::string name = args.is_object() ? args.value("name", "") : "";
      // A click by part of the label presses the first button holding it.
      const std::string part = args.is_object() ? args.value("contains", "") : "";
      if (name.empty() && !part.empty() && window) {
        for (std::string label : window->buttons) {
          std::erase(label, '&');
          if (label.find(part) != std::string::npos) {
            name = label;
            break;
          }
        }
      }
      const bool listed = window && std::ranges::any_of(window->buttons, [&name](std::string label) {
        std::erase(label, '&');
        return label == name;
      });
      if (listed && window->clickable && !window->click_title.empty()) {
        window->title = std::exchange(window->click_title, std::string());
        window->buttons = window->click_buttons;
        return {{"success", true}, {"clicked", name}};
      }
      if (listed && window->clickable) {
        remove_locked(window->hwnd);
        return {{"success", true}, {"clicked", name}};
      }
      return {{"success", false}, {"error", "no such button"}};
    }
    return {{"success", false}, {"error", "unknown operation " + op}};
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<FakeWindow> windows_;
  std::vector<Call> calls_;
  std::vector<nlohmann::json> posts_;
  bool posts_work_ = true;
  nlohmann::json drives_ = nlohmann::json::array();
};
