// An upload into this application's own file-transfer inbox, both in one harness inside a
// network namespace the test makes (with its own system bus and avahi-daemon, which the inbox
// publishes itself through): the inbox record carries the sender's X-QZC headers.
#include <filesystem>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "local_servers/webdav_client/harness_bridge.h"
#include "local_servers/webdav_client/transfer_fixture.h"
#include "support/mdns_daemons.h"
#include "support/netns.h"

namespace velmora::webdav_client {
namespace {

namespace fs = std::filesystem;
using velmora::testing::MdnsDaemons;

TEST(InboxUpload, TheInboxRecordCarriesTheSendersHeaders) {
  auto nets = velmora::testing::make_pc_and_tv();
  if (!nets && nets.error().not_permitted) {
    GTEST_SKIP() << nets.error().text;
  }
  ASSERT_TRUE(nets) << nets.error().text;
  ASSERT_TRUE(velmora::testing::add_veth_pair({&nets->pc, "lan0", "10.77.0.1/24"},
                                              {&nets->tv, "tv0", "10.77.0.2/24"}));
  MdnsDaemons daemons(nets->pc, "lan0", "pcdaemon");
  ASSERT_FALSE(daemons.failure()) << *daemons.failure();

  velmora::testing::TempFolder folder;
  const fs::path data = folder.path() / "data";
  fs::create_directories(data);
  testing::Bridge bridge(data, {"ip", "netns", "exec", nets->pc.name(), "env",
                                "DBUS_SYSTEM_BUS_ADDRESS=" + daemons.bus_address()});
  ASSERT_TRUE(bridge.started());

  auto started = bridge.call(1, "ensure_transfer_server_started", json::Value::object());
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);
  const auto port = started["result"]["port"].get<std::uint16_t>();

  auto file = testing::make_file(folder.path() / "report.pdf", 300'000, 'r');
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + "/VelmoraCast_Files/report.pdf";
  auto sent = bridge.call(2, "upload_webdav_local_file",
                          {{"localPath", file.string()},
                           {"uploadUrl", url},
                           {"username", nullptr},
                           {"password", nullptr},
                           {"headers",
                            {{"X-QZC-Device-Type", "pc"},
                             {"X-QZC-Sender-Ip", "10.77.0.1"},
                             {"X-QZC-Device-Name", "Study-PC"},
                             {"X-QZC-Device-Id", "pc-42"}}}});
  ASSERT_EQ(sent["ok"], true) << json::write_compact(sent);

  auto loaded = bridge.call(3, "load_incoming_file_transfer_records", json::Value::object());
  ASSERT_EQ(loaded["ok"], true) << json::write_compact(loaded);
  ASSERT_EQ(loaded["result"].size(), 1u) << json::write_compact(loaded);
  const auto& record = loaded["result"][0];
  EXPECT_EQ(record["fileName"], "report.pdf");
  EXPECT_EQ(record["fileSize"], 300'000);
  EXPECT_EQ(record["fromIp"], "10.77.0.1");
  EXPECT_EQ(record["fromDeviceId"], "pc-42");
  EXPECT_EQ(record["fromDeviceName"], "Study-PC");
  EXPECT_EQ(record["fromDeviceType"], "pc");
  EXPECT_EQ(record["targetServiceRole"], "file_transfer");
  EXPECT_EQ(fs::file_size(record["localFilePath"].get<std::string>()), 300'000u);
  EXPECT_EQ(bridge.call(4, "stop_transfer_server", json::Value::object())["ok"], true);
}

}  // namespace
}  // namespace velmora::webdav_client
