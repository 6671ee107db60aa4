// The pure parts of the console's commands: the recording's argument list, the television app's
// message and its debug form, and how adb's streams are collected.
#include <regex>

#include <gtest/gtest.h>

#include "devices/adb_runtime.h"
#include "tv_console/adb_commands.h"
#include "tv_console/screen_capture.h"
#include "tv_console/screen_recording.h"
#include "tv_console/send_command.h"

namespace velmora::tv_console {
namespace {

using Args = std::vector<std::string>;

TEST(RecordingArgs, OptionsInOrder) {
  const Args head{"-s", "T", "shell", "screenrecord", "--verbose"};
  const std::string remote = kRecordingRemote;

  struct Case {
    const char* name;
    std::optional<std::string> size;
    std::optional<std::uint32_t> bit_rate;
    std::optional<std::uint32_t> limit;
    Args tail;
  };

  const Case cases[] = {
      {"defaults", std::nullopt, std::nullopt, std::nullopt, {"--time-limit", "180", remote}},
      {"the console's choice",
       std::string("1280x720"),
       6u,
       180u,
       {"--size", "1280x720", "--bit-rate", "6000000", "--time-limit", "180", remote}},
      {"empty size and bit rate 0 left to the television",
       std::string(""),
       0u,
       10u,
       {"--time-limit", "10", remote}},
      {"limit 0 passed on", std::nullopt, std::nullopt, 0u, {"--time-limit", "0", remote}},
      {"bit rate past 32 bits",
       std::nullopt,
       4295u,
       std::nullopt,
       {"--bit-rate", "4295000000", "--time-limit", "180", remote}},
      {"largest bit rate",
       std::nullopt,
       4294967295u,
       std::nullopt,
       {"--bit-rate", "4294967295000000", "--time-limit", "180", remote}},
      {"five digits each way",
       std::string("99999x1"),
       std::nullopt,
       std::nullopt,
       {"--size", "99999x1", "--time-limit", "180", remote}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = recording_args("T", c.size, c.bit_rate, c.limit);
    ASSERT_TRUE(args.has_value()) << args.error();
    Args expected = head;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(*args, expected);
  }
}

TEST(RecordingArgs, SizeTheShellWouldParseIsRefused) {
  for (const char* size : {"1920x1080; rm -rf /", "1920 1080", "x1080", "1920x", "123456x1",
                           "1920X1080", "1920x1080x1", "-1x1", "$(id)x1", " 1920x1080"}) {
    SCOPED_TRACE(size);
    auto args = recording_args("T", std::string(size), std::nullopt, std::nullopt);
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), std::string("Invalid recording size: ") + size);
  }
}

records::SendCommandParams params(std::string event_name, const char* event_data) {
  return {"10.0.0.5", 52358, std::move(event_name), *json::parse(event_data)};
}

TEST(OvCommand, CompactWithSortedKeys) {
  struct Case {
    const char* name;
    records::SendCommandParams params;
    const char* text;
  };

  const Case cases[] = {
      {"start_ov: event_data's action never wins",
       params("start_ov", R"({"pkg":"com.tv","from":"pc","splash":true,"action":"other"})"),
       R"({"data":{"action":"start_ov","from":"pc","pkg":"com.tv","splash":true},)"
       R"("device":"device","from":"pc_cast","type":2})"},
      {"null event_data", params("ov_cmd", "null"),
       R"({"data":{"action":"ov_cmd"},"device":"device","from":"pc_cast","type":2})"},
      {"a list adds nothing", params("x", "[1,2]"),
       R"({"data":{"action":"x"},"device":"device","from":"pc_cast","type":2})"},
      {"keys by bytes, nested too, numbers in their kind",
       params("y", R"({"b":1,"a":-2,"B":1.5,"n":{"z":[{"d":0,"c":1}],"Z":18446744073709551615}})"),
       R"({"data":{"B":1.5,"a":-2,"action":"y","b":1,"n":{"Z":18446744073709551615,)"
       R"("z":[{"c":1,"d":0}]}},"device":"device","from":"pc_cast","type":2})"},
      {"raw UTF-8", params("APP_PUSH_STREAM", R"({"deviceName":"客厅电视 ✓"})"),
       R"({"data":{"action":"APP_PUSH_STREAM","deviceName":"客厅电视 ✓"},)"
       R"("device":"device","from":"pc_cast","type":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::write_compact(build_ov_command(c.params)), c.text);
  }
}

TEST(OvCommand, DebugForm) {
  auto p = params("start_ov", R"({"pkg":"a\"b"})");
  p.device_ip = "tv\"1";
  EXPECT_EQ(describe_send_command_params(p),
            R"(SendCommandParams { device_ip: "tv\"1", device_port: 52358, )"
            R"(event_name: "start_ov", event_data: {"pkg":"a\"b"} })");
}

TEST(CollectedText, LinesEndInLineFeedsAndBadBytesAreReplaced) {
  EXPECT_EQ(collected_text(""), "");
  EXPECT_EQ(collected_text("a\n\nb\n\n"), "a\n\nb\n\n");
  EXPECT_EQ(collected_text("last line open"), "last line open\n");
  EXPECT_EQ(collected_text("bad \xff\xfe end\r\n"), "bad \xEF\xBF\xBD\xEF\xBF\xBD end\r\n");
}

TEST(DatedFileName, LocalTimeZeroPadded) {
  auto name = dated_file_name("Screenshot_", std::chrono::system_clock::now(), ".png");
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Screenshot_20\d{6}_\d{6}\.png)"))) << name;
}

}  // namespace
}  // namespace velmora::tv_console

namespace velmora::tv_console {
namespace {

TEST(NoAdb, EveryCommandFailsWithThePreparationText) {
  adb::AdbEnvironment none;
  none.find_sidecar = []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("adb not found"));
  };
  devices::testing::AdbRuntime runtime;
  devices::AdbRunner adb{none, &runtime.pool()};
  app::ScreenRecordState state;
  auto folder = std::make_shared<PreviewFolder>();
  const std::string missing = adb::kMissingAdbText;
  EXPECT_EQ(runtime.run(execute_adb_command(adb, {"devices"})).error(), missing);
  EXPECT_EQ(runtime.run(install_apk(adb, "T", "/a.apk")).error(), missing);
  EXPECT_EQ(runtime.run(capture_screenshot(adb, "T", "/tmp")).error(), missing);
  EXPECT_EQ(runtime.run(get_screen_preview(adb, "T", folder)).error(), missing);
  EXPECT_EQ(start_screen_recording(none, state, "T", std::nullopt, 6, 180).error(), missing);
  EXPECT_EQ(runtime.run(stop_screen_recording(adb, state, "T", "/tmp", {})).error(), missing);
}

}  // namespace
}  // namespace velmora::tv_console
