// The observation line and the two waits on a runtime of their own, against scripted API peers.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "rtsp/readiness.h"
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

// A peer whose stream list and player list are fixed bodies.
LoopbackHttpServer scripted(std::string media_list, std::string player_list) {
  return LoopbackHttpServer([media_list, player_list](const HttpExchange& exchange) {
    return ok_json(exchange.target.starts_with("/index/api/getMediaPlayerList") ? player_list
                                                                                : media_list);
  });
}

TEST(RtspReadiness, BudgetsAreClampedPerWait) {
  struct Row {
    std::optional<std::uint64_t> given;
    std::chrono::milliseconds stream;
    std::chrono::milliseconds player;
  };

  const std::vector<Row> rows = {
      {std::nullopt, 6000ms, 3000ms},
      {0, 200ms, 200ms},
      {50, 200ms, 200ms},
      {150, 200ms, 200ms},
      {200, 200ms, 200ms},
      {1234, 1234ms, 1234ms},
      {10001, 10001ms, 10000ms},
      {60000, 15000ms, 10000ms},
      {100000, 15000ms, 10000ms},
      {UINT64_MAX, 15000ms, 10000ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given ? std::to_string(*row.given) : "absent");
    EXPECT_EQ(rtsp_stream_wait_budget(row.given), row.stream);
    EXPECT_EQ(rtsp_player_wait_budget(row.given), row.player);
  }
}

TEST(RtspReadiness, ObservationLineCondensesWhatTheServerSays) {
  struct Case {
    const char* name;
    std::string url;
    std::string media_list;
    std::string player_list;
    std::string line;
  };

  const std::vector<Case> cases = {
      {"published without players", "rtsp://127.0.0.1:8554/live/tv",
       R"({"code":0,"data":[{"app":"live","stream":"tv","readerCount":0}]})",
       R"({"code":0,"data":[]})",
       "path=live/tv published=true player_sessions=0 metrics_available=true media_sources=1 "
       "rtsp_sessions=0 note=ZLMediaKit API is reachable and stream live/tv is online, but no "
       "active player sessions were reported metrics=zlm:getMediaList matched_streams=1 | "
       "zlm:media path=live/tv readerCount=0 totalReaderCount=0 bytesSpeed=0 originType= | "
       "zlm:getMediaPlayerList path=live/tv players=0"},
      {"published with a player", "rtsp://127.0.0.1:8554/live/tv",
       R"({"code":0,"data":[{"app":"live","stream":"tv","readerCount":1}]})",
       R"({"code":0,"data":[{"peer_ip":"10.0.0.5","peer_port":4000}]})",
       "path=live/tv published=true player_sessions=1 metrics_available=true media_sources=1 "
       "rtsp_sessions=1 note=none metrics=zlm:getMediaList matched_streams=1 | zlm:media "
       "path=live/tv readerCount=1 totalReaderCount=1 bytesSpeed=0 originType= | "
       "zlm:getMediaPlayerList path=live/tv players=1"},
      {"not listed", "rtsp://127.0.0.1:8554/live/tv", R"({"code":0,"data":[]})", "{}",
       "path=live/tv published=false player_sessions=0 metrics_available=true media_sources=0 "
       "rtsp_sessions=0 note=ZLMediaKit API is reachable, but no RTSP stream matched the active "
       "path live/tv metrics=zlm:getMediaList matched_streams=0"},
      {"no path", "rtsp://127.0.0.1:8554", R"({"code":0,"data":[]})", "{}",
       "path=unknown published=error:invalid rtsp url: rtsp://127.0.0.1:8554 "
       "player_sessions=error:invalid rtsp url: rtsp://127.0.0.1:8554 metrics_available=true "
       "media_sources=0 rtsp_sessions=0 note=ZLMediaKit API is reachable, but no RTSP stream "
       "matched the active path unknown metrics=zlm:getMediaList matched_streams=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = scripted(c.media_list, c.player_list);
    EXPECT_EQ(observe_rtsp_stream(api_at(server.port()), c.url), c.line);
  }

  const int port = closed_port();
  const std::string refused = refused_text(port);
  EXPECT_EQ(observe_rtsp_stream(api_at(port), "rtsp://h/live/tv"),
            "path=live/tv published=error:" + refused + " player_sessions=error:" + refused +
                " metrics_available=false media_sources=0 rtsp_sessions=0 note=" + refused +
                " metrics=none");
}

struct WaitResult {
  std::expected<bool, std::string> answer = false;
  std::chrono::milliseconds took{0};
};

// Runs one wait on a runtime of its own with its questions on a pool, as the commands do.
template <class Wait>
WaitResult run_wait(Wait wait) {
  boost::asio::io_context io;
  boost::asio::thread_pool pool(2);
  WaitResult result;
  const auto started = std::chrono::steady_clock::now();
  boost::asio::co_spawn(
      io, [&]() { return wait(ReadinessDeps{.blocking = &pool}); },
      [&](std::exception_ptr error, std::expected<bool, std::string> answer) {
        ASSERT_FALSE(error);
        result.answer = std::move(answer);
      });
  io.run();
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  pool.join();
  return result;
}

TEST(RtspReadiness, StreamWaitEndsAtPublicationOrAtTheBudget) {
  {
    auto server = scripted(R"({"code":0,"data":[{}]})", "{}");
    const MediaServerApi api = api_at(server.port());
    auto result = run_wait([&](ReadinessDeps deps) {
      deps.api = [api] {
        return api;
      };
      return wait_for_rtsp_stream_ready(deps, "rtsp://h/live/tv", 5000);
    });
    EXPECT_EQ(result.answer, true);
    EXPECT_EQ(server.requests().size(), 1u) << "a listed stream needs one question";
  }
  {
    auto server = scripted(R"({"code":0,"data":[]})", "{}");
    const MediaServerApi api = api_at(server.port());
    auto result = run_wait([&](ReadinessDeps deps) {
      deps.api = [api] {
        return api;
      };
      return wait_for_rtsp_stream_ready(deps, "rtsp://h/live/tv", 0);
    });
    EXPECT_EQ(result.answer, false);
    EXPECT_GE(result.took, 200ms);
    EXPECT_LT(result.took, 1000ms);
    // Questions at 0, 150 and perhaps 300 ms: the 200 ms budget allows two or three.
    EXPECT_GE(server.requests().size(), 2u);
    EXPECT_LE(server.requests().size(), 3u);
  }
  {
    const int port = closed_port();
    auto result = run_wait([&](ReadinessDeps deps) {
      deps.api = [port] {
        return api_at(port);
      };
      return wait_for_rtsp_stream_ready(deps, "rtsp://127.0.0.1:8554/live/tv", 400);
    });
    ASSERT_FALSE(result.answer.has_value());
    EXPECT_EQ(result.answer.error(),
              "timed out waiting for rtsp stream to publish: rtsp://127.0.0.1:8554/live/tv "
              "(" +
                  refused_text(port) + ")");
    EXPECT_GE(result.took, 400ms);
  }
}

TEST(RtspReadiness, PlayerWaitEndsAtTheFirstPlayerOrAtTheBudget) {
  {
    auto server = scripted(R"({"code":0,"data":[{}]})", R"({"code":0,"data":[{}]})");
    const MediaServerApi api = api_at(server.port());
    auto result = run_wait([&](ReadinessDeps deps) {
      deps.api = [api] {
        return api;
      };
      return wait_for_rtsp_player_ready(deps, "rtsp://h/live/tv", 5000);
    });
    EXPECT_EQ(result.answer, true);
    EXPECT_EQ(server.requests().size(), 2u);
  }
  {
    auto server = scripted(R"({"code":0,"data":[{}]})", R"({"code":0,"data":[]})");
    const MediaServerApi api = api_at(server.port());
    auto result = run_wait([&](ReadinessDeps deps) {
      deps.api = [api] {
        return api;
      };
      return wait_for_rtsp_player_ready(deps, "rtsp://h/live/tv", 50);
    });
    EXPECT_EQ(result.answer, false);
    EXPECT_GE(result.took, 200ms);
    // Counts at 0 and 200 ms (two questions each); the 200 ms budget ends after the second.
    EXPECT_EQ(server.requests().size(), 4u);
  }
  {
    auto result = run_wait(
        [&](ReadinessDeps deps) { return wait_for_rtsp_player_ready(deps, "rtsp://h/live", 300); });
    ASSERT_FALSE(result.answer.has_value());
    EXPECT_EQ(result.answer.error(),
              "timed out waiting for rtsp player to connect: rtsp://h/live (invalid rtsp path: "
              "live)");
    EXPECT_GE(result.took, 300ms);
  }
}

}  // namespace
}  // namespace velmora::rtsp
