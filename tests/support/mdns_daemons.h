// A system bus and avahi-daemon for one network namespace a test made, in a private folder:
// avahi's run folder is bound over /run/avahi-daemon in a mount namespace of its own, so nothing
// is shared with the host's daemons.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "support/netns.h"

namespace velmora::testing {

// A child program's launch; standard error follows standard output unless that is captured.
base::ProcessSpec program(std::vector<std::string> argv,
                          std::vector<std::pair<std::string, std::string>> env = {},
                          base::Stdio out = base::Stdio::inherit);

class MdnsDaemons {
public:
  // Starts both and waits until avahi runs with its host name established; `link` is the only
  // interface avahi uses, `host` its own host name.
  MdnsDaemons(const Netns& netns, const std::string& link, const std::string& host);
  ~MdnsDaemons();

  MdnsDaemons(const MdnsDaemons&) = delete;
  MdnsDaemons& operator=(const MdnsDaemons&) = delete;

  // Why the daemons did not start.
  const std::optional<std::string>& failure() const { return failure_; }

  // For DBUS_SYSTEM_BUS_ADDRESS of the programs that talk to this avahi-daemon.
  std::string bus_address() const { return "unix:path=" + (dir_ / "bus").string(); }

private:
  const Netns& netns_;
  std::filesystem::path dir_;
  std::optional<base::Process> bus_;
  std::optional<base::Process> avahi_;
  std::optional<std::string> failure_;
};

}  // namespace velmora::testing
