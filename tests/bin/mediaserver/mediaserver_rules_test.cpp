// MediaServer's own rules, without sockets: its command line and ini, the stream registry, the
// API's answers and the RTSP side's path and peer rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bin/mediaserver/api.h"
#include "bin/mediaserver/registry.h"
#include "bin/mediaserver/rtsp_relay.h"
#include "bin/mediaserver/settings.h"

namespace velmora::mediaserver {
namespace {

using Json = nlohmann::json;

constexpr const char* kSecret = "4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f42";

TEST(MediaServerLaunch, ArgumentsTable) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;  // empty: accepted
  };

  const std::vector<Case> cases = {
      {{"-c", "/r/config.ini", "--log-dir", "/r/log", "-l", "0", "-m", "3"}, ""},
      {{"-m", "3", "-l", "1", "--log-dir", "/r/log", "-c", "/r/config.ini"}, ""},
      {{"-c", "/r/config.ini", "--log-dir", "/r/log", "-l", "0"}, "usage: MediaServer"},
      {{"-c", "/r/config.ini", "--log-dir"}, "missing value after --log-dir"},
      {{"-c", "a", "-c", "b", "--log-dir", "d", "-l", "0", "-m", "3"}, "argument given twice: -c"},
      {{"-c", "a", "--log-dir", "d", "-l", "x", "-m", "3"}, "not a number after -l: x"},
      {{"-c", "a", "--log-dir", "d", "-l", "-1", "-m", "3"}, "not a number after -l: -1"},
      {{"-c", "a", "--log-dir", "d", "-l", "0", "-m", "3", "-d", "1"}, "unknown argument: -d"},
  };
  for (const Case& c : cases) {
    auto options = parse_launch_args(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(options) << options.error();
      EXPECT_EQ(options->config_path, "/r/config.ini");
      EXPECT_EQ(options->log_dir, "/r/log");
      EXPECT_EQ(options->max_threads, 3);
    } else {
      ASSERT_FALSE(options) << c.args.size();
      EXPECT_TRUE(options.error().starts_with(c.error)) << options.error();
    }
  }
}

TEST(MediaServerLaunch, SettingsTable) {
  struct Case {
    std::string ini;
    std::string error;  // empty: accepted with the ports and secret below
    std::uint16_t rtsp = 0;
    std::uint16_t api = 0;
    std::string secret;
  };

  const std::vector<Case> cases = {
      {"[api]\nport=39345\nsecret=s1\n[rtsp]\nport=8554\n", "", 8554, 39345, "s1"},
      // Comments, blanks, spaces, CRLF, case of names, unknown keys and sections.
      {"; note\r\n# more\r\n[API]\r\n Secret = s2 \r\nother=1\r\n[Rtsp]\r\nPort = 9000\r\n"
       "[http]\r\nport=80\r\n",
       "", 9000, 39345, "s2"},
      // The key of another section is not ours.
      {"[http]\nsecret=x\n[api]\nsecret=s3\n", "", 8554, 39345, "s3"},
      {"[api]\nport=39345\n", "[api] secret is not set", 0, 0, ""},
      {"[api]\nsecret=\n", "[api] secret is not set", 0, 0, ""},
      {"[api]\nsecret=s\n[rtsp]\nport=70000\n", "line 4: rtsp.port is not a port: 70000", 0, 0, ""},
      {"[api]\nsecret=s\nport=0\n", "line 3: api.port is not a port: 0", 0, 0, ""},
      {"[api\nsecret=s\n", "line 1: unclosed section", 0, 0, ""},
      {"[api]\nsecret\n", "line 2: no '=' in setting", 0, 0, ""},
      {"[api]\nsecret=s\nport=8554\n", "[rtsp] port and [api] port are the same", 0, 0, ""},
  };
  for (const Case& c : cases) {
    auto settings = parse_settings(c.ini);
    if (c.error.empty()) {
      ASSERT_TRUE(settings) << c.ini << ": " << settings.error();
      EXPECT_EQ(settings->rtsp_port, c.rtsp) << c.ini;
      EXPECT_EQ(settings->api_port, c.api) << c.ini;
      EXPECT_EQ(settings->secret, c.secret) << c.ini;
    } else {
      ASSERT_FALSE(settings) << c.ini;
      EXPECT_EQ(settings.error(), c.error) << c.ini;
    }
  }
}

TEST(MediaServerLaunch, ShippedIniMatchesTheApplicationsDefaults) {
  auto settings = load_settings(VELMORA_MEDIA_SERVER_INI);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->rtsp_port, 8554);
  EXPECT_EQ(settings->api_port, 39345);
  EXPECT_EQ(settings->secret, kSecret);
}

TEST(MediaServerRegistry, StreamLifecycle) {
  StreamRegistry registry;
  ASSERT_TRUE(registry.claim("live/a/b"));
  EXPECT_FALSE(registry.claim("live/a/b")) << "a second publisher of a held path";
  // Held but without media: not listed, and players cannot attach.
  EXPECT_FALSE(registry.is_listed("live/a/b"));
  EXPECT_TRUE(registry.streams().empty());
  registry.add_player("live/a/b", {"early", "10.0.0.5", 5000, "10.0.0.1", 8554});

  registry.set_tracks("live/a/b", {{TrackKind::video, "H264", 1280, 720}});
  ASSERT_TRUE(registry.is_listed("live/a/b"));
  registry.add_player("live/a/b", {"p1", "10.0.0.5", 50123, "10.0.0.1", 8554});
  registry.add_player("live/a/b", {"p1", "10.0.0.5", 50123, "10.0.0.1", 8554});
  registry.add_player("live/a/b", {"p2", "127.0.0.1", 40000, "127.0.0.1", 8554});
  registry.add_bytes("live/a/b", 1000);
  auto streams = registry.streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].app, "live");
  EXPECT_EQ(streams[0].stream, "a/b");
  EXPECT_EQ(streams[0].total_bytes, 1000u);
  ASSERT_EQ(streams[0].players.size(), 2u) << "one entry per player session";
  EXPECT_EQ(streams[0].players[0].identifier, "p1");

  registry.remove_player("p1");
  EXPECT_EQ(registry.streams()[0].players.size(), 1u);

  registry.release("live/a/b");
  EXPECT_TRUE(registry.streams().empty());
  EXPECT_TRUE(registry.claim("live/a/b")) << "the path is free again once its publisher left";
  EXPECT_TRUE(registry.streams().empty()) << "players of the old publisher are gone";
}

TEST(MediaServerRegistry, PathRules) {
  struct Split {
    std::string path;
    bool ok;
    std::string app;
    std::string stream;
  };

  for (const Split& c : std::vector<Split>{{"live/test", true, "live", "test"},
                                           {"live/a/b", true, "live", "a/b"},
                                           {"live", false, "", ""},
                                           {"/test", false, "", ""},
                                           {"live/", false, "", ""},
                                           {"", false, "", ""}}) {
    auto parts = split_stream_path(c.path);
    ASSERT_EQ(parts.has_value(), c.ok) << c.path;
    if (parts) {
      EXPECT_EQ(parts->first, c.app);
      EXPECT_EQ(parts->second, c.stream);
    }
  }
  for (const auto& [request, path] : std::vector<std::pair<std::string, std::string>>{
           {"/live/test", "live/test"}, {"//live/a/b//", "live/a/b"}, {"/", ""}, {"", ""}}) {
    EXPECT_EQ(stream_path_of(request), path) << request;
  }
  for (const auto& [ip, allowed] :
       std::vector<std::pair<std::string, bool>>{{"127.0.0.1", true},
                                                 {"127.10.0.3", true},
                                                 {"::1", true},
                                                 {"::ffff:127.0.0.1", true},
                                                 {"10.77.0.2", false},
                                                 {"::ffff:10.0.0.1", false},
                                                 {"1127.0.0.1", false},
                                                 {"", false}}) {
    EXPECT_EQ(may_publish(ip), allowed) << ip;
  }
}

class MediaServerApi : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.claim("live/test"));
    registry_.set_tracks("live/test",
                         {{TrackKind::video, "H264", 1280, 720}, {TrackKind::audio, "AAC", 0, 0}});
    registry_.add_player("live/test", {"p1", "10.77.0.2", 50123, "10.77.0.1", 8554});
    ASSERT_TRUE(registry_.claim("live/a/b"));
    registry_.set_tracks("live/a/b", {{TrackKind::video, "H264", 640, 360}});
    // Held by a publisher whose media has not come yet.
    ASSERT_TRUE(registry_.claim("live/waiting"));
  }

  Json answer(const std::string& target, unsigned status = 200) {
    ApiReply reply = handle_api_request("GET", target, kSecret, registry_);
    EXPECT_EQ(reply.status, status) << target;
    return Json::parse(reply.body);
  }

  static std::string with_secret(const std::string& api, const std::string& query = "") {
    return "/index/api/" + api + "?secret=" + kSecret + query;
  }

  StreamRegistry registry_;
};

TEST_F(MediaServerApi, SecretIsCheckedOnEveryRequest) {
  for (const std::string api : {"getMediaList", "getMediaPlayerList", "nothingHere"}) {
    for (const std::string query : {"", "?secret=", "?secret=4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f4",
                                    "?secret=4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f420",
                                    "?Secret=4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f42"}) {
      Json body = answer("/index/api/" + api + query);
      EXPECT_NE(body["code"], 0) << api << query;
      EXPECT_FALSE(body.contains("data")) << api << query;
      EXPECT_EQ(body.dump().find(kSecret), std::string::npos);
    }
  }
}

TEST_F(MediaServerApi, MediaListFilters) {
  struct Case {
    std::string query;
    std::vector<std::string> paths;
  };

  const std::vector<Case> cases = {
      {"", {"live/a/b", "live/test"}},
      {"&schema=rtsp", {"live/a/b", "live/test"}},
      {"&schema=rtmp", {}},
      {"&schema=rtsp&app=live&stream=test", {"live/test"}},
      {"&schema=rtsp&app=live&stream=a%2Fb", {"live/a/b"}},
      {"&schema=rtsp&app=live&stream=a/b", {"live/a/b"}},
      {"&schema=rtsp&vhost=__defaultVhost__&app=live", {"live/a/b", "live/test"}},
      {"&schema=rtsp&vhost=other&app=live", {}},
      {"&schema=rtsp&app=live&stream=waiting", {}},
      {"&schema=rtsp&app=other&stream=test", {}},
      {"&schema=rtsp&app=live&stream=tes", {}},
  };
  for (const Case& c : cases) {
    Json body = answer(with_secret("getMediaList", c.query));
    ASSERT_EQ(body["code"], 0) << c.query;
    ASSERT_TRUE(body["data"].is_array()) << c.query;
    std::vector<std::string> paths;
    for (const Json& item : body["data"]) {
      paths.push_back(item["app"].get<std::string>() + "/" + item["stream"].get<std::string>());
    }
    EXPECT_EQ(paths, c.paths) << c.query;
  }
}

TEST_F(MediaServerApi, MediaItemCarriesWhatTheClientReads) {
  Json body = answer(with_secret("getMediaList", "&schema=rtsp&app=live&stream=test"));
  ASSERT_EQ(body["data"].size(), 1u);
  const Json& item = body["data"][0];
  EXPECT_EQ(item["vhost"], "__defaultVhost__");
  EXPECT_EQ(item["schema"], "rtsp");
  EXPECT_EQ(item["readerCount"], 1);
  EXPECT_EQ(item["totalReaderCount"], 1);
  EXPECT_TRUE(item["bytesSpeed"].is_number());
  EXPECT_TRUE(item["totalBytes"].is_number());
  EXPECT_TRUE(item["aliveSecond"].is_number());
  EXPECT_EQ(item["originTypeStr"], "rtsp_push");
  EXPECT_EQ(item["tracks"], Json::parse(R"([
      {"codec_id_name": "H264", "codec_type": 0, "width": 1280, "height": 720},
      {"codec_id_name": "AAC", "codec_type": 1}])"));
  EXPECT_EQ(body["msg"], "success");
}

TEST_F(MediaServerApi, PlayerListTable) {
  struct Case {
    std::string query;
    int code;
    std::size_t players;
  };

  const std::vector<Case> cases = {
      {"&schema=rtsp&vhost=__defaultVhost__&app=live&stream=test", 0, 1},
      {"&schema=rtsp&app=live&stream=a%2Fb", 0, 0},
      {"&schema=rtsp&app=live&stream=waiting", -500, 0},
      {"&schema=rtsp&app=live&stream=gone", -500, 0},
      {"&schema=rtsp&vhost=other&app=live&stream=test", -500, 0},
      {"&schema=rtsp&app=live", -300, 0},
      {"&schema=rtsp&stream=test", -300, 0},
  };
  for (const Case& c : cases) {
    Json body = answer(with_secret("getMediaPlayerList", c.query));
    EXPECT_EQ(body["code"], c.code) << c.query;
    if (c.code == 0) {
      ASSERT_EQ(body["data"].size(), c.players) << c.query;
    } else {
      EXPECT_TRUE(body["msg"].is_string()) << c.query;
    }
  }
  Json body = answer(with_secret("getMediaPlayerList", "&app=live&stream=test"));
  EXPECT_EQ(body["data"][0], Json::parse(R"({"identifier": "p1", "peer_ip": "10.77.0.2",
      "peer_port": 50123, "local_ip": "10.77.0.1", "local_port": 8554,
      "typeid": "RtspSession"})"));
}

TEST_F(MediaServerApi, ByteNamesKeepTheAnswerValidJson) {
  ASSERT_TRUE(registry_.claim("live/\xff\xfe"));
  registry_.set_tracks("live/\xff\xfe", {{TrackKind::video, "H264", 1280, 720}});
  Json body = answer(with_secret("getMediaList"));
  ASSERT_EQ(body["code"], 0);
  EXPECT_EQ(body["data"].size(), 3u);
}

TEST_F(MediaServerApi, OtherTargetsAndMethods) {
  EXPECT_NE(answer(with_secret("getServerConfig"), 404)["code"], 0);
  EXPECT_NE(answer("/index/html?secret=" + std::string(kSecret), 404)["code"], 0);
  ApiReply reply = handle_api_request("DELETE", with_secret("getMediaList"), kSecret, registry_);
  EXPECT_EQ(reply.status, 405u);
}

TEST(MediaServerLogs, SecretIsMasked) {
  for (const auto& [target, masked] : std::vector<std::pair<std::string, std::string>>{
           {"/index/api/getMediaList?secret=abc&schema=rtsp",
            "/index/api/getMediaList?secret=******&schema=rtsp"},
           {"/index/api/getMediaList?schema=rtsp&secret=abc",
            "/index/api/getMediaList?schema=rtsp&secret=******"},
           {"/x?secret=&secret=b", "/x?secret=******&secret=******"},
           {"/index/api/getMediaList", "/index/api/getMediaList"}}) {
    EXPECT_EQ(mask_secret(target), masked);
  }
}

}  // namespace
}  // namespace velmora::mediaserver
