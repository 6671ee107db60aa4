// One pass tries every listener once; an idle pass waits on the listeners for at most 50 ms, so
// a stop is seen within that time and a waiting connection is taken at once.
#include "cast/stable_dlna/accept_loop.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <system_error>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include "cast/stable_dlna/http_front.h"
#include "cast/stable_dlna/log.h"

namespace velmora::cast::stable_dlna {

namespace {

constexpr int kIdleWaitMs = 50;

struct ConnectionThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
  std::uint32_t peer = 0;  // IPv4, network order
};

std::size_t serving_peer(const std::list<ConnectionThread>& threads, std::uint32_t peer) {
  std::size_t n = 0;
  for (const ConnectionThread& t : threads) {
    n += t.peer == peer && !t.done->load() ? 1 : 0;
  }
  return n;
}

void join_finished(std::list<ConnectionThread>& threads) {
  for (auto it = threads.begin(); it != threads.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads.erase(it);
    } else {
      ++it;
    }
  }
}

void serve_on_thread(std::list<ConnectionThread>& threads,
                     detail::Socket connection,
                     std::uint32_t peer,
                     const StableDlnaFrontPtr& front) {
  if (threads.size() >= kMaxConnectionThreads ||
      serving_peer(threads, peer) >= kMaxConnectionsPerPeer) {
    return;  // closed unanswered: the connection goes out of scope
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread(
        [front, done](detail::Socket conn) mutable {
          // "cast-stable-conn" as the kernel keeps it (15 bytes).
          pthread_setname_np(pthread_self(), "cast-stable-con");
          run_stable_dlna_http(std::move(front), std::move(conn));
          done->store(true);
        },
        std::move(connection));
    threads.push_back(ConnectionThread{std::move(thread), done, peer});
  } catch (const std::system_error&) {
    // The connection was handed to the failed thread's arguments and is closed with them.
  }
}

}  // namespace

void run_stable_dlna_accept_loop(std::vector<detail::Socket> listeners, StableDlnaFrontPtr front) {
  std::list<ConnectionThread> threads;
  std::vector<pollfd> waits;
  for (const detail::Socket& listener : listeners) {
    waits.push_back(pollfd{listener.get(), POLLIN, 0});
  }
  while (!front->stop_requested.load()) {
    join_finished(threads);
    bool accepted = false;
    bool failed = false;
    for (const detail::Socket& listener : listeners) {
      sockaddr_in peer{};
      socklen_t peer_length = sizeof peer;
      int fd =
          ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
      if (fd >= 0) {
        accepted = true;
        serve_on_thread(threads, detail::Socket(fd), peer.sin_addr.s_addr, front);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        front_log()->warn("[Cast][stable] accept 失败: {}", detail::last_error_text());
        failed = true;
      }
    }
    if (failed && !accepted) {
      // A listener that keeps failing (no descriptors left) would wake the poll at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWaitMs));
    } else if (!accepted) {
      ::poll(waits.data(), waits.size(), kIdleWaitMs);
    }
  }
  // The ports are freed before waiting for the exchanges under way.
  listeners.clear();
  front->listeners_closed.store(true);
  for (ConnectionThread& t : threads) {
    t.thread.join();
  }
}

}  // namespace velmora::cast::stable_dlna
