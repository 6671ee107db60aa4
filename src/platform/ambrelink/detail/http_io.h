// Blocking HTTP on plain sockets for the renderer: a listener whose connections each get one
// thread (kept and joined), requests read through Beast's parser with a deadline, and the
// one-shot client the event notifications use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace ambrelink::http {

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  const std::string* header(std::string_view lower_name) const;
};

struct Response {
  unsigned status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The wire form, always with Content-Length and "Connection: close".
std::string serialize(const Response& response);

// One request; none on a malformed head, end of stream, the deadline or `stop`.
std::optional<Request>
read_request(int fd, const std::atomic<bool>& stop, std::chrono::milliseconds deadline);

bool write_all(int fd,
               std::string_view bytes,
               std::chrono::milliseconds deadline,
               const std::atomic<bool>* stop = nullptr);

// Sends `request` (the whole wire form) to host:port and answers the status code; gives up at
// the deadline or once `stop` is set.
std::expected<unsigned, std::string> exchange(const std::string& host,
                                              std::uint16_t port,
                                              std::string_view request,
                                              std::chrono::milliseconds deadline,
                                              const std::atomic<bool>* stop = nullptr);

// A listening socket served by one thread; each connection runs `serve` on its own thread.
class Listener {
public:
  using Serve = std::function<void(int fd, const std::atomic<bool>& stop)>;

  // Binds and listens; nothing is accepted before `serve`.
  static std::expected<std::unique_ptr<Listener>, std::string> bind(const std::string& address,
                                                                    std::uint16_t port);
  // Starts accepting; once only.
  void serve(Serve serve);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Closes the socket and joins every thread; connections see `stop`.
  void stop();

  std::uint16_t port() const { return port_; }

private:
  Listener(int fd, std::uint16_t port);
  void accept_loop();
  void reap(bool all);

  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  int fd_;
  std::uint16_t port_;
  Serve serve_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::list<Connection> connections_;
  std::thread acceptor_;
};

}  // namespace ambrelink::http
