// Whole processes: the scan child, the cache hit in the next start, and the self-check.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/process.h"
#include "records/records/gst_cache.h"
#include "test_support.h"

namespace velmora::gst {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Run {
  int code = -1;
  std::string out;
};

// The test program with a clean environment of our choosing.
Run run_app(const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env,
            const std::vector<std::string>& unset = {},
            fs::path program = GST_RUNTIME_TEST_APP) {
  base::ProcessSpec child_spec;
  child_spec.argv = {"/usr/bin/env"};
  for (const char* v :
       {"GST_REGISTRY_1_0", "GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
        "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SCANNER", "GST_DEBUG", "XDG_CACHE_HOME",
        "VELMORA_GST_REGISTRY", "VELMORA_GST_SCAN_ONLY", "VELMORA_GST_SCAN_ONLY_REGISTRY",
        "VELMORA_GST_SCAN_ONLY_PLUGIN_DIR", "GSTREAMER_ROOT_X86_64"}) {
    child_spec.argv.insert(child_spec.argv.end(), {"-u", v});
  }
  for (const auto& v : unset) {
    child_spec.argv.insert(child_spec.argv.end(), {"-u", v});
  }
  for (const auto& [k, v] : env) {
    child_spec.argv.push_back(k + "=" + v);
  }
  child_spec.argv.push_back(program.string());
  child_spec.argv.insert(child_spec.argv.end(), args.begin(), args.end());
  child_spec.stdout_mode = base::Stdio::capture;
  child_spec.stderr_mode = base::Stdio::null;
  auto outcome = base::run(child_spec, 240s);
  EXPECT_TRUE(outcome.has_value());
  if (!outcome) {
    return {};
  }
  return {outcome->status.code.value_or(-1), outcome->out};
}

bool has_line(const std::string& out, const std::string& part) {
  return out.find(part) != std::string::npos;
}

class RuntimeProcessTest : public ::testing::Test {
protected:
  fs::path cache() const { return tmp_.path() / "data/tv.zuno.velmora.cast.pc/gst"; }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_DATA_HOME", (tmp_.path() / "data").string()},
            {"HOME", tmp_.path().string()},
            {"VELMORA_TEST_RESOURCE_DIR", (tmp_.path() / "app").string()}};
  }

  testing::TempDir tmp_;
};

TEST_F(RuntimeProcessTest, ScanChildWritesTheCacheFiles) {
  auto run = run_app({"--gst-scan-only"}, env());
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "") << "the child prints nothing";
  EXPECT_GE(fs::file_size(cache() / "registry-x86_64.bin"), 102400u);
  auto log = testing::read_text(cache() / "last-scan.log");
  EXPECT_EQ(log.rfind("pid=", 0), 0u) << log;
  EXPECT_TRUE(has_line(log, "\nelements_ok=10/10\n")) << log;
  EXPECT_EQ(log.substr(log.rfind('\n') + 1), "result=ok");
}

TEST_F(RuntimeProcessTest, ApplicationScanChildModeWritesTheCacheFiles) {
  fs::path app = VELMORA_DESKTOP_PROGRAM;
  auto run = run_app({"--gst-scan-only"}, env(), {}, app);
  EXPECT_EQ(run.code, 0);
  EXPECT_GE(fs::file_size(cache() / "registry-x86_64.bin"), 102400u);
  auto log = testing::read_text(cache() / "last-scan.log");
  EXPECT_EQ(log.substr(log.rfind('\n') + 1), "result=ok");
}

TEST_F(RuntimeProcessTest, ScanChildWithoutDataFolderFails) {
  auto run = run_app({"--gst-scan-only"}, {}, {"HOME", "XDG_DATA_HOME"});
  EXPECT_EQ(run.code, 2);
  EXPECT_FALSE(fs::exists(cache() / "last-scan.log"));
}

TEST_F(RuntimeProcessTest, GenerationThenCacheHitInTheNextStart) {
  auto first = run_app({"start"}, env());
  ASSERT_EQ(first.code, 0) << first.out;
  EXPECT_TRUE(has_line(first.out, "[GstRegistry] 无可用缓存（meta_missing），本次走运行时扫描"))
      << first.out;
  EXPECT_TRUE(has_line(first.out, "GStreamer initialized successfully.")) << first.out;
  EXPECT_TRUE(has_line(first.out, "[GstRegistry] 后台生成完成")) << first.out;
  auto meta = records::read_cache_meta(testing::read_text(cache() / "registry-meta.json"));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->plugin_dir, "/usr/lib/x86_64-linux-gnu/gstreamer-1.0");

  auto second = run_app({"start"}, env());
  ASSERT_EQ(second.code, 0) << second.out;
  EXPECT_TRUE(has_line(second.out, "[GstRegistry] 命中缓存，本次跳过插件扫描: " +
                                       (cache() / "registry-x86_64.bin").string()))
      << second.out;
  EXPECT_TRUE(has_line(second.out, "[GstRegistry] 缓存自检通过（10 个关键 element 齐全）"))
      << second.out;
  EXPECT_TRUE(has_line(second.out, "[GstRegistry] 缓存已是最新，无需重建")) << second.out;
  EXPECT_FALSE(has_line(second.out, "启动后台扫描子进程"));
}

TEST_F(RuntimeProcessTest, EnvironmentIsSettledBeforeOtherThreadsAndNotWrittenAfter) {
  fs::path debug_file = tmp_.path() / "plugin-loading.log";
  auto e = env();
  e.emplace_back("VELMORA_GST_DEBUG", "1");
  e.emplace_back("VELMORA_GST_DEBUG_FILE", debug_file.string());
  auto run = run_app({"start"}, e);
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_TRUE(has_line(run.out, "refused environment writes: 0\n")) << run.out;
  EXPECT_FALSE(has_line(run.out, "environment closed to writes")) << run.out;
  // The initialisation on the other thread found what the settling wrote, unchanged.
  EXPECT_TRUE(
      has_line(run.out, "[GStreamer][Init] 已开启插件加载调试（GST_DEBUG=GST_PLUGIN_LOADING:5,"
                        "GST_REGISTRY:5），输出: " +
                            debug_file.string()))
      << run.out;
  EXPECT_TRUE(has_line(run.out, "[GStreamer][Init] begin | plugin_path=Some(\"/usr/lib/"
                                "x86_64-linux-gnu/gstreamer-1.0\")"))
      << run.out;
  EXPECT_TRUE(has_line(run.out, "system_path=Some(\"/usr/lib/x86_64-linux-gnu/gstreamer-1.0\")"))
      << run.out;
  EXPECT_GT(fs::file_size(debug_file), 0u) << "GStreamer wrote its plug-in loading debug there";
}

TEST_F(RuntimeProcessTest, SelfCheckRemovesACacheWithoutTheKeyElements) {
  // An installed runtime whose plug-in folder holds only the core elements.
  fs::path root = tmp_.path() / "thin";
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib/gstreamer-1.0");
  fs::create_symlink("/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstcoreelements.so",
                     root / "lib/gstreamer-1.0/libgstcoreelements.so");
  records::CacheMeta meta;
  meta.plugin_dir = (root / "lib/gstreamer-1.0").string();
  meta.dll_count = 1;
  meta.app_version = "1.5.663";
  meta.gst_version = "GStreamer 1.22.0";
  meta.elements_ok = 10;
  meta.validated = true;
  testing::write_text(cache() / "registry-meta.json", records::serialize_cache_meta(meta));
  testing::write_text(cache() / "registry-x86_64.bin", std::string(102400, '\0'));
  auto e = env();
  e.emplace_back("GSTREAMER_ROOT_X86_64", root.string());
  auto run = run_app({"start"}, e);
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_TRUE(has_line(run.out, "[GstRegistry] 命中缓存，本次跳过插件扫描")) << run.out;
  EXPECT_TRUE(has_line(run.out,
                       "[GstRegistry] 缓存自检失败，缺少 [appsrc,appsink,videoconvert,videoscale,"
                       "h264parse,avdec_h264,x264enc]；已删除缓存，下次启动回退到运行时扫描"))
      << run.out;
  EXPECT_FALSE(fs::exists(cache() / "registry-meta.json"));
  EXPECT_FALSE(fs::exists(cache() / "registry-x86_64.bin"));
  // The regeneration that follows scans the same thin folder and refuses it.
  EXPECT_TRUE(
      has_line(run.out, "scan_process_exit(Some(2))，详见 " + (cache() / "last-scan.log").string()))
      << run.out;
  auto log = testing::read_text(cache() / "last-scan.log");
  EXPECT_TRUE(has_line(log, "missing_elements=appsrc,appsink,videoconvert")) << log;
  EXPECT_EQ(log.substr(log.rfind('\n') + 1), "result=elements_missing");
}

}  // namespace
}  // namespace velmora::gst
