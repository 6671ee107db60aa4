// A window of the test's own, captured through the D3D11 stand-in by a session connected to
// the receiving test program: resized, it is re-laid out by the running session; closed, it
// ends the session with the capture's error; a new session follows its own window.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/netns.h"
#include "tests/native_webrtc/fit_pad_reader.h"
#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/mapped_window.h"
#include "tests/native_webrtc/session/session_relay.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;
using testing::connect;
using testing::fit_pad;
using testing::HookHarness;
using testing::MappedWindow;
using testing::pad_of;
using testing::quit;
using testing::start_receiver;
using testing::stored_size;

json::Value window_config(const MappedWindow& window) {
  json::Value config = testing::sample_config();
  config["source_id"] = "window-" + std::to_string(window.id());
  config["capture_backend"] = "d3d11";
  config["width"] = 1920;
  config["height"] = 1080;
  config["bitrate_kbps"] = 1500;
  return config;
}

// Waits for the running session to store that source size; the watch acts on its own.
void wait_for_size(HookHarness& h, int width, int height) {
  const json::Value wanted{width, height};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (stored_size(h) != wanted && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(stored_size(h), wanted);
}

// A record of the caps watch or of the window-geometry watch laying out that source size.
bool relaid_out(HookHarness& h, int width, int height) {
  auto by_caps = h.events_of("fit_live_window_updated");
  for (const auto& e : by_caps) {
    if (e["data"]["layout_source_width"] == width && e["data"]["layout_source_height"] == height) {
      return true;
    }
  }
  auto by_watch = h.events_of("window_geometry_updated");
  for (const auto& e : by_watch) {
    if (e["data"]["source_width"] == width && e["data"]["source_height"] == height) {
      return true;
    }
  }
  return false;
}

// Frames leaving the compositor, counted from now.
void wait_for_frames(HookHarness& h, int frames) {
  h.fn_ok("test_watch_pad", {"fit_outcaps", "src"});
  auto seen = h.fn_ok("test_wait_pad", {"fit_outcaps", "src", frames, 20000});
  ASSERT_GE(seen["buffers"].get<int>(), frames) << seen.dump();
}

// The display for the test's windows, the namespaces and the harness.
class WindowRelayoutRealPeer : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "no X display for the test's window (run under the test environment)";
    }
    auto made = testing::set_up({"--test-hooks"});
    if (!made && made.error().not_permitted) {
      GTEST_SKIP() << "network namespaces cannot be made here: " << made.error().text;
    }
    ASSERT_TRUE(made) << made.error().text;
    setup_ = std::make_unique<testing::Setup>(std::move(*made));
  }

  std::unique_ptr<testing::Setup> setup_;
};

TEST_F(WindowRelayoutRealPeer, AResizedWindowIsReLaidOutAndAClosedOneEndsTheSession) {
  auto& h = *setup_->harness;
  auto window = std::make_unique<MappedWindow>(1280, 720);
  ASSERT_NE(window->id(), 0u);
  auto receiver = start_receiver(setup_->net.tv);
  ASSERT_TRUE(receiver) << receiver.error();
  auto outcome = connect(h, *receiver, window_config(*window));
  ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
  EXPECT_EQ((*outcome.frames)["width"], 1920);
  EXPECT_EQ(stored_size(h), (json::Value{1280, 720}));

  struct Step {
    int width;
    int height;
    json::Value pad;
  };

  const Step steps[] = {{1600, 900, pad_of(0, 0, 1920, 1080)},
                        {1280, 1024, pad_of(285, 0, 1350, 1080)}};
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
    window->resize(step.width, step.height);
    wait_for_size(h, step.width, step.height);
    // The new caps reach the compositor after the size was stored.
    wait_for_frames(h, 10);
    EXPECT_EQ(fit_pad(h), step.pad);
    // Whichever of the two watches stored the size first applied it.
    EXPECT_TRUE(relaid_out(h, step.width, step.height)) << h.snapshot_text();
  }
  const auto updates =
      h.events_of("window_geometry_updated").size() + h.events_of("fit_live_window_updated").size();

  // Closed: the capture fails on the bus and the record ends the session with that text; the
  // layout stays as it was. The connection stays open: the server would hand its id range to
  // the next client, and another test's first window would then carry this one's id.
  window->close();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (h.snapshot()["running"] != false && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const json::Value record = h.snapshot();
  EXPECT_EQ(record["running"], false);
  EXPECT_EQ(record["last_error"], "Selected window is no longer available");
  const auto errors = h.events_of("bus_error");
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back()["data"]["source"].get<std::string>().find("d3d11screencapturesrc"),
            std::string::npos)
      << errors.back().dump();
  EXPECT_EQ(stored_size(h), (json::Value{1280, 1024}));
  EXPECT_EQ(h.events_of("window_geometry_updated").size() +
                h.events_of("fit_live_window_updated").size(),
            updates);
  EXPECT_EQ(h.call("stop_native_webrtc")["ok"], true);
  quit(*receiver);

  // Stopped and started again: the new session's watch follows the new window.
  MappedWindow second(1280, 720);
  auto again = start_receiver(setup_->net.tv);
  ASSERT_TRUE(again) << again.error();
  auto restarted = connect(h, *again, window_config(second));
  ASSERT_TRUE(restarted.failure.empty()) << restarted.failure;
  second.resize(1600, 900);
  wait_for_size(h, 1600, 900);
  wait_for_frames(h, 30);
  EXPECT_EQ(fit_pad(h), pad_of(0, 0, 1920, 1080));
  EXPECT_EQ(h.call("stop_native_webrtc")["ok"], true);
  quit(*again);
  setup_->harness.reset();
}

// Stopped and at once started again on another window, before the old watch's next 350 ms
// tick: the old watch ends and leaves the new session alone, however its own window changes,
// and the new session's watch follows the new window.
TEST_F(WindowRelayoutRealPeer, StopAndStartWithinAWatchTickEndsTheOldWatch) {
  auto& h = *setup_->harness;
  MappedWindow old_window(1280, 720);
  ASSERT_NE(old_window.id(), 0u);
  auto receiver = start_receiver(setup_->net.tv);
  ASSERT_TRUE(receiver) << receiver.error();
  auto outcome = connect(h, *receiver, window_config(old_window));
  ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
  const auto old_session = h.snapshot()["session_id"];

  // Everything the new start needs is ready first, so stop and start follow back to back.
  MappedWindow new_window(1280, 1024);
  auto again = start_receiver(setup_->net.tv);
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(h.call("stop_native_webrtc")["ok"], true);
  auto restarted = connect(h, *again, window_config(new_window));
  ASSERT_TRUE(restarted.failure.empty()) << restarted.failure;
  quit(*receiver);
  ASSERT_NE(h.snapshot()["session_id"], old_session);
  EXPECT_EQ(h.events_of("window_geometry_watch_started").size(), 1u);
  EXPECT_EQ(stored_size(h), (json::Value{1280, 1024}));

  // The old window changes: a watch still holding the old session would lay its size out.
  old_window.resize(1440, 810);
  wait_for_frames(h, 30);  // a second of frames: the watches have ticked several times
  EXPECT_EQ(stored_size(h), (json::Value{1280, 1024}));
  EXPECT_EQ(fit_pad(h), pad_of(285, 0, 1350, 1080));
  EXPECT_FALSE(relaid_out(h, 1440, 810)) << h.snapshot_text();

  new_window.resize(1600, 900);
  wait_for_size(h, 1600, 900);
  wait_for_frames(h, 10);
  EXPECT_EQ(fit_pad(h), pad_of(0, 0, 1920, 1080));
  EXPECT_TRUE(relaid_out(h, 1600, 900)) << h.snapshot_text();
  EXPECT_EQ(h.call("stop_native_webrtc")["ok"], true);
  quit(*again);
  setup_->harness.reset();
}

}  // namespace
}  // namespace velmora::native_webrtc
