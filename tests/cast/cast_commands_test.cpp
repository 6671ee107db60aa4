// The cast commands through the harness, with the recording fake engine of --test-hooks standing
// where the receiver library's engine will: what reaches the engine, what is answered, what is
// logged, and what the exit sequence does with the engine it finds.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cast/commands/cast_commands.h"
#include "fakes/log_files.h"
#include "records/json/value.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::cast {
namespace {

using native_webrtc::testing::HookHarness;

constexpr const char* kIdleStatus =
    R"j({"supported":true,"enabled":true,"phase":"idle","deviceName":"","bindIp":"",)j"
    R"j("protocols":[],"error":null,"playback":{"active":false,"token":"","kind":"none",)j"
    R"j("source":"none","protocol":null,"state":"idle","controls":0,"positionMs":0,)j"
    R"j("durationMs":0,"volume":0.0,"muted":false,"hasVideo":false,"videoWidth":0,)j"
    R"j("videoHeight":0,"videoFps":0.0}})j";

class CastCommands : public ::testing::Test {
protected:
  HookHarness h_{{"--test-hooks"}};

  void install(json::Value script = json::Value::object()) {
    script["action"] = "install";
    h_.ok("test_cast_engine", script);
  }

  // What reached the engine but its status reads: the start-up's start spawned the event loop,
  // which reads an installed engine's status every 200 ms among the commands' calls.
  std::vector<std::string> engine_calls() {
    std::vector<std::string> calls;
    for (const auto& call : h_.ok("test_cast_engine", {{"action", "calls"}})) {
      if (call != "status") {
        calls.push_back(call.get<std::string>());
      }
    }
    return calls;
  }

  static std::string error_of(const json::Value& answer) {
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    return answer.value("error", std::string());
  }

  // Every log line the harness wrote, once it has ended (the files are complete then).
  std::string log_after_exit() {
    h_.process().close_stdin();
    EXPECT_TRUE(h_.process().wait_exit(std::chrono::seconds(30)).has_value());
    return velmora::testing::read_log_files(h_.dir());
  }

  static json::Value control(const std::string& control_text, json::Value extra = {}) {
    json::Value args{{"token", "7"}, {"protocol", "dlna"}, {"control", control_text}};
    if (extra.is_object()) {
      args.update(extra);
    }
    return args;
  }
};

TEST_F(CastCommands, WithoutAnEngineStatusIsIdleMetadataNullAndControlsRefused) {
  EXPECT_EQ(h_.ok("get_cast_status"), json::parse(kIdleStatus).value());
  EXPECT_TRUE(h_.ok("get_cast_metadata", {{"afterRevision", 0}}).is_null());
  EXPECT_EQ(error_of(h_.call("set_cast_muted", {{"muted", true}})), "cast 接收端未运行");
  EXPECT_EQ(error_of(h_.call("cast_playback_control", control("pause"))), "cast 接收端未运行");
  // The engine is gone, so is any sign of a request.
  EXPECT_EQ(log_after_exit().find("[Cast] 控制请求"), std::string::npos);
}

TEST_F(CastCommands, ControlsReachTheEngineAsMappedAndUnknownTextsNever) {
  install();

  struct Case {
    json::Value args;
    std::string call;
  };

  const std::vector<Case> cases{
      {control("volume", {{"value", 3.5}}), "control dlna 7 volume 1.0"},
      {control("volume", {{"value", -1}}), "control dlna 7 volume 0.0"},
      {control("volume"), "control dlna 7 volume 1.0"},
      {control("volume", {{"value", 0.25}}), "control dlna 7 volume 0.25"},
      {control("seek"), "control dlna 7 seek 0"},
      {control("seek", {{"positionMs", 90500}}), "control dlna 7 seek 90500"},
      {control("mute"), "control dlna 7 mute false"},
      {control("mute", {{"muted", true}}), "control dlna 7 mute true"},
      {control("play"), "control dlna 7 play"},
      {control("pause", {{"positionMs", 5}, {"value", 0.5}}), "control dlna 7 pause"},
      {{{"token", "42"}, {"protocol", "airplay"}, {"control", "stop"}}, "control airplay 42 stop"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(h_.ok("cast_playback_control", c.args).is_null());
    expected.push_back(c.call);
  }
  for (const char* unknown : {"Play", "resume"}) {
    EXPECT_EQ(error_of(h_.call("cast_playback_control", control(unknown))),
              std::string("未知控制操作: ") + unknown);
  }
  EXPECT_EQ(engine_calls(), expected);

  const std::string log = log_after_exit();
  EXPECT_NE(log.find("[Cast] 控制请求 protocol=Dlna token=7 action=volume"), std::string::npos);
  EXPECT_NE(log.find("[Cast] 控制请求 protocol=Airplay token=42 action=stop"), std::string::npos);
  EXPECT_NE(log.find("[Cast] 控制完成 action=stop elapsed="), std::string::npos);
  EXPECT_EQ(log.find("action=Play"), std::string::npos);
  EXPECT_EQ(log.find("action=resume"), std::string::npos);
}

TEST_F(CastCommands, EngineFailuresAreAnsweredAfterTheWarningAndAFailingJobIsNamed) {
  install({{"controlError", "无效播放令牌"}});
  EXPECT_EQ(error_of(h_.call("cast_playback_control", control("pause"))), "无效播放令牌");
  install({{"controlThrow", "library went away"}});
  EXPECT_EQ(error_of(h_.call("cast_playback_control", control("play"))),
            "cast 控制任务失败: library went away");

  const std::string log = log_after_exit();
  const auto request = log.find("[Cast] 控制请求 protocol=Dlna token=7 action=pause");
  const auto warning = log.find("[Cast] 控制失败 action=pause elapsed=");
  ASSERT_NE(request, std::string::npos);
  ASSERT_NE(warning, std::string::npos);
  EXPECT_LT(request, warning);
  EXPECT_NE(log.find("ms error=无效播放令牌", warning), std::string::npos);
  // The failed job wrote its request, and neither a completion nor a failure line.
  EXPECT_NE(log.find("[Cast] 控制请求 protocol=Dlna token=7 action=play"), std::string::npos);
  EXPECT_EQ(log.find("action=play elapsed="), std::string::npos);
}

TEST_F(CastCommands, StatusMetadataAndMuteComeFromTheEngine) {
  const json::Value status =
      json::parse(
          R"j({"supported":true,"enabled":false,"phase":"running","deviceName":"Velmora投屏_23(pc)",)j"
          R"j("bindIp":"10.0.0.23","protocols":["dlna","airplay"],"error":"AirPlay 实例异常",)j"
          R"j("playback":{"active":true,"token":"77","kind":"video","source":"url",)j"
          R"j("protocol":"dlna","state":"playing","controls":15,"positionMs":1200,)j"
          R"j("durationMs":10000,"volume":0.5,"muted":false,"hasVideo":true,"videoWidth":1280,)j"
          R"j("videoHeight":720,"videoFps":29.97}})j")
          .value();
  const json::Value metadata =
      json::parse(
          R"j({"revision":5,"title":"Song","artist":null,"album":"Album","lyrics":null,)j"
          R"j("artworkDataUrl":null,"artworkUrl":"http://10.0.0.2/a.png","positionMs":1200,)j"
          R"j("durationMs":null})j")
          .value();
  install({{"status", status}, {"metadata", metadata}});

  json::Value expected = status;
  expected["enabled"] = true;  // the user's switch, not the engine's word
  EXPECT_EQ(json::write_compact(h_.ok("get_cast_status")), json::write_compact(expected));
  EXPECT_EQ(json::write_compact(h_.ok("get_cast_metadata", {{"afterRevision", 0}})),
            json::write_compact(metadata));
  EXPECT_TRUE(h_.ok("get_cast_metadata", {{"afterRevision", 5}}).is_null());
  EXPECT_TRUE(h_.ok("set_cast_muted", {{"muted", true}}).is_null());
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"metadata 0", "metadata 5", "mute true"}));
}

TEST_F(CastCommands, APhoneSessionEndsTheCastAndOnlyLogsTheEnginesFailure) {
  h_.ok("test_cast_engine", {{"action", "preempt"}});  // no engine: nothing to end
  install({{"endError", "结束 cast 投放失败: Ambrelink result -2"}});
  h_.ok("test_cast_engine", {{"action", "preempt"}});
  EXPECT_EQ(engine_calls(), std::vector<std::string>{"end"});
  EXPECT_NE(
      log_after_exit().find(
          "[Cast] Velmora会话开始，结束 cast 投放失败: 结束 cast 投放失败: Ambrelink result -2"),
      std::string::npos);
}

TEST_F(CastCommands, EachTaskIsSpawnedOnceHoweverManyCallersRace) {
  // The start-up task's cast start may have spawned both already; either way at most one does.
  auto first = h_.ok("test_cast_engine", {{"action", "spawn"}, {"callers", 8}});
  EXPECT_LE(first["eventLoop"].get<int>(), 1);
  EXPECT_LE(first["bindIpWatch"].get<int>(), 1);
  EXPECT_EQ(h_.ok("test_cast_engine", {{"action", "spawn"}, {"callers", 2}}),
            (json::Value{{"eventLoop", 0}, {"bindIpWatch", 0}}));
}

TEST_F(CastCommands, ExitStopsTheFrontThenTheEngineWithThreeSecondsAndLogsAnUnconfirmedCleanUp) {
  install({{"stopError", "DLNA 清理未确认"}, {"front", true}});
  const std::string log = log_after_exit();
  const auto front = log.find("[Cast][stable] 稳定层停止请求已发");
  const auto stop = log.find("[Cast][fake] stop 3000");
  const auto warning = log.find("[Cast] 退出时停止 cast 引擎未确认清理: DLNA 清理未确认");
  ASSERT_NE(front, std::string::npos) << log;
  ASSERT_NE(stop, std::string::npos);
  ASSERT_NE(warning, std::string::npos);
  EXPECT_LT(front, stop);
  EXPECT_LT(stop, warning);
  EXPECT_EQ(log.find("[Cast][fake] stop", stop + 1), std::string::npos) << "stopped once";
}

TEST_F(CastCommands, ExitWithNothingRunningStopsNothing) {
  const std::string log = log_after_exit();
  EXPECT_EQ(log.find("[Cast][stable] 稳定层停止请求已发"), std::string::npos);
  EXPECT_EQ(log.find("退出时停止 cast 引擎"), std::string::npos);
}

TEST(DescribeCastAdapters, JoinsNameTypeAndAddressInListOrder) {
  using records::NetworkAdapterInfo;
  EXPECT_EQ(describe_cast_adapters({}), "");
  auto adapter = [](std::string name, std::string type, std::string ip) {
    NetworkAdapterInfo info;
    info.name = std::move(name);
    info.type = std::move(type);
    info.ip = std::move(ip);
    info.status = "connected";
    return info;
  };
  const NetworkAdapterInfo wired = adapter("eth0", "ethernet", "10.0.0.5");
  const NetworkAdapterInfo wifi = adapter("wlan0", "wifi", "192.168.1.23");
  EXPECT_EQ(describe_cast_adapters({wired}), "eth0(ethernet/10.0.0.5)");
  EXPECT_EQ(describe_cast_adapters({wired, wifi}),
            "eth0(ethernet/10.0.0.5), wlan0(wifi/192.168.1.23)");
}

}  // namespace
}  // namespace velmora::cast
