// Sockets stay blocking but every wait goes through poll, so a stop or a silent peer never
// holds a thread past its deadline.
#include "platform/ambrelink/detail/http_io.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <arpa/inet.h>
#include <boost/beast/http.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ascii.h"

namespace ambrelink::http {

namespace beast_http = boost::beast::http;

namespace {

constexpr int kSlice = 50;  // ms between looks at the stop flag
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;
constexpr std::size_t kMaxConnections = 64;

using Clock = std::chrono::steady_clock;

// Waits for `events` until the deadline or stop; true when ready.
bool wait_for(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* stop) {
  while (stop == nullptr || !stop->load()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd entry{fd, events, 0};
    int n = ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), kSlice)));
    if (n > 0) {
      return true;
    }
    if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return false;
}

}  // namespace

const std::string* Request::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? nullptr : &it->second;
}

std::string serialize(const Response& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) {
    out.append(name).append(": ").append(value).append("\r\n");
  }
  out.append("Content-Length: ").append(std::to_string(response.body.size()));
  out.append("\r\nConnection: close\r\n\r\n").append(response.body);
  return out;
}

std::optional<Request>
read_request(int fd, const std::atomic<bool>& stop, std::chrono::milliseconds deadline) {
  beast_http::request_parser<beast_http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  parser.eager(true);
  auto until = Clock::now() + deadline;
  std::string pending;
  std::array<char, 4096> chunk{};
  while (!parser.is_done()) {
    if (!wait_for(fd, POLLIN, until, &stop)) {
      return std::nullopt;
    }
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return std::nullopt;
    }
    pending.append(chunk.data(), static_cast<std::size_t>(n));
    while (!pending.empty() && !parser.is_done()) {
      boost::beast::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      pending.erase(0, used);
      if (ec == beast_http::error::need_more) {
        break;
      }
      if (ec) {
        return std::nullopt;
      }
    }
  }
  auto message = parser.release();
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) {
    request.headers[velmora::base::lower_ascii(field.name_string())] = std::string(field.value());
  }
  request.body = std::move(message.body());
  return request;
}

bool write_all(int fd,
               std::string_view bytes,
               std::chrono::milliseconds deadline,
               const std::atomic<bool>* stop) {
  auto until = Clock::now() + deadline;
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT, until, stop)) {
      return false;
    }
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<unsigned, std::string> exchange(const std::string& host,
                                              std::uint16_t port,
                                              std::string_view request,
                                              std::chrono::milliseconds deadline,
                                              const std::atomic<bool>* stop) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    return std::unexpected("not an IPv4 address: " + host);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }

  struct Closer {
    int fd;

    ~Closer() { ::close(fd); }
  } closer{fd};

  auto until = Clock::now() + deadline;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS || !wait_for(fd, POLLOUT, until, stop)) {
      return std::unexpected("connect: " + std::string(std::strerror(errno)));
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      return std::unexpected("connect: " + std::string(std::strerror(error)));
    }
  }
  if (!write_all(fd, request, deadline, stop)) {
    return std::unexpected(std::string("send failed"));
  }
  std::string answer;
  std::array<char, 1024> chunk{};
  while (answer.find("\r\n") == std::string::npos) {
    if (!wait_for(fd, POLLIN, until, stop)) {
      return std::unexpected(std::string("no answer"));
    }
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      return std::unexpected(std::string("closed before answering"));
    }
    answer.append(chunk.data(), static_cast<std::size_t>(n));
  }
  std::istringstream line(answer.substr(0, answer.find("\r\n")));
  std::string version;
  unsigned status = 0;
  line >> version >> status;
  return status;
}

std::expected<std::unique_ptr<Listener>, std::string> Listener::bind(const std::string& address,
                                                                     std::uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    return std::unexpected("监听地址无效: " + address);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 64) != 0) {
    std::string error =
        "监听 " + address + ":" + std::to_string(port) + " 失败: " + std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return std::unique_ptr<Listener>(new Listener(fd, ntohs(local.sin_port)));
}

Listener::Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {
}

void Listener::serve(Serve serve) {
  serve_ = std::move(serve);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Listener::~Listener() {
  stop();
}

void Listener::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) {
    acceptor_.join();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  reap(true);
}

void Listener::reap(bool all) {
  std::lock_guard lock(mutex_);
  std::erase_if(connections_, [all](Connection& c) {
    if (!all && !c.done->load()) {
      return false;
    }
    c.thread.join();
    return true;
  });
}

void Listener::accept_loop() {
  while (!stopping_) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, kSlice) <= 0) {
      continue;
    }
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    reap(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    if (connections_.size() >= kMaxConnections) {
      ::close(client);  // a flood must not grow the threads without end
      continue;
    }
    try {
      connections_.push_back(Connection{std::thread([this, client, done] {
                                          serve_(client, stopping_);
                                          ::close(client);
                                          done->store(true);
                                        }),
                                        done});
    } catch (const std::system_error&) {
      ::close(client);
    }
  }
}

}  // namespace ambrelink::http
