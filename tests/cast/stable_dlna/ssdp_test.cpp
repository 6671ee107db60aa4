// The front's SSDP side seen from a controller's namespace: the announcements byte for byte and
// in order, the refresh, the answers to whole M-SEARCH only (also to gssdp-discover), the
// goodbye, and the restart that must not say goodbye after the new front's hello.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"
#include "cast/stable_dlna/front_network.h"
#include "cast/stable_dlna/ssdp.h"
#include "cast/stable_dlna/udp_peer.h"
#include "fakes/thread_names.h"

namespace velmora::cast::stable_dlna::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kNts{"upnp:rootdevice",
                                    std::string("uuid:") + kUuid,
                                    "urn:schemas-upnp-org:device:MediaRenderer:1",
                                    "urn:schemas-upnp-org:service:AVTransport:1",
                                    "urn:schemas-upnp-org:service:ConnectionManager:1",
                                    "urn:schemas-upnp-org:service:RenderingControl:1"};

std::string usn(const std::string& nt) {
  return nt.starts_with("uuid:") ? nt : std::string("uuid:") + kUuid + "::" + nt;
}

const std::string kLocation =
    "http://10.78.0.23:49183/dlna/renderers/3f2c9a1e5b7d4c8e9f0123456789abcd/description.xml";

std::string alive(const std::string& nt) {
  return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
         "LOCATION: " +
         kLocation + "\r\nNT: " + nt + "\r\nNTS: ssdp:alive\r\nUSN: " + usn(nt) + "\r\n\r\n";
}

std::string byebye(const std::string& nt) {
  return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + nt +
         "\r\nNTS: ssdp:byebye\r\nUSN: " + usn(nt) + "\r\n\r\n";
}

std::string search(const std::string& target_line) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
         "1\r\n" +
         target_line + "\r\n\r\n";
}

// `query` grown to `size` bytes by a header before its blank line.
std::string padded(const std::string& query, std::size_t size) {
  const std::string head = query.substr(0, query.size() - 2) + "X-Pad: ";
  return head + std::string(size - head.size() - 4, 'p') + "\r\n\r\n";
}

// The ST line of an answer, or the whole text when it has none.
std::string search_target(const std::string& answer) {
  auto at = answer.find("\r\nST: ");
  if (at == std::string::npos) {
    return answer;
  }
  return answer.substr(at + 6, answer.find("\r\n", at + 6) - at - 6);
}

// The answer with its DATE value replaced by "*".
std::string without_date(const std::string& answer) {
  auto at = answer.find("DATE: unix-");
  if (at == std::string::npos) {
    return answer;
  }
  return answer.substr(0, at + 11) + "*" + answer.substr(answer.find("\r\n", at));
}

using Ssdp = FrontNetwork;

TEST_F(Ssdp, AnnouncesEighteenAliveRefreshesWithSixAndALearnAndSaysTwelveByebyes) {
  start_plain_library();
  UdpPeer group;
  ASSERT_TRUE(group.open_group_listener(*cp_, kControllerIp));
  start_front();

  for (int set = 0; set < 3; ++set) {
    for (const std::string& nt : kNts) {
      EXPECT_EQ(group.next(2s).value_or("<nothing>"), alive(nt)) << "set " << set;
    }
  }
  EXPECT_EQ(library_requests().size(), 1u);  // the start's learning

  for (const std::string& nt : kNts) {
    EXPECT_EQ(group.next(12s).value_or("<nothing>"), alive(nt)) << "refresh";
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (library_requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(library_requests().size(), 2u);
  EXPECT_EQ(library_requests()[1].target, "/");

  stop_stable_dlna(std::move(front_));
  for (int set = 0; set < 2; ++set) {
    for (const std::string& nt : kNts) {
      EXPECT_EQ(group.next(2s).value_or("<nothing>"), byebye(nt)) << "byebye set " << set;
    }
  }
  EXPECT_TRUE(join_stable_dlna_threads(2s));
  EXPECT_EQ(log_.count_containing("info|[Cast][stable] SSDP 已上线（NOTIFY，M-SEARCH=true）"), 1u);
  EXPECT_EQ(log_.count_containing("info|[Cast][stable] 稳定层停止请求已发"), 1u);
  EXPECT_EQ(log_.count_containing("info|[Cast][stable] SSDP 已退出（byebye 已发）"), 1u);
  EXPECT_EQ(velmora::testing::threads_named_after_join("cast-stable-ssd"), 0u);
  EXPECT_EQ(velmora::testing::threads_named_after_join("cast-stable-htt"), 0u);
}

TEST_F(Ssdp, AnswersSearchesFromTheBindSubnetByTheirTarget) {
  // A second address on the controller's side, off the front's subnet but routed to it, so an
  // answer would arrive if one were sent.
  ASSERT_TRUE(
      velmora::testing::run_ip({"-n", cp_->name(), "addr", "add", "10.79.0.2/24", "dev", "cp0"}));
  ASSERT_TRUE(
      velmora::testing::run_ip({"-n", pc_->name(), "route", "add", "10.79.0.0/24", "dev", "br0"}));
  start_plain_library();
  start_front();
  // Queries sent before the announcer listens would be lost.
  ASSERT_TRUE(await_log("[Cast][stable] SSDP 已上线"));
  UdpPeer searcher;
  ASSERT_TRUE(searcher.open_searcher(*cp_, kControllerIp));
  UdpPeer stranger;
  ASSERT_TRUE(stranger.open_searcher(*cp_, "10.79.0.2"));

  // The marker asks from an address of its own: each source has its own budget of answers.
  ASSERT_TRUE(
      velmora::testing::run_ip({"-n", cp_->name(), "addr", "add", "10.78.0.3/24", "dev", "cp0"}));
  UdpPeer marker;
  ASSERT_TRUE(marker.open_searcher(*cp_, "10.78.0.3"));

  // Answers leave in the order the queries came: once the marker's own query is answered, every
  // answer to the query before it has been sent.
  const std::string uuid_target = std::string("uuid:") + kUuid;
  auto answers_to = [&](const std::string& query, UdpPeer& from) {
    from.send_search(query);
    marker.send_search(search("ST: " + uuid_target));
    EXPECT_TRUE(marker.next(3s)) << "no answer to the marker";
    std::vector<std::string> targets;
    while (auto answer = from.next(100ms)) {
      targets.push_back(search_target(*answer));
    }
    return targets;
  };

  struct Case {
    const char* what;
    std::string query;
    std::vector<std::string> targets;
  };

  const std::vector<Case> cases{
      {"ssdp:all", search("ST: ssdp:all"), kNts},
      {"a lower-case st without a space", search("st:upnp:rootdevice"), {"upnp:rootdevice"}},
      {"the uuid", search("ST: " + uuid_target), {uuid_target}},
      {"a service",
       search("St:   urn:schemas-upnp-org:service:AVTransport:1  "),
       {"urn:schemas-upnp-org:service:AVTransport:1"}},
      {"a lower-case m-search",
       "m-search * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: ssdp:all\r\n\r\n",
       {}},
      {"a target in another letter case", search("ST: UPNP:rootdevice"), {}},
      {"ssdp:all in another case", search("ST: ssdp:ALL"), {}},
      {"an empty target", search("ST:"), {}},
      {"no target line", search("X: 1"), {}},
      {"a datagram of 2,048 bytes",
       padded(search("ST: upnp:rootdevice"), 2048),
       {"upnp:rootdevice"}},
      {"a datagram beyond the buffer", padded(search("ST: ssdp:all"), 2049), {}},
      {"a NOTIFY", "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n\r\n", {}},
      // Only a whole M-SEARCH is answered: a set of answers is twenty times a query's size.
      {"no MAN", "M-SEARCH * HTTP/1.1\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", {}},
      {"a MAN without its quotes",
       "M-SEARCH * HTTP/1.1\r\nMAN: ssdp:discover\r\nMX: 1\r\nST: ssdp:all\r\n\r\n",
       {}},
      {"no MX", "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n", {}},
      {"an MX that is no number",
       "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: soon\r\nST: ssdp:all\r\n\r\n",
       {}},
      {"another start line",
       "M-SEARCH / HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n",
       {}},
      {"fields in another case and order",
       "M-SEARCH * HTTP/1.1\r\nst: upnp:rootdevice\r\nmx: 3\r\nMan: \"ssdp:discover\"\r\n\r\n",
       {"upnp:rootdevice"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answers_to(c.query, searcher), c.targets) << c.what;
  }
  EXPECT_EQ(answers_to(search("ST: ssdp:all"), stranger), std::vector<std::string>{});

  searcher.send_search(search("ST: upnp:rootdevice"));
  auto answer = searcher.next(3s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(without_date(*answer),
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nDATE: unix-*\r\nEXT:\r\n"
            "LOCATION: " +
                kLocation +
                "\r\nSERVER: VelmoraCast/1.0 UPnP/1.0\r\nST: upnp:rootdevice\r\nUSN: uuid:" +
                kUuid + "::upnp:rootdevice\r\nCONTENT-LENGTH: 0\r\n\r\n");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto date = std::stoll(answer->substr(answer->find("DATE: unix-") + 11));
  EXPECT_LE(std::abs(now - date), 5);
}

TEST_F(Ssdp, ADiscoveryClientFindsTheRendererThroughItsSearch) {
  start_plain_library();
  start_front();
  ASSERT_TRUE(await_log("[Cast][stable] SSDP 已上线"));
  // A real discovery client finds the renderer through its search.
  base::ProcessSpec discover;
  discover.argv = {"gssdp-discover",
                   "-i",
                   "cp0",
                   "-n",
                   "2",
                   "-t",
                   "urn:schemas-upnp-org:device:MediaRenderer:1"};
  discover.stdout_mode = base::Stdio::capture;
  discover.stderr_mode = base::Stdio::capture;
  auto found = base::run(cp_->inside(discover), 10s);
  ASSERT_TRUE(found) << found.error();
  EXPECT_NE(found->out.find(std::string("uuid:") + kUuid +
                            "::urn:schemas-upnp-org:device:MediaRenderer:1"),
            std::string::npos)
      << found->out << found->err;
  EXPECT_NE(found->out.find(kLocation), std::string::npos) << found->out;
}

TEST_F(Ssdp, WithoutTheSearchPortItStillAnnouncesAndRefreshes) {
  start_plain_library();
  UdpPeer squatter;
  ASSERT_TRUE(squatter.occupy_ssdp_port(*pc_));
  UdpPeer group;
  ASSERT_TRUE(group.open_group_listener(*cp_, kControllerIp));
  start_front();
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(group.next(2s).value_or("<nothing>"), alive(kNts[i % 6]));
  }
  for (const std::string& nt : kNts) {
    EXPECT_EQ(group.next(12s).value_or("<nothing>"), alive(nt)) << "refresh";
  }
  EXPECT_EQ(log_.count_containing("warning|[Cast][stable] M-SEARCH 监听失败（仅 NOTIFY 模式）: "
                                  "Address already in use (os error 98)"),
            1u);
  auto online = log_.find("[Cast][stable] SSDP 已上线");
  EXPECT_TRUE(online.ends_with("false）")) << online;
}

TEST_F(Ssdp, ARestartedFrontIsNotFollowedByTheOldFrontsByebye) {
  start_plain_library();
  UdpPeer group;
  ASSERT_TRUE(group.open_group_listener(*cp_, kControllerIp));
  start_front();
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(group.next(2s).value_or("<nothing>"), alive(kNts[i % 6]));
  }
  stop_stable_dlna(std::move(front_));
  start_front();  // at once, as a restart of the cast receiver does

  // The old front's goodbye may come before the new hello, never after it.
  std::vector<std::string> seen;
  std::size_t alives = 0;
  while (alives < 18) {
    auto datagram = group.next(3s);
    ASSERT_TRUE(datagram) << "after " << seen.size();
    seen.push_back(*datagram);
    alives += datagram->find("NTS: ssdp:alive") != std::string::npos ? 1 : 0;
  }
  std::size_t first_alive = 0;
  while (seen[first_alive].find("NTS: ssdp:alive") == std::string::npos) {
    ++first_alive;
  }
  EXPECT_TRUE(first_alive == 0 || first_alive == 12) << first_alive;
  for (std::size_t i = first_alive; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], alive(kNts[(i - first_alive) % 6])) << i;
  }
  EXPECT_EQ(group.next(700ms), std::nullopt) << "a byebye after the new alive";
  EXPECT_EQ(log_.count_containing("[Cast][stable] SSDP 已退出"), 1u);

  // The new front says its own goodbye when it stops.
  stop_stable_dlna(std::move(front_));
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(group.next(2s).value_or("<nothing>"), byebye(kNts[i % 6]));
  }
}

TEST_F(Ssdp, AFrontWithoutAnIdentityStillStartsAndAnnounces) {
  start_plain_library();
  UdpPeer group;
  ASSERT_TRUE(group.open_group_listener(*cp_, kControllerIp));
  StableDlnaConfig config = front_config();
  config.device_uuid = "";
  start_front(config);
  EXPECT_EQ(group.next(2s).value_or("<nothing>"),
            "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
            "LOCATION: http://10.78.0.23:49183/dlna/renderers//description.xml\r\n"
            "NT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nUSN: uuid:::upnp:rootdevice\r\n\r\n");
  const std::string description = from_controller("GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(description.starts_with("HTTP/1.1 200 OK\r\n")) << description;
  EXPECT_NE(description.find("<SCPDURL>/dlna/renderers//AVTransport/scpd.xml"), std::string::npos);
}

}  // namespace
}  // namespace velmora::cast::stable_dlna::testing
