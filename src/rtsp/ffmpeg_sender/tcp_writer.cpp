// Blocking sockets with explicit time-outs: a consumer that stalls for 200 ms ends the writer
// rather than letting the audio fall ever further behind.
#include "rtsp/ffmpeg_sender/tcp_writer.h"

#include <cerrno>
#include <chrono>
#include <exception>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/os_error.h"
#include "logging/logging.h"
#include "records/json/value.h"
#include "rtsp/debug_hook.h"

namespace velmora::rtsp {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectWindow{1800};
constexpr milliseconds kAttemptLimit{120};
constexpr milliseconds kAttemptPause{35};
constexpr milliseconds kSendTimeout{200};
constexpr milliseconds kQueueWait{120};
constexpr milliseconds kSlowWrite{80};

void writer_report(std::string_view message, json::Value data) {
  send_debug_report("pre-fix", "A", "windows_wasapi_loopback:writer_thread", message, data);
}

// One non-blocking connect bounded by `limit`; the socket is blocking again on success.
std::expected<int, int> connect_once(const sockaddr_in& address, milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return std::unexpected(errno);
  }
  int err = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd wait{.fd = fd, .events = POLLOUT, .revents = 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(limit.count()));
      if (ready == 0) {
        err = ETIMEDOUT;
      } else if (ready < 0) {
        err = errno;
      } else {
        socklen_t length = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
          err = errno;
        }
      }
    }
  }
  if (err != 0) {
    ::close(fd);
    return std::unexpected(err);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The whole chunk or the socket's error; MSG_NOSIGNAL so a closed peer is an error, not SIGPIPE.
std::expected<void, int> write_all(int fd, const Chunk& chunk) {
  std::size_t sent = 0;
  while (sent < chunk.size()) {
    const ssize_t n = ::send(fd, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

void run_writer(const WriterParts& parts, LoopbackSocket& socket) {
  while (auto chunk = parts.queue->pop(*parts.stop_flag)) {
    const auto began = Clock::now();
    auto written = write_all(socket.fd(), *chunk);
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
    if (!written) {
      std::string text = "Failed to write WASAPI loopback PCM into ffmpeg tcp input: " +
                         base::os_error_text(written.error());
      log_wasapi_info("[Windows WASAPI] writer thread failed: " + text);
      writer_report("[DEBUG] Windows WASAPI writer thread failed",
                    json::Value{{"error", text}, {"tcp_port", parts.tcp_port}});
      parts.error->set(std::move(text));
      parts.stop_flag->store(true);
      parts.queue->wake_all();
      return;
    }
    if (elapsed >= kSlowWrite) {
      const std::size_t queued = parts.queue->count();
      log_wasapi_info("[Windows WASAPI] slow write into ffmpeg tcp input: elapsed_ms=" +
                      std::to_string(elapsed.count()) + " queued_chunks_after_write=" +
                      std::to_string(queued) + " chunk_bytes=" + std::to_string(chunk->size()));
      writer_report("[DEBUG] Windows WASAPI slow write into ffmpeg tcp input",
                    json::Value{{"elapsed_ms", static_cast<std::uint64_t>(elapsed.count())},
                                {"queued_chunks_after_write", queued},
                                {"chunk_bytes", chunk->size()},
                                {"tcp_port", parts.tcp_port}});
    }
  }
}

}  // namespace

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void LoopbackSocket::close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<LoopbackSocket, std::string> connect_tcp_writer(std::uint16_t tcp_port,
                                                              const std::atomic<bool>& stop_flag) {
  const std::string where = "127.0.0.1:" + std::to_string(tcp_port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(tcp_port);
  const auto deadline = Clock::now() + kConnectWindow;
  int fd = -1;
  for (;;) {
    if (stop_flag.load()) {
      return std::unexpected(
          std::string("Windows system audio bridge stopped before TCP writer connected"));
    }
    auto attempt = connect_once(address, kAttemptLimit);
    if (attempt) {
      fd = *attempt;
      break;
    }
    if (Clock::now() >= deadline) {
      return std::unexpected("Failed to connect Windows system audio bridge to ffmpeg tcp input " +
                             where + ": " + base::os_error_text(attempt.error()));
    }
    std::this_thread::sleep_for(kAttemptPause);
  }
  LoopbackSocket socket(fd);
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return std::unexpected("Failed to set TCP_NODELAY for " + where + ": " +
                           base::os_error_text(errno));
  }
  timeval timeout{.tv_sec = 0, .tv_usec = kSendTimeout.count() * 1000};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    return std::unexpected("Failed to set write timeout for " + where + ": " +
                           base::os_error_text(errno));
  }
  return socket;
}

WriterQueue::Handover WriterQueue::push(Chunk chunk) {
  Handover handover;
  {
    std::lock_guard lock(mutex_);
    if (chunks_.size() >= kCapacity) {
      chunks_.pop_front();
      handover.dropped_oldest = true;
    }
    chunks_.push_back(std::move(chunk));
    handover.length = chunks_.size();
  }
  wake_.notify_one();
  return handover;
}

std::size_t WriterQueue::count() {
  std::lock_guard lock(mutex_);
  return chunks_.size();
}

void WriterQueue::wake_all() {
  wake_.notify_all();
}

std::optional<Chunk> WriterQueue::pop(const std::atomic<bool>& stop_flag) {
  std::unique_lock lock(mutex_);
  // The flag counts only once the queue is empty: what was queued before a stop is still sent.
  while (chunks_.empty()) {
    if (stop_flag.load()) {
      return std::nullopt;
    }
    wake_.wait_for(lock, kQueueWait);
  }
  Chunk chunk = std::move(chunks_.front());
  chunks_.pop_front();
  return chunk;
}

void WriterErrorSlot::set(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::optional<std::string> WriterErrorSlot::get() {
  std::lock_guard lock(mutex_);
  return text_;
}

std::expected<FaultAwareThread, std::string> FaultAwareThread::start(std::string name,
                                                                     std::function<void()> body) {
  FaultAwareThread started;
  started.faulted_ = std::make_shared<std::atomic<bool>>(false);
  try {
    started.thread_ =
        std::thread([faulted = started.faulted_, name = std::move(name), body = std::move(body)] {
          ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
          try {
            body();
          } catch (...) {
            faulted->store(true);
          }
        });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return started;
}

bool FaultAwareThread::join() {
  if (!thread_.joinable()) {
    return false;
  }
  thread_.join();
  return faulted_->load();
}

std::expected<FaultAwareThread, std::string> start_writer_thread(const WriterParts& parts,
                                                                 LoopbackSocket socket) {
  auto shared_socket = std::make_shared<LoopbackSocket>(std::move(socket));
  auto thread = FaultAwareThread::start("wasapi-writer", [parts, shared_socket] {
    run_writer(parts, *shared_socket);
    shared_socket->close();
  });
  if (!thread) {
    return std::unexpected("Failed to spawn Windows WASAPI writer thread: " + thread.error());
  }
  return thread;
}

void log_wasapi_info(const std::string& line) {
  logging::get(kWasapiLogTarget)->info("{}", line);
}

}  // namespace velmora::rtsp
