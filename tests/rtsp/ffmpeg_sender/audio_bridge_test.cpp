#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"
#include "rtsp/ffmpeg_sender/audio_bridge.h"
#include "tests/fakes/captured_log.h"
#include "tests/fakes/loopback_listener.h"
#include "tests/fakes/private_pulse.h"

namespace velmora::rtsp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The consumer side: ffmpeg's listening audio input, read to its end on a thread of its own.
class PcmConsumer {
public:
  PcmConsumer() : listener_(velmora::testing::listen_on_loopback()) {
    reader_ = std::thread([this] {
      const int fd = ::accept(listener_.fd, nullptr, nullptr);
      if (fd < 0) {
        return;
      }
      std::uint8_t buffer[8192];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
          break;
        }
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), buffer, buffer + n);
      }
      ::close(fd);
      ended_ = true;
    });
  }

  ~PcmConsumer() {
    ::shutdown(listener_.fd, SHUT_RDWR);
    reader_.join();
    ::close(listener_.fd);
  }

  std::uint16_t port() const { return static_cast<std::uint16_t>(listener_.port); }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return bytes_.size();
  }

  // Waits for the writer to close the connection; the bytes received.
  std::vector<std::uint8_t> until_closed(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!ended_ && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return bytes_;
  }

  bool ended() const { return ended_; }

  std::vector<std::uint8_t> bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

private:
  velmora::testing::LoopbackListener listener_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  std::atomic<bool> ended_{false};
};

bool wait_until(const std::function<bool()>& done, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

std::vector<std::string> containing(const std::vector<std::string>& records,
                                    std::string_view text) {
  std::vector<std::string> found;
  for (const auto& r : records) {
    if (r.find(text) != std::string::npos) {
      found.push_back(r);
    }
  }
  return found;
}

// A capture that hands out scripted packets once started, then nothing.
struct ScriptedPacket {
  std::size_t bytes;
  std::uint8_t value;
  bool silent;
};

class ScriptedCapture final : public audio_loopback::LoopbackCapture {
public:
  // `paced`: one packet per pass of the capture loop, about every 10 ms, as a device gives them.
  ScriptedCapture(std::deque<ScriptedPacket> packets, bool fail_when_empty, bool paced)
      : packets_(std::move(packets)), fail_when_empty_(fail_when_empty), paced_(paced) {}

  std::uint64_t buffer_frame_count() const override { return 480; }

  std::expected<void, std::string> start() override {
    started_ = true;
    return {};
  }

  std::expected<std::size_t, std::string> next_packet_bytes() override {
    if (started_ && packets_.empty() && fail_when_empty_) {
      return std::unexpected(std::string("Failed to query WASAPI next packet size: gone"));
    }
    if (paced_ && std::exchange(delivered_, true)) {
      return 0;
    }
    return started_ && !packets_.empty() ? packets_.front().bytes : 0;
  }

  std::expected<audio_loopback::CapturedPacket, std::string>
  read_packet(std::span<std::uint8_t> out) override {
    ScriptedPacket packet = packets_.front();
    packets_.pop_front();
    // A silent packet's bytes are whatever the buffer held: the bridge must send zeros.
    std::memset(out.data(), packet.silent ? 0xAB : packet.value, packet.bytes);
    return audio_loopback::CapturedPacket{.bytes = packet.bytes, .silent = packet.silent};
  }

  void wait(milliseconds limit) override {
    delivered_ = false;
    std::this_thread::sleep_for(paced_ ? std::min(limit, milliseconds(10)) : limit);
  }

  void stop() override {}

private:
  std::deque<ScriptedPacket> packets_;
  bool fail_when_empty_ = false;
  bool paced_ = false;
  bool delivered_ = false;
  bool started_ = false;
};

audio_loopback::LoopbackCaptureOpener
scripted(std::deque<ScriptedPacket> packets, bool fail_when_empty = false, bool paced = false) {
  return [packets, fail_when_empty, paced](std::uint32_t, std::uint8_t, const std::atomic<bool>&)
             -> std::expected<audio_loopback::LoopbackCapturePtr, std::string> {
    return std::make_unique<ScriptedCapture>(packets, fail_when_empty, paced);
  };
}

TEST(LoopbackAudioBridge, PacketsAreCutIntoWholeChunksAndHolesBecomeZeros) {
  PcmConsumer consumer;
  // 256-frame stereo chunks (2048 bytes); 3 x 1000 bytes of data, a 1000-byte hole, 1096 more.
  auto bridge = start_windows_loopback_audio_bridge(
      {.tcp_port = consumer.port(), .sample_rate = 48000, .channels = 2, .chunk_frames = 1},
      scripted({{1000, 1, false},
                {1000, 2, false},
                {1000, 3, false},
                {1000, 0, true},
                {1096, 4, false},
                {500, 5, false}}));
  ASSERT_TRUE(bridge) << bridge.error();
  ASSERT_TRUE(wait_until([&] { return consumer.size() >= 4096; }, milliseconds(3000)));
  ASSERT_TRUE((*bridge)->stop());
  const auto bytes = consumer.until_closed(milliseconds(3000));
  ASSERT_TRUE(consumer.ended());
  // The 500 bytes short of a chunk stay behind and are dropped at the stop.
  ASSERT_EQ(bytes.size(), 4096U);
  std::vector<std::uint8_t> expected;
  for (auto [count, value] : std::initializer_list<std::pair<std::size_t, std::uint8_t>>{
           {1000, 1}, {1000, 2}, {1000, 3}, {1000, 0}, {96, 4}}) {
    expected.insert(expected.end(), count, value);
  }
  EXPECT_EQ(bytes, expected);
  EXPECT_TRUE((*bridge)->stop()) << "a second stop answers at once";
}

TEST(LoopbackAudioBridge, CaptureFailureAfterReadinessDrainsTheWriterAndClosesTheInput) {
  PcmConsumer consumer;
  auto bridge = start_windows_loopback_audio_bridge(
      {.tcp_port = consumer.port(), .channels = 2, .chunk_frames = 256},
      scripted({{2048, 1, false}, {2048, 2, false}}, true));
  ASSERT_TRUE(bridge) << bridge.error();
  // No stop from us: the failure itself must end the writer, so ffmpeg sees its input end.
  const auto bytes = consumer.until_closed(milliseconds(3000));
  ASSERT_TRUE(consumer.ended());
  EXPECT_EQ(bytes.size(), 4096U);
  ASSERT_TRUE(wait_until([&] { return (*bridge)->status().has_value(); }, milliseconds(3000)));
  EXPECT_EQ(*(*bridge)->status(), "Failed to query WASAPI next packet size: gone");
  EXPECT_TRUE((*bridge)->stop_requested());
  EXPECT_TRUE((*bridge)->stop());
}

TEST(LoopbackAudioBridge, StartFailuresReachTheCaller) {
  velmora::testing::CapturedLog log;

  struct Case {
    const char* name;
    audio_loopback::LoopbackCaptureOpener opener;
    std::string expected;
  };

  const std::vector<Case> cases = {
      {"capture refused",
       [](std::uint32_t, std::uint8_t, const std::atomic<bool>&)
           -> std::expected<audio_loopback::LoopbackCapturePtr, std::string> {
         return std::unexpected(std::string("Failed to create WASAPI device enumerator: refused"));
       },
       "Failed to create WASAPI device enumerator: refused"},
      {"internal fault",
       [](std::uint32_t, std::uint8_t, const std::atomic<bool>&)
           -> std::expected<audio_loopback::LoopbackCapturePtr, std::string> {
         throw std::runtime_error("boom");
       },
       "Windows system audio bridge thread exited before reporting startup result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcmConsumer consumer;
    auto bridge = start_windows_loopback_audio_bridge({.tcp_port = consumer.port()}, c.opener);
    ASSERT_FALSE(bridge);
    EXPECT_EQ(bridge.error(), c.expected);
  }
  EXPECT_EQ(containing(log.records(), "[Windows WASAPI] native loopback bridge failed: "
                                      "Failed to create WASAPI device enumerator: refused")
                .size(),
            1U);
}

TEST(LoopbackAudioBridge, CaptureThatNeverGetsReadyTimesOutAfterEightSeconds) {
  velmora::testing::CapturedLog log;
  PcmConsumer consumer;
  auto never_ready = [](std::uint32_t, std::uint8_t, const std::atomic<bool>& stop)
      -> std::expected<audio_loopback::LoopbackCapturePtr, std::string> {
    while (!stop.load()) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    return std::unexpected(std::string("stopped while waiting for the sound server"));
  };
  const auto began = Clock::now();
  auto bridge = start_windows_loopback_audio_bridge({.tcp_port = consumer.port()}, never_ready);
  const auto elapsed = Clock::now() - began;
  ASSERT_FALSE(bridge);
  EXPECT_EQ(bridge.error(), "Windows system audio bridge did not become ready within 8000 ms");
  // A loaded machine may only stretch the wait: the bound above only catches a hang.
  EXPECT_GE(elapsed, milliseconds(8000));
  EXPECT_LT(elapsed, milliseconds(30000));
  // The thread was joined and logged its own failure.
  EXPECT_EQ(
      containing(log.records(), "native loopback bridge failed: stopped while waiting").size(), 1U);
}

TEST(LoopbackAudioBridge, ClosingConsumerEndsTheBridgeAndStopStillSucceeds) {
  velmora::testing::CapturedLog log;
  auto listener = velmora::testing::listen_on_loopback();
  std::thread closer([&listener] {
    const int fd = ::accept(listener.fd, nullptr, nullptr);
    ::close(fd);
  });
  std::deque<ScriptedPacket> endless(4000, ScriptedPacket{1920, 9, false});
  auto bridge =
      start_windows_loopback_audio_bridge({.tcp_port = static_cast<std::uint16_t>(listener.port)},
                                          scripted(std::move(endless), false, true));
  closer.join();
  ASSERT_TRUE(bridge) << bridge.error();
  ASSERT_TRUE(wait_until([&] { return (*bridge)->status().has_value(); }, milliseconds(5000)));
  EXPECT_TRUE((*bridge)->status()->starts_with(
      "Failed to write WASAPI loopback PCM into ffmpeg tcp input: "))
      << *(*bridge)->status();
  EXPECT_TRUE((*bridge)->stop_requested());
  EXPECT_TRUE((*bridge)->stop());
  ::close(listener.fd);
}

// The sound server of the test's own, its null sink playing a sine.
class PulseSine : public ::testing::Test {
protected:
  void SetUp() override {
    auto pulse = velmora::testing::PrivatePulse::start();
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    pulse_->use_in_this_process();
    base::ProcessSpec player;
    player.argv = {"gst-launch-1.0", "-q", "audiotestsrc", "wave=sine", "freq=440", "volume=0.5",
                   "is-live=true",   "!",  "pulsesink"};
    auto started = base::Process::spawn(player);
    ASSERT_TRUE(started) << started.error();
    player_.emplace(std::move(*started));
    // Playing once the sink has an input.
    ASSERT_TRUE(wait_until(
        [this] {
          auto inputs = pulse_->pactl({"list", "short", "sink-inputs"});
          return inputs && !inputs->empty();
        },
        milliseconds(10000)));
  }

  void TearDown() override {
    if (player_) {
      player_->stop(std::chrono::seconds(2));
    }
  }

  std::unique_ptr<velmora::testing::PrivatePulse> pulse_;
  std::optional<base::Process> player_;
};

std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

// Ten chunks of 480 stereo float frames in a row, on chunk bounds, each all but silent-free and
// within full scale.
bool has_ten_loud_chunks(const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kChunkBytes = 3840;
  std::size_t run = 0;
  for (std::size_t at = 0; at + kChunkBytes <= bytes.size(); at += kChunkBytes) {
    const auto samples = floats_of(
        std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + kChunkBytes)));
    float peak = 0;
    std::size_t non_zero = 0;
    for (float s : samples) {
      peak = std::max(peak, std::fabs(s));
      non_zero += s != 0.0F ? 1 : 0;
    }
    const bool loud = peak > 0.2F && peak <= 1.0F && non_zero > samples.size() * 9 / 10;
    run = loud ? run + 1 : 0;
    if (run == 10) {
      return true;
    }
  }
  return false;
}

TEST_F(PulseSine, TheSinkMonitorArrivesAsWholeChunksOfSoundWithStatistics) {
  velmora::testing::CapturedLog log;
  PcmConsumer consumer;
  auto bridge = start_windows_loopback_audio_bridge(
      {.tcp_port = consumer.port(), .sample_rate = 48000, .channels = 2, .chunk_frames = 480});
  ASSERT_TRUE(bridge) << bridge.error();
  // A busy machine lets the player under-run now and then, and the sink then plays silence; so
  // the wait is for ten whole chunks in a row that carry the sine (at half volume) unbroken.
  ASSERT_TRUE(wait_until(
      [&] {
        return has_ten_loud_chunks(consumer.bytes()) &&
               !containing(log.records(), "[Windows WASAPI Stats] window_ms=").empty();
      },
      milliseconds(60000)));
  ASSERT_TRUE((*bridge)->stop());
  const auto bytes = consumer.until_closed(milliseconds(60000));
  ASSERT_TRUE(consumer.ended());
  EXPECT_FALSE((*bridge)->status()) << *(*bridge)->status();
  EXPECT_EQ(bytes.size() % 3840, 0U);

  const auto records = log.records();
  EXPECT_EQ(containing(records, "[Windows WASAPI] starting native loopback bridge "
                                "tcp=127.0.0.1:" +
                                    std::to_string(consumer.port()) +
                                    " sample_rate=48000 channels=2 chunk_frames=480")
                .size(),
            1U);
  EXPECT_EQ(containing(records, "[Windows WASAPI] wrote first PCM chunk into ffmpeg audio tcp "
                                "input: chunk_bytes=3840")
                .size(),
            1U);
  const auto stats = containing(records, "[Windows WASAPI Stats] window_ms=");
  ASSERT_FALSE(stats.empty());
  const std::vector<std::string> keys = {
      " packets=",         " silent_packets=", " discontinuity_packets=",
      " frames=",          " captured_bytes=", " queued_bytes=",
      " max_queue_bytes=", " queued_chunks=",  " max_pending_chunks=",
      " writes=",          " dropped_chunks=", " idle_waits="};
  std::size_t at = 0;
  for (const auto& key : keys) {
    const auto found = stats.front().find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << stats.front();
    at = found + key.size();
  }
  EXPECT_EQ(containing(records, "[Windows WASAPI] native loopback bridge stopped").size(), 1U);
}

TEST_F(PulseSine, SmallValuesAreRaisedButLoggedAsPassed) {
  velmora::testing::CapturedLog log;
  PcmConsumer consumer;
  std::uint32_t opened_rate = 0;
  std::uint8_t opened_channels = 0;
  auto recording = [&](std::uint32_t rate, std::uint8_t channels, const std::atomic<bool>& stop) {
    opened_rate = rate;
    opened_channels = channels;
    return audio_loopback::open_pulse_loopback(rate, channels, stop);
  };
  auto bridge = start_windows_loopback_audio_bridge(
      {.tcp_port = consumer.port(), .sample_rate = 4000, .channels = 0, .chunk_frames = 100},
      recording);
  ASSERT_TRUE(bridge) << bridge.error();
  EXPECT_EQ(opened_rate, 8000U);
  EXPECT_EQ(opened_channels, 1U);
  ASSERT_TRUE(wait_until([&] { return consumer.size() >= 4 * 1024; }, milliseconds(3000)));
  ASSERT_TRUE((*bridge)->stop());
  const auto bytes = consumer.until_closed(milliseconds(3000));
  // 256 mono frames of 4 bytes.
  EXPECT_EQ(bytes.size() % 1024, 0U);
  const auto records = log.records();
  EXPECT_EQ(containing(records, " sample_rate=4000 channels=0 chunk_frames=100").size(), 1U);
  EXPECT_EQ(containing(records, "input: chunk_bytes=1024").size(), 1U);
}

}  // namespace
}  // namespace velmora::rtsp
