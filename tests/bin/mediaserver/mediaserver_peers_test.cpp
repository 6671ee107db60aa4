// MediaServer as its peers see it, on its shipped ini (fixed ports 8554 and 39345): "pc"
// (10.77.0.1) runs it with local publishers (rtspclientsink over TCP, ffmpeg over UDP), players
// (rtspsrc with avdec_h264, ffprobe) and curl; "tv" (10.77.0.2) is another computer of the LAN.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "fakes/build_dir.h"
#include "fakes/temp_folder.h"
#include "support/await_state.h"
#include "support/netns.h"

namespace velmora::mediaserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using velmora::testing::Netns;

constexpr const char* kSecret = "4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f42";
constexpr const char* kApi = "http://127.0.0.1:39345/index/api/";

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    out.push_back(word);
  }
  return out;
}

base::ProcessSpec captured(std::vector<std::string> argv) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  return launch;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A 720p30 H.264 picture with AAC (or `audio`) sound, as the GStreamer sender publishes it.
std::vector<std::string> tcp_publisher(const std::string& url,
                                       const std::string& audio = "avenc_aac ! aacparse") {
  return words(
      "gst-launch-1.0 -q videotestsrc is-live=true ! "
      "video/x-raw,width=1280,height=720,framerate=30/1 ! "
      "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 ! h264parse ! queue ! "
      "s.sink_0 audiotestsrc is-live=true ! audioconvert ! audioresample ! " +
      audio + " ! queue ! s.sink_1 rtspclientsink name=s protocols=tcp location=" + url);
}

// The same over RTP/UDP from ffmpeg, as the ffmpeg sender publishes.
std::vector<std::string> udp_publisher(const std::string& url) {
  return words("ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi "
               "-i testsrc=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
               "-c:v libx264 -preset ultrafast -tune zerolatency -g 30 -c:a aac -f rtsp "
               "-rtsp_transport udp " +
               url);
}

std::vector<std::string> decoder(const std::string& url, const std::string& protocols, int frames) {
  std::string tail = frames > 0 ? " num-buffers=" + std::to_string(frames) : "";
  return words("gst-launch-1.0 -q rtspsrc protocols=" + protocols + " location=" + url +
               " ! rtph264depay ! h264parse ! avdec_h264 ! fakesink" + tail);
}

class MediaServerPeers : public ::testing::Test {
protected:
  void SetUp() override {
    auto net = velmora::testing::make_pc_and_tv();
    if (!net && net.error().not_permitted) {
      GTEST_SKIP() << net.error().text;
    }
    ASSERT_TRUE(net) << net.error().text;
    net_.emplace(std::move(*net));
    ASSERT_TRUE(velmora::testing::add_veth_pair({&net_->pc, "lan0", "10.77.0.1/24"},
                                                {&net_->tv, "tv0", "10.77.0.2/24"}));
    const fs::path dir = velmora::testing::build_dir() / "src" / "bin" / "mediaserver";
    auto server = net_->pc.spawn(
        captured({(dir / "MediaServer").string(), "-c", (dir / "zlmediakit.ini").string(),
                  "--log-dir", (logs_.path() / "log").string(), "-l", "0", "-m", "3"}));
    ASSERT_TRUE(server) << server.error();
    server_.emplace(std::move(*server));
    ASSERT_TRUE(await([&] { return api(pc(), "getMediaList").value("code", -1) == 0; }))
        << "the API never answered";
  }

  void TearDown() override {
    if (!server_) {
      return;
    }
    for (auto& peer : peers_) {
      peer.stop(base::kStopGrace);
    }
    peers_.clear();
    server_->signal(SIGTERM);
    auto finished = server_->wait_for(10s);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_FALSE(finished->timed_out) << "SIGTERM did not end MediaServer";
    EXPECT_EQ(finished->status.code, std::optional<int>(0))
        << "signal " << finished->status.signal << "\n"
        << finished->err;
    // Standard output carries the same lines as the log folder, and neither the secret.
    EXPECT_NE(finished->out.find("announced"), std::string::npos) << finished->out;
    EXPECT_EQ(finished->out.find(kSecret), std::string::npos) << finished->out;
    const std::string logged = read_text(logs_.path() / "log" / "MediaServer.log");
    EXPECT_NE(logged.find("announced"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kSecret), std::string::npos) << logged;
  }

  const Netns& pc() const { return net_->pc; }

  const Netns& tv() const { return net_->tv; }

  static base::Finished
  run_in(const Netns& ns, std::vector<std::string> argv, std::chrono::milliseconds limit = 30s) {
    auto finished = base::run(ns.inside(captured(std::move(argv))), limit);
    EXPECT_TRUE(finished) << finished.error();
    return finished ? *finished : base::Finished{};
  }

  void start_peer(const Netns& ns, std::vector<std::string> argv) {
    base::ProcessSpec launch;
    launch.argv = std::move(argv);
    launch.stdout_mode = base::Stdio::null;
    auto peer = ns.spawn(launch);
    ASSERT_TRUE(peer) << peer.error();
    peers_.push_back(std::move(*peer));
  }

  // One API answer as curl in `ns` gets it; an empty object when there is none.
  static Json api(const Netns& ns,
                  const std::string& call,
                  const std::string& query = "",
                  const std::string& secret = kSecret) {
    auto finished = run_in(ns, {"curl", "-s", "--max-time", "5",
                                std::string(kApi) + call + "?secret=" + secret + query});
    Json body = Json::parse(finished.out, nullptr, false);
    return body.is_object() ? body : Json::object();
  }

  Json media(const std::string& query) {
    Json body = api(pc(), "getMediaList", "&schema=rtsp" + query);
    return body.value("data", Json::array());
  }

  Json players(const std::string& query) {
    Json body = api(pc(), "getMediaPlayerList", "&schema=rtsp&vhost=__defaultVhost__" + query);
    return body.value("data", Json::array());
  }

  template <class Check>
  static bool await(Check done) {
    return velmora::testing::await_state(done, velmora::testing::kStateLimit, 100ms);
  }

  // ffprobe's "codec,width,height" lines of every stream, sorted.
  static std::vector<std::string> probe(const Netns& ns, const std::string& url) {
    auto finished = run_in(ns, {"ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,width,height", "-of", "csv=p=0", url});
    EXPECT_EQ(finished.status.code, std::optional<int>(0)) << finished.err;
    std::vector<std::string> lines;
    std::istringstream in(finished.out);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == ',' || line.back() == '\r')) {
        line.pop_back();
      }
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::optional<velmora::testing::PcAndTv> net_;
  velmora::testing::TempFolder logs_;
  std::optional<base::Process> server_;
  std::vector<base::Process> peers_;
};

const std::vector<std::string> kProbed = {"aac", "h264,1280,720"};

TEST_F(MediaServerPeers, TcpPublisherReachesEveryPlayer) {
  const std::string url = "rtsp://127.0.0.1:8554/live/test";
  start_peer(pc(), tcp_publisher(url));
  ASSERT_TRUE(await([&] { return media("&app=live&stream=test").size() == 1; }));
  Json item = media("&app=live&stream=test")[0];
  EXPECT_EQ(item["vhost"], "__defaultVhost__");
  std::vector<std::string> codecs;
  for (const Json& track : item["tracks"]) {
    codecs.push_back(track["codec_id_name"].get<std::string>());
  }
  std::sort(codecs.begin(), codecs.end());
  EXPECT_EQ(codecs, (std::vector<std::string>{"AAC", "H264"}));

  // A player on the LAN, listed with both of its addresses while it plays.
  start_peer(tv(), decoder("rtsp://10.77.0.1:8554/live/test", "tcp", 0));
  ASSERT_TRUE(await([&] { return players("&app=live&stream=test").size() == 1; }));
  Json player = players("&app=live&stream=test")[0];
  EXPECT_EQ(player["peer_ip"], "10.77.0.2");
  EXPECT_GT(player["peer_port"].get<int>(), 0);
  EXPECT_EQ(player["local_ip"], "10.77.0.1");
  EXPECT_EQ(player["local_port"], 8554);
  EXPECT_FALSE(player["identifier"].get<std::string>().empty());
  EXPECT_EQ(media("&app=live&stream=test")[0]["readerCount"], 1);

  // Several local players at once each decode their frames, over TCP and UDP.
  std::vector<base::Process> decoders;
  for (const char* protocols : {"tcp", "tcp", "udp"}) {
    auto started = pc().spawn(captured(decoder(url, protocols, 60)));
    ASSERT_TRUE(started) << started.error();
    decoders.push_back(std::move(*started));
  }
  for (auto& running : decoders) {
    auto finished = running.wait_for(30s);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_FALSE(finished->timed_out);
    EXPECT_EQ(finished->status.code, std::optional<int>(0)) << finished->out << finished->err;
  }
  EXPECT_EQ(probe(pc(), url), kProbed);
  EXPECT_TRUE(await([&] { return players("&app=live&stream=test").size() == 1; }))
      << "players that left are still listed";

  // The publisher leaves: the stream goes, its player sees the end, and the path is free.
  peers_.front().stop(base::kStopGrace);
  EXPECT_TRUE(await([&] { return media("").empty(); }));
  EXPECT_TRUE(peers_.back().wait_until(std::chrono::steady_clock::now() + 10s))
      << "the LAN player did not see the end of the stream";
  auto again = run_in(pc(), {"ffprobe", "-v", "error", url});
  EXPECT_NE(again.err.find("404"), std::string::npos) << again.err;
}

TEST_F(MediaServerPeers, UdpPublisherWithSlashInStreamAndOnePublisherPerPath) {
  const std::string url = "rtsp://127.0.0.1:8554/live/room/7";
  start_peer(pc(), udp_publisher(url));
  ASSERT_TRUE(await([&] { return media("&app=live&stream=room%2F7").size() == 1; }));
  EXPECT_EQ(media("&app=live&stream=room%2F7")[0]["stream"], "room/7");
  EXPECT_EQ(probe(pc(), url), kProbed);
  auto decoded = run_in(pc(), decoder(url, "udp", 60));
  EXPECT_EQ(decoded.status.code, std::optional<int>(0)) << decoded.out << decoded.err;

  // A second publisher of the same path is refused and the first one keeps it.
  auto second = run_in(pc(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
                              "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "3",
                              "-c:v", "libx264", "-f", "rtsp", url});
  EXPECT_NE(second.status.code, std::optional<int>(0));
  EXPECT_NE(second.err.find("406"), std::string::npos) << second.err;
  EXPECT_EQ(probe(pc(), url), kProbed);
}

TEST_F(MediaServerPeers, LanPeerPlaysButNeitherReachesTheApiNorPublishes) {
  // Nothing published: DESCRIBE answers 404 at once instead of waiting for a publisher.
  auto missing = run_in(tv(), {"ffprobe", "-v", "error", "rtsp://10.77.0.1:8554/live/none"}, 10s);
  EXPECT_FALSE(missing.timed_out);
  EXPECT_NE(missing.err.find("404"), std::string::npos) << missing.err;

  auto refused =
      run_in(tv(), {"curl", "-s", "--max-time", "5", "-o", "/dev/null", "-w", "%{http_code}",
                    "http://10.77.0.1:39345/index/api/getMediaList"
                    "?secret=" +
                        std::string(kSecret)});
  EXPECT_EQ(refused.status.code, std::optional<int>(7)) << "curl reached the API: " << refused.out;

  // A publisher that is let in streams on until the limit; a refused one ends at the answer,
  // which a loaded machine's encoder start delays by seconds.
  auto published = run_in(tv(), udp_publisher("rtsp://10.77.0.1:8554/live/lan"), 60s);
  EXPECT_FALSE(published.timed_out);
  EXPECT_NE(published.status.code, std::optional<int>(0));
  EXPECT_NE(published.err.find("403"), std::string::npos) << published.err;
  EXPECT_TRUE(media("").empty());

  start_peer(pc(), tcp_publisher("rtsp://127.0.0.1:8554/live/lan"));
  ASSERT_TRUE(await([&] { return media("&app=live&stream=lan").size() == 1; }));
  EXPECT_EQ(probe(tv(), "rtsp://10.77.0.1:8554/live/lan"), kProbed);
}

TEST_F(MediaServerPeers, EachSenderAudioCodecReachesPlayers) {
  struct Case {
    std::string encoder;
    std::string listed;
    std::string probed;
  };

  const std::vector<Case> cases = {{"avenc_aac ! aacparse", "AAC", "aac"},
                                   {"opusenc", "opus", "opus"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string stream = "codec" + std::to_string(i);
    start_peer(pc(), tcp_publisher("rtsp://127.0.0.1:8554/live/" + stream, cases[i].encoder));
    ASSERT_TRUE(await([&] { return media("&app=live&stream=" + stream).size() == 1; }));
    const Json item = media("&app=live&stream=" + stream)[0];
    std::vector<std::string> codecs;
    for (const Json& track : item["tracks"]) {
      codecs.push_back(track["codec_id_name"].get<std::string>());
    }
    std::vector<std::string> listed = {"H264", cases[i].listed};
    std::sort(codecs.begin(), codecs.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(codecs, listed);
    std::vector<std::string> expected = {"h264,1280,720", cases[i].probed};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(probe(tv(), "rtsp://10.77.0.1:8554/live/" + stream), expected) << cases[i].encoder;
  }
}

TEST_F(MediaServerPeers, WrongSecretGetsNoData) {
  start_peer(pc(), tcp_publisher("rtsp://127.0.0.1:8554/live/test"));
  ASSERT_TRUE(await([&] { return media("").size() == 1; }));
  for (const std::string secret : {"", "wrong", "4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f4"}) {
    for (const std::string call : {"getMediaList", "getMediaPlayerList"}) {
      Json body = api(pc(), call, "&schema=rtsp&app=live&stream=test", secret);
      ASSERT_TRUE(body.contains("code")) << call << " " << secret;
      EXPECT_NE(body["code"], 0) << call << " " << secret;
      EXPECT_FALSE(body.contains("data")) << call << " " << secret;
    }
  }
  // The envelope as the application's client reads it: status, length and the close.
  auto headers = run_in(pc(), {"curl", "-s", "-i", "--max-time", "5",
                               std::string(kApi) + "getMediaList?secret=" + kSecret});
  EXPECT_TRUE(headers.out.starts_with("HTTP/1.1 200")) << headers.out;
  EXPECT_NE(headers.out.find("Connection: close\r\n"), std::string::npos) << headers.out;
  const auto body_at = headers.out.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  const std::string body = headers.out.substr(body_at + 4);
  EXPECT_NE(headers.out.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos)
      << headers.out;
}

}  // namespace
}  // namespace velmora::mediaserver
