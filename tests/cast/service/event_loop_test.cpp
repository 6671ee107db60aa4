#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "cast/event_loop.h"
#include "fakes/stub_cast_backend.h"

namespace velmora::cast {
namespace {

using records::CastPlaybackKind;
using records::CastProtocol;

// One cycle of a scripted playback and what the loop did by then, counted from the start.
struct Step {
  const char* name;
  bool engine;
  bool active;
  std::string token;
  std::optional<CastProtocol> protocol;
  CastPlaybackKind kind;
  std::int64_t position_ms;
  int stops;
  std::vector<bool> shows;  // keep_visible_window of each opening
  int hides;
  int emits;
};

TEST(CastEventLoopTest, ScriptedPlaybacks) {
  app::CastState state;
  auto engine = std::make_shared<velmora::testing::StubCastBackend>();
  int stops = 0;
  int hides = 0;
  std::vector<bool> shows;
  std::vector<records::CastReceiverStatus> emitted;
  CastEventLoopDeps deps;
  deps.state = &state;
  deps.stop_phone_receiver = [&] {
    ++stops;
  };
  deps.show_receiver_window = [&](bool keep) {
    shows.push_back(keep);
  };
  deps.hide_cast_surface = [&] {
    ++hides;
  };
  deps.emit_status = [&](const records::CastReceiverStatus& status) {
    emitted.push_back(status);
  };

  const auto dlna = CastProtocol::dlna;
  const auto airplay = CastProtocol::airplay;
  const auto video = CastPlaybackKind::video;
  const Step steps[] = {
      {"no engine", false, false, "", {}, video, 0, 0, {}, 0, 0},
      {"idle engine", true, false, "", {}, video, 0, 0, {}, 0, 1},
      {"unchanged", true, false, "", {}, video, 0, 0, {}, 0, 1},
      {"first DLNA cast", true, true, "1", dlna, video, 0, 1, {false}, 0, 2},
      {"same cast, same status", true, true, "1", dlna, video, 0, 1, {false}, 0, 2},
      {"same cast moves on", true, true, "1", dlna, video, 500, 1, {false}, 0, 3},
      {"DLNA after DLNA", true, true, "2", dlna, video, 0, 2, {false, true}, 0, 4},
      {"AirPlay after DLNA",
       true,
       true,
       "3",
       airplay,
       CastPlaybackKind::mirror,
       0,
       3,
       {false, true, false},
       0,
       5},
      {"new AirPlay cast",
       true,
       true,
       "4",
       airplay,
       CastPlaybackKind::audio,
       0,
       4,
       {false, true, false, false},
       0,
       6},
      {"no token still opens",
       true,
       true,
       "",
       airplay,
       video,
       0,
       4,
       {false, true, false, false, false},
       0,
       7},
      {"kind none stops but hides",
       true,
       true,
       "5",
       dlna,
       CastPlaybackKind::none,
       0,
       5,
       {false, true, false, false, false},
       1,
       8},
      {"ended: hidden already",
       true,
       false,
       "",
       {},
       video,
       0,
       5,
       {false, true, false, false, false},
       1,
       9},
      {"DLNA after AirPlay",
       true,
       true,
       "6",
       dlna,
       video,
       0,
       6,
       {false, true, false, false, false, false},
       1,
       10},
      {"ended", true, false, "", {}, video, 0, 6, {false, true, false, false, false, false}, 2, 11},
      {"ended, again",
       true,
       false,
       "",
       {},
       video,
       0,
       6,
       {false, true, false, false, false, false},
       2,
       11},
      {"DLNA again",
       true,
       true,
       "7",
       dlna,
       video,
       0,
       7,
       {false, true, false, false, false, false, true},
       2,
       12},
      {"engine stopped",
       false,
       false,
       "",
       {},
       video,
       0,
       7,
       {false, true, false, false, false, false, true},
       3,
       12},
      {"still stopped",
       false,
       false,
       "",
       {},
       video,
       0,
       7,
       {false, true, false, false, false, false, true},
       3,
       12},
      // A new engine: its first status goes out, and DLNA opens the window again.
      {"DLNA on a new engine",
       true,
       true,
       "7",
       dlna,
       video,
       0,
       8,
       {false, true, false, false, false, false, true, false},
       3,
       13},
  };
  CastEventLoopMemory memory;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    records::CastReceiverStatus status;
    status.supported = true;
    status.enabled = false;  // the loop puts the user's switch here
    status.playback.active = step.active;
    status.playback.token = step.token;
    status.playback.protocol = step.protocol;
    status.playback.kind = step.kind;
    status.playback.position_ms = step.position_ms;
    engine->set_status(status);
    *state.backend.lock_or_abort() = step.engine ? engine : nullptr;
    run_cast_event_cycle(deps, memory);
    EXPECT_EQ(stops, step.stops);
    EXPECT_EQ(shows, step.shows);
    EXPECT_EQ(hides, step.hides);
    ASSERT_EQ(static_cast<int>(emitted.size()), step.emits);
    if (!emitted.empty()) {
      EXPECT_TRUE(emitted.back().enabled);
    }
  }
}

}  // namespace
}  // namespace velmora::cast
