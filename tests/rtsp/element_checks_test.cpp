#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "gst_runtime/env.h"
#include "rtsp/element_checks.h"

namespace velmora::rtsp {
namespace {

const std::set<std::string> kCommon = {"appsrc",    "appsink",        "videoconvert", "videoscale",
                                       "h264parse", "rtspclientsink", "compositor"};

ElementLookup registry_of(std::set<std::string> extra, std::set<std::string> without = {}) {
  std::set<std::string> names = kCommon;
  names.insert(extra.begin(), extra.end());
  for (const auto& n : without) {
    names.erase(n);
  }
  return [names](const std::string& name) {
    return names.count(name) > 0;
  };
}

records::MirrorConfig fit(std::optional<std::string> mode) {
  records::MirrorConfig c;
  c.fit_mode = std::move(mode);
  return c;
}

std::string video_names(const RtspElementCheck& check) {
  std::string out;
  for (auto e : check.video_encoders) {
    out += std::string(out.empty() ? "" : ",") + std::string(element_name(e));
  }
  return out;
}

TEST(RtspElementCheckTest, RequiredElementsAndEncoderChoice) {
  const std::set<std::string> audio = {"wasapisrc", "audioconvert", "audioresample", "aacparse"};
  auto with_audio = [&](std::set<std::string> more) {
    more.insert(audio.begin(), audio.end());
    return more;
  };

  const struct {
    const char* name;
    ElementLookup registry;
    records::MirrorConfig config;
    bool audio;
    bool gdi;
    std::string outcome;  // the error text, or "video=..;audio=.."
  } cases[] = {
      {"stock machine: no d3d11, no mf",
       registry_of({"x264enc", "gdiscreencapsrc"}),
       {},
       false,
       false,
       "Windows GStreamer RTSP 缺少必要插件: d3d11screencapturesrc, d3d11download"},
      {"gdi route on the stock machine",
       registry_of({"x264enc", "gdiscreencapsrc"}),
       {},
       false,
       true,
       "video=x264enc;audio=none"},
      {"missing listed in required order",
       registry_of({"x264enc"}, {"appsrc", "h264parse", "compositor"}),
       {},
       false,
       true,
       "Windows GStreamer RTSP 缺少必要插件: appsrc, h264parse, gdiscreencapsrc, compositor"},
      {"fill needs no compositor", registry_of({"x264enc", "gdiscreencapsrc"}, {"compositor"}),
       fit("fill"), false, true, "video=x264enc;audio=none"},
      {"other fit modes need it", registry_of({"x264enc", "gdiscreencapsrc"}, {"compositor"}),
       fit("Fill"), false, true, "Windows GStreamer RTSP 缺少必要插件: compositor"},
      {"both video encoders in trial order",
       registry_of({"x264enc", "mfh264enc", "d3d11screencapturesrc", "d3d11download"}),
       {},
       false,
       false,
       "video=mfh264enc,x264enc;audio=none"},
      {"nvenc alone is no encoder",
       registry_of({"nvd3d11h264enc", "gdiscreencapsrc"}),
       {},
       false,
       true,
       "Windows GStreamer RTSP 缺少可用视频编码器: nvd3d11h264enc/mfh264enc/x264enc"},
      {"opus before aac",
       registry_of(with_audio({"x264enc", "gdiscreencapsrc", "opusenc", "avenc_aac"})),
       {},
       true,
       true,
       "video=x264enc;audio=opusenc"},
      {"avenc_aac before mfaacenc",
       registry_of(with_audio({"x264enc", "gdiscreencapsrc", "mfaacenc", "avenc_aac"})),
       {},
       true,
       true,
       "video=x264enc;audio=avenc_aac"},
      {"audio plug-ins before the encoder",
       registry_of(with_audio({"x264enc", "gdiscreencapsrc", "opusenc"}), {"aacparse"}),
       {},
       true,
       true,
       "Windows GStreamer RTSP 缺少必要音频插件: aacparse"},
      {"no audio encoder",
       registry_of(with_audio({"x264enc", "gdiscreencapsrc"})),
       {},
       true,
       true,
       "Windows GStreamer RTSP 缺少可用音频编码器: mfaacenc/avenc_aac/opusenc"},
      {"audio plug-ins unchecked without audio",
       registry_of({"x264enc", "gdiscreencapsrc"}),
       {},
       false,
       true,
       "video=x264enc;audio=none"},
  };

  for (const auto& c : cases) {
    auto check = check_windows_rtsp_elements(c.registry, c.config, c.audio, c.gdi);
    const std::string got =
        check ? "video=" + video_names(*check) + ";audio=" +
                    (check->audio_encoder ? std::string(element_name(*check->audio_encoder))
                                          : std::string("none"))
              : check.error();
    EXPECT_EQ(got, c.outcome) << c.name;
  }
}

// In a child process: GStreamer once initialised refuses the environment writes that the
// plug-in resolution cases below make.
TEST(RtspElementCheckTest, RealRegistryOfThisMachine) {
  EXPECT_EXIT(
      {
        bool ok = gst_init_check(nullptr, nullptr, nullptr) && element_registered("x264enc") &&
                  !element_registered("mfh264enc");
        auto check = check_windows_rtsp_elements({}, false, false);
        ok = ok && !check &&
             check.error() == "Windows GStreamer RTSP 缺少必要插件: "
                              "d3d11screencapturesrc, d3d11download";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Plug-in resolution and path lists touch the process environment: each case restores it.
class RtspPluginResolutionTest : public ::testing::Test {
protected:
  void SetUp() override {
    gst::reset_env_guard_for_testing();
    for (const char* name : kVariables) {
      if (const char* v = std::getenv(name)) {
        saved_.emplace_back(name, v);
      }
      if (std::string(name) != "PATH") {
        ::unsetenv(name);
      }
    }
  }

  void TearDown() override {
    for (const char* name : kVariables) {
      ::unsetenv(name);
    }
    for (const auto& [name, value] : saved_) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }

  InstalledGstreamer make_installed(bool plugins, bool scanner) {
    InstalledGstreamer g{dir_.path() / "root", dir_.path() / "root/bin",
                         dir_.path() / "root/lib/gstreamer-1.0",
                         dir_.path() / "root/libexec/gst-plugin-scanner"};
    std::filesystem::create_directories(g.bin);
    std::filesystem::create_directories(g.plugins);
    if (plugins) {
      dir_.write("root/lib/gstreamer-1.0/libgstrtspclientsink.so", "");
      dir_.write("root/lib/gstreamer-1.0/libgstrtsp.so", "");
    }
    if (scanner) {
      dir_.write("root/libexec/gst-plugin-scanner", "");
    }
    return g;
  }

  json::Value report_for(const std::string& folder) { return {{"plugin_dir", folder}}; }

  static constexpr const char* kVariables[] = {"PATH",
                                               "GST_PLUGIN_PATH",
                                               "GST_PLUGIN_PATH_1_0",
                                               "GST_PLUGIN_SYSTEM_PATH",
                                               "GST_PLUGIN_SYSTEM_PATH_1_0",
                                               "GST_PLUGIN_SCANNER"};
  std::vector<std::pair<std::string, std::string>> saved_;
  velmora::testing::TempFolder dir_;
};

TEST_F(RtspPluginResolutionTest, OwnPluginsOrNoFolder) {
  const auto installed = make_installed(true, true);
  dir_.write("own/libgstrtspclientsink.so", "");
  dir_.write("own/libgstrtsp.so", "");
  EXPECT_EQ(
      resolve_bundled_rtsp_plugins("/res", report_for((dir_.path() / "own").string()), installed),
      "bundled_rtsp_plugins_present");
  EXPECT_EQ(resolve_bundled_rtsp_plugins("/res", json::Value::object(), installed), std::nullopt);
  EXPECT_EQ(resolve_bundled_rtsp_plugins("/res", {{"plugin_dir", 3}}, installed), std::nullopt);
  EXPECT_EQ(std::getenv("GST_PLUGIN_PATH"), nullptr);
}

TEST_F(RtspPluginResolutionTest, InstalledGstreamerJoinsTheEnvironmentOnce) {
  const auto installed = make_installed(true, true);
  // Only one of the two files: our runtime counts as lacking them.
  dir_.write("own/libgstrtsp.so", "");
  const std::string own = (dir_.path() / "own").string();
  ::setenv("PATH", ("/usr/bin:" + installed.bin.string() + "/").c_str(), 1);
  ::setenv("GST_PLUGIN_PATH", (installed.plugins.string() + "/").c_str(), 1);
  ::setenv("GST_PLUGIN_SYSTEM_PATH", "/elsewhere", 1);
  const std::string expected =
      "bundled_rtsp_plugins_missing; appended_system_plugins_from=" + installed.root.string();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(resolve_bundled_rtsp_plugins("/res", report_for(own), installed), expected);
    EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:" + installed.bin.string() + "/");
    EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), installed.plugins.string() + "/");
    EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH_1_0")), installed.plugins.string());
    EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_SYSTEM_PATH")),
              "/elsewhere:" + installed.plugins.string());
    EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_SCANNER")), installed.scanner.string());
  }
  ::setenv("PATH", "/usr/bin", 1);
  resolve_bundled_rtsp_plugins("/res", report_for(own), installed);
  EXPECT_EQ(std::string(std::getenv("PATH")), installed.bin.string() + ":/usr/bin");
}

TEST_F(RtspPluginResolutionTest, NeitherPlaceHasThemLeavesTheEnvironment) {
  const auto installed = make_installed(false, true);
  dir_.write("own/libgstrtsp.so", "");
  dir_.write("own/rtsp-notes.txt", "");
  dir_.write("own/libgstvideo.so", "");
  ::setenv("PATH", "/usr/bin", 1);
  const std::string own = (dir_.path() / "own").string();
  auto status = resolve_bundled_rtsp_plugins(std::nullopt, report_for(own), installed);
  ASSERT_TRUE(status);
  const std::string head =
      "bundled_rtsp_plugins_missing; resource_dir=unavailable; bundled_rtsp_files=[";
  const std::string tail = "]; system_root_checked=" + installed.root.string();
  ASSERT_TRUE(status->starts_with(head)) << *status;
  ASSERT_TRUE(status->ends_with(tail)) << *status;
  // Directory order is the file system's: both names, in either order.
  const std::string names = status->substr(head.size(), status->size() - head.size() - tail.size());
  EXPECT_TRUE(names == R"("libgstrtsp.so", "rtsp-notes.txt")" ||
              names == R"("rtsp-notes.txt", "libgstrtsp.so")")
      << names;
  EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin");
  EXPECT_EQ(std::getenv("GST_PLUGIN_SCANNER"), nullptr);

  EXPECT_EQ(resolve_bundled_rtsp_plugins("/opt/app", report_for("/no/such/folder"), installed),
            "bundled_rtsp_plugins_missing; resource_dir=/opt/app; bundled_rtsp_files=[]; "
            "system_root_checked=" +
                installed.root.string());
}

TEST_F(RtspPluginResolutionTest, AppendPathEntry) {
  append_env_path_entry("GST_PLUGIN_PATH", "/a");
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), "/a");
  append_env_path_entry("GST_PLUGIN_PATH", "/b/");
  append_env_path_entry("GST_PLUGIN_PATH", "/a/.");
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), "/a:/b/");
  // A folder with the separator in its name cannot be one entry.
  append_env_path_entry("GST_PLUGIN_PATH", "/c:d");
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), "/a:/b/");
  ::setenv("GST_PLUGIN_PATH", "::/x::", 1);
  append_env_path_entry("GST_PLUGIN_PATH", "/y");
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), "/x:/y");
}

}  // namespace
}  // namespace velmora::rtsp
