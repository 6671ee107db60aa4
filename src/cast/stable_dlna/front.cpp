// The front's shared object, its start and stop, and the learning of the library's segment.
#include "cast/stable_dlna/front.h"

#include <cctype>
#include <condition_variable>
#include <list>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>

#include "cast/stable_dlna/accept_loop.h"
#include "cast/stable_dlna/detail/socket.h"
#include "cast/stable_dlna/library_client.h"
#include "cast/stable_dlna/log.h"
#include "cast/stable_dlna/ssdp.h"

namespace velmora::cast {

using namespace stable_dlna;

StableDlnaFront::StableDlnaFront(const StableDlnaConfig& config)
    : device_uuid(config.device_uuid), friendly_name(config.friendly_name), bind_ip(config.bind_ip),
      http_port(config.http_port), sdk_port(config.sdk_port) {
}

std::string StableDlnaFront::sdk_segment() const {
  std::lock_guard lock(sdk_segment_mutex_);
  return sdk_segment_;
}

void StableDlnaFront::set_sdk_segment(std::string segment) {
  std::lock_guard lock(sdk_segment_mutex_);
  sdk_segment_ = std::move(segment);
}

std::string StableDlnaFront::stable_segment() const {
  std::string out;
  for (char c : device_uuid) {
    if (c != '-') {
      out.push_back(c);
    }
  }
  return out;
}

std::expected<std::string, std::string> extract_sdk_segment(std::string_view description) {
  constexpr std::string_view kPrefix = "/dlna/renderers/";
  const std::string not_found = "根描述里找不到段";
  std::size_t at = description.find(kPrefix);
  if (at == std::string_view::npos) {
    return std::unexpected(not_found);
  }
  std::string_view rest = description.substr(at + kPrefix.size());
  rest = rest.substr(0, rest.find(kPrefix));
  rest = rest.substr(0, rest.find('/'));
  if (rest.size() != 32) {
    return std::unexpected(not_found);
  }
  for (char c : rest) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::unexpected(not_found);
    }
  }
  return std::string(rest);
}

std::expected<std::string, std::string> learn_sdk_segment(StableDlnaFront& front) {
  auto root = sdk_http_get(front, "/");
  if (!root) {
    return std::unexpected("拉取根描述失败: " + root.error());
  }
  auto segment = extract_sdk_segment(*root);
  if (!segment) {
    return segment;
  }
  front.set_sdk_segment(*segment);
  return segment;
}

namespace {

// The front threads of every front this process started, joined once they end. The registry
// is never destroyed: a thread still in a library exchange at exit does not hold the exit up.
struct FrontThreads {
  struct Member {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::mutex mutex;
  std::condition_variable ended;
  std::list<Member> members;
  std::vector<std::weak_ptr<StableDlnaFront>> fronts;
};

FrontThreads& front_threads() {
  static auto* threads = new FrontThreads;
  return *threads;
}

template <typename Body>
std::expected<void, std::string> start_front_thread(const char* name, Body body) {
  FrontThreads& registry = front_threads();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([name, done, body = std::move(body)]() mutable {
      // The kernel keeps 15 bytes of a name: "cast-stable-htt", "cast-stable-ssd".
      pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
      body();
      // The body's holds (front, sockets) are gone before the thread counts as ended.
      { [[maybe_unused]] auto released = std::move(body); }
      FrontThreads& registry = front_threads();
      std::lock_guard lock(registry.mutex);
      done->store(true);
      registry.ended.notify_all();
    });
    std::lock_guard lock(registry.mutex);
    registry.members.push_back(FrontThreads::Member{std::move(thread), done});
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

std::expected<detail::Socket, std::string> bind_listener(const std::string& bind_ip,
                                                         std::uint16_t port) {
  const std::string prefix = "稳定层端口 " + std::to_string(port) + " 绑定失败: ";
  auto address = detail::ipv4_address(bind_ip, port);
  if (!address) {
    return std::unexpected(prefix + address.error());
  }
  detail::Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) {
    return std::unexpected(prefix + detail::last_error_text());
  }
  // Rebinds past TIME_WAIT after a restart; no SO_REUSEPORT, so a real conflict still fails.
  int on = 1;
  if (setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    return std::unexpected(prefix + detail::last_error_text());
  }
  int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(detail::last_error_text());
  }
  return listener;
}

// A restart follows its stop at once; the stopped front closes its listeners within one idle
// pass, so its ports are waited for rather than reported as taken.
void await_stopped_listeners() {
  FrontThreads& registry = front_threads();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (true) {
    bool waiting = false;
    {
      std::lock_guard lock(registry.mutex);
      std::erase_if(registry.fronts, [](const auto& weak) { return weak.expired(); });
      for (const auto& weak : registry.fronts) {
        if (auto front = weak.lock();
            front && front->stop_requested.load() && !front->listeners_closed.load()) {
          waiting = true;
        }
      }
    }
    if (!waiting || std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void register_front(const StableDlnaFrontPtr& front) {
  FrontThreads& registry = front_threads();
  std::lock_guard lock(registry.mutex);
  registry.fronts.push_back(front);
}

}  // namespace

std::expected<StableDlnaFrontPtr, std::string> start_stable_dlna(const StableDlnaConfig& config) {
  join_stable_dlna_threads(std::chrono::milliseconds(0));
  auto front = std::make_shared<StableDlnaFront>(config);
  auto log = front_log();

  if (auto learned = learn_sdk_segment(*front); !learned) {
    log->warn("[Cast][stable] 初始段学习失败（延迟重试）: {}", learned.error());
  } else {
    log->info("[Cast][stable] SDK 当前段={}（对外恒定段={}）", *learned, front->stable_segment());
  }

  await_stopped_listeners();
  auto main_listener = bind_listener(front->bind_ip, front->http_port);
  if (!main_listener) {
    return std::unexpected(main_listener.error());
  }
  std::vector<detail::Socket> listeners;
  listeners.push_back(std::move(*main_listener));
  if (front->sdk_port != front->http_port && front->bind_ip != "127.0.0.1") {
    if (auto legacy = bind_listener(front->bind_ip, front->sdk_port); legacy) {
      log->info("[Cast][stable] 旧设备地址兼容入口 {}:{} 已开启", front->bind_ip, front->sdk_port);
      listeners.push_back(std::move(*legacy));
    } else {
      log->warn("[Cast][stable] 旧设备地址兼容入口不可用: {}", legacy.error());
    }
  }

  register_front(front);
  auto http =
      start_front_thread("cast-stable-http", [listeners = std::move(listeners), front]() mutable {
        run_stable_dlna_accept_loop(std::move(listeners), std::move(front));
      });
  if (!http) {
    return std::unexpected("稳定层 HTTP 线程启动失败: " + http.error());
  }
  auto ssdp = start_front_thread("cast-stable-ssdp",
                                 [front]() mutable { run_ssdp_loop(std::move(front)); });
  if (!ssdp) {
    // No handle reaches the caller, so the listener thread is stopped here.
    front->stop_requested.store(true);
    return std::unexpected("稳定层 SSDP 线程启动失败: " + ssdp.error());
  }

  log->info("[Cast][stable] DLNA 稳定层已启动 http://{}:{}/dlna/renderers/{}/ （反代 → "
            "127.0.0.1:{}）",
            front->bind_ip, front->http_port, front->stable_segment(), front->sdk_port);
  return front;
}

void stop_stable_dlna(StableDlnaFrontPtr front) {
  if (!front) {
    return;
  }
  front->stop_requested.store(true);
  front_log()->info("[Cast][stable] 稳定层停止请求已发");
}

bool join_stable_dlna_threads(std::chrono::milliseconds limit) {
  FrontThreads& registry = front_threads();
  std::list<FrontThreads::Member> ended;
  bool all_ended = false;
  {
    std::unique_lock lock(registry.mutex);
    auto every_done = [&] {
      for (const auto& m : registry.members) {
        if (!m.done->load()) {
          return false;
        }
      }
      return true;
    };
    all_ended = registry.ended.wait_for(lock, limit, every_done);
    for (auto it = registry.members.begin(); it != registry.members.end();) {
      auto next = std::next(it);
      if (it->done->load()) {
        ended.splice(ended.end(), registry.members, it);
      }
      it = next;
    }
  }
  for (auto& m : ended) {
    m.thread.join();
  }
  return all_ended;
}

}  // namespace velmora::cast
