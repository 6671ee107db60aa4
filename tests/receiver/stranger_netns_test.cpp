// A stranger on the LAN against the whole back end: the harness in a namespace "pc" whose Wi-Fi
// adapter is 10.77.0.1, the stranger (and the phone, on the same address) in "tv" over a veth
// pair. Figures are asserted as bounds: connections, descriptors, threads, served sessions.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/temp_folder.h"
#include "receiver/end_to_end_harness.h"
#include "receiver/end_to_end_phone_media.h"
#include "receiver/stranger.h"
#include "support/netns.h"

namespace velmora::receiver {
namespace {

using namespace std::chrono_literals;
using testing::count_proc_entries;
using testing::find_event;
using testing::json_lines;

constexpr const char* kPcAddress = "10.77.0.1";
// The old control listener died within 160 to 1,291 of these.
constexpr std::uint64_t kStormConnections = 6'000;

const testing::PhoneMedia& phone_media() {
  static const velmora::testing::TempFolder folder;
  static const testing::PhoneMedia media =
      testing::make_phone_media(folder.path().string(), 640, 360);
  return media;
}

std::vector<std::string> phone_argv(double seconds) {
  return {VELMORA_SCRIPTED_PHONE,
          "--host",
          kPcAddress,
          "--signaling-port",
          "27181",
          "--video",
          phone_media().video,
          "--audio",
          phone_media().audio,
          "--seconds",
          std::to_string(seconds)};
}

struct Counts {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
};

class StrangerOnTheLan : public ::testing::Test {
protected:
  void SetUp() override {
    phone_media();
    auto made = velmora::testing::make_pc_and_tv();
    if (!made && made.error().not_permitted) {
      GTEST_SKIP() << "network namespaces cannot be made here: " << made.error().text;
    }
    ASSERT_TRUE(made) << made.error().text;
    net_.emplace(std::move(*made));
    auto linked = velmora::testing::add_veth_pair({&net_->pc, "lan0", "10.77.0.1/24"},
                                                  {&net_->tv, "peer0", "10.77.0.2/24"});
    ASSERT_TRUE(linked) << linked.error().text;
    ASSERT_TRUE(harness_.start_in(net_->pc, kPcAddress));
    ASSERT_TRUE(harness_.wait_for_label("等待手机连接 · 10.77.0.1:27181")) << harness_.log();
  }

  Counts counts() const {
    return {.descriptors = count_proc_entries(harness_.pid(), "fd"),
            .threads = count_proc_entries(harness_.pid(), "task")};
  }

  // The harness's counts once they are back within `start`: no more descriptors and threads
  // (the decode pipeline's own come and go as it streams and idles). Each look follows a round
  // trip through the harness, so the connections' endings have had their turn.
  Counts settled_counts(const Counts& start) {
    auto within = [&start](const Counts& now) {
      return now.descriptors <= start.descriptors && now.threads <= start.threads;
    };
    Counts now = counts();
    for (int i = 0; i < 200 && !within(now); ++i) {
      harness_.call("get_receiver_status");
      now = counts();
    }
    return now;
  }

  // Waits, a round trip at a time, until the harness has logged `needle` `times` times.
  // Round trips give the receiver's tasks their turns; the bound is for a line that never comes
  // (200 round trips were over before the disconnect lines on a loaded machine).
  bool logged(const std::string& needle, std::size_t times) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (testing::count_of(harness_.log(), needle) >= times) {
        return true;
      }
      harness_.call("get_receiver_status");
    }
    return testing::count_of(harness_.log(), needle) >= times;
  }

  // A phone session of `seconds` from the stranger's namespace; its report lines.
  std::vector<nlohmann::json> run_phone(double seconds) {
    auto phone = testing::ReceiverHarness::spawn_in(net_->tv, phone_argv(seconds));
    auto done = phone.wait_for(std::chrono::seconds(static_cast<int>(seconds) + 40));
    if (!done) {
      ADD_FAILURE() << "the phone did not finish";
      return {};
    }
    EXPECT_EQ(done->status.code, 0) << done->err;
    return json_lines(done->out);
  }

  static void expect_served(const std::vector<nlohmann::json>& lines) {
    EXPECT_NE(find_event(lines, "hello_reply", R"({"type":"status_request"})"), nullptr);
    const auto* streamed = find_event(lines, "streamed");
    ASSERT_NE(streamed, nullptr);
    EXPECT_FALSE((*streamed)["write_failed"].get<bool>());
    EXPECT_GT((*streamed)["video"].get<int>(), 0);
  }

  std::optional<velmora::testing::PcAndTv> net_;
  testing::ReceiverHarness harness_;
};

// One accepted negotiation, then connect-send-close on the control port from four threads:
// every new client replaces the previous one while that one may be finishing.
TEST_F(StrangerOnTheLan, ControlPortStormAfterOneNegotiation) {
  // The pipeline has run once, so its threads are part of the baseline, taken once the
  // phone's three connections have closed.
  expect_served(run_phone(1));
  ASSERT_TRUE(logged("Video client disconnected: ", 1) &&
              logged("Audio client disconnected: ", 1) &&
              logged("Control client disconnected: ", 1));
  const Counts before = counts();

  auto phone = testing::ReceiverHarness::spawn_in(net_->tv, phone_argv(6));
  ASSERT_TRUE(harness_.wait_for_label("手机已连接 · 10.77.0.1"));
  const std::string answer =
      testing::post_inside(net_->tv, kPcAddress, 27181, "/cast/request", "{}");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  ASSERT_NE(answer.find(R"("status":"accept")"), std::string::npos) << answer;

  const auto figures =
      testing::storm_inside(net_->tv, kPcAddress, 27185, testing::control_frame("PING|t=1"), 4,
                            [](std::uint64_t n) { return n < kStormConnections; });
  EXPECT_GE(figures.connections, kStormConnections);
  ASSERT_TRUE(harness_.alive()) << "the back end died after " << figures.connections
                                << " connections";

  // The phone's media went on while its control connection was replaced.
  auto during = phone.wait_for(60s);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->status.code, 0) << during->err;
  const auto lines = json_lines(during->out);
  const auto* streamed = find_event(lines, "streamed");
  ASSERT_NE(streamed, nullptr) << during->out;
  EXPECT_FALSE((*streamed)["write_failed"].get<bool>());
  EXPECT_GE((*streamed)["video"].get<int>(), 150);

  const Counts after = settled_counts(before);
  EXPECT_LE(after.descriptors, before.descriptors);
  EXPECT_LE(after.threads, before.threads);
  expect_served(run_phone(1));
  EXPECT_TRUE(harness_.alive());
  EXPECT_GE(testing::count_of(harness_.log(), "replacing previous control client (latest wins)"),
            kStormConnections / 2);
}

}  // namespace
}  // namespace velmora::receiver
