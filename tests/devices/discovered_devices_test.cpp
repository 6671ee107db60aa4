#include <gtest/gtest.h>

#include "devices/discovered_devices.h"

namespace velmora::devices {
namespace {

DiscoveredDevice found(std::string ip,
                       std::optional<std::uint16_t> port,
                       std::optional<std::string> type,
                       std::optional<std::string> role = std::nullopt,
                       std::string name = "TV") {
  return DiscoveredDevice{.id = std::nullopt,
                          .name = std::move(name),
                          .ip = std::move(ip),
                          .port = port,
                          .model = "Unknown",
                          .device_type = std::move(type),
                          .service_role = std::move(role),
                          .platform = std::nullopt,
                          .running_apps = {}};
}

// Each finding as "ip:port/type/name" in list order.
std::string listed(const std::vector<DiscoveredDevice>& devices) {
  std::string out;
  for (const auto& d : devices) {
    out += (out.empty() ? "" : " ") + d.ip + ":" + (d.port ? std::to_string(*d.port) : "-") + "/" +
           d.device_type.value_or("-") + "/" + d.name;
  }
  return out;
}

TEST(MergeDiscoveredDevice, EdgeCases) {
  const DiscoveredDevice known{.id = "known-10.0.0.5",
                               .name = "Known Device",
                               .ip = "10.0.0.5",
                               .port = 5990,
                               .model = "Known",
                               .device_type = "tv",
                               .service_role = std::nullopt,
                               .platform = std::nullopt,
                               .running_apps = {}};

  struct Case {
    const char* what;
    const char* mode;
    std::vector<DiscoveredDevice> findings;
    const char* expected;
  } cases[] = {
      {"casting: two ports are two entries, a repeat replaces in place",
       "casting",
       {found("10.0.0.5", 52358, "tv", {}, "a"), found("10.0.0.5", 52359, "tv", {}, "b"),
        found("10.0.0.5", 52358, "tv", {}, "c")},
       "10.0.0.5:52358/tv/c 10.0.0.5:52359/tv/b"},
      {"casting matches only ip and port, never the pc rule",
       "casting",
       {found("10.0.0.7", 18296, "pc"), found("10.0.0.7", 18297, "pc")},
       "10.0.0.7:18296/pc/TV 10.0.0.7:18297/pc/TV"},
      {"an unknown mode merges like casting; a lower priority still replaces",
       "Casting",
       {found("10.0.0.5", 5990, "tv", "file_transfer", "a"), found("10.0.0.5", 5990, "other")},
       "10.0.0.5:5990/other/TV"},
      {"two absent ports are the same port",
       "casting",
       {found("10.0.0.5", std::nullopt, "tv", {}, "a"),
        found("10.0.0.5", std::nullopt, "tv", {}, "b")},
       "10.0.0.5:-/tv/b"},
      {"file_transfer: media library and inbox stay two (share vs default)",
       "file_transfer",
       {found("10.0.0.7", 8296, "pc", "share"), found("10.0.0.7", 8297, "pc", "file_transfer")},
       "10.0.0.7:8296/pc/TV 10.0.0.7:8297/pc/TV"},
      {"all: 8296 and 18296 without a role are share and default",
       "all",
       {found("10.0.0.7", 8296, "pc"), found("10.0.0.7", 18296, "pc")},
       "10.0.0.7:8296/pc/TV 10.0.0.7:18296/pc/TV"},
      {"all: 18296 and 18297 without a role are one pc, the later wins",
       "all",
       {found("10.0.0.7", 18296, "pc", {}, "a"), found("10.0.0.7", 18297, "pc", {}, "b")},
       "10.0.0.7:18297/pc/b"},
      {"all: file_transfer (30) replaces tv (20) on one port",
       "all",
       {found("10.0.0.5", 5990, "tv", {}, "a"), found("10.0.0.5", 5990, "pc", "file_transfer")},
       "10.0.0.5:5990/pc/TV"},
      {"all: other (0) is dropped, the tv stays",
       "all",
       {found("10.0.0.5", 5990, "tv", {}, "a"), found("10.0.0.5", 5990, "other", {}, "b")},
       "10.0.0.5:5990/tv/a"},
      {"all: the known device is replaced by the tv's own answer, first place kept",
       "all",
       {known, found("10.0.0.9", 5990, "tv", {}, "x"), found("10.0.0.5", 5990, "tv", {}, "y")},
       "10.0.0.5:5990/tv/y 10.0.0.9:5990/tv/x"},
      {"all: another address is another device",
       "all",
       {found("10.0.0.5", 5990, "tv"), found("10.0.0.6", 5990, "tv")},
       "10.0.0.5:5990/tv/TV 10.0.0.6:5990/tv/TV"},
  };

  for (const auto& c : cases) {
    std::vector<DiscoveredDevice> devices;
    for (const auto& f : c.findings) {
      merge_discovered_device(devices, f, c.mode);
    }
    EXPECT_EQ(listed(devices), c.expected) << c.what;
  }
}

TEST(MergeDiscoveredDevice, NormalisersAndPortKinds) {
  struct Case {
    std::optional<std::string> (*normalize)(std::string_view);
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {normalize_platform, " Darwin ", "mac"},
      {normalize_platform, "Mac OS", std::nullopt},
      {normalize_platform, "macos", "mac"},
      {normalize_platform, "WINDOWS", "windows"},
      {normalize_platform, "linux\t", "linux"},
      {normalize_platform, "", std::nullopt},
      {normalize_device_type, "TV", "tv"},
      {normalize_device_type, " NAS ", "nas"},
      {normalize_device_type, "Phone", "phone"},
      {normalize_device_type, "television", {}},
      {normalize_service_role, "Share ", "share"},
      {normalize_service_role, "FILE_TRANSFER", "file_transfer"},
      {normalize_service_role, "default", {}},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(c.normalize(c.in), c.out) << c.in;
  }
  EXPECT_EQ(device_type_for_port(8297, std::nullopt), "other");
  EXPECT_EQ(device_type_for_port(8296, std::nullopt), "pc");
  EXPECT_EQ(device_type_for_port(8296, "phone"), "phone");
  EXPECT_EQ(device_type_for_port(5990, "television"), "tv");
  EXPECT_EQ(device_type_for_port(1234, " NAS"), "nas");

  auto role_of = [](std::optional<std::uint16_t> port, std::optional<std::string> role) {
    return effective_service_role(found("1.2.3.4", port, "pc", std::move(role)));
  };
  EXPECT_EQ(role_of(8296, std::nullopt), "share");
  EXPECT_EQ(role_of(18296, "share"), "share");
  EXPECT_EQ(role_of(8297, "file_transfer"), "default");
  EXPECT_EQ(role_of(std::nullopt, std::nullopt), "default");
}

TEST(MergeDiscoveredDevice, JsonForm) {
  DiscoveredDevice bare{.id = std::nullopt,
                        .name = "n",
                        .ip = "10.0.0.1",
                        .port = std::nullopt,
                        .model = std::nullopt,
                        .device_type = std::nullopt,
                        .service_role = std::nullopt,
                        .platform = std::nullopt,
                        .running_apps = {}};
  DiscoveredDevice full = found("10.0.0.2", 5990, "tv", "share", "Living \"room\"");
  full.id = "x";
  full.platform = "linux";
  full.running_apps = {"ovcast", "b"};
  EXPECT_EQ(encode_discovered_devices({bare, full}),
            R"([{"id":null,"name":"n","ip":"10.0.0.1","port":null,"model":null,)"
            R"("device_type":null,"service_role":null,"platform":null,"running_apps":[]},)"
            R"({"id":"x","name":"Living \"room\"","ip":"10.0.0.2","port":5990,)"
            R"("model":"Unknown","device_type":"tv","service_role":"share",)"
            R"("platform":"linux","running_apps":["ovcast","b"]}])");
  EXPECT_EQ(encode_discovered_devices({}), "[]");
}

}  // namespace
}  // namespace velmora::devices
