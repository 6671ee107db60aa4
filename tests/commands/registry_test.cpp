// Typed registration: parameters read from the declared arguments, results turned into answers,
// and the self-check between the handlers and the table.
#include <algorithm>

#include "commands/registry.h"
#include "dispatch_fixture.h"
#include "records/records/feedback.h"

namespace velmora::commands {
namespace {

using testing::DispatchFixture;
using testing::Reply;

bool mentions(const std::vector<std::string>& problems, std::string_view text) {
  return std::any_of(problems.begin(), problems.end(),
                     [&](const std::string& p) { return p.find(text) != std::string::npos; });
}

class TypedHandlers : public DispatchFixture {};

TEST_F(TypedHandlers, ParametersComeInDeclaredOrderAndResultsBecomeAnswers) {
  std::vector<std::string> seen;
  CommandRegistry registry;
  registry.sync("send_receiver_text", [&seen](const std::string& text, std::uint64_t seq,
                                              std::optional<std::int32_t> cursor, bool replace_all,
                                              bool submit) {
    seen.push_back(text + " " + std::to_string(seq) + " " +
                   (cursor ? std::to_string(*cursor) : "none") + " " +
                   (replace_all ? "all" : "part") + " " + (submit ? "submit" : "stay"));
  });
  registry.sync("set_receiver_muted", [](bool muted) -> Outcome {
    if (muted) {
      return std::unexpected(std::string("静音失败"));
    }
    return {};
  });
  registry.sync("get_debug_diagnostics", [] {
    return std::expected<records::FeedbackUploadResult, std::string>(
        records::FeedbackUploadResult{7, "https://logs.example/x.zip", "x.zip", false});
  });
  registry.sync("read_clipboard_file_paths", [] {
    return std::vector<std::string>{"/tmp/b", "/tmp/a"};
  });
  registry.sync("get_cast_status", [] { return std::string("idle"); });
  use(std::move(registry));

  Reply text =
      call_text("send_receiver_text", R"({"submit":true,"replaceAll":false,"seq":3,"text":"hi"})");
  EXPECT_TRUE(text.ok) << text.value;
  EXPECT_TRUE(text.value.is_null());
  EXPECT_EQ(seen, std::vector<std::string>{"hi 3 none part submit"});

  EXPECT_EQ(call_text("set_receiver_muted", R"({"muted":false})").value, nullptr);
  Reply failed = call_text("set_receiver_muted", R"({"muted":true})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "静音失败");

  // A record keeps its declared key order, not the value's sorted one.
  Reply record = call("get_debug_diagnostics");
  EXPECT_EQ(json::write_compact(record.value),
            R"({"feedback_id":7,"log_url":"https://logs.example/x.zip","file_name":"x.zip",)"
            R"("skipped":false})");
  EXPECT_EQ(json::write_compact(call("read_clipboard_file_paths").value), R"(["/tmp/b","/tmp/a"])");
  EXPECT_EQ(call("get_cast_status").value, "idle");
}

TEST_F(TypedHandlers, ARefusedArgumentCallsNothing) {
  int calls = 0;
  CommandRegistry registry;
  registry.sync("send_receiver_key", [&calls](const std::string&, std::uint64_t) { ++calls; });
  use(std::move(registry));
  Reply reply = call_text("send_receiver_key", R"({"key":"back","seq":-1})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value.get<std::string>().rfind(
                "invalid args `seq` for command `send_receiver_key`: ", 0),
            0u);
  EXPECT_EQ(calls, 0);
}

TEST(RegistryCheck, RefusesWhatDisagreesWithTheTable) {
  CommandRegistry registry;
  registry.sync("no_such_command_here", [] {});
  registry.sync("set_receiver_muted", [](bool) {});
  registry.sync("set_receiver_muted", [](bool) {});
  registry.sync("create_tv_window", [] {});                                 // a task in the table
  registry.sync("set_cast_muted", [](bool, bool) {});                       // one argument declared
  registry.sync("apply_receiver_window_shape", [](const std::string&) {});  // radius is i32
  registry.sync("start_frame_tick", [](std::uint64_t) {});                  // fps is u32
  auto problems = registry.check_against_table();
  EXPECT_TRUE(mentions(problems, "no_such_command_here: not a command of the table"));
  EXPECT_TRUE(mentions(problems, "set_receiver_muted: a second handler"));
  EXPECT_TRUE(mentions(problems, "create_tv_window: a synchronous handler"));
  EXPECT_TRUE(mentions(problems, "set_cast_muted: the handler takes 2 arguments"));
  EXPECT_TRUE(mentions(problems, "apply_receiver_window_shape: the handler's parameter for "
                                 "`radius` does not read i32"));
  EXPECT_TRUE(mentions(problems, "start_frame_tick: the handler's parameter for `fps`"));
  // Built commands left without a handler. (Every command of the table is built now, so the
  // table has no row to show a handler for one marked not built.)
  EXPECT_TRUE(mentions(problems, "log_message: built, but no feature registered it"));
  EXPECT_FALSE(mentions(problems, "set_cast_muted: registered")) << "a refused handler is absent";
}

}  // namespace
}  // namespace velmora::commands
