// The receiver-library binding and the cast backend over the stand-in library, driven through
// the harness's test_ambrelink in a network namespace of the test's own (the DLNA instance
// listens on 127.0.0.1:49190): the records the library receives, the copies, the teardown, the
// callbacks' answers and a realtime replay.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/log_files.h"
#include "records/json/value.h"
#include "support/await_state.h"
#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::cast::ambrelink {
namespace {

using native_webrtc::testing::HookHarness;

// An H.264 byte stream as gst-launch writes it, for the library to replay as a realtime session.
std::filesystem::path
write_h264_fixture(const std::filesystem::path& dir, int width, int height, int frames) {
  const auto fixture = dir / "fixture.h264";
  const std::string command =
      "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(frames) +
      " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
      ",framerate=30/1 ! x264enc tune=zerolatency key-int-max=30 speed-preset=ultrafast ! "
      "video/x-h264,stream-format=byte-stream,alignment=au ! filesink location=" +
      fixture.string() + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return fixture;
}

class AmbrelinkHook : public ::testing::Test {
protected:
  void SetUp() override {
    auto pc = velmora::testing::Netns::create(velmora::testing::unique_netns_name("velmora-pc-"));
    if (!pc && pc.error().not_permitted) {
      GTEST_SKIP() << pc.error().text;
    }
    ASSERT_TRUE(pc) << pc.error().text;
    pc_.emplace(std::move(*pc));
    ASSERT_TRUE(velmora::testing::run_ip({"-n", pc_->name(), "link", "set", "lo", "up"}));
    h_.emplace(std::vector<std::string>{"--test-hooks"},
               std::vector<std::string>{"ip", "netns", "exec", pc_->name()});
  }

  void TearDown() override {
    if (h_) {
      hook({{"action", "drop"}});
    }
    h_.reset();
  }

  json::Value hook(json::Value args) { return h_->call("test_ambrelink", std::move(args)); }

  json::Value hook_ok(json::Value args) {
    auto answer = hook(args);
    EXPECT_EQ(answer["ok"], true) << args.dump() << " -> " << answer.dump();
    return answer.value("result", json::Value());
  }

  json::Value lib(json::Value request) {
    auto answer = hook_ok({{"action", "library"}, {"request", std::move(request)}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer;
  }

  // Null when the start succeeded, else its failure text.
  json::Value start(json::Value config = json::Value::object()) {
    auto answer = hook({{"action", "start"}, {"config", std::move(config)}});
    return answer["ok"] == true ? json::Value(nullptr) : answer["error"];
  }

  std::int64_t count(const std::string& call) {
    return lib({{"op", "counts"}})["counts"].value(call, std::int64_t{0});
  }

  std::uint64_t handle_of(const std::string& protocol) {
    const json::Value instances = lib({{"op", "instances"}})["instances"];
    for (const auto& instance : instances) {
      if (instance["protocol"] == protocol) {
        return instance["handle"].get<std::uint64_t>();
      }
    }
    ADD_FAILURE() << "no " << protocol << " instance";
    return 0;
  }

  json::Value callback(const std::string& instance, json::Value request) {
    request["op"] = "callback";
    request["instance"] = instance;
    return lib(std::move(request));
  }

  std::optional<velmora::testing::Netns> pc_;
  std::optional<HookHarness> h_;
};

TEST_F(AmbrelinkHook, ConfigurationRecordsCarryBothInstancesAndOnlyExact720pIsSmall) {
  struct Case {
    const char* quality;
    std::uint32_t width;
    std::uint32_t height;
  };

  const Case cases[] = {{"720p", 1280, 720},
                        {"720P", 1920, 1080},
                        {" 720p", 1920, 1080},
                        {"720p ", 1920, 1080},
                        {"1080p", 1920, 1080}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    lib({{"op", "reset"}});
    ASSERT_TRUE(start({{"quality", c.quality},
                       {"frameRate", 24},
                       {"deviceName", "客厅 Receiver"},
                       {"bindIp", "127.0.0.1"}})
                    .is_null());
    auto dumps = lib({{"op", "dump"}})["dumps"];
    for (const char* key : {"config_dlna", "config_airplay"}) {
      SCOPED_TRACE(key);
      const auto& config = dumps[key];
      EXPECT_EQ(config["size"], 104);
      EXPECT_EQ(config["version"], 1);
      EXPECT_EQ(config["name"], "客厅 Receiver");
      EXPECT_EQ(config["identity"], "5b0c1f0e-2c4a-4e8a-9a55-6f1d2c3b4a59");
      EXPECT_EQ(config["width"], c.width);
      EXPECT_EQ(config["height"], c.height);
      EXPECT_EQ(config["value96"], 60);
      EXPECT_EQ(config["frame_rate"], 24);
      EXPECT_EQ(config["value52"], 5000);
      EXPECT_EQ(config["reserved40"], 0);
      EXPECT_EQ(config["reserved48"], 0);
      EXPECT_EQ(config["reserved56"], 0);
      EXPECT_EQ(config["reserved76"], 0);
      EXPECT_EQ(config["secret_length"], 32);
      EXPECT_EQ(config["secret_hex"],
                "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
      EXPECT_EQ(config["callbacks_present"], 1);
      const auto& table = config["callbacks"];
      EXPECT_EQ(table["size"], 80);
      EXPECT_EQ(table["version"], 1);
      EXPECT_EQ(table["mask"], 511);
      EXPECT_EQ(table["count"], 13);
      EXPECT_EQ(table["value24"], 2);
      for (const char* slot : {"context_null", "command_null", "operation_result_null",
                               "cancel_null", "media_sample_null", "playback_report_null"}) {
        EXPECT_EQ(table[slot], false) << slot;
      }
    }
    EXPECT_EQ(dumps["config_dlna"]["protocol"], 1);
    EXPECT_EQ(dumps["config_dlna"]["bind"], "127.0.0.1");
    EXPECT_EQ(dumps["config_dlna"]["port"], 49190);
    EXPECT_EQ(dumps["config_airplay"]["protocol"], 2);
    EXPECT_EQ(dumps["config_airplay"]["port"], 0);
    EXPECT_EQ(dumps["capabilities"]["size"], 24);
    EXPECT_EQ(dumps["capabilities"]["zero_filled"], true);
    EXPECT_TRUE(hook_ok({{"action", "stop"}, {"timeoutMs", 15000}}).is_null());
    EXPECT_EQ(lib({{"op", "dump"}})["dumps"]["wait_stopped_timeout_ms"], 15000);
    hook_ok({{"action", "drop"}});
  }
}

TEST_F(AmbrelinkHook, CapabilityLevelMustExceed65545) {
  lib({{"op", "set_capability"}, {"level", 65545}});
  EXPECT_EQ(start(), "创建 cast 接收器失败: Ambrelink result -2");
  EXPECT_EQ(count("create"), 0);
  hook_ok({{"action", "drop"}});

  lib({{"op", "set_capability"}, {"level", 65546}});
  EXPECT_TRUE(start().is_null());
  EXPECT_EQ(count("create"), 2);
  auto status = hook_ok({{"action", "status"}});
  EXPECT_EQ(status["protocols"], json::Value::array({"dlna", "airplay"}));
  EXPECT_EQ(status["supported"], true);
}

TEST_F(AmbrelinkHook, CopiesHonourTheirSizeLimitsRetriesAndEncoding) {
  ASSERT_TRUE(start({{"airplay", false}}).is_null());
  const std::uint64_t handle = handle_of("dlna");
  const std::string limit_text(1048575, 'a');

  struct MetadataCase {
    const char* name;
    json::Value answers;
    json::Value expected;  // {"json","revision"}, {"code"} or null
  };

  const MetadataCase metadata_cases[] = {
      {"nothing newer", json::Value::array({{{"size", 0}, {"text", ""}}}), nullptr},
      {"size 1 is an empty text",
       json::Value::array(
           {{{"size", 1}, {"text", ""}}, {{"size", 1}, {"text", ""}, {"revision", 3}}}),
       {{"json", ""}, {"revision", 3}}},
      {"the limit fits",
       json::Value::array({{{"size", 1048576}, {"text", limit_text}},
                           {{"size", 1048576}, {"text", limit_text}, {"revision", 4}}}),
       {{"json", limit_text}, {"revision", 4}}},
      {"past the limit", json::Value::array({{{"size", 1048577}, {"text", "x"}}}), {{"code", -1}}},
      {"four growths without a fit",
       json::Value::array({{{"size", 10}, {"text", "a"}},
                           {{"size", 20}, {"text", "a"}},
                           {{"size", 30}, {"text", "a"}},
                           {{"size", 40}, {"text", "a"}},
                           {{"size", 50}, {"text", "a"}}}),
       {{"code", -4}}},
      {"growth then fit",
       json::Value::array({{{"size", 3}, {"text", "{}"}},
                           {{"size", 8}, {"text", "{\"a\":1}"}},
                           {{"size", 8}, {"text", "{\"a\":1}"}, {"revision", 9}}}),
       {{"json", "{\"a\":1}"}, {"revision", 9}}},
      {"invalid UTF-8",
       json::Value::array({{{"size", 3}, {"hex", "ff41"}}, {{"size", 3}, {"hex", "ff41"}}}),
       {{"code", -6}}},
  };
  for (const auto& c : metadata_cases) {
    SCOPED_TRACE(c.name);
    lib({{"op", "script_copy"}, {"call", "copy_metadata_json"}, {"answers", c.answers}});
    auto answer = hook_ok({{"action", "copyMetadata"}, {"handle", handle}, {"afterRevision", 0}});
    if (c.expected.is_object() && c.expected.contains("code")) {
      EXPECT_EQ(answer["code"], c.expected["code"]);
    } else {
      EXPECT_EQ(answer, c.expected);
    }
  }

  struct ErrorCase {
    const char* name;
    json::Value answers;
    std::string expected;
  };

  const ErrorCase error_cases[] = {
      {"size 0", json::Value::array({{{"size", 0}, {"text", ""}}}), ""},
      {"size 1", json::Value::array({{{"size", 1}, {"text", ""}}, {{"size", 1}, {"text", ""}}}),
       ""},
      {"the limit",
       json::Value::array(
           {{{"size", 1048576}, {"text", limit_text}}, {{"size", 1048576}, {"text", limit_text}}}),
       limit_text},
      {"past the limit", json::Value::array({{{"size", 1048577}, {"text", "x"}}}), ""},
      {"an answer past the buffer",
       json::Value::array({{{"size", 4}, {"text", "abc"}}, {{"size", 5}, {"text", "abcd"}}}), ""},
      {"invalid UTF-8 is replaced",
       json::Value::array({{{"size", 4}, {"hex", "41ff42"}}, {{"size", 4}, {"hex", "41ff42"}}}),
       "A\xEF\xBF\xBD"
       "B"},
  };
  for (const auto& c : error_cases) {
    SCOPED_TRACE(c.name);
    lib({{"op", "script_copy"}, {"call", "copy_error"}, {"answers", c.answers}});
    EXPECT_EQ(hook_ok({{"action", "copyError"}, {"handle", handle}}), c.expected);
  }
}

TEST_F(AmbrelinkHook, TeardownStopsAtTheFailingStepAndKeepsTheInstanceForAnotherStop) {
  struct Case {
    const char* failing;
    std::int64_t waits;
    std::int64_t destroys;
  };

  const Case cases[] = {{"request_stop", 0, 0}, {"wait_stopped", 1, 0}, {"destroy", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    lib({{"op", "reset"}});
    ASSERT_TRUE(start({{"dlna", false}}).is_null());
    lib({{"op", "force"}, {"call", c.failing}, {"code", -11}});
    auto failed = hook({{"action", "stop"}, {"timeoutMs", 3000}});
    EXPECT_EQ(failed["error"], "Ambrelink result -11");
    EXPECT_EQ(count("request_stop"), 1);
    EXPECT_EQ(count("wait_stopped"), c.waits);
    EXPECT_EQ(count("destroy"), c.destroys);
    EXPECT_EQ(lib({{"op", "instances"}})["instances"].size(), 1u);

    lib({{"op", "force"}, {"call", c.failing}, {"clear", true}});
    EXPECT_TRUE(hook_ok({{"action", "stop"}, {"timeoutMs", 3000}}).is_null());
    EXPECT_EQ(count("destroy"), c.destroys + 1);
    EXPECT_EQ(lib({{"op", "instances"}})["instances"].size(), 0u);
    hook_ok({{"action", "drop"}});
  }
}

TEST_F(AmbrelinkHook, AStatusReadDuringASlowStopAnswersTheCacheAtOnce) {
  ASSERT_TRUE(start({{"dlna", false}}).is_null());
  lib({{"op", "set_airplay_status"}, {"state", 2}, {"error", ""}});
  EXPECT_EQ(hook_ok({{"action", "status"}})["phase"], "running");
  lib({{"op", "force"}, {"call", "wait_stopped"}, {"code", 0}, {"delay_ms", 3000}});

  auto& process = h_->process();
  process.write_line(json::write_compact(
      {{"id", 9001}, {"cmd", "test_ambrelink"}, {"args", {{"action", "stop"}}}}));
  // The stop holds the instance lock for 3 s; give it the lock first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  process.write_line(json::write_compact(
      {{"id", 9002}, {"cmd", "test_ambrelink"}, {"args", {{"action", "status"}}}}));
  std::optional<json::Value> status;
  std::optional<json::Value> stopped;
  while (!status || !stopped) {
    auto line = process.read_line(std::chrono::seconds(20));
    ASSERT_TRUE(line);
    auto value = json::parse(*line);
    if (!value || !value->contains("id")) {
      continue;
    }
    if ((*value)["id"] == 9002) {
      status = *value;
      EXPECT_FALSE(stopped) << "the status waited for the stop";
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    } else if ((*value)["id"] == 9001) {
      stopped = *value;
    }
  }
  EXPECT_EQ((*status)["result"]["phase"], "running");
  EXPECT_EQ((*stopped)["ok"], true);
  EXPECT_EQ(hook_ok({{"action", "status"}})["phase"], "idle");
}

TEST_F(AmbrelinkHook, CallbacksAnswerEachCaseAsTheLibraryExpects) {
  ASSERT_TRUE(start().is_null());

  struct Row {
    const char* name;
    const char* instance;
    json::Value request;
    int code;
  };

  const json::Value realtime_tracks = json::Value::array(
      {{{"id", 1}, {"codec", 1}},
       {{"id", 2}, {"codec", 3}, {"rate", 0}, {"channels", 0}, {"config_hex", "1210"}}});
  const Row rows[] = {
      {"null context", "dlna", {{"call", "command"}, {"null_context", true}}, -1},
      {"null command", "dlna", {{"call", "command"}, {"null_record", true}}, -1},
      {"unknown kind", "dlna", {{"call", "command"}, {"kind", 13}}, -1},
      {"kind 0", "dlna", {{"call", "command"}, {"kind", 0}}, -1},
      {"kind 10 does nothing", "dlna", {{"call", "command"}, {"kind", 10}}, 0},
      {"empty URL", "dlna", {{"call", "command"}, {"kind", 1}, {"token", 5}}, -1},
      {"no report before a playback", "dlna", {{"call", "playback_report"}}, 1},
      {"null report", "dlna", {{"call", "playback_report"}, {"null_record", true}}, -1},
      {"null sample", "dlna", {{"call", "media_sample"}, {"null_record", true}}, -1},
      {"null context of a result",
       "dlna",
       {{"call", "operation_result"}, {"null_context", true}},
       -1},
      {"an unknown operation is pending",
       "dlna",
       {{"call", "operation_result"}, {"op_id", 777}},
       1},
      {"cancel", "dlna", {{"call", "cancel"}}, 0},
      {"a URL the player refuses",
       "dlna",
       {{"call", "command"}, {"kind", 1}, {"token", 6}, {"url", "file:///etc/hosts"}},
       -7},
      {"sample of an unannounced track",
       "airplay",
       {{"call", "media_sample"}, {"track", 1}, {"data_hex", "00000001"}},
       -2},
      {"open realtime",
       "airplay",
       {{"call", "command"},
        {"kind", 2},
        {"token", 42},
        {"tracks", realtime_tracks},
        {"wait", true}},
       0},
      {"a video sample with a negative time",
       "airplay",
       {{"call", "media_sample"}, {"track", 1}, {"timestamp", -5}, {"data_hex", "00000001"}},
       0},
      {"an audio sample",
       "airplay",
       {{"call", "media_sample"}, {"track", 2}, {"timestamp", 1999}, {"size", 0}},
       0},
      {"codec 2 is not recorded",
       "airplay",
       {{"call", "command"},
        {"kind", 3},
        {"tracks", json::Value::array({{{"id", 5}, {"codec", 2}}})}},
       0},
      {"so its samples are refused", "airplay", {{"call", "media_sample"}, {"track", 5}}, -2},
      {"seek in realtime", "airplay", {{"call", "command"}, {"kind", 7}, {"seek_ms", 1000}}, -2},
      {"play in realtime", "airplay", {{"call", "command"}, {"kind", 5}}, 0},
      {"pause in realtime", "airplay", {{"call", "command"}, {"kind", 6}}, 0},
      {"volume above 1", "airplay", {{"call", "command"}, {"kind", 8}, {"volume", 2.5}}, 0},
      {"mute", "airplay", {{"call", "command"}, {"kind", 9}, {"mute", true}}, 0},
      {"flush restarts", "airplay", {{"call", "command"}, {"kind", 4}, {"wait", true}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(callback(row.instance, row.request)["code"], row.code);
  }

  EXPECT_EQ(hook_ok({{"action", "callbackState"}, {"instance", "dlna"}})["state"], 8);
  auto airplay = hook_ok({{"action", "callbackState"}, {"instance", "airplay"}});
  EXPECT_EQ(airplay["token"], 42);
  EXPECT_EQ(airplay["mode"], "Realtime");
  EXPECT_EQ(airplay["state"], 3);
  EXPECT_EQ(airplay["volume"], 1.0);
  EXPECT_EQ(airplay["muted"], true);
  auto report = callback("airplay", {{"call", "playback_report"}});
  EXPECT_EQ(report["code"], 0);
  EXPECT_EQ(report["token"], 42);
  EXPECT_EQ(report["state"], 3);
  EXPECT_EQ(report["reserved20"], 0);
  EXPECT_EQ(report["position"], -1);
  EXPECT_EQ(report["duration"], -1);
  EXPECT_EQ(report["buffered"], -1);
  EXPECT_EQ(report["volume"], 1.0);
  EXPECT_EQ(report["muted"], 1);

  // An operation's result stays recorded for its id.
  auto sent = callback("airplay", {{"call", "command"}, {"kind", 4}, {"op_id", 900}});
  EXPECT_EQ(sent["code"], 1);
  int result = 1;
  for (int i = 0; i < 200 && result == 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    result = callback("airplay", {{"call", "operation_result"}, {"op_id", 900}})["code"];
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(callback("airplay", {{"call", "operation_result"}, {"op_id", 900}})["code"], 0);
  EXPECT_EQ(hook_ok({{"action", "active"}}), "AirPlay");

  // A DLNA playback pre-empts AirPlay's once; a second one on DLNA sends no further request.
  const std::int64_t ends = count("request_end_playback.airplay");
  for (int token : {7, 8}) {
    callback("dlna", {{"call", "command"},
                      {"kind", 1},
                      {"token", token},
                      {"url", "http://127.0.0.1:9/cast.mp4"}});
  }
  for (int i = 0; i < 200 && count("request_end_playback.airplay") == ends; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(count("request_end_playback.airplay"), ends + 1);
  EXPECT_EQ(hook_ok({{"action", "active"}}), "Dlna");
  auto dlna = hook_ok({{"action", "callbackState"}, {"instance", "dlna"}});
  EXPECT_EQ(dlna["mode"], "Url");
  EXPECT_EQ(dlna["token"], 8);
  EXPECT_EQ(callback("dlna", {{"call", "media_sample"}, {"track", 1}})["code"], -2);
  // AirPlay's stop (from the end request, or a late one) leaves DLNA active.
  callback("airplay", {{"call", "command"}, {"kind", 11}, {"token", 42}, {"wait", true}});
  EXPECT_EQ(hook_ok({{"action", "active"}}), "Dlna");
  EXPECT_EQ(hook_ok({{"action", "callbackState"}, {"instance", "airplay"}})["mode"], "None");
  EXPECT_EQ(hook_ok({{"action", "callbackState"}, {"instance", "dlna"}})["mode"], "Url");
}

TEST_F(AmbrelinkHook, ARealtimeReplayDecodesAndTheStatusShowsItsSizeAndRate) {
  const auto fixture = write_h264_fixture(h_->dir(), 640, 360, 150);
  ASSERT_FALSE(::testing::Test::HasFailure());

  ASSERT_TRUE(start({{"dlna", false}}).is_null());
  auto replay = lib({{"op", "replay"},
                     {"instance", "airplay"},
                     {"fixture", fixture.string()},
                     {"fps", 30.0},
                     {"stop_at_end", false}});
  ASSERT_EQ(replay["ok"], true) << replay.dump();

  json::Value playback;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    playback = hook_ok({{"action", "status"}})["playback"];
    if (playback["videoWidth"] == 640 && playback["videoFps"].get<double>() > 10.0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(playback["videoWidth"], 640) << playback.dump();
  EXPECT_EQ(playback["videoHeight"], 360);
  EXPECT_GT(playback["videoFps"].get<double>(), 10.0);
  EXPECT_LT(playback["videoFps"].get<double>(), 45.0);
  EXPECT_EQ(playback["active"], true);
  EXPECT_EQ(playback["source"], "realtime");
  auto status = lib({{"op", "replay_stop"}, {"instance", "airplay"}});
  EXPECT_EQ(status["replay"]["frames_refused"], 0);
}

// No sender can drive uxplay's mirroring here: a stand-in for it plays a live picture and a tone
// through the same sink tails uxplay builds from the instance's arguments, and the program decodes
// the picture and plays the sound.
TEST_F(AmbrelinkHook, APictureAndSoundThroughUxplaysSinksBecomeAMirrorTheProgramPlays) {
  const std::filesystem::path script = h_->dir() / "uxplay-script.json";
  std::ofstream(script) << json::Value{
      {"record", (h_->dir() / "uxplay-record.json").string()},
      {"steps",
       json::Value::array(
           {{{"say", "Initialized server socket(s)"}},
            {{"say", "Accepted IPv4 client on socket 23"}},
            {{"gst", {{"frames", 150}, {"width", 640}, {"height", 360}}}},
            {{"agst", {{"buffers", 200}}}},
            {{"hold",
              true}}})}}.dump();
  lib({{"op", "airplay_program"},
       {"argv", json::Value::array(
                    {"/usr/bin/python3",
                     std::string(VELMORA_SOURCE_DIR) + "/tests/platform/ambrelink/fake_uxplay.py",
                     script.string()})}});
  ASSERT_TRUE(start({{"dlna", false}}).is_null());

  // Pictures are presented (a rate above 0); how fast depends on the machine, not on the path.
  json::Value playback;
  EXPECT_TRUE(velmora::testing::await_state([&] {
    playback = hook_ok({{"action", "status"}})["playback"];
    return playback["videoWidth"] == 640 && playback["videoFps"].get<double>() > 0.0;
  })) << playback.dump();
  EXPECT_EQ(playback["videoHeight"], 360);
  EXPECT_EQ(playback["active"], true);
  EXPECT_EQ(playback["protocol"], "airplay");
  EXPECT_EQ(playback["kind"], "mirror");
  EXPECT_EQ(playback["source"], "realtime");
  EXPECT_EQ(hook_ok({{"action", "callbackState"}, {"instance", "airplay"}})["mode"], "Realtime");
  // The sound comes in as AAC with its configuration and reaches the program's audio output.
  std::string log;
  EXPECT_TRUE(velmora::testing::await_state([&] {
    log = velmora::testing::read_log_files(h_->dir());
    return log.find("[Pontiro Receiver] audio buffers reached sink: 50") != std::string::npos;
  })) << log;
  EXPECT_NE(
      log.find("[Pontiro Receiver] AAC appsrc configured (cast): rate=44100 channels=2 config=2"),
      std::string::npos);
}

TEST_F(AmbrelinkHook, StartsRefuseNoProtocolAndASecondStartDoesNothing) {
  EXPECT_EQ(start({{"dlna", false}, {"airplay", false}}), "未启用任何 cast 协议");
  EXPECT_EQ(count("get_capabilities"), 0);

  ASSERT_TRUE(start().is_null());
  EXPECT_TRUE(hook_ok({{"action", "startAgain"}}).is_null());
  EXPECT_EQ(count("create"), 2);
  EXPECT_EQ(lib({{"op", "instances"}})["instances"].size(), 2u);
}

TEST_F(AmbrelinkHook, ControlsReachTheLibraryAsRecordsAndBadTokensNever) {
  ASSERT_TRUE(hook({{"action", "start"}, {"install", true}})["ok"] == true);

  struct Row {
    json::Value args;
    std::optional<json::Value> record;  // {"token","action","seek_ms","value"}; none: refused
    std::string error;
  };

  const std::string not_current = "cast 播放控制失败: Ambrelink result -3";
  const Row rows[] = {
      {{{"token", "+42"}, {"control", "play"}},
       json::Value{{"token", 42}, {"action", 1}, {"seek_ms", 0}, {"value", 0.0}},
       not_current},
      {{{"token", "42"}, {"control", "seek"}, {"positionMs", 1500}},
       json::Value{{"token", 42}, {"action", 3}, {"seek_ms", 1500}, {"value", 0.0}},
       not_current},
      {{{"token", "9"}, {"control", "volume"}, {"value", 1.7}},
       json::Value{{"token", 9}, {"action", 4}, {"seek_ms", 0}, {"value", 1.0}},
       not_current},
      {{{"token", "9"}, {"control", "volume"}, {"value", -0.2}},
       json::Value{{"token", 9}, {"action", 4}, {"seek_ms", 0}, {"value", 0.0}},
       not_current},
      {{{"token", "9"}, {"control", "mute"}, {"muted", true}},
       json::Value{{"token", 9}, {"action", 5}, {"seek_ms", 0}, {"value", 1.0}},
       not_current},
      {{{"token", "18446744073709551615"}, {"control", "stop"}},
       json::Value{
           {"token", 18446744073709551615ull}, {"action", 6}, {"seek_ms", 0}, {"value", 0.0}},
       not_current},
      {{{"token", "-42"}, {"control", "play"}}, std::nullopt, "无效播放令牌"},
      {{{"token", "42x"}, {"control", "play"}}, std::nullopt, "无效播放令牌"},
      {{{"token", ""}, {"control", "play"}}, std::nullopt, "无效播放令牌"},
      {{{"token", "+"}, {"control", "play"}}, std::nullopt, "无效播放令牌"},
      {{{"token", "18446744073709551616"}, {"control", "play"}}, std::nullopt, "无效播放令牌"},
      {{{"token", "123456789012345678901"}, {"control", "play"}}, std::nullopt, "无效播放令牌"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.dump());
    lib({{"op", "reset"}});
    json::Value args = row.args;
    args["protocol"] = "dlna";
    auto answer = h_->call("cast_playback_control", args);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], row.error);
    auto dumps = lib({{"op", "dump"}})["dumps"];
    if (!row.record) {
      EXPECT_FALSE(dumps.contains("control"));
      continue;
    }
    const auto& control = dumps["control"];
    EXPECT_EQ(control["size"], 40);
    EXPECT_EQ(control["reserved20"], 0);
    for (const char* key : {"token", "action", "seek_ms", "value"}) {
      EXPECT_EQ(control[key], (*row.record)[key]) << key;
    }
  }
}

TEST_F(AmbrelinkHook, StatusMergesPhasesAndErrorsAndEndNeedsAnInstance) {
  ASSERT_TRUE(start({{"dlna", false}, {"bindIp", "127.0.0.1"}, {"deviceName", "Den"}}).is_null());
  lib({{"op", "set_airplay_status"}, {"state", 4}, {"error", "端口冲突"}});
  auto status = hook_ok({{"action", "status"}});
  EXPECT_EQ(status["phase"], "idle");
  EXPECT_EQ(status["error"], "端口冲突");
  EXPECT_EQ(status["protocols"], json::Value::array({"airplay"}));
  EXPECT_EQ(status["deviceName"], "Den");
  EXPECT_EQ(status["playback"]["active"], false);

  lib({{"op", "set_airplay_status"}, {"state", 1}, {"error", ""}});
  status = hook_ok({{"action", "status"}});
  EXPECT_EQ(status["phase"], "starting");
  EXPECT_TRUE(status["error"].is_null());

  EXPECT_TRUE(hook_ok({{"action", "end"}}).is_null());
  lib({{"op", "force"}, {"call", "request_end_playback"}, {"code", -12}});
  EXPECT_EQ(hook({{"action", "end"}})["error"], "结束 cast 投放失败: Ambrelink result -12");
  lib({{"op", "force"}, {"call", "request_end_playback"}, {"clear", true}});
  EXPECT_TRUE(hook_ok({{"action", "stop"}}).is_null());
  EXPECT_EQ(hook({{"action", "end"}})["error"], "cast 接收器未运行");
  EXPECT_EQ(hook_ok({{"action", "status"}})["phase"], "idle");
}

// AirPlay's late stop, once DLNA has taken the shared pipeline over, must not stop DLNA's picture.
TEST_F(AmbrelinkHook, APreemptedInstancesStopLeavesTheSharedPipelineToTheOther) {
  const auto fixture = write_h264_fixture(h_->dir(), 320, 240, 300);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_TRUE(start().is_null());
  const json::Value tracks = json::Value::array({{{"id", 1}, {"codec", 1}}});
  ASSERT_EQ(callback("airplay", {{"call", "command"},
                                 {"kind", 2},
                                 {"token", 3},
                                 {"tracks", tracks},
                                 {"wait", true}})["code"],
            0);
  ASSERT_EQ(lib({{"op", "replay"},
                 {"instance", "dlna"},
                 {"fixture", fixture.string()},
                 {"fps", 30.0},
                 {"stop_at_end", false}})["ok"],
            true);
  // Until the pipeline decodes, the status shows the rate the library claims for its replay;
  // the decoded rate is only measured once a second of samples is in.
  auto frames_flow = [&] {
    json::Value playback;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline &&
           lib({{"op", "replay_status"}, {"instance", "dlna"}})["replay"]["frames_sent"] < 30) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    hook_ok({{"action", "status"}});
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      playback = hook_ok({{"action", "status"}})["playback"];
      if (playback["videoFps"].get<double>() > 10.0) {
        return true;
      }
    }
    ADD_FAILURE() << playback.dump();
    return false;
  };
  ASSERT_TRUE(frames_flow());
  EXPECT_EQ(count("request_end_playback.airplay"), 1);
  EXPECT_EQ(hook_ok({{"action", "active"}}), "Dlna");

  EXPECT_EQ(callback("airplay",
                     {{"call", "command"}, {"kind", 11}, {"token", 3}, {"wait", true}})["code"],
            0);
  // Two samples of the rate after the stop: the count must still grow.
  hook_ok({{"action", "status"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto playback = hook_ok({{"action", "status"}})["playback"];
  EXPECT_GT(playback["videoFps"].get<double>(), 10.0) << playback.dump();
  EXPECT_EQ(hook_ok({{"action", "callbackState"}, {"instance", "dlna"}})["state"], 3);
  lib({{"op", "replay_stop"}, {"instance", "dlna"}});
}

TEST_F(AmbrelinkHook, ABackendDroppedWithLiveInstancesReleasesThemOffTheCallersThread) {
  ASSERT_TRUE(start().is_null());
  lib({{"op", "force"}, {"call", "wait_stopped"}, {"code", 0}, {"delay_ms", 1500}});
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(hook_ok({{"action", "drop"}}).is_null());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
  std::size_t live = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (live != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    live = lib({{"op", "instances"}})["instances"].size();
  }
  EXPECT_EQ(live, 0u);
  EXPECT_EQ(count("destroy"), 2);
  EXPECT_EQ(lib({{"op", "dump"}})["dumps"]["wait_stopped_timeout_ms"], 15000);
}

TEST_F(AmbrelinkHook, TheReportedPlaybackStaysWithTheInstanceReportedLast) {
  ASSERT_TRUE(start().is_null());
  EXPECT_EQ(hook_ok({{"action", "status"}})["playback"]["active"], false);
  callback(
      "dlna",
      {{"call", "command"}, {"kind", 1}, {"token", 7}, {"url", "http://127.0.0.1:9/cast.mp4"}});
  auto playback = hook_ok({{"action", "status"}})["playback"];
  EXPECT_EQ(playback["active"], true);
  EXPECT_EQ(playback["token"], "7");
  EXPECT_EQ(playback["protocol"], "dlna");

  // AirPlay becomes active too: the status keeps showing DLNA, the instance it reported last.
  const json::Value tracks = json::Value::array({{{"id", 1}, {"codec", 1}}});
  callback("airplay",
           {{"call", "command"}, {"kind", 2}, {"token", 3}, {"tracks", tracks}, {"wait", true}});
  const json::Value instances = lib({{"op", "instances"}})["instances"];
  for (const auto& instance : instances) {
    EXPECT_NE(instance["token"], 0) << instance.dump();
  }
  playback = hook_ok({{"action", "status"}})["playback"];
  EXPECT_EQ(playback["token"], "7");
  EXPECT_EQ(playback["protocol"], "dlna");
}

}  // namespace
}  // namespace velmora::cast::ambrelink
