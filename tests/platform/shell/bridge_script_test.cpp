// The page-side bridge as text: decoding messages, the resolve and event calls, JS escaping.
#include <gtest/gtest.h>

#include "platform/shell/bridge_script.h"

namespace velmora::shell {
namespace {

TEST(BridgeScript, DecodesObjectAndStringForms) {
  std::string error;
  auto m = decode_bridge_message(
      R"({"kind":"invoke","id":7,"cmd":"get_app_version","args":{"a":1}})", &error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->kind, "invoke");
  EXPECT_EQ(m->id, 7);
  EXPECT_EQ(m->cmd, "get_app_version");
  EXPECT_EQ(m->args, (json::Value{{"a", 1}}));
  // postMessage(JSON.stringify(...)) arrives as a JSON string holding the text.
  auto s = decode_bridge_message(R"("{\"id\":\"x\",\"cmd\":\"plugin:store|get\"}")", &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->kind, "invoke");
  EXPECT_EQ(s->id, "x");
  EXPECT_EQ(s->args, json::Value::object());
}

TEST(BridgeScript, RefusesMessagesWithoutIdOrCmd) {
  std::string error;
  EXPECT_FALSE(decode_bridge_message(R"({"cmd":"x"})", &error));
  EXPECT_EQ(error, "bridge message has no id");
  EXPECT_FALSE(decode_bridge_message(R"({"id":1,"cmd":5})", &error));
  EXPECT_EQ(error, "bridge message has no cmd");
  EXPECT_FALSE(decode_bridge_message("not json", &error));
  EXPECT_FALSE(decode_bridge_message("[1]", &error));
}

TEST(BridgeScript, ResolveAndEventCalls) {
  EXPECT_EQ(resolve_script(3, true, {{"a", "b"}}),
            R"(window.__VELMORA_IPC__&&window.__VELMORA_IPC__.resolve(3,true,{"a":"b"}))");
  EXPECT_EQ(
      resolve_script("k", false, "Command x not found"),
      R"(window.__VELMORA_IPC__&&window.__VELMORA_IPC__.resolve("k",false,"Command x not found"))");
  EXPECT_EQ(
      event_script("navigate-to", "media-library"),
      R"(window.__VELMORA_IPC__&&window.__VELMORA_IPC__.event("navigate-to","media-library"))");
}

TEST(BridgeScript, LineSeparatorsAreEscapedForJavaScript) {
  EXPECT_EQ(js_literal(json::Value("a\u2028b\u2029c</script>")), "\"a\\u2028b\\u2029c</script>\"");
}

TEST(BridgeScript, AnswersOfBytesThatAreNotUtf8CarryReplacementCharacters) {
  // The same rule as the harness's transports: the JSON writer's U+FFFD.
  EXPECT_EQ(
      resolve_script(1, true, json::Value{{"name", "n\xfe.txt"}}),
      "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.resolve(1,true,{\"name\":\"n\uFFFD.txt\"})");
}

TEST(BridgeScript, InjectedScriptNamesTheWindowAndTheHandler) {
  auto script = bridge_script("tv-console");
  EXPECT_NE(script.find(R"(windowLabel: "tv-console")"), std::string::npos);
  EXPECT_NE(script.find("window.webkit.messageHandlers.velmora"), std::string::npos);
  EXPECT_NE(script.find("__VELMORA_IPC__"), std::string::npos);
  EXPECT_NE(script.find("plugin:shell|open"), std::string::npos);
  auto quoted = bridge_script("a\"b");
  EXPECT_NE(quoted.find(R"(windowLabel: "a\"b")"), std::string::npos);
}

}  // namespace
}  // namespace velmora::shell
