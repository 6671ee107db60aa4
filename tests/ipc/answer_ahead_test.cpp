// A hook answered ahead of the installed handler: its own calls, everyone else's, and arguments
// that are not an object.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/ipc.h"

namespace velmora::ipc {
namespace {

struct Answered {
  bool ok = false;
  json::Value value;
};

Answered send(const std::string& cmd, Payload payload) {
  Answered answered;
  dispatch({cmd, std::move(payload), ""}, Responder([&](bool ok, json::Value value) {
             answered = {ok, std::move(value)};
           }));
  return answered;
}

TEST(AnswerAheadTest, TheHookAnswersItsCallsAndPassesTheRestOn) {
  std::vector<std::string> passed;
  set_call_handler([&](Call call, Responder responder) {
    passed.push_back(call.cmd);
    std::move(responder).ok("next");
  });
  answer_ahead("test_hook", [](const json::Value& args) -> std::expected<json::Value, std::string> {
    if (args.contains("fail")) {
      return std::unexpected(std::string("asked to fail"));
    }
    return json::Value(args.value("n", 0) + 1);
  });

  struct Row {
    const char* name;
    std::string cmd;
    Payload payload;
    bool ok;
    json::Value value;
  };

  const Row rows[] = {
      {"its call", "test_hook", json::Value{{"n", 41}}, true, json::Value(42)},
      {"its failure", "test_hook", json::Value{{"fail", true}}, false,
       json::Value("asked to fail")},
      {"not an object", "test_hook", json::Value::array(), false,
       json::Value("test_hook needs an object")},
      {"another command", "get_version", json::Value::object(), true, json::Value("next")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto answered = send(row.cmd, row.payload);
    EXPECT_EQ(answered.ok, row.ok);
    EXPECT_EQ(answered.value, row.value);
  }
  EXPECT_EQ(passed, std::vector<std::string>{"get_version"});
  set_call_handler(nullptr);

  // With nothing behind it, other calls are not found.
  answer_ahead("test_hook", [](const json::Value&) { return json::Value(nullptr); });
  auto lost = send("get_version", json::Value::object());
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.value, json::Value(command_not_found_text("get_version")));
  set_call_handler(nullptr);
}

}  // namespace
}  // namespace velmora::ipc
