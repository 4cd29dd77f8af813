/*
 * Pins the text and envelope rules that schematic commands rest on: a json value turned into text,
 * that text made fit for one field of a bar-separated line, and an agent reply sorted into its
 * data or one uniform failure. Each test stands alone and shares no state.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "schematic/sch/sch.hpp"

using nlohmann::json;

TEST(SchFrame, JsonTextAndFlattenField) {
  EXPECT_EQ(sch::json_text(nullptr), "");
  EXPECT_EQ(sch::json_text("a|b"), "a|b");
  EXPECT_EQ(sch::json_text(3), "3");
  EXPECT_EQ(sch::json_text(true), "true");
  EXPECT_EQ(sch::json_text({{"b", 1}, {"a", "x"}}), "{\"a\":\"x\",\"b\":1}");
  // The bar, the CR and the LF each become one space, so a CRLF leaves two.
  EXPECT_EQ(sch::flatten_field("a|b\r\nc"), "a b  c");
}

TEST(SchFrame, AgentReplyData) {
  struct Case {
    json reply;
    json code, error;
  };
  // A reply's own errorCode wins. Without one, a false success gives agent_failed and an ok that
  // is not the boolean true gives agent_refused, so the text "true" is refused as well.
  const Case failures[] = {
      {{{"success", false}, {"errorCode", "agent_timeout"}, {"error", "late"}}, "agent_timeout", "late"},
      {{{"success", false}}, "agent_failed", nullptr},
      {{{"data", {{"ok", false}, {"error", "no"}}}}, "agent_refused", "no"},
      {{{"data", {{"ok", false}, {"errorCode", "locked"}}}}, "locked", nullptr},
      {{{"data", {{"ok", "true"}}}}, "agent_refused", nullptr},
  };
  for (const Case& c : failures) {
    const auto out = sch::agent_reply_data(c.reply);
    ASSERT_FALSE(out.has_value()) << c.reply;
    // The failure keeps the whole reply, and error is null when the agent gave no text.
    EXPECT_EQ(out.error(), json({{"success", false}, {"errorCode", c.code}, {"error", c.error}, {"reply", c.reply}}));
  }
  const json data = {{"ok", true}, {"n", 2}};
  EXPECT_EQ(sch::agent_reply_data({{"data", data}}).value(), data);
}
