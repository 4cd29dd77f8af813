// The document handlers on the fake port: what close_document sends, and its
// refusals before anything is sent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_port.hpp"
#include "verbs/handlers.hpp"

using nlohmann::json;

namespace {

TEST(ProjectHandlers, CloseDocumentSendsTheWindowsPathAndRefusesWithoutOne) {
  struct Case {
    json args;
    std::string sent_path;  // empty: nothing is sent
  };
  const Case cases[] = {
      {{{"path", "C:/p/A.SchDoc"}}, "C:\\p\\A.SchDoc"},
      {{{"filePath", "C:\\p\\B.PcbDoc"}}, "C:\\p\\B.PcbDoc"},
      {json::object(), ""},
      {{{"path", 3}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    FakePort port;
    const json reply = project::close_document(zeziru::Call{"close_document", c.args, 60}, port);
    if (c.sent_path.empty()) {
      EXPECT_EQ(reply["success"], false);
      EXPECT_TRUE(port.sent.empty());
      continue;
    }
    ASSERT_EQ(port.of("close_document").size(), 1u);
    EXPECT_EQ(port.of("close_document")[0]->params, (std::vector<std::pair<std::string, std::string>>{{"path", c.sent_path}}));
    EXPECT_EQ(reply, agent_ok({{"ok", true}}));
  }
}

}  // namespace
