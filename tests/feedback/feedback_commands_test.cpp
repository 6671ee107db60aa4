#include <gtest/gtest.h>

#include "app/session_id.h"
#include "fakes/captured_log.h"
#include "feedback/device_identity.h"
#include "feedback/feedback_commands.h"
#include "feedback/feedback_fixture.h"
#include "records/app_paths.h"

namespace velmora::feedback {
namespace {

using records::MirrorFailureAutoUploadContext;

MirrorFailureAutoUploadContext context(const std::string& error) {
  MirrorFailureAutoUploadContext c;
  c.protocol = "direct";
  c.transport = "tcp";
  c.stage = "signaling_server";
  c.reason = "start_signaling_server_failed";
  c.error = error;
  c.attempt_id = "a1";
  c.device_ip = "192.168.1.20";
  c.triggered_at = "2025-03-04T10:11:12Z";
  return c;
}

TEST(FailureSignature, DigitsAndSpacesAndAbsentParts) {
  auto a = context("bind failed on port 18296");
  auto b = context("bind failed on port 18297");
  EXPECT_EQ(
      failure_signature(a),
      "direct|signaling_server|start_signaling_server_failed|bind failed on port|192.168.1.20");
  EXPECT_EQ(failure_signature(a), failure_signature(b));
  EXPECT_EQ(failure_signature(context("timeout 5s")), failure_signature(context("timeout 10s ")));

  auto other = b;
  other.attempt_id = "a2";
  other.transport = "webview";
  other.device_name = "TV";
  other.source_id = "screen:1";
  other.triggered_at = "later";
  EXPECT_EQ(failure_signature(other), failure_signature(a));

  auto absent = a;
  absent.reason.reset();
  absent.device_ip.reset();
  auto empty = a;
  empty.reason = "";
  EXPECT_EQ(failure_signature(absent), "direct|signaling_server|-|bind failed on port|-");
  EXPECT_NE(failure_signature(absent), failure_signature(empty));
}

TEST(RecentFailureTable, RepeatsWithin300SecondsAreSkipped) {
  RecentFailureTable::Clock::time_point now{};
  RecentFailureTable table([&] { return now; });
  EXPECT_FALSE(table.check_and_record("s"));
  now += std::chrono::seconds(10);
  EXPECT_TRUE(table.check_and_record("s"));
  now += std::chrono::milliseconds(289'900);  // 299.9 s after the first
  EXPECT_TRUE(table.check_and_record("s"));   // not renewed by the repeat
  now += std::chrono::milliseconds(100);      // 300 s
  EXPECT_FALSE(table.check_and_record("s"));
  EXPECT_FALSE(table.check_and_record("other"));
}

TEST(DeviceIdentity, Table) {
  using records::NetworkAdapterInfo;
  auto none = derive_device_identity({}, std::nullopt, std::string("My-PC 01"));
  EXPECT_EQ(none.mac, "00:00:00:00:00:00");
  EXPECT_EQ(none.ov_mac, "00:00:00:00:00:00");
  EXPECT_EQ(none.ov_wifi_mac, "00:00:00:00:00:00");
  EXPECT_EQ(none.device_id, "mypc01");
  EXPECT_EQ(none.host_name, "My-PC 01");

  auto blank = derive_device_identity({}, std::nullopt, std::string("  "));
  EXPECT_EQ(blank.host_name, "desktop");
  EXPECT_EQ(blank.device_id, "desktop");

  auto system = derive_device_identity({}, std::string("0A:0B:0C:0D:0E:0F"), std::nullopt);
  EXPECT_EQ(system.mac, "0A:0B:0C:0D:0E:0F");
  EXPECT_EQ(system.device_id, "0a0b0c0d0e0f");

  std::vector<NetworkAdapterInfo> adapters = {
      {"1", "vpn", "virtual", "", "00:00:00:00:00:00", "connected", {}, {}, {}},
      {"2", "wlan0", "wifi", "", " AA:BB:CC:DD:EE:01 ", "connected", {}, {}, {}},
      {"3", "eth0", "ethernet", "", "11:22:33:44:55:66", "connected", {}, {}, {}}};
  auto chosen = derive_device_identity(adapters, std::nullopt, std::nullopt);
  EXPECT_EQ(chosen.mac, "AA:BB:CC:DD:EE:01");
  EXPECT_EQ(chosen.ov_mac, "11:22:33:44:55:66");
  EXPECT_EQ(chosen.ov_wifi_mac, "AA:BB:CC:DD:EE:01");
  EXPECT_EQ(chosen.device_id, "aabbccddee01");
}

TEST(CrashEvidence, OnlyJsonTrueCounts) {
  auto evidence = read_crash_evidence(json::Value::parse(
      R"({"has_abnormal_exit":true,"has_dump":"true","has_panic":1,"has_crash_evidence":true,
          "report_path":"/l/last_abnormal_exit.json","report":{"detected_at":"t1"},
          "dump":{"dump_file":"/l/crash.dmp"}})"));
  EXPECT_TRUE(evidence.has_abnormal_exit);
  EXPECT_FALSE(evidence.has_dump);
  EXPECT_FALSE(evidence.has_panic);
  EXPECT_TRUE(evidence.has_crash_evidence);
  EXPECT_EQ(evidence.report_path, "/l/last_abnormal_exit.json");
  EXPECT_EQ(evidence.detected_at, "t1");
  EXPECT_EQ(evidence.dump_file, "/l/crash.dmp");
  auto empty = read_crash_evidence(json::Value::object());
  EXPECT_EQ(empty.report_path, "-");
  EXPECT_EQ(empty.detected_at, "-");
  EXPECT_EQ(empty.dump_file, "-");
}

class FeedbackCommandsTest : public FeedbackServiceTest {
protected:
  RecentFailureTable::Clock::time_point now_{};
  RecentFailureTable table_{[this] {
    return now_;
  }};
};

TEST_F(FeedbackCommandsTest, MirrorFailureUploadsOnceThenSkipsTheRepeat) {
  start_service(happy);
  velmora::testing::CapturedLog log;
  auto first =
      spawn(auto_upload_mirror_failure_logs(deps_, slot_, table_, context("port 18296 in use")))
          .get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->skipped);
  EXPECT_TRUE(service_->requests().at(0).body.ends_with(R"("data":100})"));

  now_ += std::chrono::seconds(10);
  auto repeat = context("port 18297 in use");
  repeat.attempt_id = "a2";
  auto second = spawn(auto_upload_mirror_failure_logs(deps_, slot_, table_, repeat)).get();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->skipped);
  EXPECT_EQ(second->feedback_id, 0);
  EXPECT_EQ(second->file_name, "");
  EXPECT_EQ(records::encode_feedback_upload_result(*second),
            R"({"feedback_id":0,"log_url":"","file_name":"","skipped":true})");
  EXPECT_EQ(service_->requests().size(), 2u);  // only the first upload's two requests

  // Every call replaces the context file with its own context.
  auto saved = paths::read_file(logs_ / "mirror_failure_auto_upload_latest.json");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"attempt_id\": \"a2\""), std::string::npos) << *saved;
  EXPECT_NE(saved->find("\"device_name\": null"), std::string::npos);

  const std::string tag = "[Feedback][AutoUpload][session:" + app::format_file_stamp() + "] ";
  EXPECT_EQ(log.find("requested type_id=100 protocol=direct"),
            "info|" + tag +
                "requested type_id=100 protocol=direct transport=tcp stage=signaling_server "
                "reason=start_signaling_server_failed attempt_id=a1 device_name=- "
                "device_ip=192.168.1.20 source_id=- triggered_at=2025-03-04T10:11:12Z");
  EXPECT_EQ(log.find("skipped"), "info|" + tag +
                                     "skipped: 同一失败在 300s 内已上传过 stage=signaling_server "
                                     "reason=start_signaling_server_failed device_ip=192.168.1.20");

  now_ += std::chrono::seconds(300);
  auto third = spawn(auto_upload_mirror_failure_logs(deps_, slot_, table_, repeat)).get();
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->skipped);
}

TEST_F(FeedbackCommandsTest, CrashUploadNeedsEvidence) {
  start_service(happy);
  velmora::testing::CapturedLog log;
  auto no_evidence = [] {
    return std::expected<json::Value, std::string>(json::Value::parse(
        R"({"has_abnormal_exit":true,"has_dump":false,"has_panic":false,"has_crash_evidence":false})"));
  };
  auto refused = spawn(auto_upload_crash_logs(deps_, slot_, no_evidence)).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "当前没有真实崩溃证据（panic/dump），跳过自动上传");
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(log.find("[Feedback][CrashAutoUpload]"),
            "info|[Feedback][CrashAutoUpload][session:" + app::format_file_stamp() +
                "] requested type_id=101 has_abnormal_exit=true has_dump=false has_panic=false "
                "has_crash_evidence=false detected_at=- report_path=- dump_file=-");

  auto dump_only = [] {
    return std::expected<json::Value, std::string>(json::Value::parse(
        R"({"has_dump":true,"has_crash_evidence":true,"dump":{"dump_file":"d.dmp"}})"));
  };
  auto uploaded = spawn(auto_upload_crash_logs(deps_, slot_, dump_only)).get();
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_TRUE(service_->requests().at(0).body.ends_with(R"("data":101})"));

  auto failing = [] {
    return std::expected<json::Value, std::string>(std::unexpected(std::string("no log dir")));
  };
  EXPECT_EQ(spawn(auto_upload_crash_logs(deps_, slot_, failing)).get().error(), "no log dir");
}

TEST_F(FeedbackCommandsTest, UserUploadSendsTypeFour) {
  start_service(happy);
  auto outcome = spawn(upload_feedback_logs(deps_, slot_)).get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(service_->requests().at(0).body.ends_with(R"("data":4})"));
}

}  // namespace
}  // namespace velmora::feedback
