// The browser finds a service avahi-publish announces in "tv"; the responder's record in "pc" is
// found by the same browser from "tv". Each namespace has its own bus and avahi-daemon.
#include <chrono>
#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mdns/mdns.h"
#include "support/mdns_daemons.h"
#include "support/netns.h"

namespace velmora::mdns {
namespace {

using namespace std::chrono_literals;
using velmora::testing::MdnsDaemons;
using velmora::testing::Netns;

// Browses in short windows until one finds `count` services or 20 s have gone: probing and
// announcing take longer on a busy machine than one window.
std::expected<std::vector<ResolvedService>, std::string> browse_until(const std::string& type,
                                                                      std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    auto found = browse(type, 2s);
    if (!found || found->size() >= count || std::chrono::steady_clock::now() > deadline) {
      return found;
    }
  }
}

// The process talks to one daemon at a time, through the system bus address.
void use_bus(const MdnsDaemons& daemons) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemons.bus_address().c_str(), 1);
}

TEST(Mdns, BrowsesAndPublishesAcrossTheLink) {
  auto pc = Netns::create(velmora::testing::unique_netns_name("mdpc"));
  if (!pc && pc.error().not_permitted) {
    GTEST_SKIP() << pc.error().text;
  }
  ASSERT_TRUE(pc) << pc.error().text;
  auto tv = Netns::create(velmora::testing::unique_netns_name("mdtv"));
  ASSERT_TRUE(tv) << tv.error().text;
  ASSERT_TRUE(velmora::testing::add_veth_pair({&*pc, "lan0", "10.77.0.1/24"},
                                              {&*tv, "tv0", "10.77.0.2/24"}));
  MdnsDaemons pc_daemons(*pc, "lan0", "pcdaemon");
  ASSERT_FALSE(pc_daemons.failure()) << *pc_daemons.failure();
  MdnsDaemons tv_daemons(*tv, "tv0", "tvdaemon");
  ASSERT_FALSE(tv_daemons.failure()) << *tv_daemons.failure();

  auto publisher = tv->spawn(velmora::testing::program(
      {"avahi-publish", "-s", "TV Files", "_webdav._tcp", "5990", "path=/ov_files", "role=tv"},
      {{"DBUS_SYSTEM_BUS_ADDRESS", tv_daemons.bus_address()}}, base::Stdio::null));
  ASSERT_TRUE(publisher) << publisher.error();

  use_bus(pc_daemons);
  auto browsed = browse_until("_webdav._tcp.local.", 1);
  ASSERT_TRUE(browsed) << browsed.error();
  const std::vector<ResolvedService>& found = *browsed;
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].instance_name, "TV Files");
  EXPECT_EQ(found[0].full_name, "TV Files._webdav._tcp.local.");
  EXPECT_EQ(found[0].host_name, "tvdaemon.local.");
  EXPECT_EQ(found[0].address, "10.77.0.2");
  EXPECT_EQ(found[0].port, 5990);
  EXPECT_EQ(found[0].txt,
            (std::map<std::string, std::string>{{"path", "/ov_files"}, {"role", "tv"}}));

  auto responder = create_responder();
  ASSERT_TRUE(responder) << responder.error();
  records::MdnsServiceInfo info =
      records::build_mdns_service_info("_nerva._udp.local.", "Velmora Test", "velmora-test.local.",
                                       "10.77.0.1", 4321, {{"app", "velmoracast"}})
          .value();
  ASSERT_TRUE((*responder)->register_service(info));

  use_bus(tv_daemons);
  auto seen = browse_until("_nerva._udp", 1);
  ASSERT_TRUE(seen) << seen.error();
  ASSERT_EQ(seen->size(), 1U);
  EXPECT_EQ((*seen)[0].host_name, "velmora-test.local.");
  EXPECT_EQ((*seen)[0].address, "10.77.0.1");
  EXPECT_EQ((*seen)[0].port, 4321);

  EXPECT_TRUE((*responder)->unregister(info.full_name));
  EXPECT_FALSE((*responder)->unregister(info.full_name));
  EXPECT_TRUE((*responder)->shutdown());
  EXPECT_FALSE((*responder)->register_service(info));
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace velmora::mdns
