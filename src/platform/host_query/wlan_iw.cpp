// iw's output to netsh's layout. iw writes one fact per line, indented, "key value" or
// "key: value"; netsh writes "    Key   : value" lines in blocks.
#include "platform/host_query/wlan_iw.h"

#include <algorithm>
#include <charconv>

#include "base/hex.h"
#include "base/utf8.h"

namespace velmora::host_query {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(base::trim_unicode_space(text.substr(0, nl)));
    if (nl == std::string_view::npos) {
      break;
    }
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The text after `prefix` when `line` starts with it.
std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  return base::trim_unicode_space(line.substr(prefix.size()));
}

// The signed integer at the start of `text` ("-45 dBm", "36 (5180 MHz)").
std::optional<int> leading_int(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  return value;
}

// iw writes bytes it will not print (and spaces at either end) as "\xNN".
std::string unescape_ssid(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        base::hex_digit_value(text[i + 2]) >= 0 && base::hex_digit_value(text[i + 3]) >= 0) {
      bytes.push_back(static_cast<char>(base::hex_digit_value(text[i + 2]) * 16 +
                                        base::hex_digit_value(text[i + 3])));
      i += 3;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return base::utf8_lossy(bytes);
}

// The newest standard a bitrate line names; later standards rank higher.
int radio_rank(std::string_view bitrate) {
  if (bitrate.find("EHT-MCS") != std::string_view::npos) {
    return 4;
  }
  if (bitrate.find("HE-MCS") != std::string_view::npos) {
    return 3;
  }
  if (bitrate.find("VHT-MCS") != std::string_view::npos) {
    return 2;
  }
  if (bitrate.find("MCS") != std::string_view::npos) {
    return 1;
  }
  return 0;
}

std::optional<int> channel_of_frequency(int mhz) {
  if (mhz == 2484) {
    return 14;
  }
  if (mhz >= 2412 && mhz <= 2472) {
    return (mhz - 2407) / 5;
  }
  if (mhz >= 5160 && mhz <= 5885) {
    return (mhz - 5000) / 5;
  }
  return std::nullopt;
}

void append_line(std::string& out, std::string_view key, std::string_view value) {
  std::string padded(key);
  padded.resize(std::max<std::size_t>(padded.size(), 23), ' ');
  out += "    " + padded + ": " + std::string(value) + "\r\n";
}

}  // namespace

std::vector<IwInterface> parse_iw_dev(std::string_view text) {
  std::vector<IwInterface> out;
  for (auto line : lines_of(text)) {
    if (auto name = after(line, "Interface ")) {
      out.push_back({std::string(*name), std::nullopt});
    } else if (auto channel = after(line, "channel "); channel && !out.empty()) {
      out.back().channel = leading_int(*channel);
    }
  }
  return out;
}

IwLink parse_iw_link(std::string_view text) {
  IwLink link;
  int rank = -1;
  for (auto line : lines_of(text)) {
    if (line.starts_with("Connected to ")) {
      link.connected = true;
    } else if (auto ssid = after(line, "SSID:")) {
      link.ssid = unescape_ssid(*ssid);
    } else if (auto signal = after(line, "signal:")) {
      link.signal_dbm = leading_int(*signal);
    } else if (auto freq = after(line, "freq:")) {
      link.frequency_mhz = leading_int(*freq);
    } else if (line.starts_with("rx bitrate:") || line.starts_with("tx bitrate:")) {
      rank = std::max(rank, radio_rank(line));
    }
  }
  if (!link.connected) {
    return IwLink{};
  }
  static constexpr const char* kByRank[] = {nullptr, "802.11n", "802.11ac", "802.11ax", "802.11be"};
  if (rank > 0) {
    link.radio_type = kByRank[rank];
  } else if (link.frequency_mhz) {
    link.radio_type = *link.frequency_mhz >= 4900 ? "802.11a" : "802.11g";
  }
  return link;
}

int signal_percent(int dbm) {
  return std::clamp(2 * (dbm + 100), 0, 100);
}

std::string format_netsh_report(const std::vector<WlanFacts>& interfaces) {
  std::string out = "\r\nThere " +
                    std::string(interfaces.size() == 1
                                    ? "is 1 interface"
                                    : "are " + std::to_string(interfaces.size()) + " interfaces") +
                    " on the system: \r\n\r\n";
  for (const auto& [interface, link] : interfaces) {
    append_line(out, "Name", interface.name);
    append_line(out, "State", link.connected ? "connected" : "disconnected");
    if (link.connected) {
      if (link.ssid) {
        append_line(out, "SSID", *link.ssid);
      }
      if (link.radio_type) {
        append_line(out, "Radio type", *link.radio_type);
      }
      auto channel = interface.channel;
      if (!channel && link.frequency_mhz) {
        channel = channel_of_frequency(*link.frequency_mhz);
      }
      if (channel) {
        append_line(out, "Channel", std::to_string(*channel));
      }
      if (link.signal_dbm) {
        append_line(out, "Signal", std::to_string(signal_percent(*link.signal_dbm)) + "%");
      }
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace velmora::host_query
