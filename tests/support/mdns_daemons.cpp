// The bus allows everything: only the test's own programs can reach its socket.
#include "support/mdns_daemons.h"

#include <fstream>

#include <unistd.h>

#include "support/await_state.h"

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The daemons make their sockets once they run.
bool await_path(const fs::path& path) {
  return await_state([&] { return fs::exists(path); });
}

}  // namespace

base::ProcessSpec program(std::vector<std::string> argv,
                          std::vector<std::pair<std::string, std::string>> env,
                          base::Stdio out) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.env = std::move(env);
  launch.stdout_mode = out;
  launch.stderr_mode = out == base::Stdio::capture ? base::Stdio::inherit : out;
  return launch;
}

MdnsDaemons::MdnsDaemons(const Netns& netns, const std::string& link, const std::string& host)
    : netns_(netns) {
  std::string pattern = (fs::temp_directory_path() / "velmora_mdns_XXXXXX").string();
  dir_ = ::mkdtemp(pattern.data());
  fs::create_directories(dir_ / "run");
  std::ofstream(dir_ / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
         "<busconfig><type>system</type><listen>unix:path="
      << (dir_ / "bus").string()
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
         "<allow own=\"*\"/><allow send_destination=\"*\"/>"
         "<allow receive_sender=\"*\"/></policy></busconfig>\n";
  std::ofstream(dir_ / "avahi.conf")
      << "[server]\nhost-name=" << host << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << link
      << "\n[wide-area]\nenable-wide-area=no\n[publish]\n"
         "publish-hinfo=no\npublish-workstation=no\n";
  auto bus = netns_.spawn(program(
      {"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"},
      {}, base::Stdio::null));
  if (!bus) {
    failure_ = bus.error();
    return;
  }
  bus_ = std::move(*bus);
  if (!await_path(dir_ / "bus")) {
    failure_ = "the system bus did not start";
    return;
  }
  auto avahi =
      netns_.spawn(program({"unshare", "-m", "--propagation", "private", "sh", "-c",
                            // A private /run: avahi's folder need not exist on the host.
                            "mount -t tmpfs velmora-run /run && mkdir /run/avahi-daemon && "
                            "mount --bind \"$1\" /run/avahi-daemon && exec avahi-daemon -f \"$2\" "
                            "--no-drop-root --no-chroot --no-rlimits",
                            "sh", (dir_ / "run").string(), (dir_ / "avahi.conf").string()},
                           {{"DBUS_SYSTEM_BUS_ADDRESS", bus_address()}}, base::Stdio::null));
  if (!avahi) {
    failure_ = avahi.error();
    return;
  }
  avahi_ = std::move(*avahi);
  if (!await_path(dir_ / "run" / "socket")) {
    failure_ = "avahi-daemon did not start";
    return;
  }
  // Until its host name is established the daemon takes registrations it never announces (a
  // DNS-SD client that registers then, as uxplay does, is never found): wait for it to run.
  const auto running = [&] {
    auto asked =
        base::run(netns_.inside(program(
                      {"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.Avahi",
                       "/", "org.freedesktop.Avahi.Server.GetState"},
                      {{"DBUS_SYSTEM_BUS_ADDRESS", bus_address()}}, base::Stdio::capture)),
                  10s);
    return asked && asked->out.find("int32 2") != std::string::npos;
  };
  if (!await_state(running)) {
    failure_ = "avahi-daemon did not reach its running state";
  }
}

MdnsDaemons::~MdnsDaemons() {
  // avahi first: it leaves the bus it is on.
  if (avahi_) {
    avahi_->stop(2s);
  }
  if (bus_) {
    bus_->stop(2s);
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

}  // namespace velmora::testing
