// What the stand-in's own answers share of the played desktop: a dialog
// raised and waited for until a button of it is pressed.
#include <thread>

#include "commands/table.hpp"
#include "desktop/model.hpp"

namespace standin::commands {

using namespace std::chrono_literals;

std::optional<std::string> await_answer(Machine& m, const DialogSpec& box, std::chrono::milliseconds patience) {
  const auto hwnd = m.raise_dialog(box);
  if (!hwnd) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto answer = m.store().with([&](State& s) -> std::optional<std::string> {
      if (desktop::window(s, *hwnd)) return std::nullopt;
      const auto it = s.pressed.find(*hwnd);
      return it != s.pressed.end() ? it->second : std::string();
    });
    if (answer) return answer->empty() ? std::nullopt : answer;
    if (std::chrono::steady_clock::now() > deadline) {
      m.store().with([&](State& s) { desktop::close_dialog(s, *hwnd); });
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace standin::commands
