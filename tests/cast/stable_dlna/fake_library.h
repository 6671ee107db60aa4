// Test peer: a scripted stand-in for the receiver library's DLNA instance on 127.0.0.1:49190
// of the namespace it is made in. Records every request raw and answers by a script: bytes and
// close, or silence until the client goes.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::cast::stable_dlna::testing {

struct LibraryRequest {
  std::string raw;  // head and body as received
  std::string method;
  std::string target;
};

struct LibraryReply {
  std::string raw;
  bool silent = false;  // answer nothing; hold the connection until the client closes
};

// A complete HTTP/1.1 answer with a Content-Length.
inline std::string library_answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The library's root description under `segment`, with both of its own base addresses.
inline std::string root_description(const std::string& segment) {
  return "<?xml version=\"1.0\"?>\n<root><URLBase>http://127.0.0.1:49190/</URLBase><device>"
         "<friendlyName>Library Renderer</friendlyName>"
         "<presentationURL>http://10.78.0.23:49190/dlna/renderers/" +
         segment +
         "/</presentationURL><serviceList><service>"
         "<SCPDURL>/dlna/renderers/" +
         segment + "/AVTransport/scpd.xml</SCPDURL><controlURL>/dlna/renderers/" + segment +
         "/AVTransport/control</controlURL></service></serviceList></device></root>";
}

class FakeLibrary {
public:
  using Script = std::function<LibraryReply(const LibraryRequest&)>;

  // Binds 127.0.0.1:`port` in the calling thread's network namespace.
  static std::expected<std::unique_ptr<FakeLibrary>, std::string>
  listen(Script script, std::uint16_t port = 49190) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
      std::string error = std::strerror(errno);
      ::close(fd);
      return std::unexpected(error);
    }
    return std::unique_ptr<FakeLibrary>(new FakeLibrary(fd, std::move(script)));
  }

  ~FakeLibrary() {
    stopping_ = true;
    acceptor_.join();
    ::close(listen_fd_);
    for (auto& worker : workers_) {
      worker.thread.join();
    }
  }

  FakeLibrary(const FakeLibrary&) = delete;
  FakeLibrary& operator=(const FakeLibrary&) = delete;

  void set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  // Off for long runs (benchmarks), whose requests would only fill memory.
  void set_recording(bool on) { recording_ = on; }

  std::vector<LibraryRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  FakeLibrary(int fd, Script script) : listen_fd_(fd), script_(std::move(script)) {
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    while (!stopping_) {
      pollfd wait{listen_fd_, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) {
        continue;
      }
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        continue;
      }
      // Finished workers are joined as new ones come, so a long run does not pile them up.
      std::erase_if(workers_, [](Worker& w) {
        if (!w.done->load()) {
          return false;
        }
        w.thread.join();
        return true;
      });
      auto done = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back(Worker{std::thread([this, fd, done] {
                                  serve(fd);
                                  done->store(true);
                                }),
                                done});
    }
  }

  void serve(int fd) {
    LibraryRequest request;
    char chunk[8192];
    std::size_t head_end;
    while ((head_end = request.raw.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      request.raw.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    if (auto at = request.raw.find("\r\nContent-Length: ");
        at != std::string::npos && at < head_end) {
      length = std::stoul(request.raw.substr(at + 18));
    }
    while (request.raw.size() < head_end + 4 + length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        break;
      }
      request.raw.append(chunk, static_cast<std::size_t>(n));
    }
    auto space = request.raw.find(' ');
    request.method = request.raw.substr(0, space);
    request.target = request.raw.substr(space + 1, request.raw.find(' ', space + 1) - space - 1);
    Script script;
    {
      std::lock_guard lock(mutex_);
      if (recording_) {
        requests_.push_back(request);
      }
      script = script_;
    }
    LibraryReply reply = script(request);
    if (reply.silent) {
      pollfd wait{fd, POLLIN | POLLRDHUP, 0};
      while (!stopping_) {
        if (::poll(&wait, 1, 20) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) {
          break;
        }
      }
    } else {
      ::send(fd, reply.raw.data(), reply.raw.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  int listen_fd_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> recording_{true};
  mutable std::mutex mutex_;
  Script script_;
  std::vector<LibraryRequest> requests_;
  std::thread acceptor_;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::vector<Worker> workers_;  // touched by the acceptor alone until it is joined
};

}  // namespace velmora::cast::stable_dlna::testing
