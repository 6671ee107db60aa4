// The video surface without a display: the cut-out digest, the window region, the update's
// answers and window calls against a recording layer, the message handler and the pointer's
// mapping onto the phone's picture.
#include <climits>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "platform/shell/headless_shell.h"
#include "platform/window_surface/fake_window_surface.h"
#include "receiver/pointer_state.h"
#include "receiver/support/recording_media_sink.h"
#include "receiver/video_surface.h"

namespace velmora::receiver {
namespace {

using records::VideoSurfaceCutout;
using window_surface::NativeWindow;
using window_surface::ScreenPoint;
using window_surface::ScreenRect;
using window_surface::SurfaceMessage;
using window_surface::SurfaceMessageKind;

TEST(CutoutsDigest, FoldsEachFieldInOrder) {
  struct Case {
    std::vector<VideoSurfaceCutout> cutouts;
    std::uint64_t digest;
  };

  const Case cases[] = {
      {{}, 0xcbf29ce484222325ULL},
      {{{1, 2, 3, 4, 5}}, 0x0f66dcbf4f6b7d88ULL},
      // Negative fields enter as their 32-bit pattern, not sign-extended.
      {{{-1, 0, 10, 10, -1}}, 0x9aefd241d36e6513ULL},
      {{{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}}, 0x909856bd77277e52ULL},
      {{{6, 7, 8, 9, 10}, {1, 2, 3, 4, 5}}, 0x10d0c3e220ea80e8ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutouts_digest(c.cutouts), c.digest) << c.cutouts.size();
  }
}

struct RegionCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  std::int32_t radius;
  std::vector<VideoSurfaceCutout> cutouts;
  std::vector<std::tuple<int, int, bool>> probes;  // x, y, inside the region
};

TEST(SurfaceRegion, ShapesAndHolesFollowTheCutoutRules) {
  const RegionCase cases[] = {
      {"no radius: square corners", 300, 200, 0, {}, {{0, 0, true}, {299, 199, true}}},
      {"radius 1000 on 300x200 is a corner radius of 100",
       300,
       200,
       1000,
       {},
       {{0, 0, false}, {28, 28, false}, {30, 30, true}, {100, 0, true}, {0, 100, true}}},
      {"cut-outs of zero size or wholly outside make no hole",
       300,
       200,
       0,
       {{10, 10, 0, 50, 0}, {10, 10, 50, 0, 0}, {300, 0, 20, 20, 0}, {-40, 10, 40, 20, 0}},
       {{10, 10, true}, {20, 20, true}, {0, 15, true}}},
      {"radius -1 makes a square hole",
       300,
       200,
       0,
       {{100, 50, 40, 20, -1}},
       {{100, 50, false}, {139, 69, false}, {99, 50, true}, {140, 50, true}, {100, 70, true}}},
      {"a hole's radius above half its smaller side is cut to that half",
       300,
       200,
       0,
       {{100, 50, 40, 20, 1000}},
       {{100, 50, true}, {120, 50, false}, {100, 60, false}, {139, 69, true}}},
      {"a hole partly outside still cuts its inside part",
       300,
       200,
       0,
       {{-10, -10, 30, 30, 0}},
       {{0, 0, false}, {19, 19, false}, {20, 20, true}}},
      {"a sum that wraps past the 32-bit limit is not a hole",
       300,
       200,
       0,
       {{INT_MAX - 5, 0, 10, 10, 0}},
       {{0, 0, true}, {299, 5, true}}},
      {"a rounded hole ending at the 32-bit limit still cuts",
       300,
       200,
       0,
       {{150, 100, INT_MAX - 150, INT_MAX - 100, 20}},
       {{150, 100, true}, {200, 150, false}, {149, 150, true}}},
  };
  for (const auto& c : cases) {
    auto region = surface_region(c.width, c.height, c.radius, c.cutouts);
    for (const auto& [x, y, inside] : c.probes) {
      EXPECT_EQ(region.contains(x, y), inside) << c.name << ": (" << x << ", " << y << ")";
    }
  }
}

// A layer that records what the update asks of it.
class RecordingLayer final : public window_surface::VideoSurfaceLayer {
public:
  std::vector<std::string> calls;
  NativeWindow next_surface = 0x600001;
  ScreenPoint client_origin{100, 50};  // the receiver window's client area on screen
  ScreenRect client_area{100, 50, 800, 600};
  std::optional<ScreenRect> surface_rect;
  NativeWindow owner = 0;
  NativeWindow captured = 0;
  std::optional<window_surface::Region> region;

  void set_handlers(window_surface::SurfaceMessageHandler,
                    window_surface::SurfacePaintHandler) override {}

  std::expected<NativeWindow, std::string> create_surface(NativeWindow parent,
                                                          ScreenRect rect) override {
    calls.push_back("create");
    owner = parent;
    surface_rect = rect;
    return next_surface;
  }

  bool is_window(NativeWindow window) override { return window == next_surface; }

  NativeWindow owner_of(NativeWindow) override { return owner; }

  std::expected<ScreenPoint, std::string> client_to_screen(NativeWindow, ScreenPoint p) override {
    return ScreenPoint{p.x + client_origin.x, p.y + client_origin.y};
  }

  std::optional<ScreenRect> client_area_on_screen(NativeWindow) override { return client_area; }

  std::optional<ScreenRect> window_rect(NativeWindow) override { return surface_rect; }

  std::expected<void, std::string>
  place_surface(NativeWindow, ScreenRect rect, bool topmost) override {
    calls.push_back(topmost ? "place topmost" : "place");
    surface_rect = rect;
    return {};
  }

  bool set_region(NativeWindow, const window_surface::Region& r) override {
    calls.push_back("region");
    region = r;
    return true;
  }

  void fill_black(NativeWindow) override { calls.push_back("black"); }

  void set_capture(NativeWindow surface) override { captured = surface; }

  void release_capture() override { captured = 0; }

  NativeWindow capture() const override { return captured; }

  void hide(NativeWindow) override { calls.push_back("hide"); }

  std::expected<window_surface::PointerQuery, std::string> query_pointer() override {
    return window_surface::PointerQuery{};
  }

  // A destroyed window's handle: the X server refuses it.
  NativeWindow destroyed = 0;

  std::expected<ScreenPoint, std::string> screen_to_client(NativeWindow w, ScreenPoint p) override {
    if (w == destroyed) {
      return std::unexpected(std::string("BadWindow (X error 3)"));
    }
    return p;
  }

  NativeWindow top_level_of(NativeWindow w) override { return w; }

  NativeWindow foreground_window() override { return 0; }

  std::optional<window_surface::WindowFacts> describe(NativeWindow) override { return {}; }
};

class SurfaceUpdate : public ::testing::Test {
public:  // the refusal table's set-ups reach in
  void SetUp() override {
    auto log_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_stream);
    log_sink->set_pattern("%v");
    logging::install_sinks({log_sink}, spdlog::level::info);
    headless = shell::create_headless_shell(shell::AppConfig{}, {});
    fake_surface = std::make_shared<window_surface::FakeWindowSurface>();
    layer = std::make_shared<RecordingLayer>();
    state = std::make_shared<app::PoisonMutex<ReceiverState>>();
    sink = std::make_shared<testing::RecordingMediaSink>();
    shell::WindowOptions window;
    window.label = kReceiverWindowLabel;
    ASSERT_TRUE(headless->create_window(window));
    (*state->lock())->pipeline = sink;
    deps = {.shell = headless.get(),
            .window_surface = fake_surface,
            .layer = layer,
            .state = state,
            .records = &surface_records,
            .always_on_top = [this] {
              return on_top;
            }};
  }

  // The sink writes into log_stream, which goes with the fixture; later tests log too.
  void TearDown() override { logging::install_sinks({}, spdlog::level::debug); }

  std::expected<void, std::string> update(VideoSurfaceUpdate u) {
    return update_receiver_video_surface(deps, u);
  }

  std::size_t log_count(const std::string& text) const {
    std::size_t n = 0;
    std::string all = log_stream.str();
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
      ++n;
    }
    return n;
  }

  std::ostringstream log_stream;
  shell::HeadlessShellPtr headless;
  std::shared_ptr<window_surface::FakeWindowSurface> fake_surface;
  std::shared_ptr<RecordingLayer> layer;
  SharedReceiverState state;
  std::shared_ptr<testing::RecordingMediaSink> sink;
  VideoSurfaceRecords surface_records;
  VideoSurfaceDeps deps;
  bool on_top = false;
};

const VideoSurfaceUpdate kShown{10, 20, 400, 300, true, {}, std::nullopt};

TEST_F(SurfaceUpdate, RefusalsComeInTheirOrderAndChangeNothing) {
  struct Case {
    const char* name;
    VideoSurfaceUpdate update;
    std::function<void(SurfaceUpdate&)> arrange;
    std::string error;
  };

  const Case cases[] = {
      {"width 0 even when hidden",
       {0, 0, 0, 10, false, {}, std::nullopt},
       {},
       "invalid Pontiro video surface size"},
      {"negative height",
       {0, 0, 10, -1, true, {}, std::nullopt},
       {},
       "invalid Pontiro video surface size"},
      {"no receiver window", kShown,
       [](SurfaceUpdate& t) { (void)t.headless->destroy(kReceiverWindowLabel); },
       "phone receiver window is not available"},
      {"no native handle", kShown, [](SurfaceUpdate& t) { t.fake_surface->fail_handles = true; },
       "no native window"},
      {"visible without a running receiver", kShown,
       [](SurfaceUpdate& t) { (*t.state->lock())->pipeline = nullptr; },
       "Pontiro receiver is not running"},
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.arrange) {
      c.arrange(*this);
    }
    auto answer = update(c.update);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    EXPECT_TRUE(layer->calls.empty()) << c.name;
    EXPECT_FALSE((*state->lock())->video_surface_window) << c.name;
  }
}

TEST_F(SurfaceUpdate, FirstUpdateCreatesPlacesShapesAndBinds) {
  auto u = kShown;
  u.cutouts = {{5, 5, 20, 20, 4}};
  u.radius = 12;
  ASSERT_TRUE(update(u));
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"create", "place", "region"}));
  EXPECT_EQ(layer->owner, 0x4a00007u);
  EXPECT_EQ(layer->surface_rect, (ScreenRect{110, 70, 400, 300}));
  EXPECT_EQ((*state->lock())->video_surface_window, layer->next_surface);
  ASSERT_EQ(sink->count("bind_present_target"), 1u);
  auto bind = sink->calls().back();
  EXPECT_EQ(bind.window, layer->next_surface);
  EXPECT_EQ(bind.width, 400);
  EXPECT_EQ(bind.height, 300);
  EXPECT_FALSE(layer->region->contains(10, 10));  // in the cut-out
  EXPECT_FALSE(layer->region->contains(0, 0));    // the rounded corner
  EXPECT_EQ(log_count("[Pontiro Receiver] embedded video surface created: hwnd=0x600001"), 1u);
  EXPECT_EQ(log_count("[Pontiro Receiver] video surface applied: screen=(110, 70) 400x300 "
                      "cutouts=(5,5) 20x20"),
            1u);
  EXPECT_EQ(surface_records.pointer.origin_x.load(), 10);
  EXPECT_EQ(surface_records.pointer.origin_y.load(), 20);
}

TEST_F(SurfaceUpdate, UnchangedUpdatesOnlyRebindAndLogAt1And60And120) {
  ASSERT_TRUE(update(kShown));
  layer->calls.clear();
  for (int i = 0; i < 125; ++i) {
    ASSERT_TRUE(update(kShown));
  }
  EXPECT_TRUE(layer->calls.empty());
  EXPECT_EQ(sink->count("bind_present_target"), 126u);
  const std::string skipped = "video surface update skipped (geometry unchanged) x";
  EXPECT_EQ(log_count(skipped), 3u);
  EXPECT_EQ(log_count(skipped + "1\n"), 1u);
  EXPECT_EQ(log_count(skipped + "60\n"), 1u);
  EXPECT_EQ(log_count(skipped + "120\n"), 1u);
  // A changed cut-out list is a full update again.
  auto changed = kShown;
  changed.cutouts = {{1, 1, 5, 5, 0}};
  ASSERT_TRUE(update(changed));
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"place", "region"}));
}

TEST_F(SurfaceUpdate, ResizeFillsBlackOnceAndAMoveDoesNot) {
  ASSERT_TRUE(update(kShown));
  layer->calls.clear();
  auto moved = kShown;
  moved.x += 30;
  ASSERT_TRUE(update(moved));
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"place", "region"}));
  layer->calls.clear();
  auto resized = moved;
  resized.width = 500;
  ASSERT_TRUE(update(resized));
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"place", "region", "black"}));
}

TEST_F(SurfaceUpdate, HidingKeepsOrClearsThePointerAsEachCaseSays) {
  ASSERT_TRUE(update(kShown));
  surface_records.pointer.left_pressed = true;
  surface_records.pointer.wheel_delta = 240;

  // The receiver window hidden: surface hidden, latches kept.
  ASSERT_TRUE(headless->hide(kReceiverWindowLabel));
  layer->calls.clear();
  ASSERT_TRUE(update(kShown));
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"hide"}));
  EXPECT_TRUE(surface_records.pointer.left_pressed.load());
  EXPECT_EQ(surface_records.pointer.wheel_delta.load(), 240);

  // Shown again: the same arguments are a full update.
  ASSERT_TRUE(headless->show(kReceiverWindowLabel));
  layer->calls.clear();
  ASSERT_TRUE(update(kShown));
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"place", "region"}));

  // visible false: hidden, latches and wheel cleared, and no receiver needed.
  (*state->lock())->pipeline = nullptr;
  layer->calls.clear();
  auto hidden = kShown;
  hidden.visible = false;
  ASSERT_TRUE(update(hidden));
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"hide"}));
  EXPECT_FALSE(surface_records.pointer.left_pressed.load());
  EXPECT_EQ(surface_records.pointer.wheel_delta.load(), 0);

  // hide_receiver_video_surface invalidates too.
  (*state->lock())->pipeline = sink;
  ASSERT_TRUE(update(kShown));
  hide_receiver_video_surface(state, surface_records, *layer);
  layer->calls.clear();
  ASSERT_TRUE(update(kShown));
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"place", "region"}));
}

TEST_F(SurfaceUpdate, FullscreenCoversTheClientAreaTopmost) {
  ASSERT_TRUE(headless->set_fullscreen(kReceiverWindowLabel, true));
  ASSERT_TRUE(update(kShown));
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"create", "place topmost", "region"}));
  EXPECT_EQ(layer->surface_rect, layer->client_area);
  EXPECT_EQ(surface_records.pointer.origin_x.load(), 0);
  EXPECT_EQ(surface_records.pointer.origin_y.load(), 0);
  EXPECT_EQ(sink->calls().back().width, 800);

  ASSERT_TRUE(headless->set_fullscreen(kReceiverWindowLabel, false));
  on_top = true;
  layer->calls.clear();
  ASSERT_TRUE(update(kShown));
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"place topmost", "region", "black"}));
}

TEST_F(SurfaceUpdate, ABindingFailureIsTheAnswerButTheSurfaceStaysPlaced) {
  sink->fail_bind = "invalid Pontiro video surface";
  auto answer = update(kShown);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid Pontiro video surface");
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"create", "place", "region"}));
  EXPECT_TRUE(surface_records.geometry.valid.load());
}

TEST_F(SurfaceUpdate, MessagesLatchCaptureAndKeepTheWheelInsideTheSurface) {
  ASSERT_TRUE(update(kShown));
  const NativeWindow surface = layer->next_surface;
  auto send = [&](SurfaceMessageKind kind, int x, int y, int wheel = 0) {
    handle_surface_message(surface_records, *layer, surface, SurfaceMessage{kind, x, y, wheel});
  };
  send(SurfaceMessageKind::left_down, 40, 30);
  EXPECT_TRUE(surface_records.pointer.left_down.load());
  EXPECT_TRUE(surface_records.pointer.left_pressed.load());
  EXPECT_EQ(layer->captured, surface);
  EXPECT_EQ(surface_records.pointer.window_x.load(), 50);  // plus the origin 10, 20
  EXPECT_EQ(surface_records.pointer.window_y.load(), 50);
  EXPECT_EQ(log_count("[Pontiro Control] native mouse down x=50 y=50 capture=true"), 1u);
  send(SurfaceMessageKind::left_up, 41, 31);
  EXPECT_FALSE(surface_records.pointer.left_down.load());
  EXPECT_TRUE(surface_records.pointer.left_released.load());
  EXPECT_EQ(layer->captured, 0u);
  EXPECT_EQ(log_count("[Pontiro Control] native mouse up x=51 y=51"), 1u);
  send(SurfaceMessageKind::right_down, 1, 1);
  send(SurfaceMessageKind::middle_down, 1, 1);
  EXPECT_TRUE(surface_records.pointer.right_pressed.load());
  EXPECT_TRUE(surface_records.pointer.middle_pressed.load());
  send(SurfaceMessageKind::mouse_wheel, 10, 10, 120);
  send(SurfaceMessageKind::mouse_wheel, 10, 10, 120);
  send(SurfaceMessageKind::mouse_wheel, 400, 10, -120);  // past the right edge
  EXPECT_EQ(surface_records.pointer.wheel_delta.load(), 240);
}

TEST_F(SurfaceUpdate, MuteFlagsReachThePipeline) {
  set_receiver_muted(state, true);
  mute_receiver_audio(state);
  set_receiver_muted(state, false);
  mute_receiver_audio(state);
  restore_receiver_mute(state);
  std::vector<bool> muted;
  for (const auto& call : sink->calls()) {
    if (call.operation == "set_audio_muted") {
      muted.push_back(call.flag);
    }
  }
  EXPECT_EQ(muted, (std::vector<bool>{true, true, false, true, false}));
  (*state->lock())->pipeline = nullptr;
  set_receiver_muted(state, true);  // only the flag without a receiver
  EXPECT_TRUE(receiver_muted.load());
  receiver_muted = false;
}

// Polls look the receiver window up on the main thread once, then use its handle while the X
// server takes it; a window that went is "not available" as before, and one that came back is
// found again.
TEST_F(SurfaceUpdate, PointerPollsGoToTheMainThreadOnlyToFindTheWindow) {
  boost::asio::io_context io;
  int trips = 0;
  PointerStateDeps pointer{.post_to_main =
                               [&](std::function<void()> fn) {
                                 ++trips;
                                 fn();
                               },
                           .known_window = std::make_shared<KnownReceiverWindow>(),
                           .shell = headless.get(),
                           .window_surface = fake_surface,
                           .layer = layer,
                           .state = state,
                           .records = &surface_records,
                           .cast_surface_window = {},
                           .take_cast_surface_click = {}};
  auto poll = [&]() -> std::expected<records::ReceiverPointerState, std::string> {
    auto done =
        boost::asio::co_spawn(io, get_receiver_pointer_state(pointer), boost::asio::use_future);
    io.restart();
    io.run();
    return done.get();
  };
  const auto handle = *fake_surface->native_handle(kReceiverWindowLabel);

  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(poll().has_value());
  }
  EXPECT_EQ(trips, 1);

  ASSERT_TRUE(headless->destroy(kReceiverWindowLabel));
  layer->destroyed = handle;
  for (int i = 0; i < 2; ++i) {
    auto gone = poll();
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), "phone receiver window is not available");
  }
  EXPECT_EQ(trips, 3);

  shell::WindowOptions again;
  again.label = kReceiverWindowLabel;
  ASSERT_TRUE(headless->create_window(again));
  layer->destroyed = 0;
  EXPECT_TRUE(poll().has_value());
  EXPECT_TRUE(poll().has_value());
  EXPECT_EQ(trips, 4);
}

TEST(PointerMapping, InvertsWhereThePresenterDrawsTheCrop) {
  struct Case {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::optional<ReceiverVideoSize> crop;
    std::int32_t cx;
    std::int32_t cy;
    PhonePosition expected;
  };

  const ReceiverVideoSize portrait{500, 1000, 0, 0, 500, 1000};
  const Case cases[] = {
      {"centre of a portrait crop in a wide surface",
       1000,
       500,
       portrait,
       500,
       250,
       {true, 0.5, 0.5}},
      {"left of the picture", 1000, 500, portrait, 100, 250, {false, 0.0, 0.5}},
      {"the picture's left edge", 1000, 500, portrait, 375, 0, {true, 0.0, 0.0}},
      {"content offset does not shift an untrimmed picture",
       1000,
       500,
       ReceiverVideoSize{700, 1000, 200, 0, 500, 1000},
       500,
       250,
       {true, 0.5, 0.5}},
      {"no crop", 1000, 500, std::nullopt, 500, 250, {}},
      {"zero content", 1000, 500, ReceiverVideoSize{500, 1000, 0, 0, 0, 1000}, 500, 250, {}},
      // 1900x1000 into 2:1 is trimmed by 5 % in height: the whole surface is picture, and its
      // top edge is 25 frame rows into the crop.
      {"trimmed: the surface's corner is drawn",
       1000,
       500,
       ReceiverVideoSize{1900, 1000, 0, 0, 1900, 1000},
       0,
       0,
       {true, 0.0, 0.025}},
      {"trimmed: the centre stays the centre",
       1000,
       500,
       ReceiverVideoSize{1900, 1000, 0, 0, 1900, 1000},
       500,
       250,
       {true, 0.5, 0.5}},
      {"trimmed: the bottom edge",
       1000,
       500,
       ReceiverVideoSize{1900, 1000, 0, 0, 1900, 1000},
       1000,
       500,
       {true, 1.0, 0.975}},
  };
  for (const auto& c : cases) {
    auto got = map_pointer_to_phone(c.width, c.height, c.crop, c.cx, c.cy);
    EXPECT_EQ(got.inside, c.expected.inside) << c.name;
    EXPECT_NEAR(got.x, c.expected.x, 1e-9) << c.name;
    EXPECT_NEAR(got.y, c.expected.y, 1e-9) << c.name;
  }
}

}  // namespace
}  // namespace velmora::receiver
