// The auto-export bounds the time-stamped copies in the log folder; only the harness's export
// runs, over copies this test plants.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

namespace fs = std::filesystem;
using testing::HookHarness;

std::string stamp_of(int n) {
  // Distinct days in 2001..2003, each copy one second apart within its day.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", 2001 + n / 100, 1 + (n / 10) % 10,
                1 + n % 10, 10, 0, n % 60);
  return buf;
}

TEST(DebugSnapshotRetention, KeepsTheNewestTwoHundredCopiesByTheirStamps) {
  HookHarness h;
  const fs::path logs = h.dir() / "tv.zuno.velmora.cast.pc" / "logs";
  fs::create_directories(logs);
  // Reasons sort against the stamps: by name "zz_old" would outlive "aa_new".
  std::set<std::string> planted;
  for (int n = 0; n < 203; ++n) {
    std::string reason = n < 10 ? "zz_old" : "aa_new";
    std::string name = "native_webrtc_debug_snapshot_" + reason + "_" + stamp_of(n) + ".json";
    std::ofstream(logs / name) << "{}";
    planted.insert(name);
  }
  for (const char* other :
       {"native_webrtc_debug_snapshot.json", "native_webrtc_debug_snapshot_notes.json",
        "native_webrtc_debug_snapshot_x_2001_0101_100000.json"}) {
    std::ofstream(logs / other) << "{}";
  }

  h.fn_ok("auto_export_debug_snapshot", {"stop"});

  std::set<std::string> copies;
  std::set<std::string> others;
  for (const auto& entry : fs::directory_iterator(logs)) {
    std::string name = entry.path().filename().string();
    (planted.contains(name) || name.starts_with("native_webrtc_debug_snapshot_stop_") ? copies
                                                                                      : others)
        .insert(name);
  }
  EXPECT_EQ(copies.size(), 200u);
  // The export's own copy is the newest; the four oldest planted ones went.
  for (int n = 0; n < 4; ++n) {
    std::string reason = "zz_old";
    EXPECT_FALSE(
        copies.contains("native_webrtc_debug_snapshot_" + reason + "_" + stamp_of(n) + ".json"))
        << n;
  }
  EXPECT_TRUE(copies.contains("native_webrtc_debug_snapshot_zz_old_" + stamp_of(4) + ".json"));
  EXPECT_TRUE(others.contains("native_webrtc_debug_snapshot_latest.json"));
  EXPECT_TRUE(others.contains("native_webrtc_debug_snapshot.json"));
  EXPECT_TRUE(others.contains("native_webrtc_debug_snapshot_notes.json"));
  EXPECT_TRUE(others.contains("native_webrtc_debug_snapshot_x_2001_0101_100000.json"));
}

}  // namespace
}  // namespace velmora::native_webrtc
