// The video frame writer on an injected wire and clock: the header bytes, the chunking, the
// pacing between chunks, and the key-frame limits the loop reckons with.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "direct_stream/session_records.h"
#include "direct_stream/video_channel.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Time moves only when the writer sleeps or spins: each pause hint is 50 µs.
class ScriptedClock final : public PacingClock {
public:
  steady_clock::time_point now() override { return now_; }

  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    now_ += duration;
    co_return;
  }

  void pause() override {
    ++pauses;
    now_ += 50us;
  }

  std::vector<std::chrono::milliseconds> sleeps;
  int pauses = 0;

private:
  steady_clock::time_point now_{};
};

struct Write {
  std::size_t bytes;
  steady_clock::time_point at;
  int pauses_before;
  std::size_t sleeps_before;
};

class RecordingWire final : public VideoWire {
public:
  explicit RecordingWire(ScriptedClock& clock) : clock_(clock) {}

  boost::asio::awaitable<bool> write(std::span<const std::uint8_t> bytes,
                                     std::chrono::milliseconds limit) override {
    EXPECT_EQ(limit, 10s);
    writes.push_back({bytes.size(), clock_.now(), clock_.pauses, clock_.sleeps.size()});
    data.insert(data.end(), bytes.begin(), bytes.end());
    co_return fail_at != writes.size();
  }

  std::vector<Write> writes;
  std::vector<std::uint8_t> data;
  std::size_t fail_at = 0;  // the 1-based write that fails; 0 for none

private:
  ScriptedClock& clock_;
};

FrameWriteResult write_frame(RecordingWire& wire,
                             ScriptedClock& clock,
                             const std::vector<std::uint8_t>& payload,
                             std::uint64_t bitrate_bps,
                             std::atomic<std::uint8_t>* state = nullptr) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(
      io,
      write_video_frame(
          wire, clock,
          FrameToWrite{.payload = payload, .pts_us = 7, .keyframe = true, .sequence = 1},
          [bitrate_bps] { return bitrate_bps; }, 10s, state),
      boost::asio::use_future);
  io.run();
  return done.get();
}

TEST(VideoFrameWriter, A200000ByteFrameGoesOutInFourChunksPacedAtThreeTimesTheBitrate) {
  struct Case {
    const char* name;
    std::uint64_t bitrate_bps;  // as the loop reckons it
    bool sleeps_first;          // the lead is beyond 15 ms, so a sleep comes before the spin
  };

  const Case cases[] = {
      {"without a rate record", 12'000'000, false},
      {"at 800 kbps, taken as 1,000,000", 1'000'000, true},
  };
  const std::vector<std::uint8_t> payload(200'000, 0xAB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClock clock;
    RecordingWire wire(clock);
    std::atomic<std::uint8_t> state{0};
    ASSERT_EQ(write_frame(wire, clock, payload, c.bitrate_bps, &state), FrameWriteResult::sent);
    EXPECT_EQ(state.load(), 4);

    std::vector<std::size_t> sizes;
    for (const Write& w : wire.writes) {
      sizes.push_back(w.bytes);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{12, 4, 65536, 65536, 65536, 3392}));
    EXPECT_EQ(wire.data.size(), 16U + payload.size());

    // Nothing waits before the first chunk; each later chunk goes when its bytes are due.
    const Write& first = wire.writes[2];
    EXPECT_EQ(first.pauses_before, 0);
    EXPECT_EQ(first.sleeps_before, 0U);
    const double pacing_bps = 3.0 * static_cast<double>(c.bitrate_bps);
    std::size_t written = 65536;
    for (std::size_t i = 3; i < wire.writes.size(); ++i) {
      const auto due = first.at + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                      static_cast<double>(written) * 8e9 / pacing_bps));
      EXPECT_GE(wire.writes[i].at, due) << "chunk " << i - 2;
      EXPECT_LT(wire.writes[i].at, due + 100us) << "chunk " << i - 2;
      EXPECT_GT(wire.writes[i].pauses_before, wire.writes[i - 1].pauses_before);
      written += wire.writes[i].bytes;
    }
    if (c.sleeps_first) {
      // 3 Mbit/s: 65,536 bytes are due 174.76 ms in, so the sleep is 174 - 10 ms.
      ASSERT_EQ(clock.sleeps.size(), 3U);
      EXPECT_EQ(clock.sleeps[0], 164ms);
      // The spin after each sleep is the last 10 ms and a little, never more than 15 ms.
      EXPECT_LE(clock.pauses, 3 * (15'000 / 50));
    } else {
      EXPECT_TRUE(clock.sleeps.empty());
    }
  }
}

TEST(VideoFrameWriter, AFailedWriteStopsTheFrameAndSaysWhere) {
  const std::vector<std::uint8_t> payload(140'000, 1);

  struct Case {
    std::size_t fail_at;
    FrameWriteResult result;
    std::size_t writes;
  };

  const Case cases[] = {
      {1, FrameWriteResult::header_failed, 1},
      {2, FrameWriteResult::header_failed, 2},
      {3, FrameWriteResult::payload_failed, 3},
      {5, FrameWriteResult::payload_failed, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    ScriptedClock clock;
    RecordingWire wire(clock);
    wire.fail_at = c.fail_at;
    EXPECT_EQ(write_frame(wire, clock, payload, 12'000'000), c.result);
    EXPECT_EQ(wire.writes.size(), c.writes);
  }
}

TEST(VideoFrameHeader, CarriesPtsLengthKeyBitAndTheLow31BitsOfTheSequence) {
  struct Case {
    std::uint64_t pts;
    std::size_t payload;
    bool key;
    std::uint32_t sequence;
    std::vector<std::uint8_t> bytes;
  };

  const Case cases[] = {
      {0x0102030405060708ULL,
       300,
       true,
       1,
       {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x01, 0x30, 0x80, 0, 0, 1}},
      {1, 0, false, 0x7FFF'FFFF, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0x7F, 0xFF, 0xFF, 0xFF}},
      // 2^31 + 1 travels as 1.
      {2, 65536, false, 0x8000'0001U, {0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 4, 0, 0, 0, 1}},
      {3, 65536, true, 0x8000'0001U, {0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 4, 0x80, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const auto header = video_frame_header(c.pts, c.payload, c.key, c.sequence);
    EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.end()), c.bytes) << c.sequence;
  }
}

TEST(VideoKeyframeLimit, IsThreeSecondsAtTheReckonedBitrate) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> kbps;
    std::uint64_t bitrate;
    std::uint64_t limit;
  };

  const Case cases[] = {
      {"800 kbps counts as 1,000,000", 800, 1'000'000, 375'000},
      {"no rate record", std::nullopt, 12'000'000, 4'500'000},
      {"1000 kbps as it stands", 1000, 1'000'000, 375'000},
      {"2500 kbps", 2500, 2'500'000, 937'500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<AbrSharedState> rate;
    if (c.kbps) {
      rate = new_abr_shared_state(1280, 720, 30, *c.kbps);
    }
    EXPECT_EQ(video_reckoned_bitrate(rate), c.bitrate);
    EXPECT_EQ(keyframe_limit_bytes(video_reckoned_bitrate(rate)), c.limit);
  }
}

}  // namespace
}  // namespace velmora::direct_stream
