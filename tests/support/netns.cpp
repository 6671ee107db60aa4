// Network namespaces for tests, made and removed with `ip`, links watched over route netlink.
#include "support/netns.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kIpLimit = 10s;
constexpr auto kLinkLimit = 10s;

// A route-netlink socket inside `netns`.
std::expected<Fd, std::string> netlink_socket_in(const Netns& netns) {
  int fd = -1;
  int error = 0;
  auto entered = netns.run_inside([&] {
    fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    error = fd < 0 ? errno : 0;
  });
  if (!entered) {
    return std::unexpected(entered.error());
  }
  if (fd < 0) {
    return std::unexpected("no netlink socket in " + netns.name() + ": " + std::strerror(error));
  }
  return Fd(fd);
}

// Whether a link message is about `link` and says it runs.
std::optional<bool> link_running(const nlmsghdr* header, const std::string& link) {
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
  int length = static_cast<int>(IFLA_PAYLOAD(header));
  for (const rtattr* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
    if (a->rta_type == IFLA_IFNAME && std::string(static_cast<const char*>(RTA_DATA(a))) == link) {
      return (info->ifi_flags & IFF_RUNNING) != 0;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, NetnsFailure> run_ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  base::ProcessSpec launch;
  launch.argv = args;
  launch.stderr_mode = base::Stdio::capture;
  auto done = base::run(launch, kIpLimit);
  if (!done) {
    return std::unexpected(NetnsFailure{done.error()});
  }
  if (done->status.code != 0 || done->timed_out) {
    std::string command;
    for (const auto& a : args) {
      command += a + " ";
    }
    bool refused = done->err.find("Operation not permitted") != std::string::npos ||
                   done->err.find("Permission denied") != std::string::npos;
    return std::unexpected(NetnsFailure{command + "failed: " + done->err, refused});
  }
  return {};
}

std::string unique_netns_name(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<Netns, NetnsFailure> Netns::create(std::string name) {
  if (auto made = run_ip({"netns", "add", name}); !made) {
    return std::unexpected(made.error());
  }
  return Netns(std::move(name));
}

Netns::~Netns() {
  if (!name_.empty()) {
    (void)run_ip({"netns", "delete", name_});
  }
}

base::ProcessSpec Netns::inside(base::ProcessSpec launch) const {
  launch.argv.insert(launch.argv.begin(), {"ip", "netns", "exec", name_});
  return launch;
}

std::expected<base::Process, std::string> Netns::spawn(const base::ProcessSpec& launch) const {
  return base::Process::spawn(inside(launch));
}

std::expected<void, std::string> Netns::run_inside(const std::function<void()>& work) const {
  Fd handle(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
  if (handle.get() < 0) {
    return std::unexpected("cannot open namespace " + name_ + ": " + std::strerror(errno));
  }
  int error = 0;
  // The thread's move into the namespace ends with the thread.
  std::thread([&] {
    if (::setns(handle.get(), CLONE_NEWNET) != 0) {
      error = errno;
      return;
    }
    work();
  }).join();
  if (error != 0) {
    return std::unexpected("cannot enter namespace " + name_ + ": " + std::strerror(error));
  }
  return {};
}

std::expected<PcAndTv, NetnsFailure> make_pc_and_tv() {
  auto pc = Netns::create(unique_netns_name("velmora-pc-"));
  if (!pc) {
    return std::unexpected(pc.error());
  }
  auto tv = Netns::create(unique_netns_name("velmora-tv-"));
  if (!tv) {
    return std::unexpected(tv.error());
  }
  PcAndTv net{std::move(*pc), std::move(*tv)};
  for (const auto* ns : {&net.pc, &net.tv}) {
    if (auto up = run_ip({"-n", ns->name(), "link", "set", "lo", "up"}); !up) {
      return std::unexpected(up.error());
    }
  }
  return net;
}

std::expected<void, NetnsFailure> add_veth_pair(const VethEnd& a, const VethEnd& b) {
  const std::vector<std::vector<std::string>> steps{
      {"-n", a.netns->name(), "link", "add", a.link, "type", "veth", "peer", "name", b.link,
       "netns", b.netns->name()},
      {"-n", a.netns->name(), "addr", "add", a.address, "dev", a.link},
      {"-n", b.netns->name(), "addr", "add", b.address, "dev", b.link},
      {"-n", a.netns->name(), "link", "set", a.link, "up"},
      {"-n", b.netns->name(), "link", "set", b.link, "up"},
  };
  for (const auto& step : steps) {
    if (auto done = run_ip(step); !done) {
      return std::unexpected(done.error());
    }
  }
  for (const auto* end : {&a, &b}) {
    if (auto running = await_link_running(*end->netns, end->link); !running) {
      return std::unexpected(NetnsFailure{running.error()});
    }
  }
  return {};
}

// Subscribed to link changes first, then asked once, so a change between the two cannot slip by.
std::expected<void, std::string> await_link_running(const Netns& netns, const std::string& link) {
  auto socket = netlink_socket_in(netns);
  if (!socket) {
    return std::unexpected(socket.error());
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK;
  if (::bind(socket->get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return std::unexpected(std::string("netlink bind failed: ") + std::strerror(errno));
  }

  struct {
    nlmsghdr header;
    ifinfomsg info;
    char attributes[64];
  } request{};

  request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.info);
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.info.ifi_family = AF_UNSPEC;
  auto* name = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                         NLMSG_ALIGN(request.header.nlmsg_len));
  name->rta_type = IFLA_IFNAME;
  name->rta_len = static_cast<unsigned short>(RTA_LENGTH(link.size() + 1));
  std::memcpy(RTA_DATA(name), link.c_str(), link.size() + 1);
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(name->rta_len);
  if (::send(socket->get(), &request, request.header.nlmsg_len, 0) < 0) {
    return std::unexpected(std::string("netlink request failed: ") + std::strerror(errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + kLinkLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{socket->get(), POLLIN, 0};
    if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      return std::unexpected(link + " in " + netns.name() + " did not come up");
    }
    alignas(nlmsghdr) char buffer[16384];
    ssize_t n = ::recv(socket->get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(std::string("netlink read failed: ") + std::strerror(errno));
    }
    auto length = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length);
         h = NLMSG_NEXT(h, length)) {
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (error->error != 0) {
          return std::unexpected("netlink: " + std::string(std::strerror(-error->error)));
        }
      } else if (h->nlmsg_type == RTM_NEWLINK && link_running(h, link) == true) {
        return {};
      }
    }
  }
}

}  // namespace velmora::testing
