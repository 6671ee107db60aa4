// Building the mDNS service record.
#include "records/records/mdns_service.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

namespace velmora::records {

namespace {

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::expected<IpAddress, std::string> parse_ip(std::string_view text) {
  std::string s(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    return ip;
  }
  ip.is_v6 = true;
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    return ip;
  }
  return std::unexpected(std::string("invalid IP address syntax"));
}

}  // namespace

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(is_v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::expected<MdnsServiceInfo, std::string>
build_mdns_service_info(std::string_view service_type,
                        std::string_view instance_name,
                        std::string_view host_name,
                        std::string_view address_text,
                        std::uint16_t port,
                        const std::map<std::string, std::string>& txt) {
  MdnsServiceInfo info;
  info.service_type = service_type;
  info.instance_name = instance_name;
  info.full_name = std::string(instance_name) + "." + std::string(service_type);
  info.host_name = host_name;
  constexpr std::string_view kDoubled = ".local.local.";
  if (info.host_name.ends_with(kDoubled)) {
    info.host_name.resize(info.host_name.size() - std::string_view("local.").size());
  }

  std::size_t start = 0;
  while (true) {
    auto comma = address_text.find(',', start);
    auto item = address_text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                           : comma - start);
    auto ip = parse_ip(trim_blanks(item));
    if (!ip) {
      return std::unexpected(ip.error());
    }
    info.addresses.push_back(*ip);
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  std::sort(info.addresses.begin(), info.addresses.end());
  info.addresses.erase(std::unique(info.addresses.begin(), info.addresses.end()),
                       info.addresses.end());

  for (const auto& [key, value] : txt) {
    if (std::any_of(key.begin(), key.end(), [](char c) { return (c & 0x80) != 0; })) {
      return std::unexpected("TXT property key " + key + " is not ASCII");
    }
    if (key.find('=') != std::string::npos) {
      return std::unexpected("TXT property key " + key + " contains '='");
    }
  }
  info.port = port;
  info.txt_properties = txt;
  return info;
}

}  // namespace velmora::records
