// get_device_details and connect_adb through the harness, which finds the fake adb where the
// application looks for the shipped one: beside its own executable (a hard link of the harness in a
// folder of this test's own).
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "fake_adb_fixture.h"
#include "fakes/temp_folder.h"
#include "harness/harness_copy.h"
#include "harness/harness_process.h"
#include "records/json/value.h"

namespace velmora::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The harness at VELMORA_HARNESS_PATH with the fake adb beside it.
void place_harness_beside_fake_adb() {
  harness::testing::place_harness_beside(VELMORA_HARNESS_PATH, VELMORA_REAL_HARNESS_PATH,
                                         VELMORA_FAKE_ADB_PATH, "adb");
}

json::Value
call(harness::testing::HarnessProcess& process, int id, const std::string& cmd, json::Value args) {
  process.write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}));
  for (;;) {
    auto line = process.read_line(60s);
    if (!line) {
      ADD_FAILURE() << "no answer to " << cmd;
      return {{"ok", false}, {"error", "no answer"}};
    }
    if (auto value = json::parse(*line);
        value && !value->contains("event") && (*value)["id"] == id) {
      return *value;
    }
  }
}

TEST(AdbCommands, DeviceDetailsAndConnectThroughTheHarness) {
  place_harness_beside_fake_adb();
  testing::FakeAdb fake;
  fake.answer("getprop ro.product.model", "BRAVIA 4K\n");
  fake.answer("ip route", "default via 10.77.0.1 dev eth0\n");
  velmora::testing::TempFolder data;
  harness::testing::HarnessProcess process({"--stdio", "--data-dir", data.path().string()},
                                           (data.path() / "stderr.txt").string());
  ASSERT_TRUE(process.started());

  auto answer = call(process, 1, "get_device_details", {{"ip", "10.77.0.2"}, {"port", 5555}});
  ASSERT_EQ(answer["ok"], true) << json::write_compact(answer);
  EXPECT_EQ(answer["result"]["model"], "BRAVIA 4K");
  EXPECT_EQ(answer["result"]["network_type"], "Ethernet");
  EXPECT_EQ(answer["result"]["cpu_cores"], 0);
  EXPECT_EQ(answer["result"]["bluetooth_enabled"], false);
  auto runs = fake.runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front(), "-s 10.77.0.2:5555 shell getprop ro.product.model");
  // Ethernet, every other query failing: only the Wi-Fi steps are left out.
  EXPECT_EQ(runs.size(), 26u);

  auto wrong = call(process, 2, "get_device_details", {{"ip", "10.77.0.2"}, {"port", "5555"}});
  EXPECT_EQ(wrong["ok"], false);
  EXPECT_NE(wrong["error"].get<std::string>().find("port"), std::string::npos)
      << json::write_compact(wrong);
  EXPECT_EQ(fake.runs().size(), 26u);

  fake.answer("connect 10.77.0.2:5555", "already connected to 10.77.0.2:5555\n");
  fake.answer("echo ok", "ok\n");
  auto connected = call(process, 3, "connect_adb", {{"ip", "10.77.0.2"}, {"port", 5555}});
  EXPECT_EQ(connected["result"], "already connected to 10.77.0.2:5555\n")
      << json::write_compact(connected);
}

}  // namespace
}  // namespace velmora::devices
