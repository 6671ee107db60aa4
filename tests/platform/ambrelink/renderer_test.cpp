#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/loopback_http_server.h"
#include "platform/ambrelink/ambrelink.h"
#include "platform/ambrelink/program_side.h"

namespace {

using namespace ambrelink_testing;
using nlohmann::json;

constexpr char kDidl[] =
    "&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"&gt;&lt;item id=\"1\"&gt;"
    "&lt;dc:title&gt;Harbour Lights&lt;/dc:title&gt;&lt;upnp:artist&gt;Mira&lt;/upnp:artist&gt;"
    "&lt;upnp:album&gt;Coast&lt;/upnp:album&gt;"
    "&lt;upnp:albumArtURI&gt;http://127.0.0.1/a.jpg&lt;/upnp:albumArtURI&gt;"
    "&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;"
    "&lt;/item&gt;&lt;/DIDL-Lite&gt;";

std::string set_uri(const std::string& uri, const std::string& metadata = "") {
  return "<InstanceID>0</InstanceID><CurrentURI>" + uri + "</CurrentURI><CurrentURIMetaData>" +
         metadata + "</CurrentURIMetaData>";
}

std::string error_code(const std::string& answer) {
  std::smatch match;
  if (std::regex_search(answer, match, std::regex("<errorCode>([0-9]+)</errorCode>"))) {
    return match[1];
  }
  return {};
}

class RendererTest : public ::testing::Test {
protected:
  void SetUp() override {
    test_entry({{"op", "reset"}});
    auto config = config_record(texts_, AMBRELINK_PROTOCOL_DLNA, 0, &table_);
    ASSERT_EQ(ambrelink_receiver_create_v1(config.data(), &handle_), 0);
    start();
  }

  void TearDown() override {
    ambrelink_receiver_request_stop_v1(handle_);
    ambrelink_receiver_wait_stopped_v1(handle_, 15000);
    ambrelink_receiver_destroy_v1(&handle_);
  }

  void start() {
    ASSERT_EQ(ambrelink_receiver_start_v1(handle_), 0);
    json instances = test_entry({{"op", "instances"}})["instances"];
    ASSERT_EQ(instances.size(), 1u);
    port_ = instances[0]["served_port"];
    segment_ = instances[0]["segment"];
    ASSERT_EQ(segment_.size(), 32u);
  }

  std::string control_path(const std::string& service) const {
    return "/dlna/renderers/" + segment_ + "/" + service + "/control";
  }

  std::string
  soap(const std::string& service, const std::string& action, const std::string& arguments) {
    return soap_call(port_, control_path(service), service, action, arguments);
  }

  std::string transport(const std::string& action, const std::string& arguments = "") {
    return soap("AVTransport", action, "<InstanceID>0</InstanceID>" + arguments);
  }

  ProgramSide program_;
  ConfigTexts texts_;
  std::vector<unsigned char> table_ = program_.callback_table();
  ambrelink_receiver_handle handle_ = 0;
  std::uint16_t port_ = 0;
  std::string segment_;
};

TEST_F(RendererTest, RootDescriptionNamesTheIdentityUnderANewSegmentEachStart) {
  std::string root = http_get(port_, "/");
  EXPECT_TRUE(root.starts_with("HTTP/1.1 200 OK\r\n")) << root;
  EXPECT_NE(root.find("Connection: close"), std::string::npos);
  EXPECT_NE(root.find("<UDN>uuid:" + texts_.identity + "</UDN>"), std::string::npos);
  EXPECT_NE(root.find("<friendlyName>Living Room</friendlyName>"), std::string::npos);
  EXPECT_NE(root.find("urn:schemas-upnp-org:device:MediaRenderer:1"), std::string::npos);
  for (const char* service : {"AVTransport", "RenderingControl", "ConnectionManager"}) {
    EXPECT_NE(root.find("/dlna/renderers/" + segment_ + "/" + service + "/scpd.xml"),
              std::string::npos);
    std::string scpd = http_get(port_, "/dlna/renderers/" + segment_ + "/" + service + "/scpd.xml");
    EXPECT_NE(scpd.find("<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"), std::string::npos);
  }
  EXPECT_TRUE(http_get(port_, "/dlna/renderers/" + std::string(32, 'a') + "/description.xml")
                  .starts_with("HTTP/1.1 404"));

  std::string first = segment_;
  ASSERT_EQ(ambrelink_receiver_request_stop_v1(handle_), 0);
  ASSERT_EQ(ambrelink_receiver_wait_stopped_v1(handle_, 15000), 0);
  EXPECT_TRUE(http_get(port_, "/").empty());  // nothing listens once stopped
  start();
  EXPECT_NE(segment_, first);
  EXPECT_NE(http_get(port_, "/").find(segment_), std::string::npos);
}

TEST_F(RendererTest, TransportActionsBecomeCommandsWithTokensFromOnePerStart) {
  ASSERT_NE(transport("SetAVTransportURI", "<CurrentURI>http://127.0.0.1:9/a.mp4</CurrentURI>"
                                           "<CurrentURIMetaData>" +
                                               std::string(kDidl) + "</CurrentURIMetaData>")
                .find("SetAVTransportURIResponse"),
            std::string::npos);
  transport("Play", "<Speed>1</Speed>");
  transport("Pause");
  // Within the 10 s the program reports, a seek past them being illegal.
  transport("Seek", "<Unit>REL_TIME</Unit><Target>0:00:09.5</Target>");
  soap("RenderingControl", "SetVolume",
       "<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>40</DesiredVolume>");
  soap("RenderingControl", "SetMute",
       "<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredMute>1</DesiredMute>");
  std::string stopped = transport("Stop");
  EXPECT_NE(stopped.find("StopResponse"), std::string::npos) << stopped;
  ASSERT_NE(transport("SetAVTransportURI", "<CurrentURI>http://127.0.0.1:9/b.mp4</CurrentURI>"
                                           "<CurrentURIMetaData></CurrentURIMetaData>")
                .find("SetAVTransportURIResponse"),
            std::string::npos);

  struct Expected {
    std::int32_t kind;
    std::uint64_t token;
  };

  const Expected expected[] = {{1, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {11, 1}, {1, 2}};
  std::vector<SeenCommand> seen = program_.commands();
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].kind, expected[i].kind);
    EXPECT_EQ(seen[i].token, expected[i].token);
  }
  EXPECT_EQ(seen[0].url, "http://127.0.0.1:9/a.mp4");
  EXPECT_EQ(seen[3].seek_ms, 9'500u);
  EXPECT_DOUBLE_EQ(seen[4].volume, 0.4);
  EXPECT_TRUE(seen[5].mute);

  // Each open published a revision; the first carried the item's metadata.
  std::string buffer(4096, '\0');
  std::uint64_t revision = 0;
  std::int32_t size =
      ambrelink_receiver_copy_metadata_json_v1(handle_, 0, buffer.data(), 4096, &revision);
  ASSERT_GT(size, 0);
  EXPECT_EQ(revision, 2u);
  EXPECT_EQ(ambrelink_receiver_copy_metadata_json_v1(handle_, 2, nullptr, 0, &revision), 0);

  std::vector<unsigned char> info(112, 0);
  put<std::uint32_t>(info, 0, 112);
  put<std::uint32_t>(info, 4, 1);
  ASSERT_EQ(ambrelink_receiver_get_playback_info_v1(handle_, info.data()), 0);
  EXPECT_EQ(get<std::uint64_t>(info.data(), 8), 2u);
  EXPECT_EQ(get<std::uint32_t>(info.data(), 24), 1u);  // a URL
  EXPECT_EQ(get<std::uint32_t>(info.data(), 64), 1u);  // DLNA

  // The token count starts again after a restart.
  ASSERT_EQ(ambrelink_receiver_request_stop_v1(handle_), 0);
  ASSERT_EQ(ambrelink_receiver_wait_stopped_v1(handle_, 15000), 0);
  start();
  program_.clear();
  transport("SetAVTransportURI", "<CurrentURI>http://127.0.0.1:9/c.mp4</CurrentURI>"
                                 "<CurrentURIMetaData></CurrentURIMetaData>");
  ASSERT_EQ(program_.commands().size(), 1u);
  EXPECT_EQ(program_.commands()[0].token, 1u);
}

TEST_F(RendererTest, MetadataOfTheItemIsPublished) {
  transport("SetAVTransportURI", "<CurrentURI>http://127.0.0.1:9/a.mp3</CurrentURI>"
                                 "<CurrentURIMetaData>" +
                                     std::string(kDidl) + "</CurrentURIMetaData>");
  std::string buffer(4096, '\0');
  std::uint64_t revision = 0;
  std::int32_t size =
      ambrelink_receiver_copy_metadata_json_v1(handle_, 0, buffer.data(), 4096, &revision);
  ASSERT_GT(size, 1);
  json metadata = json::parse(buffer.substr(0, static_cast<std::size_t>(size - 1)));
  EXPECT_EQ(metadata["title"], "Harbour Lights");
  EXPECT_EQ(metadata["artist"], "Mira");
  EXPECT_EQ(metadata["album"], "Coast");
  EXPECT_EQ(metadata["artworkUrl"], "http://127.0.0.1/a.jpg");
  EXPECT_EQ(metadata["class"], "object.item.audioItem.musicTrack");
  std::vector<unsigned char> info(112, 0);
  put<std::uint32_t>(info, 0, 112);
  put<std::uint32_t>(info, 4, 1);
  ASSERT_EQ(ambrelink_receiver_get_playback_info_v1(handle_, info.data()), 0);
  EXPECT_EQ(get<std::uint32_t>(info.data(), 16), 1u);  // audio
  EXPECT_EQ(get<std::uint32_t>(info.data(), 72), 0u);  // no video
}

TEST_F(RendererTest, BadRequestsAnswerSoapFaults) {
  struct Case {
    const char* name;
    const char* service;
    const char* action;
    std::string arguments;
    const char* code;
  };

  const Case cases[] = {
      {"unknown action", "AVTransport", "Record", "<InstanceID>0</InstanceID>", "401"},
      {"missing argument", "AVTransport", "SetAVTransportURI", "<InstanceID>0</InstanceID>", "402"},
      {"other instance", "AVTransport", "GetTransportInfo", "<InstanceID>1</InstanceID>", "718"},
      {"play with nothing", "AVTransport", "Play", "<InstanceID>0</InstanceID><Speed>1</Speed>",
       "701"},
      {"empty uri", "AVTransport", "SetAVTransportURI", set_uri(""), "402"},
      {"volume above 100", "RenderingControl", "SetVolume",
       "<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>101</DesiredVolume>",
       "402"},
      {"other channel", "RenderingControl", "GetVolume",
       "<InstanceID>0</InstanceID><Channel>LF</Channel>", "402"},
      {"connection id", "ConnectionManager", "GetCurrentConnectionInfo",
       "<ConnectionID>4</ConnectionID>", "706"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = soap(c.service, c.action, c.arguments);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500")) << answer;
    EXPECT_EQ(error_code(answer), c.code) << answer;
  }
  EXPECT_TRUE(program_.commands().empty());

  transport("SetAVTransportURI", "<CurrentURI>http://127.0.0.1:9/a.mp4</CurrentURI>"
                                 "<CurrentURIMetaData></CurrentURIMetaData>");
  EXPECT_EQ(error_code(transport("Seek", "<Unit>TRACK_NR</Unit><Target>1</Target>")), "710");
  EXPECT_EQ(error_code(transport("Seek", "<Unit>REL_TIME</Unit><Target>0:61:00</Target>")), "711");
  program_.answers[5] = -7;
  EXPECT_EQ(error_code(transport("Play", "<Speed>1</Speed>")), "501");
  program_.answers[1] = -7;
  EXPECT_EQ(error_code(transport("SetAVTransportURI",
                                 "<CurrentURI>http://127.0.0.1:9/gone.mp4</CurrentURI>"
                                 "<CurrentURIMetaData></CurrentURIMetaData>")),
            "716");

  std::string not_xml =
      http_call(port_, "POST " + control_path("AVTransport") +
                           " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(error_code(not_xml), "401");
}

TEST_F(RendererTest, ASeekPastTheEndOfAKnownLengthIsAnIllegalTarget) {
  transport("SetAVTransportURI", "<CurrentURI>http://127.0.0.1:9/a.mp4</CurrentURI>"
                                 "<CurrentURIMetaData></CurrentURIMetaData>");
  // The program's report brings the length (10 s); each look is a round trip.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (transport("GetPositionInfo").find("<TrackDuration>0:00:10</TrackDuration>") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
  }
  const std::size_t before = program_.commands().size();
  for (const char* target : {"1:00:00", "0:00:10",
                             // hours whose milliseconds wrap around to 0.384 s
                             "5124095576030:25:52"}) {
    EXPECT_EQ(error_code(transport("Seek", std::string("<Unit>REL_TIME</Unit><Target>") + target +
                                               "</Target>")),
              "711")
        << target;
  }
  EXPECT_EQ(program_.commands().size(), before);
  EXPECT_NE(
      transport("Seek", "<Unit>ABS_TIME</Unit><Target>0:00:09.999</Target>").find("SeekResponse"),
      std::string::npos);
  ASSERT_EQ(program_.commands().size(), before + 1);
  EXPECT_EQ(program_.commands().back().seek_ms, 9'999u);
}

TEST_F(RendererTest, MetadataItCannotReadStillOpensTheAddress) {
  struct Case {
    const char* what;
    std::string metadata;
  };

  std::string deep = "<![CDATA[";
  for (int i = 0; i < 300'000; ++i) {
    deep += "<a>";
  }
  deep += "]]>";
  const std::vector<Case> cases{
      {"a title that is no UTF-8",
       "&lt;DIDL-Lite&gt;&lt;item&gt;&lt;dc:title&gt;\xff\xfe&lt;/dc:title&gt;&lt;/item&gt;"
       "&lt;/DIDL-Lite&gt;"},
      {"elements nested 300,000 deep", deep},
  };
  for (const Case& c : cases) {
    EXPECT_NE(transport("SetAVTransportURI",
                        "<CurrentURI>http://127.0.0.1:9/a.mp4</CurrentURI><CurrentURIMetaData>" +
                            c.metadata + "</CurrentURIMetaData>")
                  .find("SetAVTransportURIResponse"),
              std::string::npos)
        << c.what;
    EXPECT_NE(transport("GetTransportInfo").find("GetTransportInfoResponse"), std::string::npos)
        << c.what;
  }
}

TEST_F(RendererTest, ControlPlaybackAndEndRequestActOnTheCurrentToken) {
  transport("SetAVTransportURI", "<CurrentURI>http://127.0.0.1:9/a.mp4</CurrentURI>"
                                 "<CurrentURIMetaData></CurrentURIMetaData>");
  std::vector<unsigned char> control(40, 0);
  put<std::uint32_t>(control, 0, 40);
  put<std::uint32_t>(control, 4, 1);
  put<std::uint64_t>(control, 8, 2);  // not the current token
  put<std::uint32_t>(control, 16, 2);
  EXPECT_EQ(ambrelink_receiver_control_playback_v1(handle_, control.data()), -3);
  put<std::uint64_t>(control, 8, 1);
  put<std::uint32_t>(control, 16, 3);
  put<std::uint64_t>(control, 24, 42'000);
  EXPECT_EQ(ambrelink_receiver_control_playback_v1(handle_, control.data()), 0);
  put<std::uint32_t>(control, 16, 4);
  put<std::uint64_t>(control, 24, 0);
  put<double>(control, 32, 0.25);
  EXPECT_EQ(ambrelink_receiver_control_playback_v1(handle_, control.data()), 0);
  EXPECT_EQ(ambrelink_receiver_request_end_playback_v1(handle_), 0);
  // Already ended: a second request sends nothing.
  EXPECT_EQ(ambrelink_receiver_request_end_playback_v1(handle_), 0);

  std::vector<SeenCommand> seen = program_.commands();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].kind, 7);
  EXPECT_EQ(seen[1].seek_ms, 42'000u);
  EXPECT_EQ(seen[2].kind, 8);
  EXPECT_DOUBLE_EQ(seen[2].volume, 0.25);
  EXPECT_EQ(seen[3].kind, 11);
  EXPECT_EQ(seen[3].token, 1u);
}

TEST_F(RendererTest, SubscribersGetLastChangeForTheReportedState) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<velmora::testing::HttpExchange> notifications;
  velmora::testing::LoopbackHttpServer listener([&](const velmora::testing::HttpExchange& e) {
    std::lock_guard lock(mutex);
    notifications.push_back(e);
    arrived.notify_all();
    return velmora::testing::CannedReply{};
  });
  auto wait_for = [&](auto predicate) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10),
                            [&] { return predicate(notifications); });
  };
  std::string event_path = "/dlna/renderers/" + segment_ + "/AVTransport/event";
  std::string answer = http_call(port_, "SUBSCRIBE " + event_path +
                                            " HTTP/1.1\r\nHost: x\r\nCALLBACK: <http://127.0.0.1:" +
                                            std::to_string(listener.port()) +
                                            "/events>\r\nNT: upnp:event\r\n"
                                            "TIMEOUT: Second-300\r\n\r\n");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  std::smatch sid;
  ASSERT_TRUE(std::regex_search(answer, sid, std::regex("SID: (uuid:[0-9a-f-]+)")));
  EXPECT_NE(answer.find("TIMEOUT: Second-300"), std::string::npos);

  ASSERT_TRUE(wait_for([](const auto& n) { return n.size() >= 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(notifications[0].method, "NOTIFY");
    EXPECT_EQ(notifications[0].target, "/events");
    EXPECT_EQ(notifications[0].header("SEQ"), "0");
    EXPECT_EQ(notifications[0].header("SID"), sid[1].str());
    EXPECT_NE(notifications[0].body.find("TransportState val=&quot;NO_MEDIA_PRESENT&quot;"),
              std::string::npos)
        << notifications[0].body;
  }

  program_.report_state = 3;
  transport("SetAVTransportURI", "<CurrentURI>http://127.0.0.1:9/a.mp4</CurrentURI>"
                                 "<CurrentURIMetaData></CurrentURIMetaData>");
  ASSERT_TRUE(wait_for([](const auto& n) {
    for (const auto& e : n) {
      if (e.body.find("TransportState val=&quot;PLAYING&quot;") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  program_.report_state = 4;
  ASSERT_TRUE(wait_for(
      [](const auto& n) { return n.back().body.find("PAUSED_PLAYBACK") != std::string::npos; }));
  {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < notifications.size(); ++i) {
      EXPECT_EQ(notifications[i].header("SEQ"), std::to_string(i));
    }
  }

  std::string renew =
      http_call(port_, "SUBSCRIBE " + event_path + " HTTP/1.1\r\nHost: x\r\nSID: " + sid[1].str() +
                           "\r\nTIMEOUT: Second-60\r\n\r\n");
  EXPECT_TRUE(renew.starts_with("HTTP/1.1 200")) << renew;
  std::string bogus = http_call(port_, "UNSUBSCRIBE " + event_path +
                                           " HTTP/1.1\r\nHost: x\r\nSID: uuid:nobody\r\n\r\n");
  EXPECT_TRUE(bogus.starts_with("HTTP/1.1 412")) << bogus;
  std::string gone =
      http_call(port_, "UNSUBSCRIBE " + event_path +
                           " HTTP/1.1\r\nHost: x\r\nSID: " + sid[1].str() + "\r\n\r\n");
  EXPECT_TRUE(gone.starts_with("HTTP/1.1 200")) << gone;
  std::string no_callback = http_call(port_, "SUBSCRIBE " + event_path +
                                                 " HTTP/1.1\r\nHost: x\r\nNT: upnp:event\r\n\r\n");
  EXPECT_TRUE(no_callback.starts_with("HTTP/1.1 412")) << no_callback;
}

TEST_F(RendererTest, InjectedHttpFaultsHitOnlyMatchingRequestsAndWearOff) {
  struct Case {
    json fault;
    std::string expected_start;  // empty: no answer at all
  };

  const Case cases[] = {
      {{{"mode", "close"}}, ""},
      {{{"mode", "silent"}, {"hold_ms", 100}}, ""},
      {{{"mode", "status"}, {"status", 404}}, "HTTP/1.1 404"},
      {{{"mode", "garbage"}}, "not an answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    json request = c.fault;
    request["op"] = "http_fault";
    request["method"] = "GET";
    request["path"] = "/";
    request["times"] = 1;
    ASSERT_TRUE(test_entry(request)["ok"].get<bool>());
    // A control request does not match the GET fault and is answered as usual.
    EXPECT_NE(transport("GetTransportInfo").find("GetTransportInfoResponse"), std::string::npos);
    std::string faulty = http_get(port_, "/");
    if (c.expected_start.empty()) {
      EXPECT_TRUE(faulty.empty()) << faulty;
    } else {
      EXPECT_TRUE(faulty.starts_with(c.expected_start)) << faulty;
    }
    EXPECT_TRUE(http_get(port_, "/").starts_with("HTTP/1.1 200")) << "the fault wore off";
  }
}

TEST_F(RendererTest, ASecondRendererOnATakenPortFailsWithItsReason) {
  ConfigTexts texts;
  std::vector<unsigned char> table = program_.callback_table();
  auto config = config_record(texts, AMBRELINK_PROTOCOL_DLNA, port_, &table);
  ambrelink_receiver_handle second = 0;
  ASSERT_EQ(ambrelink_receiver_create_v1(config.data(), &second), 0);
  EXPECT_EQ(ambrelink_receiver_start_v1(second), -10);
  std::vector<unsigned char> status(80, 0);
  put<std::uint32_t>(status, 0, 80);
  put<std::uint32_t>(status, 4, 1);
  ASSERT_EQ(ambrelink_receiver_get_status_v1(second, status.data()), 0);
  EXPECT_EQ(get<std::uint32_t>(status.data(), 8), 4u);
  std::string error(256, '\0');
  std::int32_t size = ambrelink_receiver_copy_error_v1(second, error.data(), 256);
  ASSERT_GT(size, 1);
  EXPECT_EQ(error.substr(0, static_cast<std::size_t>(size - 1)),
            "监听 127.0.0.1:" + std::to_string(port_) + " 失败: Address already in use");
  EXPECT_EQ(ambrelink_receiver_destroy_v1(&second), 0);
  // The first still serves.
  EXPECT_TRUE(http_get(port_, "/").starts_with("HTTP/1.1 200"));
}

}  // namespace
