// The first RTSP start on a fresh installation, through the harness: a new data folder, so no
// GStreamer registry anywhere, and a runtime of the test's own (Debian's plug-ins beside a
// library that notes down every process that loads it, which only a plug-in scan does). The
// start succeeds, and the media server never scans: it finds the registry this process built.
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "tests/rtsp/mirroring_harness.h"

namespace velmora::rtsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MirroringHarness;

constexpr const char* kUrl = "rtsp://127.0.0.1:8554/live/fresh";
constexpr const char* kPlainAnswers = R"({"gpu_info":null,"os_info":null})";
constexpr const char* kDebianPlugins = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0";
constexpr const char* kDebianScanner =
    "/usr/lib/x86_64-linux-gnu/gstreamer1.0/gstreamer-1.0/gst-plugin-scanner";

// An installed runtime at `root`: Debian's plug-ins and scanner by link, and the marker.
void make_runtime(const fs::path& root) {
  fs::create_directories(root / "bin");
  const fs::path plugins = root / "lib" / "gstreamer-1.0";
  fs::create_directories(plugins);
  for (const auto& entry : fs::directory_iterator(kDebianPlugins)) {
    if (entry.path().extension() == ".so") {
      fs::create_symlink(entry.path(), plugins / entry.path().filename());
    }
  }
  fs::copy_file(VELMORA_SCAN_MARKER, plugins / "libvelmorascanmarker.so");
  fs::create_directories(root / "libexec" / "gstreamer-1.0");
  fs::create_symlink(kDebianScanner, root / "libexec" / "gstreamer-1.0" / "gst-plugin-scanner");
}

TEST(RtspFreshInstallation, TheFirstStartSucceedsAndTheMediaServerScansNothing) {
  velmora::testing::TempFolder folder;
  const fs::path root = folder.path() / "gstreamer";
  make_runtime(root);
  const fs::path marks = folder.path() / "scans.txt";
  START_HARNESS(h, kPlainAnswers,
                {{"QZ_WINDOWS_FFMPEG_RTSP", "1"},
                 {"GST_REGISTRY_1_0", ""},  // none: not the other tests' shared one either
                 {"GSTREAMER_ROOT_X86_64", root.string()},
                 {"VELMORA_SCAN_MARKS", marks.string()}});
  std::error_code ec;
  ASSERT_FALSE(fs::exists(h->dir() / "gstreamer-1.0", ec));  // no registry yet

  h->send(1, "start_mirroring", {{"rtspUrl", kUrl}, {"config", {{"width", 640}, {"height", 360}}}});
  auto answer = h->answer(1, 120s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->value.dump();

  // One scan, by the application's side; none inside the media server or by its helper.
  const auto scans = velmora::testing::text_lines(marks);
  EXPECT_FALSE(scans.empty());
  for (const auto& line : scans) {
    EXPECT_EQ(line.find("MediaServer"), std::string::npos) << line;
  }
  h->send(2, "stop_mirroring", json::Value::object());
  ASSERT_TRUE(h->answer(2));
}

}  // namespace
}  // namespace velmora::rtsp
