// The handlers of the output, fab, placement and routing verbs that guard
// themselves through their seams: on the fake port they answer its readiness
// refusal unchanged, with nothing sent to the agent, opened or run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "support/fake_port.hpp"
#include "verbs/handlers.hpp"

using nlohmann::json;

TEST(SeamHandlers, AnswerThePortsRefusalUnchanged) {
  const json refusal = {{"success", false}, {"errorCode", "zeziru_not_running"}, {"error", "Zeziru is not running"}};
  struct Case {
    const char* verb;
    zeziru::Handler handler;
    json args;
  };
  const Case cases[] = {
      {"render_board", &render::render_board, json::object()},
      {"bom", &order::bom, json::object()},
      {"jlcpcb_order", &order::jlcpcb_order, json::object()},
      {"panelize", &panel::panelize, json::object()},
      {"autoroute", &route::autoroute, json::object()},
      {"update_footprints_from_library", &geom3d::update_footprints_from_library, json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    FakePort port;
    port.refusal = refusal;
    EXPECT_EQ(c.handler(zeziru::Call{c.verb, c.args, 60}, port), refusal);
    EXPECT_TRUE(port.sent.empty());
    EXPECT_TRUE(port.opened.empty());
    EXPECT_TRUE(port.ran.empty());
  }
}
