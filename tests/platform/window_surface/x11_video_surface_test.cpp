// The video-surface layer under the test display: a child window of a real GTK window that
// takes clicks and wheel turns from xdotool, lets clicks in its holes through to the GTK window,
// follows its owner, and reports the pointer with a press latch that each query takes once.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window_surface/x11_video_surface.h"

// clang-format off
// GoogleTest before Xlib, whose None and Bool macros break its templates.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
// clang-format on

#include "base/process.h"

namespace velmora::window_surface {
namespace {

using std::chrono::steady_clock;

void xdotool(const std::vector<std::string>& args) {
  base::ProcessSpec launch;
  launch.argv = {"xdotool"};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  auto done = base::run(launch, std::chrono::seconds(10));
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->status.shell_code(), 0);
}

// Serves GTK until `ready` holds; false after 10 s.
template <class F>
bool pump_until(F ready) {
  auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (steady_clock::now() > deadline) {
      return false;
    }
    g_main_context_iteration(nullptr, FALSE);
    ::usleep(1000);
  }
  return true;
}

bool gtk_available = false;

class X11Surface : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") != nullptr) {
      gtk_available = gtk_init_check(nullptr, nullptr) != FALSE;
    }
  }

  void SetUp() override {
    if (!gtk_available) {
      GTEST_SKIP() << "needs the test display (scripts/test-env.sh)";
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "surface-owner");
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_window_move(GTK_WINDOW(window_), 100, 80);
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                       ++static_cast<X11Surface*>(self)->owner_clicks_;
                       return FALSE;
                     }),
                     this);
    gtk_widget_show_all(window_);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }));
    owner_ = GDK_WINDOW_XID(gtk_widget_get_window(window_));
    layer_ = x11_video_surface_layer();
    layer_->set_handlers(
        [this](NativeWindow surface, const SurfaceMessage& m) {
          EXPECT_EQ(surface, surface_);
          messages_.push_back(m);
        },
        [this](NativeWindow, std::int32_t, std::int32_t) {
          ++paints_;
          return false;
        });
    auto origin = layer_->client_to_screen(owner_, {0, 0});
    ASSERT_TRUE(origin) << origin.error();
    origin_ = *origin;
    auto made = layer_->create_surface(owner_, {origin_.x + 50, origin_.y + 40, 200, 100});
    ASSERT_TRUE(made) << made.error();
    surface_ = *made;
    XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
  }

  void TearDown() override {
    if (window_ != nullptr) {
      gtk_widget_destroy(window_);
      pump_until([] { return g_main_context_pending(nullptr) == FALSE; });
    }
  }

  // Moves the pointer to the owner's client point and clicks `button` there.
  void click_at(int x, int y, const std::string& button) {
    xdotool({"mousemove", std::to_string(origin_.x + x), std::to_string(origin_.y + y), "click",
             button});
  }

  bool saw(SurfaceMessageKind kind) const {
    for (const auto& m : messages_) {
      if (m.kind == kind) {
        return true;
      }
    }
    return false;
  }

  GtkWidget* window_ = nullptr;
  NativeWindow owner_ = 0;
  NativeWindow surface_ = 0;
  ScreenPoint origin_;
  VideoSurfaceLayerPtr layer_;
  std::vector<SurfaceMessage> messages_;
  int paints_ = 0;
  int owner_clicks_ = 0;
};

TEST_F(X11Surface, IsAChildOfItsOwnerAtTheScreenPositionGiven) {
  EXPECT_TRUE(layer_->is_window(surface_));
  EXPECT_EQ(layer_->owner_of(surface_), owner_);
  EXPECT_EQ(layer_->window_rect(surface_), (ScreenRect{origin_.x + 50, origin_.y + 40, 200, 100}));
  ASSERT_TRUE(layer_->place_surface(surface_, {origin_.x + 10, origin_.y + 20, 120, 60}, true));
  EXPECT_EQ(layer_->window_rect(surface_), (ScreenRect{origin_.x + 10, origin_.y + 20, 120, 60}));
  EXPECT_EQ(layer_->top_level_of(surface_), layer_->top_level_of(owner_));
  EXPECT_TRUE(pump_until([&] { return paints_ > 0; })) << "no repaint after mapping";

  auto facts = layer_->describe(owner_);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->title, "surface-owner");
  EXPECT_EQ(facts->pid, static_cast<std::uint32_t>(::getpid()));
  auto surface_facts = layer_->describe(surface_);
  ASSERT_TRUE(surface_facts);
  EXPECT_EQ(surface_facts->class_name, "STATIC");

  EXPECT_FALSE(layer_->is_window(0x7fffff0));
  auto bad = layer_->client_to_screen(0x7fffff0, {0, 0});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("(X error 3)"), std::string::npos) << bad.error();
}

TEST_F(X11Surface, ClicksAndWheelReachTheSurfaceAndHolesReachTheOwner) {
  // A hole over the surface's top-left 50 x 50.
  ASSERT_TRUE(layer_->set_region(
      surface_, Region::rectangle(0, 0, 200, 100).subtract(Region::rectangle(0, 0, 50, 50))));

  click_at(150, 90, "1");
  ASSERT_TRUE(pump_until([&] { return saw(SurfaceMessageKind::left_up); }));
  std::vector<SurfaceMessage> buttons;
  for (const auto& m : messages_) {
    if (m.kind != SurfaceMessageKind::mouse_move) {
      buttons.push_back(m);
    }
  }
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].kind, SurfaceMessageKind::left_down);
  EXPECT_EQ(buttons[0].x, 100);
  EXPECT_EQ(buttons[0].y, 50);
  EXPECT_EQ(buttons[1].kind, SurfaceMessageKind::left_up);

  messages_.clear();
  click_at(150, 90, "4");
  click_at(150, 90, "5");
  ASSERT_TRUE(pump_until([&] {
    int wheels = 0;
    for (const auto& m : messages_) {
      wheels += m.kind == SurfaceMessageKind::mouse_wheel ? 1 : 0;
    }
    return wheels == 2;
  }));
  std::vector<int> deltas;
  for (const auto& m : messages_) {
    if (m.kind == SurfaceMessageKind::mouse_wheel) {
      deltas.push_back(m.wheel_delta);
    }
  }
  EXPECT_EQ(deltas, (std::vector<int>{120, -120}));

  messages_.clear();
  click_at(60, 50, "1");  // in the hole
  ASSERT_TRUE(pump_until([&] { return owner_clicks_ > 0; }));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(X11Surface, PointerQueriesTakeEachPressOnce) {
  xdotool({"mousemove", std::to_string(origin_.x + 100), std::to_string(origin_.y + 60)});
  (void)layer_->query_pointer();  // clears what came before
  click_at(100, 60, "1");
  click_at(100, 60, "3");
  auto first = layer_->query_pointer();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->position, (ScreenPoint{origin_.x + 100, origin_.y + 60}));
  EXPECT_EQ(first->top_level, layer_->top_level_of(owner_));
  EXPECT_TRUE(first->left_pressed);
  EXPECT_TRUE(first->right_pressed);
  EXPECT_FALSE(first->middle_pressed);
  EXPECT_FALSE(first->left_down);
  auto second = layer_->query_pointer();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->left_pressed);
  EXPECT_FALSE(second->right_pressed);

  auto client = layer_->screen_to_client(owner_, first->position);
  ASSERT_TRUE(client);
  EXPECT_EQ(*client, (ScreenPoint{100, 60}));
}

TEST_F(X11Surface, HiddenSurfaceIsUnmappedAndPlacingShowsItAgain) {
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  auto map_state = [&] {
    XWindowAttributes a{};
    XGetWindowAttributes(d, static_cast<Window>(surface_), &a);
    return a.map_state;
  };
  EXPECT_EQ(map_state(), IsViewable);
  layer_->hide(surface_);
  EXPECT_TRUE(pump_until([&] { return map_state() == IsUnmapped; }));
  ASSERT_TRUE(layer_->place_surface(surface_, {origin_.x, origin_.y, 100, 100}, false));
  EXPECT_EQ(map_state(), IsViewable);
  // Hiding the owner hides the child with it.
  gtk_widget_hide(window_);
  EXPECT_TRUE(pump_until([&] { return map_state() == IsUnviewable; }));
}

TEST_F(X11Surface, ASurfaceWithItsOwnHandlersKeepsItsMessagesAndPaints) {
  std::vector<SurfaceMessage> own;
  int own_paints = 0;
  auto made = layer_->create_surface(owner_, {origin_.x + 270, origin_.y + 40, 100, 100});
  ASSERT_TRUE(made) << made.error();
  const NativeWindow second = *made;
  layer_->set_surface_handlers(second,
                               {[&](NativeWindow surface, const SurfaceMessage& m) {
                                  EXPECT_EQ(surface, second);
                                  own.push_back(m);
                                },
                                [&](NativeWindow surface, std::int32_t width, std::int32_t height) {
                                  EXPECT_EQ(surface, second);
                                  EXPECT_EQ(width, 100);
                                  EXPECT_EQ(height, 100);
                                  ++own_paints;
                                  return true;
                                }});
  EXPECT_TRUE(pump_until([&] { return own_paints > 0; })) << "no paint of its own after mapping";

  click_at(320, 90, "1");
  ASSERT_TRUE(
      pump_until([&] { return !own.empty() && own.back().kind == SurfaceMessageKind::left_up; }));
  EXPECT_TRUE(std::any_of(own.begin(), own.end(), [](const SurfaceMessage& m) {
    return m.kind == SurfaceMessageKind::left_down && m.x == 50 && m.y == 50;
  }));
  // The first surface still reports to the layer's handlers (which check the surface), and the
  // second's handlers see nothing of it.
  const std::size_t own_seen = own.size();
  messages_.clear();
  click_at(150, 90, "1");
  ASSERT_TRUE(pump_until([&] { return saw(SurfaceMessageKind::left_up); }));
  EXPECT_EQ(own.size(), own_seen);
}

TEST_F(X11Surface, TheRegionIsReadBackFromTheBoundingShape) {
  struct Row {
    const char* name;
    Region region;
    RegionKind kind;
    ScreenRect box;
  };

  const Row rows[] = {
      {"a hole",
       Region::rectangle(0, 0, 200, 100).subtract(Region::rectangle(20, 20, 60, 40)),
       RegionKind::complex,
       {0, 0, 200, 100}},
      {"a strip off the left",
       Region::rectangle(0, 0, 200, 100).subtract(Region::rectangle(0, 0, 30, 100)),
       RegionKind::simple,
       {30, 0, 170, 100}},
      {"nothing left", Region{}, RegionKind::null_region, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(layer_->set_region(surface_, row.region));
    auto back = layer_->read_region(surface_);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, row.kind);
    EXPECT_EQ(back->box, row.box);
  }
  EXPECT_FALSE(layer_->read_region(0));
}

}  // namespace
}  // namespace velmora::window_surface
