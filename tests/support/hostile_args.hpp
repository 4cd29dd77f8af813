// Malformed argument shapes sent to every built verb (the list is read from
// the verb table, so verbs added later are covered without edits), through
// the request path with the real command front.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "service/service.hpp"
#include "verbs/manifest.hpp"
#include "verbs/verbs.hpp"

namespace hostile {

struct Shape {
  std::string label;
  std::string args;  // the JSON text of `args`
};

inline std::string nested_text(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Shapes no verb reads: the front refuses each with bad_args before the verb runs.
inline std::vector<Shape> refused_shapes() {
  const std::string deep = nested_text(60000);
  return {
      {"args null", "null"},
      {"args array", R"([1,{"filePath":"C:/a.SchDoc"}])"},
      {"args number", "7"},
      {"args text", R"("C:/a.SchDoc")"},
      {"deep filePath", R"({"filePath":)" + deep + "}"},
      {"deep instance", R"({"instance":)" + deep + "}"},
      {"deep projectPath", R"({"projectPath":)" + deep + R"(,"sheet":"C:/a.SchDoc"})"},
      {"NUL in texts", R"({"filePath":"C:/a\u0000.SchDoc","path":"/dev/zero\u0000.SchDoc","command":"PCB:Zoom\u0000x",)"
                       R"("text":"Begin\u0000End;","prjscr":"C:/a\u0000.PrjScr"})"},
  };
}

// The keys many verbs read, all given values of a wrong kind at once, and all
// given 1 MB texts. A verb may ignore keys it does not read and answer
// success; what must hold is a well-formed answer in time.
inline std::vector<Shape> loose_shapes() {
  static const char* const keys[] = {"filePath", "path", "projectPath", "sheet",  "command", "process",
                                     "text",     "code", "prjscr",      "instance", "name",  "libraryPath",
                                     "net",      "designator", "timeout", "limit",  "reason", "button"};
  nlohmann::json objects = nlohmann::json::object();
  nlohmann::json arrays = nlohmann::json::object();
  nlohmann::json long_texts = nlohmann::json::object();
  for (const char* key : keys) {
    objects[key] = {{"a", 1}};
    arrays[key] = nlohmann::json::array({1, "x"});
    long_texts[key] = std::string(1024 * 1024, 'x');
  }
  return {{"keys as objects", objects.dump()}, {"keys as arrays", arrays.dump()}, {"keys as 1 MB texts", long_texts.dump()}};
}

// The built verbs, with their prefix; only the observing ones when asked.
inline std::vector<std::string> built_verbs(bool observing_only) {
  std::vector<std::string> names;
  for (const verbs::VerbRow& row : verbs::verb_rows()) {
    if (row.built && (!observing_only || row.observing)) names.push_back(std::string(verbs::kPrefix) + std::string(row.name));
  }
  return names;
}

// The tests send the verbs a share at a time (a test a share), so that each
// test stays short: share `index` of `kShares` holds every kShares-th verb.
inline constexpr std::size_t kShares = 16;
inline std::vector<std::string> share_of(const std::vector<std::string>& verbs_all, std::size_t index) {
  std::vector<std::string> share;
  for (std::size_t i = index; i < verbs_all.size(); i += kShares) share.push_back(verbs_all[i]);
  return share;
}

// The dispatcher's default time-out: no reply to these shapes may take longer.
inline constexpr std::chrono::seconds kReplyBound{60};

// Sends the shape to the verb; answers the reply, failing the test on a reply
// that is not an object with a boolean `success`, or that came too late.
inline nlohmann::json send(const std::string& verb, const Shape& shape) {
  const std::string body = R"({"command":")" + verb + R"(","args":)" + shape.args + "}";
  const service::Front front = [](std::string_view command, const nlohmann::json& args) {
    return verbs::run_command_front(command, args);
  };
  const auto started = std::chrono::steady_clock::now();
  const service::Reply reply = service::answer_command(body, front);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LE(took, kReplyBound) << verb << " / " << shape.label;

  EXPECT_EQ(reply.status, 200) << verb << " / " << shape.label;
  EXPECT_TRUE(reply.body.is_object()) << verb << " / " << shape.label;
  const auto success = reply.body.find("success");
  EXPECT_TRUE(success != reply.body.end() && success->is_boolean()) << verb << " / " << shape.label;
  return reply.body;
}

inline void expect_refused(const std::vector<std::string>& verbs_to_try) {
  for (const auto& verb : verbs_to_try) {
    for (const auto& shape : refused_shapes()) {
      const nlohmann::json reply = send(verb, shape);
      EXPECT_EQ(reply.value("success", true), false) << verb << " / " << shape.label;
      EXPECT_EQ(reply.value("errorCode", ""), "bad_args") << verb << " / " << shape.label;
    }
  }
}

// `shapes_per_verb` bounds how many of the loose shapes each verb gets.
inline void expect_answered(const std::vector<std::string>& verbs_to_try, std::size_t shapes_per_verb = 3) {
  const std::vector<Shape> shapes = loose_shapes();
  for (const auto& verb : verbs_to_try) {
    for (std::size_t i = 0; i < std::min(shapes_per_verb, shapes.size()); ++i) {
      const Shape& shape = shapes[i];
      const nlohmann::json reply = send(verb, shape);
      if (reply.value("success", true) == false) {
        EXPECT_TRUE(reply.contains("error") || reply.contains("errorCode")) << verb << " / " << shape.label;
      }
    }
  }
}

}  // namespace hostile
