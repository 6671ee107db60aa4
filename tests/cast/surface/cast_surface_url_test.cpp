// The URL player's picture in the cast surface, from end to end: the harness with the program's
// engine and the GTK shell in a network namespace of its own, a DLNA open of a one-colour clip
// that a server on the namespace's loopback hands out, and the surface read back from the
// test display.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// clang-format off
// GoogleTest before Xlib, whose None and Bool macros break its templates.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include "base/process.h"
#include "fakes/loopback_http_server.h"
#include "fakes/temp_folder.h"
#include "records/json/value.h"
#include "support/mp4_clip.h"
#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::cast {
namespace {

namespace fs = std::filesystem;
using native_webrtc::testing::HookHarness;
using namespace std::chrono_literals;

constexpr const char* kPcAddress = "10.78.0.1";

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(CastSurfaceUrlTest, TheUrlPlayersPictureIsDrawnIntoTheSurface) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "needs the test display (scripts/test-env.sh)";
  }
  auto pc = velmora::testing::Netns::create(velmora::testing::unique_netns_name("velmora-cs-"));
  if (!pc && pc.error().not_permitted) {
    GTEST_SKIP() << pc.error().text;
  }
  ASSERT_TRUE(pc) << pc.error().text;
  ASSERT_TRUE(velmora::testing::run_ip({"-n", pc->name(), "link", "set", "lo", "up"}));
  // The receiver binds to a network adapter, never the loopback: one end of a veth pair to a
  // second namespace, where nothing listens.
  auto peer = velmora::testing::Netns::create(velmora::testing::unique_netns_name("velmora-cp-"));
  ASSERT_TRUE(peer) << peer.error().text;
  auto joined = velmora::testing::add_veth_pair({&*pc, "wl0", std::string(kPcAddress) + "/24"},
                                                {&*peer, "wl1", "10.78.0.2/24"});
  ASSERT_TRUE(joined) << joined.error().text;

  velmora::testing::TempFolder folder;
  // 10 s of a green picture (0x20C040).
  const fs::path clip = folder.path() / "green.mp4";
  ASSERT_TRUE(velmora::testing::make_mp4_clip(
      clip, {.frames = 300, .source = {"pattern=solid-color", "foreground-color=0xff20c040"}}));
  std::optional<velmora::testing::LoopbackListener> listener;
  ASSERT_TRUE(pc->run_inside([&listener] { listener = velmora::testing::listen_on_loopback(); }));
  velmora::testing::LoopbackHttpServer media(
      [file = velmora::testing::read_binary_file(clip)](
          const velmora::testing::HttpExchange& request) {
        return velmora::testing::ranged_file_reply(file, "/green.mp4", request);
      },
      *listener);
  const fs::path adapters = folder.path() / "adapters.json";
  std::ofstream(adapters) << R"([{"id":"wl0","name":"wl0","type":"wifi","ip":")" << kPcAddress
                          << R"(",)"
                          << R"("mac":"","status":"connected","speed":null,)"
                          << R"("wifiBand":null,"wifiSsid":null}])";

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  {
    HookHarness h({"--shell", "gtk", "--blank-pages", "--autostart", "--test-hooks", "--adapters",
                   adapters.string()},
                  {"ip", "netns", "exec", pc->name(), "env", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    auto status_until = [&](const std::function<bool(const json::Value&)>& wanted) {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < deadline) {
        auto event = h.next_event(200ms);
        if (event && (*event)["event"] == "cast-receiver-status" && wanted((*event)["payload"])) {
          return true;
        }
      }
      return false;
    };
    // The start-up's own start made a scripted engine; the program's takes its place.
    ASSERT_TRUE(status_until([](const json::Value& s) { return s["phase"] == "running"; }))
        << velmora::testing::read_binary_file(h.dir() / "stderr.txt");
    h.ok("test_cast_receiver", {{"action", "engine"}, {"real", true}});
    h.ok("test_cast_receiver", {{"action", "stop"}});
    ASSERT_TRUE(status_until([](const json::Value& s) { return s["phase"] == "idle"; }));
    h.ok("test_cast_receiver", {{"action", "start"}});
    ASSERT_TRUE(status_until([](const json::Value& s) { return s["phase"] == "running"; }));

    const std::string url = "http://127.0.0.1:" + std::to_string(media.port()) + "/green.mp4";
    auto opened = h.ok("test_ambrelink", {{"action", "library"},
                                          {"request",
                                           {{"op", "callback"},
                                            {"instance", "dlna"},
                                            {"call", "command"},
                                            {"kind", 1},
                                            {"token", 1},
                                            {"url", url},
                                            {"wait", true}}}});
    ASSERT_EQ(opened["code"], 0) << opened.dump();
    ASSERT_TRUE(status_until([](const json::Value& s) {
      return s["playback"]["active"] == true && s["playback"]["protocol"] == "dlna";
    }));
    // The cast's picture opens the receiver window; the test places the surface as the page would.
    ASSERT_TRUE(wait_until([&] {
      auto state = h.call("__harness_shell_state");
      return state["result"]["windows"].contains("phone-receiver-window") &&
             state["result"]["windows"]["phone-receiver-window"]["visible"] == true;
    }));
    Window surface = 0;
    ASSERT_TRUE(wait_until([&] {
      h.ok("update_cast_video_surface", {{"x", 0},
                                         {"y", 0},
                                         {"width", 320},
                                         {"height", 240},
                                         {"visible", true},
                                         {"cutouts", json::Value::array()}});
      surface = static_cast<Window>(
          h.ok("test_cast_surface", {{"action", "window"}}).get<std::uint64_t>());
      return surface != 0;
    }));
    auto green = [&] {
      XImage* image = XGetImage(display, surface, 160, 120, 1, 1, AllPlanes, ZPixmap);
      if (image == nullptr) {
        return false;
      }
      const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
      XDestroyImage(image);
      return (p >> 16) < 0x48 && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) < 0x68;
    };
    EXPECT_TRUE(wait_until(green)) << "the URL player's picture never reached the surface";
    EXPECT_GE(media.requests().size(), 1u);
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace velmora::cast
