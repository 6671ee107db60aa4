// The iw program's view of the Wi-Fi interfaces ("iw dev", "iw dev <name> link") rewritten as
// the blocks that "netsh wlan show interfaces" prints, which the adapter listing parses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::host_query {

struct IwInterface {
  std::string name;
  std::optional<int> channel;  // of the operating channel, when iw names one
};

struct IwLink {
  bool connected = false;
  std::optional<std::string> ssid;  // iw's escapes undone, as UTF-8 text
  std::optional<int> signal_dbm;
  std::optional<int> frequency_mhz;
  std::optional<std::string> radio_type;  // "802.11ax" and the like
};

struct WlanFacts {
  IwInterface interface;
  IwLink link;
};

// The interfaces of "iw dev", in its order.
std::vector<IwInterface> parse_iw_dev(std::string_view text);

// The facts of "iw dev <name> link"; "Not connected." gives a link that is not connected.
IwLink parse_iw_link(std::string_view text);

// netsh's percentage for a signal level: 2 x (dBm + 100), within 0 to 100.
int signal_percent(int dbm);

// netsh's report: a header line, then one block of "Name", "State", "SSID", "Radio type",
// "Channel" and "Signal" lines for each interface, each block ended by an empty line.
std::string format_netsh_report(const std::vector<WlanFacts>& interfaces);

}  // namespace velmora::host_query
