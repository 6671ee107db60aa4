// The wake-up and the negotiation against the fake television over real sockets: the computer
// in one network namespace ("pc", 10.77.0.1/24), the television in another ("tv", 10.77.0.2/24),
// a veth pair between them, so that nothing reaches the machine's own 27181/27180.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "fakes/temp_folder.h"
#include "integration/fake_tv/fake_tv_process.h"
#include "records/json/value.h"
#include "support/netns.h"
#include "tests/harness/harness_process.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;
using json::Value;
using velmora::testing::FakeTv;
using velmora::testing::Netns;
using velmora::testing::NetnsFailure;
using velmora::testing::PcAndTv;
using velmora::testing::TempFolder;

constexpr const char* kTvAddress = "10.77.0.2";
// Quotes and letters beyond ASCII, written as a JSON string in both messages.
constexpr const char* kDeviceName = "客厅 \"Desk\" PC";
constexpr const char* kDeviceNameJson = "\"客厅 \\\"Desk\\\" PC\"";

std::expected<PcAndTv, NetnsFailure> make_tv_network() {
  auto made = velmora::testing::make_pc_and_tv();
  if (!made) {
    return std::unexpected(made.error());
  }
  PcAndTv net = std::move(*made);
  auto joined = velmora::testing::add_veth_pair({&net.pc, "veth-pc", "10.77.0.1/24"},
                                                {&net.tv, "veth-tv", "10.77.0.2/24"});
  if (!joined) {
    return std::unexpected(joined.error());
  }
  return net;
}

// Runs `argv` inside `netns` to its end; a failure to run it fails the test.
base::Finished run_in(const Netns& netns, std::vector<std::string> argv) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  auto done = base::run(netns.inside(launch), 60s);
  EXPECT_TRUE(done) << (done ? "" : done.error());
  return done ? *done : base::Finished{};
}

Value negotiation_config() {
  return {{"host", kTvAddress},   {"device_name", kDeviceName},
          {"video_width", 1280},  {"video_height", 720},
          {"video_fps", 30},      {"bitrate_kbps", 4000},
          {"enable_audio", true}, {"audio_codec", "AAC"}};
}

struct DriverRun {
  Value line;       // result, abandoned, elapsed_ms
  std::string log;  // the negotiation's log lines
};

DriverRun negotiate_in(const Netns& pc, std::optional<int> abandon_after_ms = {}) {
  std::vector<std::string> argv{VELMORA_NEGOTIATION_DRIVER, "--config",
                                json::write_compact(negotiation_config())};
  if (abandon_after_ms) {
    argv.insert(argv.end(), {"--abandon-after-ms", std::to_string(*abandon_after_ms)});
  }
  auto done = run_in(pc, argv);
  EXPECT_EQ(done.status.shell_code(), 0) << done.err;
  auto line = json::parse(done.out);
  EXPECT_TRUE(line) << done.out << done.err;
  return {line ? *line : Value(), done.err};
}

Value accept_body(Value extra = Value::object()) {
  Value body = {{"status", "accept"},
                {"sessionId", "s-1"},
                {"ports", {{"video", 40000}, {"audio", 40001}, {"control", 40002}}}};
  body.update(extra);
  return body;
}

Value replies(std::vector<std::pair<int, Value>> answers) {
  Value list = Value::array();
  for (auto& [status, body] : answers) {
    list.push_back(
        {{"status", status},
         {"body", body.is_string() ? body.get<std::string>() : json::write_compact(body)}});
  }
  return {{"replies", list}};
}

Value ok(Value body) {
  return replies({{200, std::move(body)}});
}

Value failed_result(const std::string& text) {
  return {{"success", false},          {"video_port", 0},       {"audio_port", 0},
          {"control_port", 0},         {"session_id", nullptr}, {"error_message", text},
          {"tv_constraints", nullptr}, {"tv_info", nullptr}};
}

Value accepted_result(Value session_id, Value constraints, Value info) {
  return {{"success", true},
          {"video_port", 40000},
          {"audio_port", 40001},
          {"control_port", 40002},
          {"session_id", session_id},
          {"error_message", nullptr},
          {"tv_constraints", constraints},
          {"tv_info", info}};
}

// The text under `key`, or "" when it is null or absent.
std::string text_of(const Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Requests a port saw that make up every attempt of the run, shared with the other such port.
constexpr int kShare = -1;

struct Scenario {
  const char* name;
  Value http;  // the television's HTTP ports
  bool drop_syns = false;
  // The whole answer; "{n}" in an error text stands for the attempt count the text names.
  Value result;
  int seen_27181 = 0;
  int seen_27180 = 0;
  std::vector<std::string> log;  // parts of the log the run must have written
};

// Names the row in gtest's messages.
std::ostream& operator<<(std::ostream& out, const Scenario& row) {
  return out << row.name;
}

const Value kBusy50 = {{"status", "busy"}, {"reason", "busy"}, {"retryAfterMs", 50}};
const Value kNoControl = {{"status", "accept"}, {"ports", {{"video", 1}, {"audio", 2}}}};

const Scenario kScenarios[] = {
    {"OnlyOn27180",
     {{"27181", {{"refuse", true}}}, {"27180", ok(accept_body())}},
     false,
     accepted_result("s-1", nullptr, nullptr),
     0,
     1,
     {"Negotiate http://10.77.0.2:27181/cast/request failed: kind=Connect is_timeout=false "
      "is_connect=true",
      "Negotiating on http://10.77.0.2:27180/cast/request (attempt 2)"}},
    {"BusyWithARetryHintUntilTheDeadline",
     {{"27181", ok(kBusy50)}, {"27180", ok(kBusy50)}},
     false,
     failed_result("Negotiation timed out after {n} attempts: TV rejected (busy), ports 27181, "
                   "27180"),
     kShare,
     0,
     {"rejected by TV: reason=busy retryAfterMs=Some(50)", "last_reject=Some(\"busy\")"}},
    {"RetryHintZeroEndsAtOnce",
     {{"27181", ok({{"status", "busy"}, {"reason", "busy"}, {"retryAfterMs", 0}})}},
     false,
     failed_result("TV rejected: busy"),
     1,
     0,
     {"retryAfterMs=Some(0)"}},
    {"RetryHintAboveTwoSecondsEndsAtOnce",
     {{"27181", ok({{"status", "busy"}, {"reason", "busy"}, {"retryAfterMs", 2001}})}},
     false,
     failed_result("TV rejected: busy"),
     1,
     0,
     {"retryAfterMs=Some(2001)"}},
    {"NoRetryHintEndsAtOnce",
     {{"27181", ok({{"status", "busy"}, {"reason", "busy"}})}},
     false,
     failed_result("TV rejected: busy"),
     1,
     0,
     {"retryAfterMs=None"}},
    {"AcceptInCapitalsIsARefusal",
     {{"27181", ok(accept_body({{"status", "Accept"}}))}},
     false,
     failed_result("TV rejected: unknown"),
     1,
     0,
     {"rejected by TV: reason=unknown retryAfterMs=None"}},
    {"AcceptWithoutPortsEndsAtOnce",
     {{"27181", ok({{"status", "accept"}, {"sessionId", "s-1"}})}, {"27180", ok(accept_body())}},
     false,
     failed_result("Missing ports in response"),
     1,
     0,
     {}},
    {"PortsWithoutControlAreRetried",
     {{"27181", replies({{200, kNoControl}, {200, accept_body()}})}},
     false,
     accepted_result("s-1", nullptr, nullptr),
     2,
     0,
     {"Negotiate http://10.77.0.2:27181/cast/request failed to parse response: ",
      "Negotiating on http://10.77.0.2:27181/cast/request (attempt 3)"}},
    {"Http500MovesToTheOtherPort",
     {{"27181", replies({{500, "{}"}})}, {"27180", ok(accept_body())}},
     false,
     accepted_result("s-1", nullptr, nullptr),
     1,
     1,
     {"Negotiate http://10.77.0.2:27181/cast/request returned HTTP 500 Internal Server Error"}},
    {"AllRefusedUntilTheDeadline",
     Value::object(),
     false,
     failed_result("Negotiation timed out after {n} attempts: failed to connect to TV (ports "
                   "27181, 27180)"),
     0,
     0,
     {"connect_failure=true unreachable=false no_response=false last_reject=None"}},
    {"DroppedSynsUntilTheDeadline",
     {{"27181", ok(accept_body())}, {"27180", ok(accept_body())}},
     true,
     failed_result("Negotiation timed out after {n} attempts: TV unreachable, no TCP response "
                   "(ports 27181, 27180)"),
     0,
     0,
     {"kind=Unreachable is_timeout=true is_connect=true",
      "connect_failure=false unreachable=true no_response=false"}},
    {"AcceptedButSilentUntilTheDeadline",
     {{"27181", {{"silent", true}}}, {"27180", {{"silent", true}}}},
     false,
     failed_result("Negotiation timed out after {n} attempts: TCP connected but TV did not "
                   "respond to HTTP (ports 27181, 27180)"),
     kShare,
     kShare,
     {"kind=NoResponse is_timeout=true is_connect=false"}},
    {"AcceptedWithConstraintsAndTvInfo",
     {{"27181", ok(accept_body({{"video",
                                 {{"targetFps", 24},
                                  {"maxTier", 2},
                                  {"maxBitrateKbps", 3000},
                                  {"bitrateMode", "vbr"},
                                  {"disableAbr", true}}},
                                {"tvInfo",
                                 {{"sdkInt", 30},
                                  {"versionRelease", "11"},
                                  {"ip", "10.77.0.2"},
                                  {"mac", "aa:bb"},
                                  {"network", "wifi"}}},
                                {"protocolVersion", 1},
                                {"unknownKey", "ignored"}}))}},
     false,
     accepted_result("s-1",
                     {{"target_fps", 24},
                      {"max_tier", 2},
                      {"max_bitrate_kbps", 3000},
                      {"bitrate_mode", "vbr"},
                      {"disable_abr", true}},
                     {{"sdk_int", 30},
                      {"version_release", "11"},
                      {"ip", "10.77.0.2"},
                      {"mac", "aa:bb"},
                      {"network", "wifi"}}),
     1,
     0,
     {"TV Info: sdkInt=Some(30), version=Some(\"11\"), network=Some(\"wifi\")",
      "TV Constraints: targetFps=Some(24), maxTier=Some(2), maxBitrateKbps=Some(3000), "
      "disableAbr=true"}},
    {"AcceptedWithoutSessionId",
     {{"27181", ok({{"status", "accept"},
                    {"ports", {{"video", 40000}, {"audio", 40001}, {"control", 40002}}}})}},
     false,
     accepted_result(nullptr, nullptr, nullptr),
     1,
     0,
     {}},
};

class TvNetworkTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = make_tv_network();
    if (!made && made.error().not_permitted) {
      GTEST_SKIP() << "network namespaces cannot be made here: " << made.error().text;
    }
    ASSERT_TRUE(made) << made.error().text;
    net_ = std::make_unique<PcAndTv>(std::move(*made));
  }

  std::optional<FakeTv> start_tv(const Value& script) {
    auto tv = FakeTv::start(VELMORA_FAKE_TV, net_->tv, script, dir_.path());
    EXPECT_TRUE(tv) << tv.error();
    return tv ? std::optional<FakeTv>(std::move(*tv)) : std::nullopt;
  }

  // TCP SYNs to the negotiation ports vanish inside the television's namespace.
  void drop_negotiation_syns() {
    const std::vector<std::vector<std::string>> rules{
        {"nft", "add", "table", "inet", "velmora"},
        {"nft", "add", "chain", "inet", "velmora", "input", "{", "type", "filter", "hook", "input",
         "priority", "0", ";", "}"},
        {"nft", "add", "rule", "inet", "velmora", "input", "tcp", "dport", "{", "27180", ",",
         "27181", "}", "drop"},
    };
    for (const auto& rule : rules) {
      auto done = run_in(net_->tv, rule);
      ASSERT_EQ(done.status.shell_code(), 0) << done.err;
    }
  }

  // The harness, started inside the computer's namespace; its standard error goes to a file.
  std::unique_ptr<harness::testing::HarnessProcess> start_harness() {
    std::unique_ptr<harness::testing::HarnessProcess> harness;
    auto entered = net_->pc.run_inside([&] {
      harness = std::make_unique<harness::testing::HarnessProcess>(
          std::vector<std::string>{"--stdio", "--data-dir", dir_.path().string()},
          (dir_.path() / "harness-stderr.txt").string());
    });
    EXPECT_TRUE(entered) << entered.error();
    if (!entered || !harness->started()) {
      return nullptr;
    }
    return harness;
  }

  // The whole answer {"id","ok","result"|"error"} to one call.
  Value call(harness::testing::HarnessProcess& harness,
             const std::string& cmd,
             const Value& args,
             std::chrono::milliseconds limit = 20s) {
    int id = ++next_id_;
    harness.write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto line = harness.read_line(std::max(left, 1ms));
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return Value::object();
      }
      auto value = json::parse(*line);
      if (value && value->is_object() && value->value("id", 0) == id) {
        return *value;
      }
    }
  }

  // What the harness logged since the last look: its standard error is written before a
  // command answers (the log events come later).
  std::string harness_log() {
    std::ifstream in(dir_.path() / "harness-stderr.txt");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string fresh = all.substr(std::min(log_read_, all.size()));
    log_read_ = all.size();
    return fresh;
  }

  std::unique_ptr<PcAndTv> net_;
  TempFolder dir_;
  int next_id_ = 0;
  std::size_t log_read_ = 0;
};

class NegotiationScenario : public TvNetworkTest, public ::testing::WithParamInterface<Scenario> {};

// The answer, the requests the television saw, the log and the timing of one row.
// `bounded_time`: the run was the negotiation alone, so its time is the window's.
void check_scenario(const Scenario& row,
                    const Value& result,
                    const std::string& log,
                    std::int64_t elapsed_ms,
                    const FakeTv& tv,
                    bool bounded_time) {
  Value expected = row.result;
  if (auto text = expected["error_message"]; text.is_string()) {
    std::string wanted = text.get<std::string>();
    if (auto at = wanted.find("{n}"); at != std::string::npos) {
      std::smatch count;
      std::string actual = text_of(result, "error_message");
      ASSERT_TRUE(std::regex_search(actual, count, std::regex("after (\\d+) attempts"))) << actual;
      wanted.replace(at, 3, count[1].str());
      expected["error_message"] = wanted;
    }
  }
  EXPECT_EQ(result, expected) << log;

  const auto seen_27181 = tv.events("http", 27181);
  const auto seen_27180 = tv.events("http", 27180);
  std::smatch attempts_named;
  const std::string text = text_of(result, "error_message");
  const bool timed_out =
      std::regex_search(text, attempts_named, std::regex("after (\\d+) attempts"));
  int shared = 0;
  for (const auto& [wanted, seen] : {std::pair{row.seen_27181, seen_27181.size()},
                                     std::pair{row.seen_27180, seen_27180.size()}}) {
    if (wanted == kShare) {
      shared += static_cast<int>(seen);
    } else {
      EXPECT_EQ(static_cast<int>(seen), wanted) << log;
    }
  }
  if (row.seen_27181 == kShare || row.seen_27180 == kShare) {
    ASSERT_TRUE(timed_out);
    EXPECT_EQ(shared, std::stoi(attempts_named[1].str())) << log;
  }
  for (const auto& part : row.log) {
    EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
  }

  if (timed_out && bounded_time) {
    // The window is 15 s; an attempt under way then runs to its end, at most 5 s.
    EXPECT_GE(elapsed_ms, 14700) << log;
    EXPECT_LE(elapsed_ms, 21000) << log;
  }
  if (std::string(row.name) == "BusyWithARetryHintUntilTheDeadline") {
    // The television's 50 ms is raised to 100 ms, and each pass starts again at 27181.
    for (std::size_t i = 1; i < seen_27181.size(); ++i) {
      EXPECT_GE(seen_27181[i]["t_us"].get<std::int64_t>() -
                    seen_27181[i - 1]["t_us"].get<std::int64_t>(),
                100000)
          << i;
    }
    EXPECT_GE(seen_27181.size(), 20u);
  }
  if (std::string(row.name) == "PortsWithoutControlAreRetried") {
    ASSERT_EQ(seen_27181.size(), 2u);
    EXPECT_GE(seen_27181[1]["t_us"].get<std::int64_t>() - seen_27181[0]["t_us"].get<std::int64_t>(),
              300000);
  }
}

TEST_P(NegotiationScenario, AnswersAndRequestsSeen) {
  const Scenario& row = GetParam();
  auto tv = start_tv({{"http", row.http}});
  ASSERT_TRUE(tv);
  if (row.drop_syns) {
    drop_negotiation_syns();
  }
  auto run = negotiate_in(net_->pc);
  tv->stop();
  check_scenario(row, run.line["result"], run.log, run.line.value("elapsed_ms", 0), *tv, true);
}

// The same rows through the harness's start command, once it is built: the answer is the
// negotiation's unchanged. Past an accepted negotiation the start goes on to the channels and
// the capture pipeline, which may fail without a display; the television's side is still checked.
TEST_P(NegotiationScenario, ThroughTheStartCommand) {
  const Scenario& row = GetParam();
  auto tv = start_tv({{"http", row.http}, {"tcp", {40000, 40001, 40002}}});
  ASSERT_TRUE(tv);
  if (row.drop_syns) {
    drop_negotiation_syns();
  }
  auto harness = start_harness();
  ASSERT_TRUE(harness);
  // As the page does at launch: GStreamer's first plug-in scan (a fresh data folder has no
  // cache) is over before the start, so the start's budget is left to the negotiation.
  EXPECT_EQ(call(*harness, "prewarm_gstreamer", Value::object()).value("ok", false), true);
  const auto prewarm_limit = std::chrono::steady_clock::now() + 120s;
  std::string before_start;
  while (before_start.find("[GStreamer][Prewarm] finished") == std::string::npos &&
         std::chrono::steady_clock::now() < prewarm_limit) {
    (void)harness->read_line(100ms);
    before_start += harness_log();
  }
  ASSERT_NE(before_start.find("[GStreamer][Prewarm] finished"), std::string::npos) << before_start;
  const auto started = std::chrono::steady_clock::now();
  Value answer = call(*harness, "start_direct_streaming", {{"config", negotiation_config()}}, 40s);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const std::string error = text_of(answer, "error");
  if (error.find("is not available in this build") != std::string::npos) {
    GTEST_SKIP() << error;
  }
  tv->stop();
  const std::string log = harness_log();
  if (row.result["success"].get<bool>() && !answer.value("ok", false)) {
    Scenario television_side = row;
    television_side.log.clear();
    check_scenario(television_side, row.result, log, elapsed.count(), *tv, false);
    return;
  }
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump() << "\n" << log;
  check_scenario(row, answer["result"], log, elapsed.count(), *tv, false);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         NegotiationScenario,
                         ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TvNetworkTest, TheRequestIsOneCompactJsonPost) {
  auto tv = start_tv({{"http", {{"27181", ok(accept_body())}}}});
  ASSERT_TRUE(tv);
  auto run = negotiate_in(net_->pc);
  tv->stop();
  ASSERT_TRUE(run.line["result"].value("success", false)) << run.log;
  auto requests = tv->events("http", 27181);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["target"], "/cast/request");
  EXPECT_EQ(request["version"], 11);
  EXPECT_EQ(request["headers"].value("content-type", ""), "application/json");
  EXPECT_EQ(request["headers"].value("host", ""), "10.77.0.2:27181");
  EXPECT_EQ(request["body"].get<std::string>(),
            std::string("{\"protocolVersion\":1,\"deviceName\":") + kDeviceNameJson +
                ",\"transport\":\"tcp\",\"video\":{\"codec\":\"H264\",\"width\":1280,"
                "\"height\":720,\"fps\":30,\"targetFps\":30,\"minFps\":15,\"maxFps\":30,"
                "\"bitrateKbps\":4000,\"maxBitrateKbps\":4000,\"bitrateMode\":\"cbr\","
                "\"preferIntraRefresh\":true,\"senderControlled\":true},\"audio\":{\"enable\":"
                "true,\"codec\":\"aac\",\"bitrateKbps\":128},\"control\":{\"supportBackpressure\":"
                "true,\"supportAdaptiveTargetFps\":true,\"supportTransportHealthFeedback\":true,"
                "\"playoutMode\":\"low_latency\"}}");
}

// The start's budget ends a negotiation stuck in a request: the task leaves at once and the
// connection is closed, not left to its 5-second limit.
TEST_F(TvNetworkTest, AnAbandonedNegotiationDropsItsRequest) {
  auto tv = start_tv({{"http", {{"27181", {{"silent", true}}}}}});
  ASSERT_TRUE(tv);
  auto run = negotiate_in(net_->pc, 1000);
  EXPECT_TRUE(run.line.value("abandoned", false)) << run.log;
  EXPECT_LT(run.line.value("elapsed_ms", 0), 2500) << run.log;
  // accept, request, close
  ASSERT_TRUE(tv->await_events(3, 5s));
  tv->stop();
  EXPECT_EQ(tv->events("http", 27181).size(), 1u);
  EXPECT_EQ(tv->events("http_closed", 27181).size(), 1u);
  EXPECT_EQ(run.log.find("failed: kind="), std::string::npos) << run.log;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Abandoned in the middle of its second 300 ms pause (each pass's two refusals take a
// millisecond or so): it leaves without starting, or logging, another attempt.
TEST_F(TvNetworkTest, AnAbandonedNegotiationStartsNoAttemptAfterAPause) {
  auto tv = start_tv(Value::object());
  ASSERT_TRUE(tv);
  auto run = negotiate_in(net_->pc, 450);
  tv->stop();
  EXPECT_TRUE(run.line.value("abandoned", false)) << run.log;
  EXPECT_LT(run.line.value("elapsed_ms", 0), 1500) << run.log;
  EXPECT_EQ(count_of(run.log, "Negotiating on"), 4u) << run.log;
  EXPECT_EQ(count_of(run.log, "failed: kind=Connect"), 4u) << run.log;
}

// relaunch_direct_streaming through the harness, run in the computer's namespace.
TEST_F(TvNetworkTest, WakeUpPortsAndBytesThroughTheHarness) {
  auto tv = start_tv({{"udp", {52358, 52359, 5990}}});
  ASSERT_TRUE(tv);
  auto harness = start_harness();
  ASSERT_TRUE(harness);
  auto relaunch = [&](Value device_port, const std::string& name,
                      const std::string& host = kTvAddress) {
    return call(*harness, "relaunch_direct_streaming",
                {{"host", host}, {"devicePort", device_port}, {"deviceName", name}});
  };
  // The ports the harness logged sends to since the last call, in order.
  auto ports_sent = [&] {
    const std::string fresh = harness_log();
    std::vector<int> ports;
    const std::regex sent("UDP wake-up sent successfully to 10\\.77\\.0\\.2:(\\d+)");
    for (std::sregex_iterator it(fresh.begin(), fresh.end(), sent), end; it != end; ++it) {
      ports.push_back(std::stoi((*it)[1].str()));
    }
    return ports;
  };

  const std::string message = std::string("{\"data\":{\"action\":\"start_ov\",\"args\":{"
                                          "\"cast_protocol\":1,\"device_name\":") +
                              kDeviceNameJson +
                              ",\"from\":\"tv.zuno.velmora.pontiro\"},\"flags\":8,\"from\":"
                              "\"velmora_mobile\",\"pageTag\":\"pontiro\",\"pkg\":"
                              "\"tv.zuno.velmora.pontiro\",\"splash\":-1},\"device\":\"device\","
                              "\"from\":\"pc_cast\",\"type\":2}";

  struct Row {
    Value device_port;
    std::vector<int> ports;
  };

  const Row rows[] = {
      {nullptr, {52358, 52359}}, {52358, {52358}}, {52359, {52359}}, {5990, {5990, 52358}}};
  std::size_t seen = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.device_port.dump());
    Value answer = relaunch(row.device_port, kDeviceName);
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    EXPECT_EQ(answer.value("result", Value("missing")), nullptr) << answer.dump();
    seen += row.ports.size();
    ASSERT_TRUE(tv->await_events(seen, 5s));
    auto datagrams = tv->events("udp");
    ASSERT_EQ(datagrams.size(), seen);
    std::vector<int> ports;
    for (std::size_t i = seen - row.ports.size(); i < seen; ++i) {
      ports.push_back(datagrams[i]["port"].get<int>());
      EXPECT_EQ(datagrams[i]["data"].get<std::string>(), message);
      EXPECT_EQ(datagrams[i]["from"], "10.77.0.1");
    }
    // Arrival order on two sockets is not kept by the reader; the send order is in the log.
    std::sort(ports.begin(), ports.end());
    auto sorted = row.ports;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ports, sorted);
    EXPECT_EQ(ports_sent(), row.ports);
  }
  // A name that resolves to nothing: each port's failure is logged, and the answer is null.
  Value unresolved = relaunch(nullptr, kDeviceName, "no-such-tv.invalid");
  EXPECT_EQ(unresolved.value("result", Value("missing")), nullptr) << unresolved.dump();
  const std::string failures = harness_log();
  for (const char* port : {"52358", "52359"}) {
    EXPECT_NE(
        failures.find(std::string("pontiro-tcp | UDP wake-up failed for no-such-tv.invalid:") +
                      port + ": "),
        std::string::npos)
        << failures;
  }
  // Nothing more arrives after the last answer: a last wake-up to one port comes next.
  relaunch(52359, "last");
  ASSERT_TRUE(tv->await_events(seen + 1, 5s));
  tv->stop();
  auto datagrams = tv->events("udp");
  ASSERT_EQ(datagrams.size(), seen + 1);
  EXPECT_NE(datagrams.back()["data"].get<std::string>().find("\"device_name\":\"last\""),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::direct_stream
