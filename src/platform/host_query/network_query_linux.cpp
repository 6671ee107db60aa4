// The Linux network host: adapter flags through the kernel's interface ioctls in a forked copy
// (as the other host queries), Wi-Fi facts from iw run as a child, the host name from gethostname.
#include <filesystem>
#include <stdexcept>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/process.h"
#include "base/utf8.h"
#include "platform/host_query/network_query.h"
#include "platform/host_query/wlan_iw.h"

namespace velmora::host_query {

namespace {

namespace fs = std::filesystem;

// Get-NetAdapter's Status "Up" is an adapter that is administratively up and has its link.
std::string read_adapter_status(const fs::path& sys) {
  struct if_nameindex* names = ::if_nameindex();
  if (names == nullptr) {
    throw std::runtime_error("if_nameindex: " + base::os_error_text(errno));
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int err = errno;
    ::if_freenameindex(names);
    throw std::runtime_error("socket: " + base::os_error_text(err));
  }
  std::string out;
  for (auto* it = names; it->if_index != 0 && it->if_name != nullptr; ++it) {
    ifreq request{};
    std::string name = it->if_name;
    name.copy(request.ifr_name, IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
      continue;  // gone since the listing
    }
    const auto flags = static_cast<unsigned>(request.ifr_flags);
    if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0) {
      continue;
    }
    std::error_code ec;
    bool wireless = fs::exists(sys / "class/net" / name / "wireless", ec);
    out += name + "|" + (wireless ? "Native 802.11" : "802.3") + "\r\n";
  }
  ::close(fd);
  ::if_freenameindex(names);
  return out;
}

std::expected<base::Finished, std::string> run_iw(const LinuxHostQueryRoots& roots,
                                                  std::vector<std::string> args) {
  base::ProcessSpec launch;
  launch.argv.push_back(roots.iw.string());
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::null;
  auto done = base::run(launch, roots.time_limit);
  if (!done) {
    return std::unexpected(done.error());
  }
  if (done->timed_out) {
    return std::unexpected(roots.iw.string() + " timed out");
  }
  return done;
}

class LinuxNetworkQuery final : public NetworkQuery {
public:
  explicit LinuxNetworkQuery(LinuxHostQueryRoots roots) : roots_(std::move(roots)) {}

  std::expected<std::string, std::string> adapter_status_report() override {
    const fs::path sys = roots_.sys;
    auto done = base::run_forked(
        [&sys] {
          try {
            return "+" + read_adapter_status(sys);
          } catch (const std::exception& e) {
            return "-" + std::string(e.what());
          }
        },
        roots_.time_limit);
    if (!done) {
      return std::unexpected(done.error());
    }
    if (done->timed_out) {
      return std::unexpected(std::string("adapter status query timed out"));
    }
    if (done->failed || done->out.empty()) {
      return std::unexpected(std::string("adapter status query failed"));
    }
    if (done->out.front() == '-') {
      return std::unexpected(done->out.substr(1));
    }
    return done->out.substr(1);
  }

  std::expected<ProgramReport, std::string> wlan_interfaces_report() override {
    auto dev = run_iw(roots_, {"dev"});
    if (!dev) {
      return std::unexpected(dev.error());
    }
    std::vector<IwInterface> interfaces;
    if (dev->status.code == 0) {
      interfaces = parse_iw_dev(dev->out);
    }
    if (interfaces.empty()) {
      return ProgramReport{1, "There is no wireless interface on the system.\r\n"};
    }
    std::vector<WlanFacts> facts;
    for (auto& interface : interfaces) {
      auto link = run_iw(roots_, {"dev", interface.name, "link"});
      if (!link) {
        return std::unexpected(link.error());
      }
      IwLink parsed = link->status.code == 0 ? parse_iw_link(link->out) : IwLink{};
      facts.push_back({std::move(interface), std::move(parsed)});
    }
    return ProgramReport{0, format_netsh_report(facts)};
  }

  std::optional<std::string> host_name() override {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
      return std::nullopt;
    }
    std::string name = buffer;
    name = name.substr(0, name.find('.'));
    if (name.empty()) {
      return std::nullopt;
    }
    return base::utf8_lossy(name);
  }

private:
  LinuxHostQueryRoots roots_;
};

}  // namespace

NetworkQueryPtr make_linux_network_query(LinuxHostQueryRoots roots) {
  return std::make_unique<LinuxNetworkQuery>(std::move(roots));
}

NetworkQuery& network() {
  static NetworkQuery* instance = make_linux_network_query().release();  // used until exit
  return *instance;
}

std::string physical_dns_host_name(NetworkQuery& query) {
  return query.host_name().value_or("PC");
}

}  // namespace velmora::host_query
