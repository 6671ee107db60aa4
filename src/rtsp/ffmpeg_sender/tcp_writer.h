// The network half of the system-audio bridge: the loopback connection to ffmpeg's raw-PCM
// input, the bounded queue of whole chunks the capture side fills, and the writer thread that
// drains it, so a slow consumer never holds up the capture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::rtsp {

inline constexpr std::string_view kWasapiLogTarget =
    "velmoracast_desktop::publisher::windows_wasapi_loopback";

// One info line under kWasapiLogTarget.
void log_wasapi_info(const std::string& line);

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using Chunk = std::vector<std::uint8_t>;

// A connected loopback socket; closing shuts it down both ways first.
class LoopbackSocket {
public:
  LoopbackSocket() = default;

  explicit LoopbackSocket(int fd) : fd_(fd) {}

  LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  ~LoopbackSocket() { close(); }

  int fd() const { return fd_; }

  void close();

private:
  int fd_ = -1;
};

// Attempts of at most 120 ms each, 35 ms apart, for 1.8 s; the stop flag is looked at before
// every attempt. The socket has TCP_NODELAY and a 200 ms send time-out. Blocks.
std::expected<LoopbackSocket, std::string> connect_tcp_writer(std::uint16_t tcp_port,
                                                              const std::atomic<bool>& stop_flag);

// At most 8 chunks; a ninth pushes the oldest out. Any thread.
class WriterQueue {
public:
  static constexpr std::size_t kCapacity = 8;

  struct Handover {
    std::size_t length = 0;  // after the hand-over
    bool dropped_oldest = false;
  };

  Handover push(Chunk chunk);
  std::size_t count();
  void wake_all();

  // The writer's side: the oldest chunk, or nothing once the queue is empty and `stop_flag` is
  // set. Waits in steps of at most 120 ms while the queue is empty.
  std::optional<Chunk> pop(const std::atomic<bool>& stop_flag);

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Chunk> chunks_;
};

// A failure text that stays once written (the writer's, the bridge's). Any thread.
class WriterErrorSlot {
public:
  void set(std::string text);
  std::optional<std::string> get();

private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

// A thread whose body's exceptions are caught and remembered, so a join can tell an internal
// fault from a normal end.
class FaultAwareThread {
public:
  FaultAwareThread() = default;
  FaultAwareThread(FaultAwareThread&&) noexcept = default;
  FaultAwareThread& operator=(FaultAwareThread&&) noexcept = default;

  ~FaultAwareThread() { join(); }

  // The name is cut to the kernel's 15 characters.
  static std::expected<FaultAwareThread, std::string> start(std::string name,
                                                            std::function<void()> body);

  bool joinable() const { return thread_.joinable(); }

  // True when the body ended by an exception. A thread already joined answers false.
  bool join();

private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> faulted_;
};

struct WriterParts {
  std::shared_ptr<WriterQueue> queue;
  std::shared_ptr<WriterErrorSlot> error;
  StopFlag stop_flag;
  std::uint16_t tcp_port = 0;
};

// Starts the writer thread, which owns `socket` from then on. Chunks already queued are written
// even after the stop flag is set; a failed write records its text, sets the stop flag and ends
// the thread. Fails with "Failed to spawn Windows WASAPI writer thread: ...".
std::expected<FaultAwareThread, std::string> start_writer_thread(const WriterParts& parts,
                                                                 LoopbackSocket socket);

}  // namespace velmora::rtsp
