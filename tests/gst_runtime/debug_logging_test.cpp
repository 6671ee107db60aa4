#include <gst/gst.h>
#include <gtest/gtest.h>

#include "fakes/fake_host_query.h"
#include "gst_runtime/debug_logging.h"
#include "gst_runtime/env.h"
#include "test_support.h"

namespace velmora::gst {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

LogDirFn dir_of(const fs::path& p) {
  return [p]() -> std::expected<fs::path, std::string> {
    return p;
  };
}

class DebugLoggingTest : public ::testing::Test {
protected:
  void SetUp() override {
    velmora::testing::install_fake_host();
    for (const char* v :
         {"GST_DEBUG", "GST_DEBUG_FILE", "GST_DEBUG_NO_COLOR", "GST_DEBUG_DUMP_DOT_DIR"}) {
      env_.unset(v);
    }
  }

  ScopedEnv env_;
  TempDir tmp_;
};

TEST_F(DebugLoggingTest, ReportShapes) {
  fs::path logs = tmp_.path() / "logs";
  auto off = configure_gst_debug_logging(dir_of(logs), false);
  EXPECT_EQ(off, (json::Value{{"mode", "enabled"},
                              {"log_file", (logs / "gstreamer_native_debug.log").string()},
                              {"dot_dir", (logs / "gstreamer_dot").string()},
                              {"gst_debug", kSenderDebugDefault},
                              {"sender_verbose_logs", false}}));
  EXPECT_STREQ(std::getenv("GST_DEBUG_NO_COLOR"), "1");
  EXPECT_STREQ(std::getenv("GST_DEBUG_DUMP_DOT_DIR"), (logs / "gstreamer_dot").c_str());

  // The value the first call set now counts as the user's choice.
  auto again = configure_gst_debug_logging(dir_of(logs), true);
  EXPECT_EQ(again["gst_debug"], kSenderDebugDefault);
  EXPECT_EQ(again["sender_verbose_logs"], true);

  env_.unset("GST_DEBUG");
  EXPECT_EQ(configure_gst_debug_logging(dir_of(logs), true)["gst_debug"], kSenderDebugVerbose);

  env_.set("GST_DEBUG", "4");
  EXPECT_EQ(configure_gst_debug_logging(dir_of(logs), false)["gst_debug"], "4");

  auto unavailable = configure_gst_debug_logging(
      []() -> std::expected<fs::path, std::string> { return std::unexpected("none"); }, false);
  EXPECT_EQ(unavailable, (json::Value{{"mode", "log_dir_unavailable"}}));
}

TEST_F(DebugLoggingTest, UncreatableLogFolderWritesNothing) {
  testing::write_text(tmp_.path() / "file", "");
  auto report = configure_gst_debug_logging(dir_of(tmp_.path() / "file" / "logs"), false);
  EXPECT_EQ(report["mode"], "create_log_dir_failed");
  EXPECT_EQ(report["log_dir"], (tmp_.path() / "file" / "logs").string());
  EXPECT_FALSE(report["error"].get<std::string>().empty());
  EXPECT_EQ(std::getenv("GST_DEBUG"), nullptr);
  EXPECT_EQ(std::getenv("GST_DEBUG_FILE"), nullptr);
}

TEST_F(DebugLoggingTest, DotFolderThatIsAFileLeavesTheVariable) {
  fs::path logs = tmp_.path() / "logs";
  testing::write_text(logs / "gstreamer_dot", "");
  auto report = configure_gst_debug_logging(dir_of(logs), false);
  EXPECT_EQ(report["mode"], "enabled");
  EXPECT_EQ(report["dot_dir"], (logs / "gstreamer_dot").string());
  EXPECT_EQ(std::getenv("GST_DEBUG_DUMP_DOT_DIR"), nullptr);
}

TEST_F(DebugLoggingTest, AfterInitialisationGStreamersOwnSettingsChange) {
  // GStreamer no longer reads the environment once it runs: the threshold must come from its API.
  std::string out = testing::run_isolated([&] {
    gst_init(nullptr, nullptr);
    auto report = configure_gst_debug_logging(dir_of(tmp_.path() / "logs"), false);
    GST_CAT_WARNING(GST_CAT_DEFAULT, "after-init-marker");
    std::string env = std::getenv("GST_DEBUG") ? "env-written" : "env-untouched";
    return report["mode"].get<std::string>() + " " + env + " " +
           std::to_string(gst_debug_category_get_threshold(GST_CAT_DEFAULT));
  });
  EXPECT_EQ(out, "enabled env-untouched " + std::to_string(GST_LEVEL_WARNING));
  auto log = testing::read_text(tmp_.path() / "logs" / "gstreamer_native_debug.log");
  EXPECT_NE(log.find("after-init-marker"), std::string::npos);
}

TEST_F(DebugLoggingTest, AClosedEnvironmentHandsTheSettingsToTheStart) {
  // Asked for after the environment closed and before GStreamer runs: nothing is written, and
  // the start applies the settings through the debug API.
  std::string out = testing::run_isolated([&] {
    close_environment_writes();
    auto report = configure_gst_debug_logging(dir_of(tmp_.path() / "logs"), true);
    std::string env = std::getenv("GST_DEBUG") || std::getenv("GST_DEBUG_FILE") ||
                              std::getenv("GST_DEBUG_DUMP_DOT_DIR")
                          ? "env-written"
                          : "env-untouched";
    // A second request keeps the first one's level, as a variable it had set would.
    auto again = configure_gst_debug_logging(dir_of(tmp_.path() / "logs"), false);
    gst_init(nullptr, nullptr);
    apply_pending_debug_logging();
    GST_CAT_WARNING(GST_CAT_DEFAULT, "pending-marker");
    return report["gst_debug"].get<std::string>() + " " + again["gst_debug"].get<std::string>() +
           " " + env + " " + std::to_string(refused_environment_writes()) + " " +
           std::to_string(gst_debug_category_get_threshold(GST_CAT_DEFAULT));
  });
  EXPECT_EQ(out, std::string(kSenderDebugVerbose) + " " + kSenderDebugVerbose +
                     " env-untouched 0 " + std::to_string(GST_LEVEL_FIXME));
  auto log = testing::read_text(tmp_.path() / "logs" / "gstreamer_native_debug.log");
  EXPECT_NE(log.find("pending-marker"), std::string::npos);
}

TEST(PluginScanStatus, ShowsScannersAndRegistry) {
  class Host final : public velmora::testing::FakeHost {
  public:
    std::expected<std::string, std::string> list_processes(std::string_view) override {
      return answer;
    }

    std::expected<std::string, std::string> answer;
  };

  auto host = std::make_unique<Host>();
  auto* raw = host.get();
  host_query::set_host_for_testing(std::move(host));
  TempDir tmp;
  ScopedEnv env;
  env.set("GST_REGISTRY_1_0", (tmp.path() / "missing.bin").string());
  env.set("HOME", tmp.path().string());
  env.unset("XDG_CACHE_HOME");

  raw->answer = std::string("\r\n");
  auto line = log_plugin_scan_status();
  EXPECT_NE(line.find(" | plugin_scanner=[none] | registry=not_found"), std::string::npos) << line;

  raw->answer = std::string("\"gst-plugin-scanner\",\"10\"\r\n\"gst-plugin-scanner\",\"11\"\r\n");
  testing::write_text(tmp.path() / ".cache/gstreamer-1.0/registry.x86_64.bin", "12345");
  line = log_plugin_scan_status();
  EXPECT_NE(
      line.find("plugin_scanner=[\"gst-plugin-scanner\",\"10\"  \"gst-plugin-scanner\",\"11\"]"),
      std::string::npos)
      << line;
  EXPECT_NE(
      line.find("registry=" + (tmp.path() / ".cache/gstreamer-1.0/registry.x86_64.bin").string() +
                " (5 bytes, modified "),
      std::string::npos)
      << line;

  raw->answer = std::unexpected(std::string("permission denied"));
  EXPECT_NE(log_plugin_scan_status().find("plugin_scanner=[query_failed: permission denied]"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::gst
