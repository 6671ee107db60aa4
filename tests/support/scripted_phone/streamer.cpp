// Video and audio run as two coroutines on the phone's one thread so each keeps its own pace.
#include "scripted_phone/streamer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace velmora::scripted_phone {

namespace asio = boost::asio;
using std::chrono::steady_clock;

namespace {

asio::awaitable<bool> write_frame(asio::ip::tcp::socket& socket,
                                  const std::vector<std::uint8_t>& bytes) {
  auto [error, written] =
      co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

asio::awaitable<void> wait_until(steady_clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> send_video(asio::ip::tcp::socket& socket,
                                 const StreamPlan& plan,
                                 steady_clock::time_point start,
                                 StreamCounts& counts) {
  if (plan.video.empty()) {
    co_return;
  }
  const auto end = start + plan.duration;
  for (std::uint64_t i = 0;; ++i) {
    if (plan.max_video_frames != 0 && i >= plan.max_video_frames) {
      break;
    }
    const auto offset = std::chrono::duration<double>(static_cast<double>(i) / plan.fps);
    const auto due = start + std::chrono::duration_cast<steady_clock::duration>(offset);
    if (plan.max_video_frames == 0 && (plan.paced ? due : steady_clock::now()) >= end) {
      break;
    }
    if (plan.paced) {
      co_await wait_until(due);
    }
    const AccessUnit& unit = plan.video[i % plan.video.size()];
    const auto pts = static_cast<std::uint64_t>(static_cast<double>(i) * 1e6 / plan.fps);
    if (!co_await write_frame(
            socket,
            video_frame_bytes(pts, unit.keyframe, static_cast<std::uint32_t>(i), unit.bytes))) {
      counts.write_failed = true;
      break;
    }
    ++counts.video_frames;
    counts.video_bytes += unit.bytes.size();
  }
}

asio::awaitable<void> send_audio(asio::ip::tcp::socket& socket,
                                 const AacStream& aac,
                                 const StreamPlan& plan,
                                 steady_clock::time_point start,
                                 StreamCounts& counts) {
  if (!co_await write_frame(socket, audio_frame_bytes(3, 0, 0, aac.config))) {
    counts.write_failed = true;
    co_return;
  }
  const double frame_seconds = 1024.0 / static_cast<double>(aac.sample_rate);
  const auto end = start + plan.duration;
  for (std::uint64_t i = 0;; ++i) {
    const auto offset = std::chrono::duration<double>(static_cast<double>(i) * frame_seconds);
    const auto due = start + std::chrono::duration_cast<steady_clock::duration>(offset);
    if ((plan.paced ? due : steady_clock::now()) >= end) {
      break;
    }
    if (plan.paced) {
      co_await wait_until(due);
    }
    const auto pts = static_cast<std::uint64_t>(static_cast<double>(i) * frame_seconds * 1e6);
    if (!co_await write_frame(socket, audio_frame_bytes(1, pts, static_cast<std::uint32_t>(i + 1),
                                                        aac.frames[i % aac.frames.size()]))) {
      counts.write_failed = true;
      break;
    }
    ++counts.audio_frames;
  }
}

}  // namespace

asio::awaitable<StreamCounts>
stream_media(asio::ip::tcp::socket& video, asio::ip::tcp::socket* audio, const StreamPlan& plan) {
  using namespace asio::experimental::awaitable_operators;
  StreamCounts counts;
  const auto start = steady_clock::now();
  if (audio != nullptr && plan.audio) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    auto both = send_video(video, plan, start, counts) &&
                send_audio(*audio, *plan.audio, plan, start, counts);
    co_await std::move(both);
  } else {
    co_await send_video(video, plan, start, counts);
  }
  co_return counts;
}

}  // namespace velmora::scripted_phone
