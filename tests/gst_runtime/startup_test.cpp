#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_host_query.h"
#include "fakes/thread_names.h"
#include "gst_runtime/startup.h"
#include "test_support.h"

namespace velmora::gst {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::capture_logs;
using testing::ScopedEnv;
using testing::TempDir;

std::expected<fs::path, std::string> no_resource_dir() {
  return std::unexpected("unresolved");
}

// Fake clock shared by the start-up and its watchdog.
struct FakeClock {
  std::atomic<std::int64_t> ms{0};

  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
  }
};

class StartupTest : public ::testing::Test {
protected:
  void SetUp() override {
    velmora::testing::install_fake_host();
    logs_ = capture_logs();
    for (const char* v : {"GST_DEBUG", "VELMORA_GST_DEBUG", "VELMORA_GST_DEBUG_FILE",
                          "VELMORA_GST_DEBUG_LEVEL", "GST_DEBUG_FILE", "GST_DEBUG_NO_COLOR"}) {
      env_.unset(v);
    }
    deps_.init_library = [this]() -> std::expected<void, std::string> {
      ++init_calls_;
      return {};
    };
    deps_.after_success = [this] {
      ++after_calls_;
    };
    deps_.now = [this] {
      return clock_.now();
    };
    // The watchdog's sleep only advances the fake clock; it never blocks the test.
    deps_.sleep_for = [this](std::chrono::milliseconds d) {
      clock_.ms += d.count();
      std::this_thread::yield();
    };
    deps_.log_dir = [this]() -> std::expected<fs::path, std::string> {
      return tmp_.path() / "logs";
    };
  }

  ScopedEnv env_;
  TempDir tmp_;
  FakeClock clock_;
  StartupDeps deps_;
  std::atomic<int> init_calls_{0};
  std::atomic<int> after_calls_{0};
  std::shared_ptr<testing::CaptureSink> logs_;
  // Last: its watchdogs are joined before what they use goes.
  base::ThreadGroup threads_;
};

TEST_F(StartupTest, ConcurrentRequestsQueueAndInitialiseOnce) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  deps_.init_library = [&]() -> std::expected<void, std::string> {
    ++init_calls_;
    entered.set_value();
    released.wait();
    return {};
  };
  deps_.sleep_for = [](std::chrono::milliseconds) {
    std::this_thread::sleep_for(1ms);
  };
  GstStartup startup(deps_, &threads_);
  auto first = std::async(std::launch::async,
                          [&] { return startup.configure_and_init_gstreamer(no_resource_dir); });
  entered.get_future().wait();
  auto second = std::async(std::launch::async,
                           [&] { return startup.configure_and_init_gstreamer(no_resource_dir); });
  ASSERT_TRUE(logs_->wait_for("排队等待", 10s));
  release.set_value();
  auto a = first.get();
  auto b = second.get();
  EXPECT_EQ(init_calls_.load(), 1);
  EXPECT_EQ(after_calls_.load(), 1);
  EXPECT_TRUE(a.init.has_value());
  EXPECT_TRUE(b.init.has_value());
  EXPECT_EQ(a.report, (json::Value{{"mode", "resource_dir_unavailable"}}));
  EXPECT_EQ(b.report, a.report);
  EXPECT_EQ(logs_->texts_containing("排队等待"),
            std::vector<std::string>{
                "[GStreamer][Init] 配置+初始化请求排队等待（启动锁被其它线程占用）"});
}

TEST_F(StartupTest, FreeLockLogsNoNoticeAndSecondCallIsSilent) {
  GstStartup startup(deps_, &threads_);
  EXPECT_TRUE(startup.init_gstreamer_once().has_value());
  auto count = logs_->lines().size();
  EXPECT_TRUE(startup.init_gstreamer_once().has_value());
  EXPECT_EQ(logs_->lines().size(), count);
  EXPECT_EQ(init_calls_.load(), 1);
  EXPECT_TRUE(logs_->texts_containing("排队").empty());
  EXPECT_EQ(logs_->texts_containing("GStreamer initialized successfully.").size(), 1u);
}

TEST_F(StartupTest, FailedInitialisationIsFinal) {
  // The watchdog must not move the fake clock while the failing start is being timed.
  deps_.sleep_for = [](std::chrono::milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  deps_.init_library = [this]() -> std::expected<void, std::string> {
    ++init_calls_;
    clock_.ms += 42;
    return std::unexpected(std::string("no plugins"));
  };
  GstStartup startup(deps_, &threads_);
  auto first = startup.init_gstreamer_once();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "no plugins");
  auto errors = logs_->texts_containing("Failed to initialize GStreamer");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Failed to initialize GStreamer after 42ms: no plugins");
  auto again = startup.configure_and_init_gstreamer(no_resource_dir);
  EXPECT_FALSE(again.init.has_value());
  EXPECT_EQ(init_calls_.load(), 1);
  EXPECT_EQ(after_calls_.load(), 0) << "no self-check and no main loop after a failure";
  EXPECT_EQ(logs_->texts_containing("Failed to initialize GStreamer").size(), 1u);
}

TEST_F(StartupTest, WatchdogReportsASlowInitialisation) {
  std::promise<void> second_tick;
  std::promise<void> init_done;
  auto done = init_done.get_future().share();
  std::atomic<int> ticks{0};
  deps_.sleep_for = [&, done](std::chrono::milliseconds d) {
    clock_.ms += d.count();
    if (++ticks == 2) {
      second_tick.set_value();  // the first tick has been logged by now
      done.wait();
    }
  };
  deps_.init_library = [&]() -> std::expected<void, std::string> {
    second_tick.get_future().wait();
    return {};
  };
  GstStartup startup(deps_, &threads_);
  EXPECT_TRUE(startup.init_gstreamer_once().has_value());
  init_done.set_value();
  auto lines = logs_->texts_containing("已阻塞");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[GStreamer][Init] 已阻塞 5000ms 仍未返回 | plugin_path=", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find(" | plugin_scanner=[none] | registry="), std::string::npos);
}

TEST_F(StartupTest, WatchdogGivesUpAfter180Seconds) {
  deps_.init_library = [&]() -> std::expected<void, std::string> {
    EXPECT_TRUE(logs_->wait_for("阻塞超过 180s", 20s));
    return {};
  };
  GstStartup startup(deps_, &threads_);
  EXPECT_TRUE(startup.init_gstreamer_once().has_value());
  auto ticks = logs_->texts_containing("已阻塞");
  ASSERT_EQ(ticks.size(), 37u);  // 5 s to 185 s
  EXPECT_EQ(ticks.back().rfind("[GStreamer][Init] 已阻塞 185000ms", 0), 0u);
  EXPECT_EQ(logs_->texts_containing("阻塞超过 180s").back(),
            "[GStreamer][Init] 阻塞超过 180s，停止打点（初始化线程仍未返回）");
}

TEST_F(StartupTest, WatchdogIsJoinedWhenItsOwnerStopsEvenWhileTheStartHangs) {
  // The real tick, waited on the group: only the stop can end it early.
  deps_.sleep_for = [this](std::chrono::milliseconds d) {
    threads_.wait_for(d);
  };
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  deps_.init_library = [&entered, released]() -> std::expected<void, std::string> {
    entered.set_value();  // the watchdog has been started by now
    released.wait();
    return {};
  };
  GstStartup startup(deps_, &threads_);
  auto init = std::async(std::launch::async, [&] { return startup.init_gstreamer_once(); });
  entered.get_future().wait();
  EXPECT_EQ(threads_.size(), 1u);
  threads_.stop_and_join();
  EXPECT_EQ(velmora::testing::threads_named_after_join("gst-init-watchd"), 0u);
  release.set_value();
  EXPECT_TRUE(init.get().has_value());
  EXPECT_TRUE(logs_->texts_containing("已阻塞").empty()) << "the stop is no tick";
}

TEST_F(StartupTest, PluginLoadingDebugSwitch) {
  struct Case {
    const char* name;
    std::function<void(ScopedEnv&, const fs::path& logs)> arrange;
    std::optional<std::string> expected_file;  // nothing: no variable written
    std::string expected_level = "GST_PLUGIN_LOADING:5,GST_REGISTRY:5";
  };

  fs::path log_dir = tmp_.path() / "logs";
  std::vector<Case> cases = {
      {"off by default", [](auto&, auto&) {}, std::nullopt},
      {"TRUE in capitals", [](auto& e, auto&) { e.set("VELMORA_GST_DEBUG", "TRUE"); },
       (log_dir / "gstreamer_plugin_loading.log").string()},
      {"1 with a blank", [](auto& e, auto&) { e.set("VELMORA_GST_DEBUG", " 1"); }, std::nullopt},
      {"other word", [](auto& e, auto&) { e.set("VELMORA_GST_DEBUG", "yes"); }, std::nullopt},
      {"switch file",
       [](auto&, const fs::path& logs) {
         testing::write_text(logs / "gst-plugin-loading.flag", "");
       },
       (log_dir / "gstreamer_plugin_loading.log").string()},
      {"switch folder is not a switch",
       [](auto&, const fs::path& logs) {
         fs::create_directories(logs / "gst-plugin-loading.flag");
       },
       std::nullopt},
      {"GST_DEBUG present wins",
       [](auto& e, auto&) {
         e.set("GST_DEBUG", "");
         e.set("VELMORA_GST_DEBUG", "1");
       },
       std::nullopt},
      {"file and level replaced",
       [this](auto& e, auto&) {
         e.set("VELMORA_GST_DEBUG", "1");
         e.set("VELMORA_GST_DEBUG_FILE", (tmp_.path() / "deep/x.log").string());
         e.set("VELMORA_GST_DEBUG_LEVEL", "*:4");
       },
       (tmp_.path() / "deep/x.log").string(), "*:4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    for (const char* v : {"GST_DEBUG", "GST_DEBUG_FILE", "GST_DEBUG_NO_COLOR"}) {
      env.unset(v);
    }
    fs::remove_all(log_dir);
    fs::create_directories(log_dir);
    c.arrange(env, log_dir);
    GstStartup startup(deps_, &threads_);
    startup.init_gstreamer_once();
    if (!c.expected_file) {
      if (std::string(c.name) != "GST_DEBUG present wins") {
        EXPECT_EQ(std::getenv("GST_DEBUG"), nullptr);
      }
      EXPECT_EQ(std::getenv("GST_DEBUG_FILE"), nullptr);
      continue;
    }
    EXPECT_STREQ(std::getenv("GST_DEBUG"), c.expected_level.c_str());
    EXPECT_STREQ(std::getenv("GST_DEBUG_NO_COLOR"), "1");
    EXPECT_STREQ(std::getenv("GST_DEBUG_FILE"), c.expected_file->c_str());
    EXPECT_TRUE(fs::is_directory(fs::path(*c.expected_file).parent_path()));
    EXPECT_EQ(logs_->texts_containing("已开启插件加载调试").back(),
              "[GStreamer][Init] 已开启插件加载调试（GST_DEBUG=" + c.expected_level +
                  "），输出: " + *c.expected_file);
  }
}

TEST_F(StartupTest, DebugOutputGoesToTheTemporaryFolderWithoutALogFolder) {
  env_.set("VELMORA_GST_DEBUG", "1");
  env_.set("TMPDIR", tmp_.path().string());
  env_.unset("GST_DEBUG_FILE");
  deps_.log_dir = []() -> std::expected<fs::path, std::string> {
    return std::unexpected("none");
  };
  GstStartup startup(deps_, &threads_);
  startup.init_gstreamer_once();
  EXPECT_EQ(std::string(std::getenv("GST_DEBUG_FILE")),
            (tmp_.path() / "gstreamer_plugin_loading.log").string());
}

}  // namespace
}  // namespace velmora::gst
