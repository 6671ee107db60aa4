// The AirPlay instance over a stand-in for uxplay that follows a script: the arguments it is
// started with, its states from the child's lines and end, the stop that reaps it, and the
// picture and sound it writes becoming a realtime mirroring session.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ambrelink/ambrelink.h"
#include "platform/ambrelink/detail/uxplay.h"
#include "platform/ambrelink/program_side.h"
#include "support/await_state.h"

namespace {

namespace fs = std::filesystem;
using namespace ambrelink_testing;
using nlohmann::json;
using velmora::testing::await_state;

constexpr char kServing[] = "Initialized server socket(s)";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool is_gone(int pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class AirPlayInstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(test_entry({{"op", "reset"}})["ok"].get<bool>());
    folder_ = fs::temp_directory_path() /
              ("ambrelink-airplay-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }

  void TearDown() override {
    for (ambrelink_receiver_handle handle : handles_) {
      ambrelink_receiver_destroy_v1(&handle);
    }
    test_entry({{"op", "reset"}});
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Creates and starts an AirPlay instance whose engine runs the stand-in with `steps`.
  ambrelink_receiver_handle start(const json& steps, std::uint32_t width = 1920) {
    const fs::path script = folder_ / ("script" + std::to_string(handles_.size()) + ".json");
    std::ofstream(script) << json{{"record", record_path().string()}, {"steps", steps}}.dump();
    fs::remove(record_path());
    test_entry({{"op", "airplay_program"},
                {"argv",
                 {"/usr/bin/python3",
                  std::string(VELMORA_SOURCE_DIR) + "/tests/platform/ambrelink/fake_uxplay.py",
                  script.string()}}});
    auto config = config_record(texts_, AMBRELINK_PROTOCOL_AIRPLAY, 0, &table_);
    put<std::uint32_t>(config, 88, width);
    put<std::uint32_t>(config, 92, width == 1280 ? 720 : 1080);
    ambrelink_receiver_handle handle = 0;
    EXPECT_EQ(ambrelink_receiver_create_v1(config.data(), &handle), 0);
    handles_.push_back(handle);
    EXPECT_EQ(ambrelink_receiver_start_v1(handle), 0);
    return handle;
  }

  fs::path record_path() const { return folder_ / "record.json"; }

  // The stand-in's arguments and what it saw of its picture descriptor, once it wrote them.
  json record() const {
    EXPECT_TRUE(await_state([&] { return fs::exists(record_path()); }));
    return json::parse(read_file(record_path()), nullptr, false);
  }

  static std::uint32_t state_of(ambrelink_receiver_handle handle) {
    std::vector<unsigned char> status(80, 0);
    put<std::uint32_t>(status, 0, 80);
    put<std::uint32_t>(status, 4, 1);
    EXPECT_EQ(ambrelink_receiver_get_status_v1(handle, status.data()), 0);
    return get<std::uint32_t>(status.data(), 8);
  }

  static std::string error_of(ambrelink_receiver_handle handle) {
    const std::int32_t size = ambrelink_receiver_copy_error_v1(handle, nullptr, 0);
    if (size <= 1) {
      return {};
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    ambrelink_receiver_copy_error_v1(handle, text.data(), static_cast<std::uint32_t>(size));
    return text.substr(0, static_cast<std::size_t>(size) - 1);
  }

  static bool reaches(ambrelink_receiver_handle handle, std::uint32_t state) {
    return await_state([&] { return state_of(handle) == state; });
  }

  static int child_pid() {
    const json listed = test_entry({{"op", "instances"}});
    for (const json& i : listed["instances"]) {
      if (i["protocol"] == "airplay") {
        return i["child_pid"].get<int>();
      }
    }
    return 0;
  }

  static void stop(ambrelink_receiver_handle handle) {
    EXPECT_EQ(ambrelink_receiver_request_stop_v1(handle), 0);
    EXPECT_EQ(ambrelink_receiver_wait_stopped_v1(handle, 15000), 0);
  }

  fs::path folder_;
  ProgramSide program_;
  ConfigTexts texts_;
  std::vector<unsigned char> table_ = program_.callback_table();
  std::vector<ambrelink_receiver_handle> handles_;
};

TEST_F(AirPlayInstanceTest, ChildGetsItsArgumentsServesAndIsReapedByStopAndStartedAgain) {
  ambrelink_receiver_handle handle = start({{{"say", kServing}}, {{"hold", true}}}, 1280);
  ASSERT_TRUE(reaches(handle, 2));
  EXPECT_EQ(error_of(handle), "");
  const json seen = record();
  std::vector<std::string> argv = seen["argv"];
  ASSERT_GE(argv.size(), 2u);
  ASSERT_GE(argv.size(), 4u);
  const std::string audio_sink = argv.back();
  argv.pop_back();
  EXPECT_EQ(argv.back(), "-as");
  argv.pop_back();
  const std::string sink = argv.back();
  argv.pop_back();
  const std::vector<std::string> expected{
      "-n",       "Living Room",
      "-nh",      "-p",
      "47000",    "-s",
      "1280x720", "-fps",
      "30",       "-reset",
      "5",        "-nohold",
      "-vd",      "video/x-h264,stream-format=byte-stream,alignment=au",
      "-vc",      "identity",
      "-vs"};
  EXPECT_EQ(argv, expected);
  EXPECT_TRUE(sink.starts_with("fdsink fd=")) << sink;
  EXPECT_TRUE(
      audio_sink.starts_with("avenc_aac ! aacparse ! audio/mpeg,stream-format=adts ! fdsink fd="))
      << audio_sink;
  EXPECT_NE(sink, audio_sink.substr(audio_sink.rfind("fdsink")));
  EXPECT_EQ(seen["video_fd_open"], true);
  EXPECT_EQ(seen["audio_fd_open"], true);

  const int first = child_pid();
  ASSERT_GT(first, 0);
  stop(handle);
  EXPECT_TRUE(is_gone(first));
  EXPECT_EQ(child_pid(), 0);
  EXPECT_EQ(state_of(handle), 0u);

  ASSERT_EQ(ambrelink_receiver_start_v1(handle), 0);
  ASSERT_TRUE(reaches(handle, 2));
  const int second = child_pid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  stop(handle);
  EXPECT_TRUE(is_gone(second));
}

TEST_F(AirPlayInstanceTest, AChildThatEndsLeavesTheInstanceFailedWithWhy) {
  struct Case {
    const char* name;
    json steps;
    bool kill;
    const char* error;
  };

  const std::vector<Case> cases{
      {"no mDNS daemon",
       {{{"say", kServing}},
        {{"say", "No DNS-SD Server found (DNSServiceRegister call returned "
                 "kDNSServiceErr_Unknown)"}},
        {{"exit", 0}}},
       false,
       "uxplay 已退出（退出码 0）: No DNS-SD Server found (DNSServiceRegister call returned "
       "kDNSServiceErr_Unknown)"},
      {"a sink it cannot make",
       {{{"err", "** (uxplay:7): ERROR **: get_parse_launch error (video) :"}}, {{"exit", 133}}},
       false,
       "uxplay 已退出（退出码 133）: ** (uxplay:7): ERROR **: get_parse_launch error (video) :"},
      {"killed", {{{"say", kServing}}, {{"hold", true}}}, true, "uxplay 已退出（信号 9）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ambrelink_receiver_handle handle = start(c.steps);
    if (c.kill) {
      ASSERT_TRUE(reaches(handle, 2));
      ASSERT_GT(child_pid(), 0);
      ::kill(child_pid(), SIGKILL);
    }
    ASSERT_TRUE(reaches(handle, 4));
    EXPECT_EQ(error_of(handle), c.error);
    EXPECT_EQ(child_pid(), 0);
    // A failed instance still stops, and stops clean.
    stop(handle);
    EXPECT_EQ(state_of(handle), 0u);
    EXPECT_EQ(error_of(handle), "");
    ambrelink_receiver_destroy_v1(&handles_.back());
    handles_.pop_back();
  }
}

TEST_F(AirPlayInstanceTest, PictureOnTheSinkBecomesAMirrorSessionUntilTheSenderGoes) {
  const fs::path fixture = make_h264_fixture(folder_, 20);
  ASSERT_FALSE(fixture.empty());
  const fs::path gate = folder_ / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  ambrelink_receiver_handle handle = start({{{"say", kServing}},
                                            {{"say", "Accepted IPv4 client on socket 23"}},
                                            {{"video", fixture.string()}},
                                            {{"await", gate.string()}},
                                            {{"say", "Connection closed for socket 23"}},
                                            {{"hold", true}}});
  ASSERT_TRUE(reaches(handle, 2));
  // Every picture but the last, whose end only the next one would show.
  ASSERT_TRUE(program_.wait_samples(19));
  const std::vector<SeenCommand> opened = program_.commands();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].kind, 2);
  EXPECT_EQ(opened[0].track_codecs, std::vector<std::int32_t>{1});
  const std::uint64_t token = opened[0].token;
  EXPECT_NE(token, 0u);

  const std::string stream = read_file(fixture);
  std::string carried;
  std::int64_t last_timestamp = 0;
  for (const SeenSample& s : program_.samples()) {
    EXPECT_EQ(s.track, 1);
    EXPECT_GE(s.timestamp, last_timestamp);
    last_timestamp = s.timestamp;
    carried += s.bytes;
  }
  EXPECT_EQ(program_.samples().size(), 19u);
  EXPECT_TRUE(stream.starts_with(carried));
  EXPECT_GT(carried.size(), stream.size() / 2);

  std::vector<unsigned char> info(112, 0);
  put<std::uint32_t>(info, 0, 112);
  put<std::uint32_t>(info, 4, 1);
  ASSERT_EQ(ambrelink_receiver_get_playback_info_v1(handle, info.data()), 0);
  EXPECT_EQ(get<std::uint64_t>(info.data(), 8), token);
  EXPECT_EQ(get<std::uint32_t>(info.data(), 16), 3u);  // mirror
  EXPECT_EQ(get<std::uint32_t>(info.data(), 24), 2u);  // realtime
  EXPECT_EQ(get<std::uint32_t>(info.data(), 64), 2u);  // AirPlay
  std::vector<unsigned char> metrics(48, 0);
  put<std::uint32_t>(metrics, 0, 48);
  put<std::uint32_t>(metrics, 4, 1);
  ASSERT_EQ(ambrelink_receiver_get_video_metrics_v1(handle, metrics.data()), 0);
  EXPECT_EQ(get<std::uint32_t>(metrics.data(), 8), 320u);
  EXPECT_EQ(get<std::uint32_t>(metrics.data(), 12), 240u);
  EXPECT_EQ(get<std::uint32_t>(metrics.data(), 44) & 1, 1u);

  // The sender goes: the session is stopped, and nothing plays any more.
  std::ofstream(gate).close();
  ASSERT_TRUE(program_.wait_commands(2));
  const SeenCommand stopped = program_.commands()[1];
  EXPECT_EQ(stopped.kind, 11);
  EXPECT_EQ(stopped.token, token);
  ASSERT_TRUE(await_state([&] {
    std::fill(info.begin() + 8, info.end(), 0);
    return ambrelink_receiver_get_playback_info_v1(handle, info.data()) == 0 &&
           get<std::uint64_t>(info.data(), 8) == 0;
  }));
  stop(handle);
}

// The ADTS frames of `stream`, walked by their length fields.
std::vector<std::string_view> adts_frames(std::string_view stream) {
  std::vector<std::string_view> frames;
  while (stream.size() >= 7) {
    const auto b = [&](std::size_t i) {
      return static_cast<unsigned char>(stream[i]);
    };
    const std::size_t length = ((b(3) & 3u) << 11) | (b(4) << 3) | (b(5) >> 5);
    frames.push_back(stream.substr(0, length));
    stream.remove_prefix(length);
  }
  return frames;
}

TEST_F(AirPlayInstanceTest, SoundOnItsSinkJoinsTheMirrorSessionAsAacFramesOnTheirOwnClock) {
  const fs::path picture = make_h264_fixture(folder_, 20);
  const fs::path sound = make_adts_fixture(folder_, 40, 44100, 2);
  ASSERT_FALSE(picture.empty());
  ASSERT_FALSE(sound.empty());
  const fs::path gate = folder_ / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  ambrelink_receiver_handle handle = start({{{"say", kServing}},
                                            {{"say", "Accepted IPv4 client on socket 23"}},
                                            {{"video", picture.string()}},
                                            {{"await", gate.string()}},
                                            {{"audio", sound.string()}},
                                            {{"hold", true}}});
  ASSERT_TRUE(reaches(handle, 2));
  ASSERT_TRUE(program_.wait_samples(19));
  std::ofstream(gate).close();
  const std::string stream = read_file(sound);
  const std::vector<std::string_view> frames = adts_frames(stream);
  ASSERT_GT(frames.size(), 30u);
  ASSERT_TRUE(program_.wait_samples(19 + frames.size()));

  // The sound track is announced to the open session once, with the stream's own format.
  ASSERT_TRUE(program_.wait_commands(2));
  const std::vector<SeenCommand> commands = program_.commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].kind, 3);
  EXPECT_EQ(commands[1].token, commands[0].token);
  const std::vector<SeenTrack> audio{{2, 3, 44100, 2, std::string("", 2)}};
  EXPECT_EQ(commands[1].tracks, audio);

  // Each frame is handed over whole without its header; a burst is spread on the frames' own
  // length (1024 samples), so no two frames share a time.
  std::vector<const SeenSample*> carried;
  const std::vector<SeenSample> samples = program_.samples();
  for (const SeenSample& s : samples) {
    if (s.track == 2) {
      carried.push_back(&s);
    }
  }
  ASSERT_EQ(carried.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(carried[i]->bytes, frames[i].substr(7));
    if (i > 0) {
      EXPECT_GE(carried[i]->timestamp - carried[i - 1]->timestamp, 1024 * 1000000 / 44100);
    }
  }
  stop(handle);
}

TEST(AdtsCutterTest, FramesAndFormatsAreTheSameForEveryChunkingAndJunkIsSkipped) {
  const fs::path folder =
      fs::temp_directory_path() / ("ambrelink-adts-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  struct Case {
    int rate;
    int channels;
    std::string config;
  };

  for (const Case& c :
       {Case{44100, 2, std::string("\x12\x10", 2)}, Case{48000, 1, std::string("\x11\x88", 2)}}) {
    SCOPED_TRACE(c.rate);
    const fs::path fixture = make_adts_fixture(folder, 40, c.rate, c.channels);
    ASSERT_FALSE(fixture.empty());
    const std::string clean = read_file(fixture);
    const std::vector<std::string_view> frames = adts_frames(clean);
    // Junk before the first frame, with a sync word in it, is passed over.
    const std::string stream = "junk \xff\xf1 before" + clean;
    for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
      SCOPED_TRACE(chunk);
      ambrelink::uxplay::AdtsCutter cutter;
      std::vector<ambrelink::uxplay::AacFrame> got;
      for (std::size_t at = 0; at < stream.size(); at += chunk) {
        for (auto& f : cutter.feed(std::string_view(stream).substr(at, chunk))) {
          got.push_back(std::move(f));
        }
      }
      ASSERT_EQ(got.size(), frames.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].payload, frames[i].substr(7));
        EXPECT_EQ(got[i].format.config, c.config);
        EXPECT_EQ(got[i].format.sample_rate, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(got[i].format.channels, static_cast<std::uint32_t>(c.channels));
        EXPECT_EQ(got[i].duration_us, static_cast<std::uint32_t>(1024 * 1000000 / c.rate));
      }
      EXPECT_EQ(cutter.pending_bytes(), 0u);
    }
  }

  // A header with a checksum is two bytes longer; a frame of several raw blocks is skipped, as
  // the decoder takes one block a buffer.
  const std::string clean = read_file(make_adts_fixture(folder, 4, 44100, 2));
  const std::string frame(adts_frames(clean)[1]);
  std::string checked = frame.substr(0, 7) + "\xab\xcd" + frame.substr(7);
  checked[1] = static_cast<char>(checked[1] & ~1);
  const std::size_t length = checked.size();
  checked[3] = static_cast<char>((checked[3] & ~3) | (length >> 11));
  checked[4] = static_cast<char>(length >> 3);
  checked[5] = static_cast<char>((checked[5] & 0x1f) | ((length & 7) << 5));
  std::string blocks = frame;
  blocks[6] = static_cast<char>(blocks[6] | 1);
  ambrelink::uxplay::AdtsCutter cutter;
  const auto got = cutter.feed(checked + blocks + frame);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, frame.substr(7));
  EXPECT_EQ(got[1].payload, frame.substr(7));

  // Bytes that never make a frame keep less than a header.
  EXPECT_TRUE(cutter.feed(std::string(1 << 20, '\xff')).empty());
  EXPECT_LT(cutter.pending_bytes(), 7u);
  fs::remove_all(folder);
}

// The cut does not depend on how the pipe hands the stream over.
TEST(AccessUnitCutterTest, UnitsAreTheSameForEveryChunkingAndPendingStaysBounded) {
  const fs::path folder =
      fs::temp_directory_path() / ("ambrelink-cutter-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path fixture = make_h264_fixture(folder, 12);
  ASSERT_FALSE(fixture.empty());
  const std::string stream = "junk before the first start code" + read_file(fixture);
  std::vector<std::string> whole;
  for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    SCOPED_TRACE(chunk);
    ambrelink::uxplay::AccessUnitCutter cutter;
    std::vector<std::string> units;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      for (std::string& u : cutter.feed(std::string_view(stream).substr(at, chunk))) {
        units.push_back(std::move(u));
      }
    }
    ASSERT_EQ(units.size(), 11u);
    std::string joined;
    for (const std::string& u : units) {
      EXPECT_TRUE(u.starts_with(std::string("\0\0\0\1", 4)) ||
                  u.starts_with(std::string("\0\0\1", 3)));
      joined += u;
    }
    EXPECT_EQ(joined.size() + cutter.pending_bytes() + 32, stream.size());
    if (whole.empty()) {
      whole = units;
    }
    EXPECT_EQ(units, whole);
  }
  // Bytes with no start code keep nothing; a stream without a boundary is dropped at its bound.
  ambrelink::uxplay::AccessUnitCutter cutter;
  EXPECT_TRUE(cutter.feed(std::string(1 << 20, '\x7f')).empty());
  EXPECT_LE(cutter.pending_bytes(), 3u);
  std::string endless("\0\0\1\x65\x88", 5);
  endless += std::string(ambrelink::uxplay::AccessUnitCutter::kMaxPending, '\x7f');
  EXPECT_TRUE(cutter.feed(endless).empty());
  EXPECT_EQ(cutter.pending_bytes(), 0u);
  fs::remove_all(folder);
}

}  // namespace
