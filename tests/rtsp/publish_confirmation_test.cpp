// The publish confirmation over real pipelines and scripted API peers: the first-poll
// confirmation, bus problems, and the time-out texts with what was seen.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "rtsp/publish_confirmation.h"
#include "rtsp/scripted_api.h"

namespace velmora::rtsp {
namespace {

using namespace std::chrono_literals;
using testing::api_at;
using testing::closed_port;
using testing::ok_json;
using testing::refused_text;
using velmora::testing::HttpExchange;
using velmora::testing::LoopbackHttpServer;

base::GstPtr<GstElement> launch(const char* description) {
  GError* error = nullptr;
  GstElement* element = gst_parse_launch(description, &error);
  EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
  if (error != nullptr) {
    g_error_free(error);
  }
  return base::GstPtr<GstElement>(element);
}

// One confirmation's lines and outcome.
struct Confirmation {
  Confirmation(std::string plan_name, GstElement* element, MediaServerApi api_in)
      : plan(std::move(plan_name)), pipeline(element), api(std::move(api_in)) {}

  std::string plan;
  GstElement* pipeline = nullptr;
  MediaServerApi api;
  std::vector<std::string> lines;
  std::optional<std::expected<void, std::string>> outcome;
  std::chrono::milliseconds took{0};
};

// Runs the confirmations side by side on one runtime, their blocking work on one pool.
void run_all(std::vector<Confirmation*> runs, const std::string& rtsp_url) {
  boost::asio::io_context io;
  boost::asio::thread_pool pool(4);
  std::mutex lines_mutex;
  const auto started = std::chrono::steady_clock::now();
  for (Confirmation* run : runs) {
    PublishConfirmationDeps deps;
    deps.readiness.blocking = &pool;
    deps.readiness.api = [api = run->api] {
      return api;
    };
    deps.log = [run, &lines_mutex](const std::string& line) {
      std::lock_guard lock(lines_mutex);
      run->lines.push_back(line);
    };
    boost::asio::co_spawn(
        io,
        [deps, run, rtsp_url]() {
          return confirm_rtsp_publish(deps, run->plan, run->pipeline, rtsp_url);
        },
        [run, started](std::exception_ptr error, std::expected<void, std::string> outcome) {
          ASSERT_FALSE(error);
          run->outcome = std::move(outcome);
          run->took = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started);
        });
  }
  io.run();
  pool.join();
}

std::vector<std::string> lines_with(const std::vector<std::string>& lines, std::string_view part) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

// The poll number of each line, in order.
std::vector<int> polls_of(const std::vector<std::string>& lines) {
  std::vector<int> polls;
  for (const std::string& line : lines) {
    const auto at = line.find(" poll=");
    polls.push_back(std::stoi(line.substr(at + 6)));
  }
  return polls;
}

TEST(PublishConfirmation, ListedStreamConfirmsAtTheFirstPoll) {
  gst_init(nullptr, nullptr);
  LoopbackHttpServer server([](const HttpExchange& exchange) {
    if (exchange.target.starts_with("/index/api/getMediaPlayerList")) {
      return ok_json(R"({"code":0,"data":[]})");
    }
    return ok_json(R"({"code":0,"data":[{"app":"live","stream":"tv"}]})");
  });
  auto pipeline = launch("videotestsrc is-live=true ! fakesink");
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  Confirmation run("monitor", pipeline.get(), api_at(server.port()));
  run_all({&run}, "rtsp://127.0.0.1:8554/live/tv");
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);

  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_TRUE(run.outcome->has_value()) << run.outcome->error();
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_TRUE(
      run.lines[0].starts_with("[Windows GStreamer RTSP] publish ready [monitor] poll=1 elapsed="))
      << run.lines[0];
  EXPECT_NE(run.lines[0].find("ms reached_playing=false target=path=live/tv published=true "
                              "player_sessions=0 metrics_available=true media_sources=1"),
            std::string::npos)
      << run.lines[0];
}

void post_problem(GstElement* pipeline, bool error, const char* text, const char* debug) {
  base::GstBusPtr bus(gst_element_get_bus(pipeline));
  GError* problem = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, text);
  gst_bus_post(bus.get(), error ? gst_message_new_error(GST_OBJECT(pipeline), problem, debug)
                                : gst_message_new_warning(GST_OBJECT(pipeline), problem, debug));
  g_error_free(problem);
}

TEST(PublishConfirmation, BusErrorFailsAtOnceAndABusIsRequired) {
  gst_init(nullptr, nullptr);
  LoopbackHttpServer server([](const HttpExchange&) { return ok_json(R"({"code":0,"data":[]})"); });
  const std::string target = "rtsp://127.0.0.1:" + std::to_string(closed_port()) + "/live/tv";

  // One bus message per poll: two warnings, then the error at poll 3.
  auto scripted = launch("videotestsrc ! fakesink");
  post_problem(scripted.get(), false, "first", "one");
  post_problem(scripted.get(), false, "second", nullptr);
  post_problem(scripted.get(), true, "encoder died", nullptr);
  Confirmation third("scripted", scripted.get(), api_at(server.port()));

  // A real publisher whose server is not there: its connect error reaches the bus among the
  // state changes of its elements.
  auto publisher = launch(("videotestsrc is-live=true ! x264enc tune=zerolatency ! "
                           "rtspclientsink protocols=tcp location=" +
                           target)
                              .c_str());
  gst_element_set_state(publisher.get(), GST_STATE_PLAYING);
  Confirmation failing("gdi", publisher.get(), api_at(server.port()));

  // An element outside any pipeline has no bus.
  base::GstPtr<GstElement> lone(
      GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("fakesink", "lone"))));
  Confirmation busless("x", lone.get(), api_at(server.port()));

  run_all({&third, &failing, &busless}, target);
  gst_element_set_state(publisher.get(), GST_STATE_NULL);

  ASSERT_TRUE(busless.outcome.has_value());
  EXPECT_EQ(busless.outcome->error(), "Windows GStreamer RTSP pipeline bus 不可用");
  EXPECT_TRUE(busless.lines.empty());

  ASSERT_TRUE(third.outcome.has_value());
  ASSERT_FALSE(third.outcome->has_value());
  EXPECT_EQ(third.outcome->error(), "encoder died (no debug details)");
  EXPECT_EQ(third.lines.size(), 3u);
  EXPECT_EQ(polls_of(lines_with(third.lines, "warmup probe")), std::vector<int>{1});
  EXPECT_EQ(lines_with(third.lines, "warmup warning"),
            (std::vector<std::string>{
                "[Windows GStreamer RTSP] warmup warning [scripted]: first (one)",
                "[Windows GStreamer RTSP] warmup warning [scripted]: second (no debug details)"}));

  ASSERT_TRUE(failing.outcome.has_value());
  ASSERT_FALSE(failing.outcome->has_value());
  const std::string& reason = failing.outcome->error();
  EXPECT_EQ(reason.find("timed out"), std::string::npos) << reason;
  EXPECT_TRUE(reason.ends_with(")")) << reason;
  EXPECT_NE(reason.find(" ("), std::string::npos) << reason;
  EXPECT_LT(polls_of(lines_with(failing.lines, "warmup probe")).back(), 40) << reason;
}

// A scripted API lists nothing while the pipelines run: every poll misses, the warm-up lines
// come at 1, 10, 20, 30 and 40, and the time-out text says what was seen.
TEST(PublishConfirmation, UnlistedStreamTimesOutWithWhatWasSeen) {
  gst_init(nullptr, nullptr);
  LoopbackHttpServer empty([](const HttpExchange&) { return ok_json(R"({"code":0,"data":[]})"); });
  const std::string url = "rtsp://127.0.0.1:8554/live/tv";
  auto playing = launch("videotestsrc is-live=true ! fakesink name=sink");
  ASSERT_NE(gst_element_set_state(playing.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  Confirmation reached("monitor", playing.get(), api_at(empty.port()));

  // Never set to Playing, with a warning on its bus and no media server at all.
  auto idle = launch("videotestsrc ! fakesink");
  post_problem(idle.get(), false, "slow encoder", "queue is full");
  const int port = closed_port();
  Confirmation never("gdi", idle.get(), api_at(port));

  run_all({&reached, &never}, url);
  gst_element_set_state(playing.get(), GST_STATE_NULL);

  for (Confirmation* run : {&reached, &never}) {
    SCOPED_TRACE(run->plan);
    EXPECT_EQ(polls_of(lines_with(run->lines, "warmup probe")),
              (std::vector<int>{1, 10, 20, 30, 40}));
    EXPECT_TRUE(lines_with(run->lines, "publish ready").empty());
    ASSERT_TRUE(run->outcome.has_value());
    ASSERT_FALSE(run->outcome->has_value());
  }

  EXPECT_EQ(lines_with(reached.lines, "warmup state"),
            (std::vector<std::string>{
                "[Windows GStreamer RTSP] warmup state [monitor]: Null -> Ready",
                "[Windows GStreamer RTSP] warmup state [monitor]: Ready -> Paused",
                "[Windows GStreamer RTSP] warmup state [monitor]: Paused -> Playing"}));
  const auto probes = lines_with(reached.lines, "warmup probe");
  EXPECT_TRUE(probes.front().starts_with("[Windows GStreamer RTSP] warmup probe [monitor] poll=1 "
                                         "elapsed="))
      << probes.front();
  EXPECT_NE(probes.back().find("ms reached_playing=true last_probe_error=none target=path=live/tv "
                               "published=false"),
            std::string::npos)
      << probes.back();
  const std::string summary =
      "path=live/tv published=false player_sessions=0 metrics_available=true media_sources=0 "
      "rtsp_sessions=0 note=ZLMediaKit API is reachable, but no RTSP stream matched the active "
      "path live/tv metrics=zlm:getMediaList matched_streams=0";
  EXPECT_EQ(reached.outcome->error(),
            "timed out waiting for rtsp stream to publish: " + url +
                " (pipeline reached Playing but ZLMediaKit never observed the stream); target "
                "summary: " +
                summary);

  const std::string refused = refused_text(port);
  EXPECT_TRUE(lines_with(never.lines, "warmup state").empty());
  EXPECT_EQ(lines_with(never.lines, "warmup warning"),
            (std::vector<std::string>{
                "[Windows GStreamer RTSP] warmup warning [gdi]: slow encoder (queue is full)"}));
  EXPECT_EQ(never.outcome->error(),
            "timed out waiting for rtsp stream to publish: " + url +
                "; last publish probe error: timed out waiting for rtsp stream to publish: " + url +
                " (" + refused +
                "); last warning: slow encoder (queue is full); target summary: "
                "path=live/tv published=error:" +
                refused + " player_sessions=error:" + refused +
                " metrics_available=false media_sources=0 rtsp_sessions=0 note=" + refused +
                " metrics=none");
}

}  // namespace
}  // namespace velmora::rtsp
