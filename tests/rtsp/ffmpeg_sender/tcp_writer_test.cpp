#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rtsp/ffmpeg_sender/ffmpeg_args.h"
#include "rtsp/ffmpeg_sender/tcp_writer.h"
#include "tests/fakes/captured_log.h"
#include "tests/fakes/loopback_listener.h"

namespace velmora::rtsp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kChunkBytes = 3840;

Chunk chunk_of(std::uint8_t value) {
  return Chunk(kChunkBytes, value);
}

// Accepts one connection on `listener`; the caller closes the returned descriptor.
int accept_one(const velmora::testing::LoopbackListener& listener) {
  return ::accept(listener.fd, nullptr, nullptr);
}

std::vector<std::uint8_t> read_to_end(int fd) {
  std::vector<std::uint8_t> all;
  std::uint8_t buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return all;
    }
    all.insert(all.end(), buffer, buffer + n);
  }
}

long count_containing(const std::vector<std::string>& records, std::string_view text) {
  return std::count_if(records.begin(), records.end(),
                       [text](const std::string& r) { return r.find(text) != std::string::npos; });
}

TEST(LoopbackWriterConnect, NobodyListeningFailsAfterTheConnectWindow) {
  auto port = reserve_loopback_port();
  ASSERT_TRUE(port) << port.error();
  std::atomic<bool> stop{false};
  const auto began = Clock::now();
  auto socket = connect_tcp_writer(*port, stop);
  const auto elapsed = Clock::now() - began;
  ASSERT_FALSE(socket);
  EXPECT_TRUE(socket.error().starts_with(
      "Failed to connect Windows system audio bridge to ffmpeg tcp input 127.0.0.1:" +
      std::to_string(*port) + ": "))
      << socket.error();
  EXPECT_GT(socket.error().size(), std::string("Failed to connect ... : ").size());
  // The 2 s window is kept; a loaded machine may only stretch it, so the bound above is loose.
  EXPECT_GE(elapsed, milliseconds(1800));
  EXPECT_LT(elapsed, milliseconds(10000));
}

TEST(LoopbackWriterConnect, StopFlagEndsTheAttempts) {
  auto port = reserve_loopback_port();
  ASSERT_TRUE(port) << port.error();
  const std::string stopped = "Windows system audio bridge stopped before TCP writer connected";
  {
    std::atomic<bool> stop{true};
    auto socket = connect_tcp_writer(*port, stop);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error(), stopped);
  }
  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(milliseconds(300));
    stop = true;
  });
  const auto began = Clock::now();
  auto socket = connect_tcp_writer(*port, stop);
  const auto elapsed = Clock::now() - began;
  stopper.join();
  ASSERT_FALSE(socket);
  // The flag is seen before the next attempt: the window's own end would say it failed to
  // connect.
  EXPECT_EQ(socket.error(), stopped);
  EXPECT_LT(elapsed, milliseconds(10000));
}

struct Connected {
  velmora::testing::LoopbackListener listener;
  LoopbackSocket socket;
  int peer = -1;

  ~Connected() {
    if (peer >= 0) {
      ::close(peer);
    }
    ::close(listener.fd);
  }
};

// A writer connection to a listener of the test's own; `receive_buffer` limits the peer's window.
std::unique_ptr<Connected> connect_to_test_peer(int receive_buffer = 0) {
  auto connected = std::make_unique<Connected>();
  connected->listener = velmora::testing::listen_on_loopback();
  if (receive_buffer > 0) {
    ::setsockopt(connected->listener.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer,
                 sizeof receive_buffer);
  }
  std::atomic<bool> stop{false};
  auto socket = connect_tcp_writer(static_cast<std::uint16_t>(connected->listener.port), stop);
  EXPECT_TRUE(socket) << (socket ? "" : socket.error());
  if (!socket) {
    return nullptr;
  }
  connected->socket = std::move(*socket);
  connected->peer = accept_one(connected->listener);
  return connected;
}

WriterParts fresh_parts(std::uint16_t port) {
  return WriterParts{.queue = std::make_shared<WriterQueue>(),
                     .error = std::make_shared<WriterErrorSlot>(),
                     .stop_flag = std::make_shared<std::atomic<bool>>(false),
                     .tcp_port = port};
}

TEST(LoopbackWriter, QueuedChunksAreWrittenAfterAStopThenTheConnectionCloses) {
  auto connected = connect_to_test_peer();
  ASSERT_TRUE(connected);
  WriterParts parts = fresh_parts(static_cast<std::uint16_t>(connected->listener.port));
  for (std::uint8_t i = 1; i <= WriterQueue::kCapacity; ++i) {
    auto handover = parts.queue->push(chunk_of(i));
    EXPECT_EQ(handover.length, i);
    EXPECT_FALSE(handover.dropped_oldest);
  }
  parts.stop_flag->store(true);
  auto writer = start_writer_thread(parts, std::move(connected->socket));
  ASSERT_TRUE(writer) << writer.error();
  const std::vector<std::uint8_t> received = read_to_end(connected->peer);
  EXPECT_FALSE(writer->join());
  ASSERT_EQ(received.size(), WriterQueue::kCapacity * kChunkBytes);
  for (std::size_t i = 0; i < WriterQueue::kCapacity; ++i) {
    EXPECT_EQ(received[i * kChunkBytes], i + 1) << "chunk " << i;
    EXPECT_EQ(received[(i + 1) * kChunkBytes - 1], i + 1) << "chunk " << i;
  }
  EXPECT_FALSE(parts.error->get());
}

TEST(LoopbackWriter, FullQueueDropsTheOldest) {
  WriterQueue queue;
  for (std::uint8_t i = 1; i <= WriterQueue::kCapacity; ++i) {
    queue.push(chunk_of(i));
  }
  auto handover = queue.push(chunk_of(9));
  EXPECT_TRUE(handover.dropped_oldest);
  EXPECT_EQ(handover.length, WriterQueue::kCapacity);
  std::atomic<bool> stop{true};
  auto oldest = queue.pop(stop);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->front(), 2);
}

TEST(LoopbackWriter, SlowReaderKeepsTheQueueBoundedAndSlowWritesAreLogged) {
  velmora::testing::CapturedLog log;
  auto connected = connect_to_test_peer(4096);
  ASSERT_TRUE(connected);
  // A fixed small send buffer too, so the kernel's tuning cannot soak up the backlog.
  const int send_buffer = 4096;
  ::setsockopt(connected->socket.fd(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  WriterParts parts = fresh_parts(static_cast<std::uint16_t>(connected->listener.port));
  auto writer = start_writer_thread(parts, std::move(connected->socket));
  ASSERT_TRUE(writer) << writer.error();
  // Reads one chunk's worth every 100 ms: each write of the writer waits for room.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(kChunkBytes);
    while (reading) {
      std::this_thread::sleep_for(milliseconds(100));
      if (::recv(connected->peer, buffer.data(), buffer.size(), MSG_DONTWAIT) == 0) {
        return;
      }
    }
  });
  std::size_t dropped = 0;
  std::size_t longest = 0;
  // Real time: one 10 ms chunk every 10 ms for 3 s.
  for (int i = 0; i < 300; ++i) {
    auto handover = parts.queue->push(chunk_of(static_cast<std::uint8_t>(i)));
    dropped += handover.dropped_oldest ? 1 : 0;
    longest = std::max(longest, handover.length);
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(longest, WriterQueue::kCapacity);
  EXPECT_GT(dropped, 0U);
  EXPECT_LE(parts.queue->count(), WriterQueue::kCapacity);
  parts.stop_flag->store(true);
  parts.queue->wake_all();
  // Draining the last chunks may itself time out against the slow reader; either way it ends.
  reading = false;
  reader.join();
  ::shutdown(connected->peer, SHUT_RDWR);
  EXPECT_FALSE(writer->join());
  EXPECT_GT(count_containing(log.records(),
                             "[Windows WASAPI] slow write into ffmpeg tcp input: elapsed_ms="),
            0);
  EXPECT_GT(count_containing(log.records(), " chunk_bytes=3840"), 0);
}

TEST(LoopbackWriter, ClosingPeerEndsTheWriterWithTheWriteTextAndTheStopFlag) {
  velmora::testing::CapturedLog log;
  auto connected = connect_to_test_peer();
  ASSERT_TRUE(connected);
  ::close(connected->peer);
  connected->peer = -1;
  WriterParts parts = fresh_parts(static_cast<std::uint16_t>(connected->listener.port));
  auto writer = start_writer_thread(parts, std::move(connected->socket));
  ASSERT_TRUE(writer) << writer.error();
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!parts.error->get() && Clock::now() < deadline) {
    parts.queue->push(chunk_of(7));
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_FALSE(writer->join());
  auto text = parts.error->get();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Failed to write WASAPI loopback PCM into ffmpeg tcp input: "))
      << *text;
  EXPECT_TRUE(parts.stop_flag->load());
  EXPECT_EQ(count_containing(log.records(), "[Windows WASAPI] writer thread failed: " + *text), 1);
}

}  // namespace
}  // namespace velmora::rtsp
