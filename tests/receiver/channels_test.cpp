#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "fakes/captured_log.h"
#include "receiver/clock_probe.h"
#include "receiver/media_channels.h"
#include "scripted_phone/media.h"

namespace velmora::receiver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using scripted_phone::audio_frame_bytes;
using scripted_phone::audio_header_bytes;
using scripted_phone::video_frame_bytes;
using scripted_phone::video_header_bytes;

std::vector<std::uint8_t> bytes_of(std::size_t size, std::uint8_t fill = 0xAB) {
  return std::vector<std::uint8_t>(size, fill);
}

std::vector<std::uint8_t> concat(std::vector<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// A connected loopback pair: the reader gets the accepted end, the phone side writes `bytes`
// and closes. Runs until both sides are done.
struct LoopbackPair {
  asio::io_context io;
  tcp::socket phone{io};
  tcp::socket accepted{io};

  LoopbackPair() {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    phone.connect(acceptor.local_endpoint());
    accepted = acceptor.accept();
  }

  void write_and_close(std::vector<std::uint8_t> bytes) {
    asio::co_spawn(
        io,
        [this, bytes = std::move(bytes)]() -> asio::awaitable<void> {
          boost::system::error_code ignored;
          co_await asio::async_write(phone, asio::buffer(bytes),
                                     asio::redirect_error(asio::use_awaitable, ignored));
          phone.close();
        },
        asio::detached);
  }
};

template <class T>
std::vector<T> drain(MediaQueueReceiver<T>& receiver) {
  std::vector<T> out;
  while (auto item = receiver.try_receive()) {
    out.push_back(std::move(*item));
  }
  return out;
}

// Runs `reader` on the accepted end of a pair whose phone writes `bytes` and closes; what the
// reader queued, in order.
template <class T, class Reader>
std::vector<T> read_with(Reader reader, const char* peer, std::vector<std::uint8_t> bytes) {
  LoopbackPair pair;
  auto [sender, receiver] = make_media_queue<T>(pair.io);
  asio::co_spawn(pair.io, reader(std::move(pair.accepted), peer, sender), asio::detached);
  sender.reset();
  pair.write_and_close(std::move(bytes));
  pair.io.run();
  return drain(receiver);
}

std::vector<VideoChannelEvent> read_video(std::vector<std::uint8_t> bytes) {
  return read_with<VideoChannelEvent>(read_video_channel, "127.0.0.1:1", std::move(bytes));
}

std::vector<ReceivedMediaFrame> read_audio(std::vector<std::uint8_t> bytes) {
  return read_with<ReceivedMediaFrame>(read_audio_channel, "127.0.0.1:2", std::move(bytes));
}

const ReceivedMediaFrame& frame_at(const std::vector<VideoChannelEvent>& events, std::size_t i) {
  return std::get<ReceivedMediaFrame>(events.at(i));
}

bool is_gone(const VideoChannelEvent& event) {
  const auto* state = std::get_if<VideoConnectionState>(&event);
  return state != nullptr && !state->connected;
}

// Length bounds on both channels: the body prefix counts, so 4 is the smallest frame.
TEST(MediaChannelReaders, LengthBoundsOnEitherChannel) {
  struct Case {
    bool video;
    std::uint32_t length;
    bool accepted;
  };

  const Case cases[] = {{true, 3, false},         {true, 4, true},
                        {true, 10'485'760, true}, {true, 10'485'761, false},
                        {false, 3, false},        {false, 4, true},
                        {false, 1'048'576, true}, {false, 1'048'577, false},
                        {true, 0, false},         {false, 0xFFFF'FFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.video ? "video " : "audio ") + std::to_string(c.length));
    velmora::testing::CapturedLog log;
    // A whole body follows even a refused header, so only the check can refuse it.
    const std::uint32_t body = std::min<std::uint32_t>(c.length, 10'485'761);
    std::vector<std::uint8_t> wire =
        c.video ? video_header_bytes(7, c.length) : audio_header_bytes(1, 7, c.length);
    auto rest = bytes_of(body, 0x80);
    wire.insert(wire.end(), rest.begin(), rest.end());
    const std::string bad_line =
        std::string(c.video ? "Invalid video frame length: " : "Invalid audio frame length: ") +
        std::to_string(c.length);
    std::size_t frames = 0;
    if (c.video) {
      auto events = read_video(std::move(wire));
      ASSERT_FALSE(events.empty());
      EXPECT_TRUE(is_gone(events.back()));
      frames = events.size() - 1;
      if (c.accepted) {
        EXPECT_EQ(frame_at(events, 0).payload.size(), c.length - 4);
        EXPECT_TRUE(frame_at(events, 0).flag);
        EXPECT_EQ(frame_at(events, 0).pts_us, 7U);
      }
    } else {
      auto got = read_audio(std::move(wire));
      frames = got.size();
      if (c.accepted) {
        EXPECT_EQ(got.at(0).payload.size(), c.length - 4);
        EXPECT_FALSE(got.at(0).flag);
      }
    }
    EXPECT_EQ(frames, c.accepted ? 1U : 0U);
    EXPECT_EQ(log.count_containing(bad_line), c.accepted ? 0U : 1U);
    EXPECT_EQ(log.find(bad_line).rfind("error|", 0), c.accepted ? std::string::npos : 0U);
    EXPECT_EQ(log.count_containing(c.video ? "Video client disconnected: 127.0.0.1:1"
                                           : "Audio client disconnected: 127.0.0.1:2"),
              1U);
  }
}

// A connection that ends inside a header or a body delivers nothing for the partial frame.
TEST(MediaChannelReaders, CloseMidFrameDeliversOnlyWholeFrames) {
  const auto whole_video = video_frame_bytes(100, false, 1, bytes_of(20));
  const auto whole_audio = audio_frame_bytes(1, 100, 1, bytes_of(20));

  struct Case {
    const char* name;
    std::size_t cut;  // bytes of the second frame that arrive
  };

  const Case cases[] = {{"nothing of it", 0}, {"mid header", 5}, {"mid body", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::testing::CapturedLog log;
    auto video_wire = whole_video;
    video_wire.insert(video_wire.end(), whole_video.begin(),
                      whole_video.begin() + static_cast<std::ptrdiff_t>(c.cut));
    auto events = read_video(std::move(video_wire));
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(frame_at(events, 0).payload, bytes_of(20));
    EXPECT_TRUE(is_gone(events[1]));

    auto audio_wire = whole_audio;
    audio_wire.insert(audio_wire.end(), whole_audio.begin(),
                      whole_audio.begin() + static_cast<std::ptrdiff_t>(c.cut));
    EXPECT_EQ(read_audio(std::move(audio_wire)).size(), 1U);
    EXPECT_EQ(log.count_containing("Video client disconnected: "), 1U);
    EXPECT_EQ(log.count_containing("Audio client disconnected: "), 1U);
  }
}

// Only type 3 is a configuration frame; it is logged apart and not counted.
TEST(MediaChannelReaders, AudioTypesZeroToFour) {
  velmora::testing::CapturedLog log;
  std::vector<std::vector<std::uint8_t>> parts;
  for (std::uint8_t type = 0; type <= 4; ++type) {
    parts.push_back(audio_frame_bytes(type, 1000U * type, 0xFFFF'FFFF, bytes_of(type + 2U, type)));
  }
  auto got = read_audio(concat(std::move(parts)));
  ASSERT_EQ(got.size(), 5U);
  for (std::uint8_t type = 0; type <= 4; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(got[type].flag, type == 3);
    EXPECT_EQ(got[type].pts_us, 1000U * type);
    EXPECT_EQ(got[type].payload, bytes_of(type + 2U, type));
  }
  EXPECT_EQ(log.count_containing("info|[Pontiro Receiver] AAC config received: 5 bytes"), 1U);
  EXPECT_EQ(log.count_containing("[Pontiro Receiver] audio frames received: 1 (pts_us=0)"), 1U);
  EXPECT_EQ(log.count_containing("audio frames received: "), 1U);
}

// The key-frame flag is the prefix's top bit alone; frames keep their order and pts, and the
// progress line comes at the first frame and every 30th.
TEST(MediaChannelReaders, VideoFlagOrderAndProgress) {
  velmora::testing::CapturedLog log;
  std::vector<std::vector<std::uint8_t>> parts;
  for (std::uint32_t i = 0; i < 61; ++i) {
    const bool key = i % 3 == 0;
    // Sequence bits that would read as the flag if the mask were wrong.
    parts.push_back(video_frame_bytes(1'000'000ULL * i + 5, key, key ? 0 : 0x7FFF'FFFF,
                                      bytes_of(i + 1, static_cast<std::uint8_t>(i))));
  }
  auto events = read_video(concat(std::move(parts)));
  ASSERT_EQ(events.size(), 62U);
  for (std::uint32_t i = 0; i < 61; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frame_at(events, i).pts_us, 1'000'000ULL * i + 5);
    EXPECT_EQ(frame_at(events, i).flag, i % 3 == 0);
    EXPECT_EQ(frame_at(events, i).payload, bytes_of(i + 1, static_cast<std::uint8_t>(i)));
  }
  EXPECT_EQ(log.count_containing("video frames received: "), 3U);
  EXPECT_EQ(log.count_containing(
                "info|[Pontiro Receiver] video frames received: 1 (pts_us=5, keyframe=true)"),
            1U);
  EXPECT_EQ(log.count_containing("video frames received: 30 (pts_us=29000005, keyframe=false)"),
            1U);
  EXPECT_EQ(log.count_containing("video frames received: 60 (pts_us=59000005, keyframe=false)"),
            1U);
}

// Cancelled, a reader ends silently: no disconnect line and no "gone".
TEST(MediaChannelReaders, CancelledReaderEndsSilently) {
  velmora::testing::CapturedLog log;
  LoopbackPair pair;
  auto [sender, receiver] = make_media_queue<VideoChannelEvent>(pair.io);
  asio::cancellation_signal cancel;
  bool ended = false;
  asio::co_spawn(
      pair.io, read_video_channel(std::move(pair.accepted), "127.0.0.1:1", sender),
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { ended = true; }));
  sender.reset();
  auto first = video_frame_bytes(1, true, 0, bytes_of(8));
  asio::write(pair.phone, asio::buffer(first));
  // Cancels once the first frame is through, while the reader waits for the next header.
  std::optional<VideoChannelEvent> taken;
  asio::co_spawn(
      pair.io,
      [&]() -> asio::awaitable<void> {
        taken = co_await receiver.receive();
        cancel.emit(asio::cancellation_type::terminal);
      },
      asio::detached);
  pair.io.run();
  EXPECT_TRUE(ended);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(std::get<ReceivedMediaFrame>(*taken).pts_us, 1U);
  EXPECT_TRUE(drain(receiver).empty());
  EXPECT_EQ(log.count_containing("client disconnected"), 0U);
}

// The queue closes once every producer has gone, and refuses items once its consumer has.
TEST(MediaQueue, ClosesWithItsEnds) {
  asio::io_context io;
  auto [sender, receiver] = make_media_queue<ReceivedMediaFrame>(io);
  MediaQueueSender<ReceivedMediaFrame> copy = sender;
  EXPECT_TRUE(sender.send(ReceivedMediaFrame{.payload = {}, .pts_us = 1, .flag = false}));
  sender.reset();
  EXPECT_TRUE(copy.send(ReceivedMediaFrame{.payload = {}, .pts_us = 2, .flag = false}));
  copy.reset();
  std::vector<std::uint64_t> seen;
  bool closed = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto frame = co_await receiver.receive()) {
          seen.push_back(frame->pts_us);
        }
        closed = true;
      },
      asio::detached);
  io.run();
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(closed);

  auto [late_sender, late_receiver] = make_media_queue<ReceivedMediaFrame>(io);
  { auto gone = std::move(late_receiver); }
  EXPECT_FALSE(late_sender.send(ReceivedMediaFrame{}));
}

// The UDP clock probe: only "PING|" texts with a "t=" part get an answer.
TEST(ClockProbe, AnswersOnlyWellFormedProbes) {
  struct Case {
    std::string datagram;
    std::optional<std::string> answer;
  };

  const Case cases[] = {
      {"PING|t=42", "PONG|t=42|pt=1234"},
      {"PING|x=1|t=", "PONG|t=|pt=1234"},
      {"PING|x=1|t=7|t=8", "PONG|t=7|pt=1234"},
      {"PING|t=a|b", "PONG|t=a|pt=1234"},
      {"PING|t=\xE4\xBD\xA0", "PONG|t=\xE4\xBD\xA0|pt=1234"},
      {"PING|x=1", std::nullopt},
      {"PING|", std::nullopt},
      {"PING", std::nullopt},
      {"ping|t=1", std::nullopt},
      {"PING|t", std::nullopt},
      {"PING|xt=1", std::nullopt},
      {"PING|t=\xFF", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    std::vector<std::uint8_t> bytes(c.datagram.begin(), c.datagram.end());
    EXPECT_EQ(answer_clock_probe(bytes, 1234), c.answer);
  }
}

TEST(ClockProbe, WallClockMicros) {
  using std::chrono::system_clock;
  EXPECT_EQ(wall_clock_micros(system_clock::time_point{}), 0U);
  EXPECT_EQ(wall_clock_micros(system_clock::time_point{} - std::chrono::seconds(1)), 0U);
  EXPECT_EQ(wall_clock_micros(system_clock::time_point{} + std::chrono::seconds(3) +
                              std::chrono::nanoseconds(4'999)),
            3'000'004U);
}

}  // namespace
}  // namespace velmora::receiver
