/*
 * Gathers the rows of the five operation families into one table looked up by name, and builds the
 * success and failure results that the handlers return.
 */
#include "relay/table.hpp"

#include <fmt/format.h>

namespace standin::relay {

const Registry<Handler>& operations() {
  static const Registry<Handler> table{user_operations(), process_operations(), window_operations(), screen_operations(),
                                    automation_operations()};
  return table;
}

OpResult ok(nlohmann::json output) {
  OpResult r;
  r.output = std::move(output);
  return r;
}

OpResult failure(std::string code, std::string error) {
  OpResult r;
  r.success = false;
  r.error_code = std::move(code);
  r.error = std::move(error);
  // The message goes into the output as well, so a reader of the output alone still finds it.
  r.output = {{"error", r.error}};
  return r;
}

OpResult no_window(std::optional<std::int64_t> hwnd) {
  return failure("window_not_found", fmt::format("no window {}", hwnd.value_or(0)));
}

}  // namespace standin::relay
