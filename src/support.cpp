#include "support.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "jsonio.hpp"
#include "text.hpp"

namespace support {
namespace {
const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> arg_text(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get_ref<const std::string&>();
  if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
  return eda_checks::jsonio::dump(*v);
}

std::string arg_text_or(const nlohmann::json& args, std::string_view key, std::string_view fallback) {
  if (auto text = arg_text(args, key)) return std::move(*text);
  return std::string(fallback);
}

std::optional<double> parse_float_text(std::string_view text) { return eda_checks::text::parse_float(text); }

double timeout_secs(const nlohmann::json& args, double default_secs) {
  const nlohmann::json* v = member(args, "timeout");
  if (!v) return default_secs;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    if (auto parsed = parse_float_text(v->get_ref<const std::string&>())) return *parsed;
  }
  return default_secs;
}

std::chrono::nanoseconds timeout_duration(const nlohmann::json& args, std::uint64_t default_secs) {
  double x = timeout_secs(args, static_cast<double>(default_secs));
  if (std::isnan(x) || x < 1.0) x = 1.0;
  const double cap = static_cast<double>(kMaxTimeout.count());
  if (x > cap) x = cap;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(x * 1e9)));
}

double now_unix_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return 0.0;
  const auto ticks = ns / 100;  // 100-nanosecond ticks, the precision Windows clocks give
  return static_cast<double>(ticks / 10000000) + static_cast<double>(ticks % 10000000) * 100.0 / 1e9;
}

double secs_since(double unix_secs) { return std::round((now_unix_secs() - unix_secs) * 10.0) / 10.0; }

nlohmann::json error_reply(std::string_view code, std::string_view error, std::string_view hint) {
  return {{"success", false}, {"errorCode", code}, {"error", error}, {"_hint", hint}};
}

nlohmann::json host_app_not_installed_reply() {
  return {
      {"success", false},
      {"errorCode", "host_app_not_installed"},
      {"error", "Zeziru Designer is not installed on this machine."},
      {"hostApp", "Zeziru Designer"},
      {"_hint",
       "Zeziru Designer has no silent installer. Offer the user to run Zeziru's official setup program "
       "ZeziruDesignerSetup.exe themselves (your install skill has the whole procedure), then call "
       "zeziru_readiness again."},
  };
}

bool flag_on(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

bool flag_not_off(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  return !(v && v->is_boolean() && !v->get<bool>());
}

}  // namespace support
