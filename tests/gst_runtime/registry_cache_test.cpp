#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/fake_host_query.h"
#include "fakes/thread_names.h"
#include "gst_runtime/registry_cache.h"
#include "records/records/gst_cache.h"
#include "test_support.h"

namespace velmora::gst {
namespace {

namespace fs = std::filesystem;
using testing::capture_logs;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

class RegistryCacheTest : public ::testing::Test {
public:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", tmp_.path().string());
    for (const char* v : {"GST_REGISTRY_1_0", "VELMORA_GST_REGISTRY", "VELMORA_GST_SCAN_ONLY"}) {
      env_.unset(v);
    }
    reset_registry_flags_for_testing();
    logs_ = capture_logs();
  }

  fs::path cache_dir() const { return tmp_.path() / "tv.zuno.velmora.cast.pc" / "gst"; }

  records::CacheMeta good_meta(const std::string& plugin_dir, std::uint32_t count) const {
    records::CacheMeta meta;
    meta.plugin_dir = plugin_dir;
    meta.dll_count = count;
    meta.app_version = current_app_version();
    meta.gst_version = current_gst_version();
    meta.elements_ok = 10;
    meta.validated = true;
    meta.built_at_unix = 1;
    return meta;
  }

  void write_meta(const records::CacheMeta& meta) {
    write_text(cache_dir() / "registry-meta.json", records::serialize_cache_meta(meta));
  }

  void write_registry(std::size_t bytes) {
    write_text(cache_dir() / "registry-x86_64.bin", std::string(bytes, 'r'));
  }

protected:
  ScopedEnv env_;
  TempDir tmp_;
  std::shared_ptr<testing::CaptureSink> logs_;
};

TEST_F(RegistryCacheTest, ValidationReasonsInCheckOrder) {
  struct Case {
    const char* name;
    std::function<void(RegistryCacheTest&, records::CacheMeta&)> arrange;
    std::string plugin_dir;
    std::uint32_t count;
    std::string expected;  // "" means valid
  };

  const std::string dir = "/opt/gst/lib/gstreamer-1.0";
  std::vector<Case> cases = {
      {"no meta", [](auto& t, auto&) { fs::remove(t.cache_dir() / "registry-meta.json"); }, dir, 3,
       "meta_missing"},
      {"corrupt meta",
       [](auto& t, auto&) { write_text(t.cache_dir() / "registry-meta.json", "{\"plugin_dir\":"); },
       dir, 3, "meta_corrupt"},
      {"trailing text",
       [](auto& t, auto& m) {
         write_text(t.cache_dir() / "registry-meta.json", records::serialize_cache_meta(m) + " x");
       },
       dir, 3, "meta_corrupt"},
      {"not validated",
       [](auto& t, auto& m) {
         m.validated = false;
         t.write_meta(m);
       },
       dir, 3, "meta_not_validated"},
      {"plugin dir moved",
       [](auto& t, auto& m) {
         m.plugin_dir = "/usr/lib";
         t.write_meta(m);
       },
       dir, 3, "plugin_dir_changed(/usr/lib -> " + dir + ")"},
      {"same dir spelled differently",
       [](auto& t, auto& m) {
         m.plugin_dir = " /opt//gst/lib/gstreamer-1.0/ ";
         t.write_meta(m);
       },
       dir, 3, ""},
      {"dll count", [](auto& t, auto& m) { t.write_meta(m); }, dir, 4, "dll_count_changed(3->4)"},
      {"app version",
       [](auto& t, auto& m) {
         m.app_version = "0.0.1";
         t.write_meta(m);
       },
       dir, 3, "app_version_changed(0.0.1->" + current_app_version() + ")"},
      {"gst version",
       [](auto& t, auto& m) {
         m.gst_version = "GStreamer 0.10";
         t.write_meta(m);
       },
       dir, 3, "gst_version_changed"},
      {"registry too small", [](auto& t, auto&) { t.write_registry(102399); }, dir, 3,
       "registry_missing_or_too_small(102399 bytes)"},
      {"registry missing",
       [](auto& t, auto&) { fs::remove(t.cache_dir() / "registry-x86_64.bin"); }, dir, 3,
       "registry_missing_or_too_small(0 bytes)"},
      {"registry exactly at the limit", [](auto& t, auto&) { t.write_registry(102400); }, dir, 3,
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto meta = good_meta(dir, 3);
    write_meta(meta);
    write_registry(200000);
    c.arrange(*this, meta);
    auto result = validate_registry_cache(c.plugin_dir, c.count);
    if (c.expected.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, cache_dir() / "registry-x86_64.bin");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST_F(RegistryCacheTest, UnknownDataFolderIsNoLocalAppData) {
  env_.unset("XDG_DATA_HOME");
  env_.unset("HOME");
  EXPECT_EQ(validate_registry_cache("/x", 0).error(), "no_localappdata");
  EXPECT_EQ(rebuild_registry_cache("/x", 0).error(), "no_localappdata");
}

TEST_F(RegistryCacheTest, CacheSwitchWords) {
  struct Case {
    const char* value;
    bool disabled;
  };

  for (auto c : std::vector<Case>{{" Disable ", true},
                                  {"OFF", true},
                                  {"0", true},
                                  {"false", true},
                                  {"no", false},
                                  {"1", false},
                                  {"", false}}) {
    SCOPED_TRACE(c.value);
    env_.set("VELMORA_GST_REGISTRY", c.value);
    EXPECT_EQ(registry_cache_disabled(), c.disabled);
  }
}

TEST_F(RegistryCacheTest, ApplyLogsEachDecision) {
  fs::path plugins = tmp_.path() / "plugins";
  write_text(plugins / "libgsta.so", "");
  write_text(plugins / "libgstb.SO", "");
  write_text(plugins / "notes.txt", "");
  json::Value report = {{"mode", "system"}, {"plugin_dir", plugins.string()}};

  apply_registry_cache(json::Value{{"mode", "fallback_system"}});
  EXPECT_EQ(logs_->texts_containing("跳过缓存").back(),
            "[GstRegistry] 配置里没有 plugin_dir（mode=fallback_system），跳过缓存");

  apply_registry_cache(report);
  EXPECT_EQ(logs_->lines().back().text,
            "[GstRegistry] 无可用缓存（meta_missing），本次走运行时扫描");

  write_meta(good_meta(plugins.string(), 2));  // two libraries: a.so and b.SO
  write_registry(150000);
  env_.set("VELMORA_GST_REGISTRY", " Disable ");
  apply_registry_cache(report);
  EXPECT_EQ(logs_->lines().back().text,
            "[GstRegistry] 缓存已被 VELMORA_GST_REGISTRY 禁用，本次走运行时扫描");
  EXPECT_FALSE(registry_cache_applied());
  env_.unset("VELMORA_GST_REGISTRY");

  apply_registry_cache(report);
  auto registry = (cache_dir() / "registry-x86_64.bin").string();
  EXPECT_EQ(logs_->lines().back().text, "[GstRegistry] 命中缓存，本次跳过插件扫描: " + registry +
                                            " (150000 bytes, dll_count=2)");
  EXPECT_TRUE(registry_cache_applied());
  EXPECT_STREQ(std::getenv("GST_REGISTRY_1_0"), registry.c_str());

  // The second configuration finds the variable that the first one set.
  apply_registry_cache(report);
  EXPECT_EQ(logs_->lines().back().text, "[GstRegistry] 已由外部指定 GST_REGISTRY_1_0，跳过缓存");
}

TEST_F(RegistryCacheTest, ScanOnlyChildNeverAppliesOrGenerates) {
  env_.set("VELMORA_GST_SCAN_ONLY", "1");
  auto before = logs_->lines().size();
  apply_registry_cache(json::Value{{"plugin_dir", "/nowhere"}});
  spawn_registry_cache_thread(json::Value{{"plugin_dir", "/nowhere"}});
  EXPECT_EQ(logs_->lines().size(), before);
  EXPECT_FALSE(registry_generation_running());
}

// A stand-in scan child: a script that ignores its argument and behaves as told.
fs::path stand_in_child(const fs::path& dir, const std::string& body) {
  fs::path script = dir / "stand-in-child.sh";
  write_text(script, "#!/bin/sh\n" + body + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST_F(RegistryCacheTest, HangingChildIsKilledAtTheTimeLimit) {
  fs::path pid_file = tmp_.path() / "child.pid";
  RebuildOptions options;
  options.executable =
      stand_in_child(tmp_.path(), "echo $$ > " + pid_file.string() + "\nexec sleep 60");
  options.timeout = std::chrono::milliseconds(1000);
  auto result = rebuild_registry_cache("/p", 0, options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "scan_process_timeout(1s)");
  pid_t pid = std::stoi(testing::read_text(pid_file));
  EXPECT_NE(::kill(pid, 0), 0) << "the child must be gone";
  EXPECT_EQ(logs_->texts_containing("启动后台扫描子进程").back(),
            "[GstRegistry] 启动后台扫描子进程: " + options.executable.string() +
                " --gst-scan-only (timeout=1s)");
}

TEST_F(RegistryCacheTest, ChildFailuresBecomeReasons) {
  RebuildOptions options;
  auto log_path = (cache_dir() / "last-scan.log").string();

  options.executable = stand_in_child(tmp_.path(), "exit 2");
  EXPECT_EQ(rebuild_registry_cache("/p", 0, options).error(),
            "scan_process_exit(Some(2))，详见 " + log_path);

  options.executable = stand_in_child(tmp_.path(), "kill -9 $$");
  EXPECT_EQ(rebuild_registry_cache("/p", 0, options).error(),
            "scan_process_exit(None)，详见 " + log_path);

  options.executable =
      stand_in_child(tmp_.path(), "head -c 1000 /dev/zero > \"$VELMORA_GST_SCAN_ONLY_REGISTRY\"");
  EXPECT_EQ(rebuild_registry_cache("/p", 0, options).error(),
            "scan_process_produced_invalid_registry(1000 bytes)");

  options.executable = tmp_.path() / "missing-program";
  EXPECT_EQ(rebuild_registry_cache("/p", 0, options).error().rfind("spawn_failed: ", 0), 0u);
}

TEST_F(RegistryCacheTest, SuccessfulChildIsPromotedWithItsRecord) {
  RebuildOptions options;
  // The child sees the variables the parent sets for it.
  options.executable = stand_in_child(
      tmp_.path(), "[ \"$1\" = --gst-scan-only ] && [ \"$VELMORA_GST_SCAN_ONLY\" = 1 ] && "
                   "[ \"$VELMORA_GST_SCAN_ONLY_PLUGIN_DIR\" = /p/lib ] || exit 3\n"
                   "head -c 120000 /dev/zero > \"$VELMORA_GST_SCAN_ONLY_REGISTRY\"");
  write_text(cache_dir() / "registry-x86_64.bin.tmp", "stale");
  auto result = rebuild_registry_cache("/p/lib", 7, options);
  ASSERT_TRUE(result.has_value()) << result.error();
  auto registry = cache_dir() / "registry-x86_64.bin";
  auto meta_path = cache_dir() / "registry-meta.json";
  EXPECT_EQ(*result,
            "registry=" + registry.string() + " (120000 bytes) meta=" + meta_path.string());
  EXPECT_FALSE(fs::exists(cache_dir() / "registry-x86_64.bin.tmp"));
  auto meta = records::read_cache_meta(testing::read_text(meta_path));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->plugin_dir, "/p/lib");
  EXPECT_EQ(meta->dll_count, 7u);
  EXPECT_TRUE(meta->validated);
  EXPECT_EQ(meta->elements_ok, json::Usize(10));
  // The record it wrote is one the next start accepts.
  EXPECT_TRUE(validate_registry_cache("/p/lib", 7).has_value());
}

TEST_F(RegistryCacheTest, OneGenerationAtATime) {
  fs::path plugins = tmp_.path() / "plugins";
  fs::create_directories(plugins);
  RebuildOptions options;
  fs::path release = tmp_.path() / "release";
  options.executable = stand_in_child(tmp_.path(), "while [ ! -e " + release.string() +
                                                       " ]; do sleep 0.05; done\nexit 2");
  json::Value report = {{"plugin_dir", plugins.string()}};
  spawn_registry_cache_thread(report, options);
  spawn_registry_cache_thread(report, options);
  EXPECT_EQ(logs_->texts_containing("生成任务已在运行").size(), 1u);
  write_text(release, "");
  ASSERT_TRUE(logs_->wait_for("[GstRegistry] 后台生成失败", std::chrono::seconds(20)));
  EXPECT_FALSE(registry_generation_running()) << "a failed generation may be retried";
}

TEST_F(RegistryCacheTest, StoppingTheOwnerEndsTheGenerationAndItsChild) {
  fs::path plugins = tmp_.path() / "plugins";
  fs::create_directories(plugins);
  fs::path pid_pipe = tmp_.path() / "child.pid";
  ASSERT_EQ(::mkfifo(pid_pipe.c_str(), 0600), 0);
  RebuildOptions options;
  options.executable =
      stand_in_child(tmp_.path(), "echo $$ > " + pid_pipe.string() + "\nexec sleep 60");
  options.poll_interval = std::chrono::milliseconds(10);
  base::ThreadGroup threads;
  options.threads = &threads;
  spawn_registry_cache_thread(json::Value{{"plugin_dir", plugins.string()}}, options);
  ASSERT_TRUE(registry_generation_running());
  pid_t pid = std::stoi(testing::read_text(pid_pipe));  // blocks until the child has started
  // The kernel keeps 15 characters of the name.
  EXPECT_EQ(velmora::testing::threads_named("gst-registry-ge"), 1u);
  threads.stop_and_join();
  EXPECT_EQ(velmora::testing::threads_named_after_join("gst-registry-ge"), 0u);
  EXPECT_NE(::kill(pid, 0), 0) << "the child is killed and reaped with the generation";
  EXPECT_FALSE(registry_generation_running());
  EXPECT_TRUE(logs_->texts_containing("后台生成失败").empty()) << "an exit is no failure";
}

TEST(NormalizePluginDir, Spellings) {
  EXPECT_EQ(normalize_plugin_dir("  /usr//lib/gstreamer-1.0///  "), "/usr/lib/gstreamer-1.0");
  EXPECT_EQ(normalize_plugin_dir("/"), "/");
  EXPECT_NE(normalize_plugin_dir("/USR/lib"), normalize_plugin_dir("/usr/lib"));
}

}  // namespace
}  // namespace velmora::gst
