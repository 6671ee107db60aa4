// Sessions started, connected to the receiving test program and stopped, again and again: each
// stop gives back the descriptors (the ICE agent's UDP sockets among them) and the threads its
// start took. The harness runs in namespace "pc", the receiver in "tv".
#include <chrono>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "support/footprint.h"
#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/session/session_relay.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;

constexpr int kCycles = 8;

json::Value session_config() {
  json::Value config = testing::sample_config();
  config["width"] = 640;
  config["height"] = 360;
  config["bitrate_kbps"] = 1500;
  return config;
}

void connect_and_stop(testing::Setup& setup, int n) {
  auto& h = *setup.harness;
  auto receiver = testing::start_receiver(setup.net.tv);
  ASSERT_TRUE(receiver) << receiver.error();
  auto outcome = testing::connect(h, *receiver, session_config());
  ASSERT_TRUE(outcome.failure.empty()) << "cycle " << n << ": " << outcome.failure;
  ASSERT_EQ(h.call("stop_native_webrtc")["ok"], true);
  testing::quit(*receiver);
}

TEST(SessionCycles, EachStopGivesBackTheDescriptorsAndThreadsOfItsStart) {
  auto setup = testing::set_up({"--test-hooks"});
  if (!setup && setup.error().not_permitted) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << setup.error().text;
  }
  ASSERT_TRUE(setup) << setup.error().text;
  const pid_t harness = setup->harness->process().pid();
  // The first session loads what stays loaded (plug-ins, the runtime's pools).
  connect_and_stop(*setup, 1);
  if (HasFatalFailure()) {
    return;
  }
  const velmora::testing::Footprint first = velmora::testing::footprint(harness);
  for (int n = 2; n <= kCycles; ++n) {
    connect_and_stop(*setup, n);
    if (HasFatalFailure()) {
      return;
    }
  }
  const velmora::testing::Footprint last = velmora::testing::settled_footprint(harness, first);
  EXPECT_EQ(last.descriptors, first.descriptors) << "after " << kCycles << " sessions";
  EXPECT_LE(last.threads, first.threads) << "after " << kCycles << " sessions";
  std::cout << "native WebRTC, " << kCycles - 1 << " sessions after the first: descriptors "
            << first.descriptors << " -> " << last.descriptors << ", threads " << first.threads
            << " -> " << last.threads << ", resident " << first.rss_kib << " -> " << last.rss_kib
            << " KiB\n";
  setup->harness.reset();
}

}  // namespace
}  // namespace velmora::native_webrtc
