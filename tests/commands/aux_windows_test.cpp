// The auxiliary windows: one window per label, what a second call does, and the file browser's
// launch target in the page address or as an event.
#include "commands/main/aux_windows.h"
#include "dispatch_fixture.h"

namespace velmora::commands {
namespace {

using testing::DispatchFixture;
using testing::Reply;

TEST(Base64Url, UnpaddedUrlSafeAlphabet) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},       // standard alphabet: "+/8="
      {"\xff\xfe\xfd", "__79"},  // standard: "//79"
      {"\x3e\x3f", "Pj8"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64url_encode(bytes), text);
  }
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(base64url_encode(std::string(3 * n, 'a')).size(), 4 * n);
    EXPECT_EQ(base64url_encode(std::string(3 * n + 1, 'a')).size(), 4 * n + 2);
    EXPECT_EQ(base64url_encode(std::string(3 * n + 2, 'a')).size(), 4 * n + 3);
  }
}

class AuxWindows : public DispatchFixture {
protected:
  json::Value recorded() {
    return on_main([this] { return shell_->recorded_calls(); });
  }

  void clear() {
    on_main([this] {
      shell_->clear_recorded_calls();
      return 0;
    });
  }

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
            "velmora://app/index.html#/file-browser?payload=" + base64url_encode(target));
  std::lock_guard lock(log_.mutex);
  EXPECT_TRUE(log_.events.empty()) << "the new page reads its target from the address";
}

TEST_F(AuxWindows, FileBrowserTargetReachesAnOpenWindowAsAnEvent) {
  ASSERT_TRUE(call("create_file_browser_window").ok);
  clear();
  ASSERT_TRUE(call("create_file_browser_window", json::Value{{"payload", nullptr}}).ok);
  EXPECT_EQ(ops(), (std::vector<std::string>{"show file-browser-window",
                                             "set_focus file-browser-window"}));
  {
    std::lock_guard lock(log_.mutex);
    EXPECT_TRUE(log_.events.empty()) << "a null target sends no event";
  }
  ASSERT_TRUE(call("create_file_browser_window", json::Value{{"payload", "{\"ip\":\"1\"}"}}).ok);
  std::lock_guard lock(log_.mutex);
  ASSERT_EQ(log_.events.size(), 1u);
  EXPECT_EQ(log_.events[0].first, "file-browser-open-target");
  EXPECT_EQ(log_.events[0].second, "{\"ip\":\"1\"}");
}

TEST_F(AuxWindows, PhoneReceiverWindowIsAUserRequest) {
  Reply opened = call("create_phone_receiver_window");
  EXPECT_TRUE(opened.ok);
  EXPECT_TRUE(opened.value.is_null());
  phone_window_error_ = "phone receiver window is not available";
  Reply failed = call("create_phone_receiver_window");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "phone receiver window is not available");
  EXPECT_EQ(log_.snapshot(), (std::vector<std::string>{"show_phone_receiver_window true",
                                                       "show_phone_receiver_window true"}));
}

}  // namespace
}  // namespace velmora::commands
