// The offer reply's failure paths on promises the test answers itself, and two offer requests
// racing on a real webrtcbin: one create-offer, one offer event.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {
namespace {

struct Emitted {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, json::Value>> events;

  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& e : events) {
      n += e.first == name ? 1 : 0;
    }
    return n;
  }
};

std::unique_ptr<NativeWebRTCState> make_state(Emitted& emitted) {
  StateDeps deps;
  deps.emit = [&emitted](const std::string& name, const json::Value& payload) {
    std::lock_guard lock(emitted.mutex);
    emitted.events.emplace_back(name, payload);
    emitted.changed.notify_all();
  };
  return std::make_unique<NativeWebRTCState>(std::move(deps));
}

std::vector<NativeWebRTCEvent> events_of(NativeWebRTCState& state) {
  return (*state.debug_snapshot.lock())->recent_events;
}

using PromisePtr = std::unique_ptr<GstPromise, base::GstMiniObjectUnref>;

TEST(OfferReply, UnusableRepliesAreRecordedAndClearTheFlag) {
  gst_init(nullptr, nullptr);

  struct Case {
    const char* name;
    std::function<void(GstPromise*)> answer;
    const char* message;
    bool has_error;
  };

  const std::vector<Case> cases{
      {"interrupted", [](GstPromise* p) { gst_promise_interrupt(p); },
       "Native WebRTC create-offer returned empty reply", false},
      {"expired", [](GstPromise* p) { gst_promise_expire(p); },
       "Native WebRTC create-offer returned empty reply", false},
      {"replied without a structure", [](GstPromise* p) { gst_promise_reply(p, nullptr); },
       "Native WebRTC create-offer returned empty reply", false},
      {"no offer field",
       [](GstPromise* p) { gst_promise_reply(p, gst_structure_new_empty("application/x-reply")); },
       "Native WebRTC create-offer reply missing offer", true},
      {"offer of the wrong type",
       [](GstPromise* p) {
         gst_promise_reply(
             p, gst_structure_new("application/x-reply", "offer", G_TYPE_STRING, "v=0", nullptr));
       },
       "Failed to decode native WebRTC offer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Emitted emitted;
    auto state = make_state(emitted);
    **state->offer_request_in_flight.lock() = true;
    PromisePtr promise(gst_promise_new());
    c.answer(promise.get());
    on_offer_created(*state, "signal:on-negotiation-needed", nullptr, promise.get());

    EXPECT_FALSE(**state->offer_request_in_flight.lock());
    auto events = events_of(*state);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].stage, "offer_request_failed");
    EXPECT_EQ(events[0].message, c.message);
    EXPECT_EQ(events[0].data["reason"], "signal:on-negotiation-needed");
    EXPECT_EQ(events[0].data.contains("error"), c.has_error);
    EXPECT_EQ(events[0].data.size(), c.has_error ? 2u : 1u);
    EXPECT_FALSE((*state->debug_snapshot.lock())->negotiation.offer_created_at);
    EXPECT_TRUE(emitted.events.empty());
  }
}

TEST(OfferRequest, TwoRequestsAtOnceStartOneOffer) {
  gst_init(nullptr, nullptr);
  Emitted emitted;
  auto state = make_state(emitted);
  base::GErrorPtr error;
  base::GstPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(
      "webrtcbin name=webrtc videotestsrc is-live=true ! x264enc tune=zerolatency ! "
      "rtph264pay ! application/x-rtp,media=video,encoding-name=H264,payload=96 ! webrtc.",
      base::out_ptr(error)))));
  ASSERT_FALSE(error) << error->message;
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  base::GstPtr<GstElement> webrtc(gst_bin_get_by_name(GST_BIN(pipeline.get()), "webrtc"));

  std::atomic<int> started{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (const char* reason :
       {"signal:on-negotiation-needed", "timeout:missing-negotiation-needed"}) {
    callers.emplace_back([&, reason] {
      while (!go.load()) {
      }
      started += request_native_offer(*state, webrtc.get(), reason) ? 1 : 0;
    });
  }
  go = true;
  for (auto& t : callers) {
    t.join();
  }
  EXPECT_EQ(started.load(), 1);
  {
    std::unique_lock lock(emitted.mutex);
    ASSERT_TRUE(emitted.changed.wait_for(lock, std::chrono::seconds(20),
                                         [&] { return !emitted.events.empty(); }));
  }
  // A third request once the offer exists: skipped, never a second offer.
  EXPECT_FALSE(request_native_offer(*state, webrtc.get(), "signal:on-negotiation-needed"));
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  EXPECT_EQ(emitted.count("native-webrtc-offer"), 1u);
  std::size_t created = 0;
  std::size_t skipped = 0;
  for (const auto& e : events_of(*state)) {
    created += e.stage == "offer_created" ? 1 : 0;
    skipped += e.stage == "offer_request_skipped" ? 1 : 0;
  }
  EXPECT_EQ(created, 1u);
  EXPECT_EQ(skipped, 2u);
}

}  // namespace
}  // namespace velmora::native_webrtc
