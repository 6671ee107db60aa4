// The media server's API client against scripted peers on loopback: the bytes it sends, how it
// judges every kind of reply, the stream queries and the observation record.
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/json/record.h"
#include "rtsp/media_server_api.h"
#include "rtsp/scripted_api.h"

namespace velmora::rtsp {
namespace {

using testing::closed_port;
using testing::ok_json;
using velmora::testing::CannedReply;
using velmora::testing::HttpExchange;
using velmora::testing::LoopbackHttpServer;

CannedReply raw(std::string text) {
  return testing::raw_reply(std::move(text));
}

constexpr std::string_view kSecret = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

MediaServerApi api_at(int port) {
  return testing::api_at(port, std::string(kSecret));
}

std::string full_request(const HttpExchange& exchange) {
  return exchange.head + "\r\n";
}

TEST(MediaServerApi, SendsExactlyTheRequestLineHostAndCloseHeader) {
  LoopbackHttpServer server([](const HttpExchange&) { return ok_json(R"({"code":0,"data":[]})"); });
  const std::string path =
      "/index/api/getMediaList?secret=" + std::string(kSecret) + "&schema=rtsp";
  auto reply = zlm_api_get(api_at(server.port()), path);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(json::write_compact(*reply), R"({"code":0,"data":[]})");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(full_request(server.requests()[0]),
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nConnection: close\r\n\r\n");
}

// Every outcome of one request. `expected` is the answer's compact JSON or the error text, where
// "{port}" stands for the peer's port and the path is shown with its secret masked.
struct ApiOutcome {
  const char* name;
  std::optional<std::string> reply;  // absent: the peer accepts and never answers
  bool ok;
  std::string expected;
};

// Each case's reply from a peer of its own, asked for `query`.
void expect_outcomes(const std::vector<ApiOutcome>& cases, const std::string& query) {
  for (const ApiOutcome& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const HttpExchange&) { return raw(*c.reply); });
    auto reply = zlm_api_get(api_at(server.port()), query);
    ASSERT_EQ(reply.has_value(), c.ok) << (reply ? json::write_compact(*reply) : reply.error());
    EXPECT_EQ(c.ok ? json::write_compact(*reply) : reply.error(), c.expected);
  }
}

TEST(MediaServerApi, JudgesEveryKindOfReply) {
  const std::string query =
      "/index/api/getMediaList?secret=" + std::string(kSecret) + "&schema=rtsp&app=live&stream=x";
  const std::string shown = "/index/api/getMediaList?secret=***&schema=rtsp&app=live&stream=x";
  const std::vector<ApiOutcome> cases = {
      {"code zero", "HTTP/1.1 200 OK\r\n\r\n {\"code\":0,\"data\":[{\"app\":\"live\"}]}\n", true,
       R"({"code":0,"data":[{"app":"live"}]})"},
      {"200 anywhere in the first line", "HTTP/1.0 200\r\nX: y\r\n\r\n{\"code\":0}", true,
       R"({"code":0})"},
      {"not found", "HTTP/1.1 404 Not Found\r\n\r\n{\"code\":0}", false,
       "unexpected http status: HTTP/1.1 404 Not Found"},
      {"status line ends at LF", "HTTP/1.1 500 Oops\nX: y\r\n\r\n{}", false,
       "unexpected http status: HTTP/1.1 500 Oops"},
      {"no blank line", "HTTP/1.1 200 OK\r\n{\"code\":0}", false, "invalid http response"},
      {"api error", "HTTP/1.1 200 OK\r\n\r\n{\"code\":-300,\"msg\":\"stream not found\"}", false,
       "zlm api " + shown + " failed with code -300: stream not found"},
      {"code missing", "HTTP/1.1 200 OK\r\n\r\n{\"msg\":\"no code\"}", false,
       "zlm api " + shown + " failed with code -1: no code"},
      {"code real", "HTTP/1.1 200 OK\r\n\r\n{\"code\":0.0,\"msg\":\"real\"}", false,
       "zlm api " + shown + " failed with code -1: real"},
      {"code beyond i64", "HTTP/1.1 200 OK\r\n\r\n{\"code\":9223372036854775808}", false,
       "zlm api " + shown + " failed with code -1: unknown zlm api error"},
      {"msg not text", "HTTP/1.1 200 OK\r\n\r\n{\"code\":7,\"msg\":42}", false,
       "zlm api " + shown + " failed with code 7: unknown zlm api error"},
      {"body not an object", "HTTP/1.1 200 OK\r\n\r\n[0]", false,
       "zlm api " + shown + " failed with code -1: unknown zlm api error"},
      {"secret echoed in msg",
       "HTTP/1.1 200 OK\r\n\r\n{\"code\":-100,\"msg\":\"bad secret " + std::string(kSecret) + "\"}",
       false, "zlm api " + shown + " failed with code -100: bad secret ***"},
  };
  expect_outcomes(cases, query);
}

// A misbehaving server: an oversized head or body, malformed lengths and chunks end the request
// with a clean text instead of a guess at the body; well-formed framing is read as framed.
TEST(MediaServerApi, MalformedFramingFailsCleanly) {
  const std::string query =
      "/index/api/getMediaList?secret=" + std::string(kSecret) + "&schema=rtsp";
  const std::string big(100 * 1024, 'a');
  const std::string ok_head = "HTTP/1.1 200 OK\r\n";
  const std::vector<ApiOutcome> cases = {
      {"oversized head", ok_head + "X-Big: " + big + "\r\n\r\n{\"code\":0}", false,
       "invalid http response: header limit exceeded"},
      {"oversized head never ending", ok_head + "X-Big: " + big, false,
       "invalid http response: header limit exceeded"},
      {"Content-Length: -1", ok_head + "Content-Length: -1\r\n\r\n{\"code\":0}", false,
       "invalid http response: bad Content-Length"},
      {"Content-Length: 2^64", ok_head + "Content-Length: 18446744073709551616\r\n\r\n{\"code\":0}",
       false, "invalid http response: bad Content-Length"},
      {"two lengths", ok_head + "Content-Length: 10\r\nContent-Length: 11\r\n\r\n{\"code\":0}",
       false, "invalid http response: multiple Content-Length"},
      {"bad chunk size",
       ok_head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{\"code\":0}\r\n0\r\n\r\n", false,
       "invalid http response: bad chunk"},
      {"body over the limit", ok_head + "Content-Length: 9000000\r\n\r\n{", false,
       "invalid http response: body limit exceeded"},
      {"body cut short", ok_head + "Content-Length: 20\r\n\r\n{\"code\":0}", false,
       "invalid http response: partial message"},
      {"chunked", ok_head + "Transfer-Encoding: chunked\r\n\r\na\r\n{\"code\":0}\r\n0\r\n\r\n",
       true, R"({"code":0})"},
      {"bytes after the length", ok_head + "Content-Length: 10\r\n\r\n{\"code\":0}trailing", true,
       R"({"code":0})"},
  };
  expect_outcomes(cases, query);
}

// Failures whose texts carry a system or parser description: fixed start, secret nowhere.
TEST(MediaServerApi, TransportAndParserFailuresNameTheStepAndHideTheSecret) {
  const std::string query =
      "/index/api/getMediaList?secret=" + std::string(kSecret) + "&schema=rtsp";

  struct Case {
    const char* name;
    std::optional<std::string> reply;  // absent: silence
    std::string start;                 // "{port}" replaced
  };

  const std::vector<Case> cases = {
      {"trailing text after the value", "HTTP/1.1 200 OK\r\n\r\n{\"code\":0} x",
       "invalid json response from 127.0.0.1:{port}/index/api/getMediaList?secret=***"
       "&schema=rtsp: "},
      {"empty body", "HTTP/1.1 200 OK\r\n\r\n",
       "invalid json response from 127.0.0.1:{port}/index/api/getMediaList?secret=***"
       "&schema=rtsp: "},
      {"not UTF-8", "HTTP/1.1 200 OK\r\n\r\n{\"code\":0,\"msg\":\"\xff\"}",
       "read response failed: "},
      {"silence", std::nullopt, "read response failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const HttpExchange&) {
      if (!c.reply) {
        CannedReply stall;
        stall.stall = true;
        return stall;
      }
      return raw(*c.reply);
    });
    const auto started = std::chrono::steady_clock::now();
    auto reply = zlm_api_get(api_at(server.port()), query);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(reply.has_value());
    std::string start = c.start;
    if (auto at = start.find("{port}"); at != std::string::npos) {
      start.replace(at, 6, std::to_string(server.port()));
    }
    EXPECT_TRUE(reply.error().starts_with(start)) << reply.error();
    EXPECT_GT(reply.error().size(), start.size()) << "the description is missing";
    EXPECT_EQ(reply.error().find(kSecret), std::string::npos) << reply.error();
    if (!c.reply) {
      // The 700 ms read time-out ends it, not the peer.
      EXPECT_GE(took, std::chrono::milliseconds(650));
      EXPECT_LT(took, std::chrono::milliseconds(3000));
    }
  }
}

TEST(MediaServerApi, NoListenerFailsWithTheConnectText) {
  const int port = closed_port();
  auto reply = zlm_api_get(api_at(port), "/index/api/getMediaList?secret=x");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "connect 127.0.0.1:" + std::to_string(port) +
                               " failed: Connection refused (os error 111)");
  EXPECT_EQ(media_server_api_endpoint(api_at(port)),
            "http://127.0.0.1:" + std::to_string(port) + "/index/api");
}

// The two stream queries over a peer that answers the list and player requests by their path.
struct QueryCase {
  const char* name;
  std::string rtsp_url;
  std::optional<std::string> media_list;   // reply body; absent: not asked
  std::optional<std::string> player_list;  // reply body; absent: not asked
  std::string published;                   // "true", "false" or the error text
  std::string players;                     // the count or the error text
  std::vector<std::string> targets;        // requests of the player count, secret as "S"
};

TEST(MediaServerApi, StreamQueriesFollowTheListedStream) {
  const std::vector<QueryCase> cases = {
      {"nothing listed",
       "rtsp://127.0.0.1:8554/live/smoke-test-1/",
       R"({"code":0,"data":[]})",
       std::nullopt,
       "false",
       "0",
       {"/index/api/getMediaList?secret=S&schema=rtsp&app=live&stream=smoke-test-1"}},
      {"listed without vhost",
       "rtsp://10.0.0.9:554/live/tv",
       R"({"code":0,"data":[{"app":"live","stream":"tv"}]})",
       R"({"code":0,"data":[{"identifier":"a"},7,null]})",
       "true",
       "3",
       {"/index/api/getMediaList?secret=S&schema=rtsp&app=live&stream=tv",
        "/index/api/getMediaPlayerList?secret=S&schema=rtsp&vhost=__defaultVhost__&app=live"
        "&stream=tv"}},
      {"listed with its vhost",
       "rtsp://h/live/tv",
       R"({"code":0,"data":[{"vhost":"v1"},{}]})",
       R"({"code":0,"data":[]})",
       "true",
       "0",
       {"/index/api/getMediaList?secret=S&schema=rtsp&app=live&stream=tv",
        "/index/api/getMediaPlayerList?secret=S&schema=rtsp&vhost=v1&app=live&stream=tv"}},
      {"empty vhost",
       "rtsp://h/live/tv",
       R"({"code":0,"data":[{"vhost":""}]})",
       R"({"code":0,"data":[{}]})",
       "true",
       "1",
       {"/index/api/getMediaList?secret=S&schema=rtsp&app=live&stream=tv",
        "/index/api/getMediaPlayerList?secret=S&schema=rtsp&vhost=__defaultVhost__&app=live"
        "&stream=tv"}},
      {"names outside the unreserved set are encoded",
       "rtsp://h/li ve/a/b&x=1",
       R"({"code":0,"data":[{"vhost":"v h"}]})",
       R"({"code":0,"data":[{}]})",
       "true",
       "1",
       {"/index/api/getMediaList?secret=S&schema=rtsp&app=li%20ve&stream=a%2Fb%26x%3D1",
        "/index/api/getMediaPlayerList?secret=S&schema=rtsp&vhost=v%20h&app=li%20ve"
        "&stream=a%2Fb%26x%3D1"}},
      {"list data missing",
       "rtsp://h/live/tv",
       R"({"code":0})",
       std::nullopt,
       "false",
       "zlm getMediaList returned invalid data for live/tv",
       {"/index/api/getMediaList?secret=S&schema=rtsp&app=live&stream=tv"}},
      {"player data not a list",
       "rtsp://h/live/tv",
       R"({"code":0,"data":[{}]})",
       R"({"code":0,"data":{}})",
       "true",
       "zlm getMediaPlayerList returned invalid data for live/tv",
       {"/index/api/getMediaList?secret=S&schema=rtsp&app=live&stream=tv",
        "/index/api/getMediaPlayerList?secret=S&schema=rtsp&vhost=__defaultVhost__&app=live"
        "&stream=tv"}},
      {"player query fails",
       "rtsp://h/live/tv",
       R"({"code":0,"data":[{}]})",
       R"({"code":-500,"msg":"boom"})",
       "true",
       "zlm api /index/api/getMediaPlayerList?secret=***&schema=rtsp&vhost=__defaultVhost__"
       "&app=live&stream=tv failed with code -500: boom",
       {"/index/api/getMediaList?secret=S&schema=rtsp&app=live&stream=tv",
        "/index/api/getMediaPlayerList?secret=S&schema=rtsp&vhost=__defaultVhost__&app=live"
        "&stream=tv"}},
      {"no path",
       "rtsp://127.0.0.1:8554",
       std::nullopt,
       std::nullopt,
       "invalid rtsp url: rtsp://127.0.0.1:8554",
       "invalid rtsp url: rtsp://127.0.0.1:8554",
       {}},
      {"no stream",
       "rtsp://127.0.0.1:8554/live",
       std::nullopt,
       std::nullopt,
       "invalid rtsp path: live",
       "invalid rtsp path: live",
       {}},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const HttpExchange& exchange) {
      if (exchange.target.starts_with("/index/api/getMediaPlayerList")) {
        return ok_json(c.player_list.value_or("{}"));
      }
      return ok_json(c.media_list.value_or("{}"));
    });
    const MediaServerApi api = api_at(server.port());
    auto published = query_zlm_media_list(api, c.rtsp_url);
    EXPECT_EQ(published ? (*published ? "true" : "false") : published.error(), c.published);
    const std::size_t before = server.requests().size();
    auto players = query_rtsp_player_sessions(api, c.rtsp_url);
    EXPECT_EQ(players ? std::to_string(*players) : players.error(), c.players);
    const auto requests = server.requests();
    std::vector<std::string> targets;
    for (std::size_t i = before; i < requests.size(); ++i) {
      std::string target = requests[i].target;
      target.replace(target.find(kSecret), kSecret.size(), "S");
      targets.push_back(target);
    }
    EXPECT_EQ(targets, c.targets);
  }
}

// One stream with tracks and three players: the whole record in its JSON form.
TEST(MediaServerApi, ObservationRecordsStreamsPlayersAndLines) {
  LoopbackHttpServer server([](const HttpExchange& exchange) {
    if (exchange.target.starts_with("/index/api/getMediaPlayerList")) {
      return ok_json(R"({"code":0,"data":[
        {"identifier":"p1","peer_ip":"10.0.0.5","peer_port":50123,"local_ip":"127.0.0.1",
         "local_port":8554,"typeid":"RtspSession"},
        {"identifier":"p2","peer_ip":"10.0.0.5","peer_port":-1,"local_ip":"127.0.0.1",
         "local_port":"8554"},
        {"peer_port":1}]})");
    }
    return ok_json(R"({"code":0,"data":[
      {"app":"live","stream":"tv","vhost":"v1","schema":"rtsp","readerCount":2,
       "totalReaderCount":3,"bytesSpeed":1234.5,"totalBytes":99,"aliveSecond":12,
       "originTypeStr":"rtsp_push",
       "tracks":[{"codec_id_name":"H264"},{"codec_type":-1},"x"]}]})");
  });
  const MediaServerApi api = api_at(server.port());
  MediaServerObservation observation = collect_media_server_observation(api, "/live/tv/");
  EXPECT_TRUE(std::regex_match(observation.collected_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|)"
                                          R"(\.\d{9})?\+00:00)")))
      << observation.collected_at;
  observation.collected_at = "T";
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/index/api";
  EXPECT_EQ(
      json::to_compact(observation),
      R"({"collected_at":"T","metrics_endpoint":")" + endpoint +
          R"(","metrics_available":true,"active_path":"live/tv","path_readers":[)"
          R"({"name":"live/tv","state":"online","reader_type":"zlm_media_source","count":2.0,)"
          R"("schema":"rtsp","vhost":"v1","app":"live","stream":"tv","total_reader_count":3.0,)"
          R"("bytes_speed":1234.5,"total_bytes":99.0,"alive_second":12.0,)"
          R"("origin_type":"rtsp_push","tracks":["H264","-1",""]}],"rtsp_sessions":[)"
          R"({"id":"p1","path":"live/tv","remote_addr":"10.0.0.5:50123","state":"connected",)"
          R"("count":1.0,"outbound_bytes":null,"outbound_rtp_packets":null,)"
          R"("outbound_rtp_packets_discarded":null,"local_addr":"127.0.0.1:8554",)"
          R"("session_type":"zlm_player","typeid":"RtspSession"},)"
          R"({"id":"p2","path":"live/tv","remote_addr":"10.0.0.5","state":"connected",)"
          R"("count":1.0,"outbound_bytes":null,"outbound_rtp_packets":null,)"
          R"("outbound_rtp_packets_discarded":null,"local_addr":"127.0.0.1",)"
          R"("session_type":"zlm_player","typeid":""},)"
          R"({"id":"","path":"live/tv","remote_addr":"","state":"connected",)"
          R"("count":1.0,"outbound_bytes":null,"outbound_rtp_packets":null,)"
          R"("outbound_rtp_packets_discarded":null,"local_addr":null,)"
          R"("session_type":"zlm_player","typeid":""}],)"
          R"("matching_metric_lines":["zlm:getMediaList matched_streams=1",)"
          R"("zlm:media path=live/tv readerCount=2 totalReaderCount=3 bytesSpeed=1234.5 )"
          R"(originType=rtsp_push",)"
          R"("zlm:getMediaPlayerList path=live/tv players=3",)"
          R"("zlm:player path=live/tv remote=10.0.0.5:50123 local=127.0.0.1:8554 )"
          R"(typeid=RtspSession",)"
          R"("zlm:player path=live/tv remote=10.0.0.5 local=127.0.0.1 typeid=",)"
          R"("zlm:player path=live/tv remote= local= typeid="],"note":null})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/index/api/getMediaPlayerList?secret=" + std::string(kSecret) +
                                    "&schema=rtsp&vhost=v1&app=live&stream=tv");
}

// Which stream is chosen and what the note says. `lines` are the metric lines, `readers` the
// listed names.
struct ObservationCase {
  const char* name;
  std::optional<std::string> active_path;
  std::string media_list;
  std::string player_list;
  std::string first_target;  // secret as "S"
  std::vector<std::string> readers;
  std::optional<std::string> note;
  std::vector<std::string> lines;
};

TEST(MediaServerApi, ObservationChoosesAStreamAndExplainsWhatItFound) {
  const std::string all = "/index/api/getMediaList?secret=S&schema=rtsp";
  const std::vector<ObservationCase> cases = {
      {"three streams, no active path: the first",
       std::nullopt,
       R"({"code":0,"data":[{"app":"a","stream":"1"},{"app":"b","stream":"2"},{"app":"c"}]})",
       R"({"code":0,"data":[]})",
       all,
       {"a/1", "b/2", ""},
       "ZLMediaKit API is reachable and stream a/1 is online, but no active player sessions "
       "were reported",
       {"zlm:getMediaList matched_streams=3",
        "zlm:media path=a/1 readerCount=0 totalReaderCount=0 bytesSpeed=0 originType=",
        "zlm:media path=b/2 readerCount=0 totalReaderCount=0 bytesSpeed=0 originType=",
        "zlm:media path= readerCount=0 totalReaderCount=0 bytesSpeed=0 originType=",
        "zlm:getMediaPlayerList path=a/1 players=0"}},
      {"no stream and no active path: nothing to say",
       std::nullopt,
       R"({"code":0,"data":[]})",
       "{}",
       all,
       {},
       std::nullopt,
       {"zlm:getMediaList matched_streams=0"}},
      {"no stream matches",
       "live/tv",
       R"({"code":0,"data":[{"app":"live","stream":"other","readerCount":1.5}]})",
       "{}",
       all + "&app=live&stream=tv",
       {"live/other"},
       "ZLMediaKit API is reachable, but no RTSP stream matched the active path live/tv",
       {"zlm:getMediaList matched_streams=1",
        "zlm:media path=live/other readerCount=1.5 totalReaderCount=1.5 bytesSpeed=0 "
        "originType="}},
      {"an empty stream takes the active path",
       "live/tv",
       R"({"code":0,"data":[{"app":"live","stream":""}]})",
       R"({"code":0,"data":[{"identifier":"x"}]})",
       all + "&app=live&stream=tv",
       {"live/tv"},
       std::nullopt,
       {"zlm:getMediaList matched_streams=1",
        "zlm:media path=live/tv readerCount=0 totalReaderCount=0 bytesSpeed=0 originType=",
        "zlm:getMediaPlayerList path=live/tv players=1",
        "zlm:player path=live/tv remote= local= typeid="}},
      {"an active path without a stream lists everything",
       "unknown",
       R"({"code":0,"data":{}})",
       "{}",
       all,
       {},
       "ZLMediaKit API is reachable, but no RTSP stream matched the active path unknown",
       {"zlm:getMediaList matched_streams=0"}},
      {"player query fails",
       std::nullopt,
       R"({"code":0,"data":[{"app":"live","stream":"tv"}]})",
       R"({"code":-1,"msg":"no"})",
       all,
       {"live/tv"},
       "ZLMediaKit stream live/tv is online, but player session query failed: zlm api "
       "/index/api/getMediaPlayerList?secret=***&schema=rtsp&vhost=__defaultVhost__&app=live"
       "&stream=tv failed with code -1: no",
       {"zlm:getMediaList matched_streams=1",
        "zlm:media path=live/tv readerCount=0 totalReaderCount=0 bytesSpeed=0 originType="}},
      {"list query fails",
       "live/tv",
       R"({"code":-2,"msg":"down"})",
       "{}",
       all + "&app=live&stream=tv",
       {},
       "zlm api /index/api/getMediaList?secret=***&schema=rtsp&app=live&stream=tv failed with "
       "code -2: down",
       {}},
  };
  for (const ObservationCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const HttpExchange& exchange) {
      if (exchange.target.starts_with("/index/api/getMediaPlayerList")) {
        return ok_json(c.player_list);
      }
      return ok_json(c.media_list);
    });
    auto observation = collect_media_server_observation(api_at(server.port()), c.active_path);
    std::vector<std::string> readers;
    for (const PathReader& reader : observation.path_readers) {
      readers.push_back(reader.name);
    }
    EXPECT_EQ(readers, c.readers);
    EXPECT_EQ(observation.note, c.note);
    EXPECT_EQ(observation.matching_metric_lines, c.lines);
    const bool list_failed = c.name == std::string_view("list query fails");
    EXPECT_EQ(observation.metrics_available, !list_failed);
    ASSERT_FALSE(server.requests().empty());
    std::string target = server.requests()[0].target;
    target.replace(target.find(kSecret), kSecret.size(), "S");
    EXPECT_EQ(target, c.first_target);
  }
}

TEST(MediaServerApi, ObservationWithoutServerCarriesTheConnectFailure) {
  const int port = closed_port();
  auto observation = collect_media_server_observation(api_at(port), "live/tv");
  EXPECT_FALSE(observation.metrics_available);
  EXPECT_EQ(observation.active_path, "live/tv");
  EXPECT_TRUE(observation.path_readers.empty());
  EXPECT_TRUE(observation.rtsp_sessions.empty());
  EXPECT_TRUE(observation.matching_metric_lines.empty());
  EXPECT_EQ(observation.note, testing::refused_text(port));
}

}  // namespace
}  // namespace velmora::rtsp
