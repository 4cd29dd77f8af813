// libFuzzer target of the request path: any bytes as a POST /command body
// through service::answer_command, with the real command front and a
// dispatcher that renders what reaches it instead of running verbs (no
// stand-in, no agent). The reply must be an object with a boolean `success`,
// or a 400 with an error.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "eda_base/jsonio.hpp"
#include "service/service.hpp"
#include "verbs/front.hpp"

namespace {

nlohmann::json rendering_dispatcher(std::string_view command, const nlohmann::json& args) {
  // Whatever passed the front is rendered whole, as a verb's reply would carry it.
  const std::string text = service::json_text(args);
  return {{"bytes", text.size()}, {"command", std::string(command.substr(0, 64))}, {"success", true}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const service::Front front = [](std::string_view command, const nlohmann::json& args) {
    return verbs::run_command_front_with(command, args, &rendering_dispatcher);
  };
  const service::Reply reply = service::answer_command(body, front);
  if (!reply.body.is_object()) std::abort();
  if (reply.status == 200) {
    const auto success = reply.body.find("success");
    if (success == reply.body.end() || !success->is_boolean()) std::abort();
  } else if (reply.status != 400 || !reply.body.contains("error")) {
    std::abort();
  }
  (void)service::json_text(reply.body);
  return 0;
}
