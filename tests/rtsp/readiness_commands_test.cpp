// The stream and player commands through the harness: their budgets and failure texts against
// scripted API peers, and the real MediaServer with a real publisher and player inside a
// network namespace of the test's own (its ports are fixed by its ini).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "fakes/build_dir.h"
#include "fakes/temp_folder.h"
#include "harness/harness_process.h"
#include "rtsp/scripted_api.h"
#include "support/await_state.h"
#include "support/netns.h"

namespace velmora::rtsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using harness::testing::HarnessProcess;
using testing::closed_port;
using testing::ok_json;
using testing::refused_text;
using velmora::testing::HttpExchange;
using velmora::testing::LoopbackHttpServer;

constexpr const char* kSecret = "6c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The ini the road reads its API port from, with the secret the stand-in wants.
void write_ini(const fs::path& dir, int api_port) {
  write_text(dir / "zlmediakit.ini", "[api]\nport=" + std::to_string(api_port) +
                                         "\nsecret=" + kSecret + "\n\n[rtsp]\nport=8554\n");
}

struct Answer {
  Json message;
  std::chrono::milliseconds after{0};  // since the call was written
};

// The harness on standard input and output, with calls in flight at once.
class Harness {
public:
  Harness(const fs::path& data, const fs::path& resources, std::vector<std::string> launcher = {})
      : process_({"--stdio", "--data-dir", data.string(), "--resource-dir", resources.string(),
                  "--media-server-secret", kSecret},
                 (data / "harness.stderr").string(),
                 std::move(launcher)) {}

  int call(const std::string& cmd, Json args) {
    const int id = next_id_++;
    sent_[id] = std::chrono::steady_clock::now();
    process_.write_line(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    return id;
  }

  // The answer of call `id`, reading (and keeping) the others' answers on the way.
  std::optional<Answer> answer(int id, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!answers_.contains(id)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) {
        return std::nullopt;
      }
      auto line = process_.read_line(left);
      if (!line) {
        return std::nullopt;
      }
      const auto arrived = std::chrono::steady_clock::now();
      Json message = Json::parse(*line, nullptr, false);
      if (!message.is_object() || !message.contains("id")) {
        continue;  // events
      }
      const int of = message["id"].get<int>();
      answers_[of] = Answer{
          message, std::chrono::duration_cast<std::chrono::milliseconds>(arrived - sent_[of])};
    }
    return answers_[id];
  }

  // The call's answer: its result, or its error text as a string.
  Json run(const std::string& cmd, Json args, std::chrono::milliseconds limit = 30s) {
    auto got = answer(call(cmd, std::move(args)), limit);
    if (!got) {
      ADD_FAILURE() << cmd << " was not answered";
      return Json();
    }
    return got->message.value("ok", false) ? got->message["result"] : got->message["error"];
  }

private:
  HarnessProcess process_;
  int next_id_ = 1;
  std::map<int, std::chrono::steady_clock::time_point> sent_;
  std::map<int, Answer> answers_;
};

TEST(ReadinessCommands, WaitsKeepTheirBudgetsAgainstAServerListingNothing) {
  LoopbackHttpServer server([](const HttpExchange&) { return ok_json(R"({"code":0,"data":[]})"); });
  velmora::testing::TempFolder data;
  velmora::testing::TempFolder resources;
  write_ini(resources.path(), server.port());
  Harness harness(data.path(), resources.path());

  struct Row {
    const char* cmd;
    Json timeout;  // null: absent
    std::chrono::milliseconds budget;
  };

  const std::vector<Row> rows = {
      {"wait_for_rtsp_stream_ready", 0, 200ms},
      {"wait_for_rtsp_stream_ready", 150, 200ms},
      {"wait_for_rtsp_stream_ready", 1000, 1000ms},
      {"wait_for_rtsp_stream_ready", nullptr, 6000ms},
      {"wait_for_rtsp_stream_ready", 100000, 15000ms},
      {"wait_for_rtsp_player_ready", 50, 200ms},
      {"wait_for_rtsp_player_ready", nullptr, 3000ms},
      {"wait_for_rtsp_player_ready", 60000, 10000ms},
  };
  // Answered once the harness is up, so its start-up counts against no budget below.
  EXPECT_EQ(harness.run("get_rtsp_player_session_count",
                        {{"rtspUrl", "rtsp://192.168.1.20:8554/live/tv"}}),
            0);
  // All at once: the waits run side by side, each on its own budget.
  std::vector<int> ids;
  for (const Row& row : rows) {
    Json args = {{"rtspUrl", "rtsp://127.0.0.1:8554/live/tv"}};
    if (!row.timeout.is_null()) {
      args["timeoutMs"] = row.timeout;
    }
    ids.push_back(harness.call(row.cmd, args));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::string(rows[i].cmd) + " timeoutMs=" + rows[i].timeout.dump());
    auto got = harness.answer(ids[i], 30s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->message["ok"], true) << got->message.dump();
    EXPECT_EQ(got->message["result"], false);
    EXPECT_GE(got->after, rows[i].budget);
    EXPECT_LT(got->after, rows[i].budget + 1500ms);
  }
  // Every question carried the harness's secret and asked for the stream by name.
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  for (const HttpExchange& request : requests) {
    EXPECT_EQ(request.target, "/index/api/getMediaList?secret=" + std::string(kSecret) +
                                  "&schema=rtsp&app=live&stream=tv");
  }
}

TEST(ReadinessCommands, FailuresAtTheDeadlineBecomeTheTimedOutTexts) {
  velmora::testing::TempFolder data;
  velmora::testing::TempFolder resources;
  const int port = closed_port();
  write_ini(resources.path(), port);
  Harness harness(data.path(), resources.path());
  const std::string refused = refused_text(port);
  const std::string url = "rtsp://127.0.0.1:8554/live/tv";

  struct Row {
    const char* cmd;
    Json args;
    Json answer;
  };

  const std::vector<Row> rows = {
      {"wait_for_rtsp_stream_ready",
       {{"rtspUrl", url}, {"timeoutMs", 300}},
       "timed out waiting for rtsp stream to publish: " + url + " (" + refused + ")"},
      {"wait_for_rtsp_stream_ready",
       {{"rtspUrl", "rtsp://127.0.0.1:8554"}, {"timeoutMs", 200}},
       "timed out waiting for rtsp stream to publish: rtsp://127.0.0.1:8554 (invalid rtsp url: "
       "rtsp://127.0.0.1:8554)"},
      {"wait_for_rtsp_player_ready",
       {{"rtspUrl", url}, {"timeoutMs", 300}},
       "timed out waiting for rtsp player to connect: " + url + " (" + refused + ")"},
      {"get_rtsp_player_session_count", {{"rtspUrl", url}}, refused},
      {"get_rtsp_player_session_count", {{"rtspUrl", "rtsp://h/live"}}, "invalid rtsp path: live"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.cmd) + " " + row.args.dump());
    EXPECT_EQ(harness.run(row.cmd, row.args), row.answer);
  }
  // The command layer refuses a call without its address before any wait.
  const Json missing = harness.run("wait_for_rtsp_player_ready", {{"timeoutMs", 300}});
  ASSERT_TRUE(missing.is_string());
  EXPECT_NE(missing.get<std::string>().find("rtspUrl"), std::string::npos) << missing;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    out.push_back(word);
  }
  return out;
}

base::ProcessSpec quiet(std::vector<std::string> argv) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = base::Stdio::null;
  launch.stderr_mode = base::Stdio::null;
  return launch;
}

// MediaServer on its own ports in a namespace of this test, with a GStreamer publisher and
// rtspsrc players of its own; the harness runs there too.
TEST(ReadinessCommands, PlayersOfTheRealMediaServerAreCountedAndAwaited) {
  auto ns = velmora::testing::Netns::create(velmora::testing::unique_netns_name("velmora-rw"));
  if (!ns && ns.error().not_permitted) {
    GTEST_SKIP() << ns.error().text;
  }
  ASSERT_TRUE(ns) << ns.error().text;
  ASSERT_TRUE(velmora::testing::run_ip({"-n", ns->name(), "link", "set", "lo", "up"}));

  velmora::testing::TempFolder data;
  velmora::testing::TempFolder resources;
  write_ini(resources.path(), 39345);
  const fs::path program =
      velmora::testing::build_dir() / "src" / "bin" / "mediaserver" / "MediaServer";
  auto server =
      ns->spawn(quiet({program.string(), "-c", (resources.path() / "zlmediakit.ini").string(),
                       "--log-dir", (data.path() / "log").string(), "-l", "0", "-m", "3"}));
  ASSERT_TRUE(server) << server.error();
  Harness harness(data.path(), resources.path(), {"ip", "netns", "exec", ns->name()});

  const std::string url = "rtsp://127.0.0.1:8554/live/tv";
  // The server's API answers first: a loaded machine can take longer than the wait below to
  // start it.
  ASSERT_TRUE(velmora::testing::await_state([&] {
    return harness.run("get_rtsp_player_session_count", {{"rtspUrl", url}}) == 0;
  })) << "the media server's API never answered";
  // False, not the timed-out text: the API answered by the end, with nothing published yet.
  EXPECT_EQ(harness.run("wait_for_rtsp_stream_ready", {{"rtspUrl", url}, {"timeoutMs", 3000}}),
            false);
  EXPECT_EQ(harness.run("get_rtsp_player_session_count", {{"rtspUrl", url}}), 0);

  auto publisher = ns->spawn(quiet(
      words("gst-launch-1.0 -q videotestsrc is-live=true ! video/x-raw,width=640,height=360 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 ! h264parse ! "
            "rtspclientsink protocols=tcp location=" +
            url)));
  ASSERT_TRUE(publisher) << publisher.error();
  EXPECT_EQ(
      harness.run("wait_for_rtsp_stream_ready", {{"rtspUrl", url}, {"timeoutMs", 60000}}, 90s),
      true);
  EXPECT_EQ(harness.run("get_rtsp_player_session_count", {{"rtspUrl", url}}), 0);
  EXPECT_EQ(harness.run("wait_for_rtsp_player_ready", {{"rtspUrl", url}, {"timeoutMs", 300}}),
            false);

  // The wait is under way when the player comes; any host names the same stream.
  const int waiting =
      harness.call("wait_for_rtsp_player_ready",
                   {{"rtspUrl", "rtsp://10.1.2.3:554/live/tv"}, {"timeoutMs", 60000}});
  auto player = ns->spawn(quiet(words("gst-launch-1.0 -q rtspsrc protocols=tcp location=" + url +
                                      " ! rtph264depay ! h264parse ! avdec_h264 ! fakesink")));
  ASSERT_TRUE(player) << player.error();
  auto ready = harness.answer(waiting, 90s);
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->message["result"], true) << ready->message.dump();
  EXPECT_EQ(harness.run("get_rtsp_player_session_count", {{"rtspUrl", url}}), 1);

  player->stop(base::kStopGrace);
  publisher->stop(base::kStopGrace);
  server->stop(base::kStopGrace);
}

}  // namespace
}  // namespace velmora::rtsp
