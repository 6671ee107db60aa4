// The auxiliary windows: one window per label, what a second call does, and the file browser's
// launch target in the page address or as an event.
#include <mutex>

#include "base/base64.h"
#include "commands/dispatch_fixture.h"
#include "windows/aux_windows.h"

namespace velmora::windows {
namespace {

using commands::testing::DispatchFixture;
using commands::testing::Reply;

class AuxWindows : public DispatchFixture {
protected:
  void SetUp() override {
    DispatchFixture::SetUp();
    commands::CommandRegistry registry;
    register_windows_commands(
        registry,
        {.shell = shell_.get(),
         .post_to_main = [this](std::function<void()> fn) { shell_->post_to_main(std::move(fn)); },
         .emit =
             [this](const std::string& name, const json::Value& payload) {
               std::lock_guard lock(events_mutex_);
               events_.emplace_back(name, payload);
             }});
    use(std::move(registry));
  }

  std::vector<std::pair<std::string, json::Value>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  json::Value recorded() {
    return on_main([this] { return shell_->recorded_calls(); });
  }

  void clear() {
    on_main([this] {
      shell_->clear_recorded_calls();
      return 0;
    });
  }

  std::mutex events_mutex_;
  std::vector<std::pair<std::string, json::Value>> events_;

  // The window calls recorded since the last clear, as "op label" texts.
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const auto& call : recorded()) {
      out.push_back(call.value("op", "") + " " + call.value("label", ""));
    }
    return out;
  }
};

TEST_F(AuxWindows, EachWindowIsBuiltOnceWithItsPageTitleAndSizes) {
  struct Case {
    const char* command;
    const char* label;
    const char* url;
    const char* title;
    int width, height, min_width, min_height;
    std::vector<std::string> second_call;
  };

  const Case cases[] = {
      {"create_tv_window",
       "tv-console",
       "velmora://app/index.html#/tv",
       "电视控制台",
       1020,
       768,
       800,
       600,
       {"set_focus tv-console"}},
      {"create_debug_log_window",
       "debug-log-window",
       "velmora://app/index.html#/debug-logs",
       "统一实时日志",
       1220,
       860,
       920,
       640,
       {"show debug-log-window", "set_focus debug-log-window"}},
      {"create_file_browser_window",
       "file-browser-window",
       "velmora://app/index.html#/file-browser",
       "文件管理",
       1200,
       820,
       920,
       640,
       {"show file-browser-window", "set_focus file-browser-window"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    clear();
    Reply first = call(c.command);
    EXPECT_TRUE(first.ok) << first.value;
    EXPECT_TRUE(first.value.is_null());
    auto calls = recorded();
    ASSERT_EQ(calls.size(), 1u) << calls;
    EXPECT_EQ(calls[0]["op"], "create_window");
    EXPECT_EQ(calls[0]["label"], c.label);
    EXPECT_EQ(calls[0]["url"], c.url);
    EXPECT_EQ(calls[0]["title"], c.title);
    EXPECT_EQ(calls[0]["width"], c.width);
    EXPECT_EQ(calls[0]["height"], c.height);
    EXPECT_EQ(calls[0]["min_size"],
              (json::Value{{"width", c.min_width}, {"height", c.min_height}}));
    EXPECT_EQ(calls[0]["resizable"], true);
    EXPECT_EQ(calls[0]["decorations"], true);
    EXPECT_EQ(calls[0]["visible"], true);

    clear();
    Reply second = call(c.command);
    EXPECT_TRUE(second.ok) << second.value;
    EXPECT_EQ(ops(), c.second_call);
  }
  auto labels = on_main([this] { return shell_->window_labels(); });
  EXPECT_EQ(labels.size(), 3u);
}

TEST_F(AuxWindows, BuildOptionsCentreTheNewWindow) {
  for (const auto& options : {tv_console_window_options(), debug_log_window_options(),
                              file_browser_window_options(std::nullopt)}) {
    EXPECT_TRUE(options.center) << options.label;
    EXPECT_TRUE(options.visible && options.focus) << options.label;
  }
}

TEST_F(AuxWindows, FileBrowserTargetGoesIntoTheAddressOfANewWindow) {
  const std::string target =
      R"({"name":"客厅电视","ip":"192.168.1.8","port":5990,"type":"tv","serviceRole":"tv"})";
  Reply reply = call("create_file_browser_window", json::Value{{"payload", target}});
  EXPECT_TRUE(reply.ok) << reply.value;
  auto calls = recorded();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["url"],
            "velmora://app/index.html#/file-browser?payload=" + base::base64url_encode(target));
  EXPECT_TRUE(events().empty()) << "the new page reads its target from the address";
}

TEST_F(AuxWindows, FileBrowserTargetReachesAnOpenWindowAsAnEvent) {
  ASSERT_TRUE(call("create_file_browser_window").ok);
  clear();
  ASSERT_TRUE(call("create_file_browser_window", json::Value{{"payload", nullptr}}).ok);
  EXPECT_EQ(ops(), (std::vector<std::string>{"show file-browser-window",
                                             "set_focus file-browser-window"}));
  EXPECT_TRUE(events().empty()) << "a null target sends no event";
  ASSERT_TRUE(call("create_file_browser_window", json::Value{{"payload", "{\"ip\":\"1\"}"}}).ok);
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "file-browser-open-target");
  EXPECT_EQ(sent[0].second, "{\"ip\":\"1\"}");
}

}  // namespace
}  // namespace velmora::windows
