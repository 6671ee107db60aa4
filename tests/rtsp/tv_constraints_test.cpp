// The television's limits on the direct video parameters, and the lines they leave.
#include <gtest/gtest.h>

#include "fakes/captured_log.h"
#include "rtsp/tv_constraints.h"

namespace velmora::rtsp {
namespace {

using records::TvConstraints;

constexpr std::string_view kCapLine =
    "info|pontiro-tcp | TV constraint: max_tier=2, capping to 1280x720";

struct Case {
  const char* name;
  VideoParams request;
  std::optional<TvConstraints> constraints;
  VideoParams expected;
  std::vector<std::string> lines;
};

TvConstraints tier(std::uint32_t max_tier) {
  TvConstraints c;
  c.max_tier = max_tier;
  return c;
}

TEST(ApplyTvConstraints, FoldsEachLimitAndLogsOnlyWhatApplies) {
  TvConstraints fps30;
  fps30.target_fps = 30;
  TvConstraints fps60;
  fps60.target_fps = 60;
  TvConstraints rate4000;
  rate4000.max_bitrate_kbps = 4000;
  TvConstraints notes;
  notes.bitrate_mode = "cbr";
  notes.disable_abr = true;
  TvConstraints all;
  all.target_fps = 25;
  all.max_tier = 1;
  all.max_bitrate_kbps = 3000;
  all.bitrate_mode = "vbr";
  all.disable_abr = true;

  const std::string cap(kCapLine);
  const std::vector<Case> cases = {
      {"absent", {1920, 1080, 60, 8000}, std::nullopt, {1920, 1080, 60, 8000}, {}},
      {"empty", {1920, 1080, 60, 8000}, TvConstraints{}, {1920, 1080, 60, 8000}, {}},
      {"tier 2", {1920, 1080, 60, 8000}, tier(2), {1280, 720, 60, 8000}, {cap}},
      {"tier 1", {1920, 1080, 60, 8000}, tier(1), {1280, 720, 60, 8000}, {cap}},
      {"tier 0", {1920, 1080, 60, 8000}, tier(0), {1280, 720, 60, 8000}, {cap}},
      {"tier 3", {3840, 2160, 60, 8000}, tier(3), {3840, 2160, 60, 8000}, {}},
      {"tier 2, only height above", {1000, 800, 30, 2000}, tier(2), {1280, 720, 30, 2000}, {cap}},
      {"tier 2, only width above", {1281, 100, 30, 2000}, tier(2), {1280, 720, 30, 2000}, {cap}},
      {"tier 2 at the limit", {1280, 720, 30, 2000}, tier(2), {1280, 720, 30, 2000}, {}},
      {"tier 2 below", {640, 360, 30, 2000}, tier(2), {640, 360, 30, 2000}, {}},
      {"target 30 lowers 60", {1920, 1080, 60, 8000}, fps30, {1920, 1080, 30, 8000}, {}},
      {"target 60 keeps 30", {1920, 1080, 30, 8000}, fps60, {1920, 1080, 30, 8000}, {}},
      {"bitrate cap lowers", {1920, 1080, 60, 8000}, rate4000, {1920, 1080, 60, 4000}, {}},
      {"bitrate cap keeps", {1920, 1080, 60, 2000}, rate4000, {1920, 1080, 60, 2000}, {}},
      {"notes change nothing",
       {1920, 1080, 60, 8000},
       notes,
       {1920, 1080, 60, 8000},
       {"info|pontiro-tcp | TV requested bitrate mode: cbr",
        "info|pontiro-tcp | TV requested disable ABR (fixed tier)"}},
      {"all at once, in order",
       {1920, 1080, 60, 8000},
       all,
       {1280, 720, 25, 3000},
       {cap, "info|pontiro-tcp | TV requested bitrate mode: vbr",
        "info|pontiro-tcp | TV requested disable ABR (fixed tier)"}},
  };
  for (const auto& c : cases) {
    velmora::testing::CapturedLog log;
    const VideoParams got = apply_tv_constraints(c.request.width, c.request.height, c.request.fps,
                                                 c.request.bitrate_kbps, c.constraints);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(log.records(), c.lines) << c.name;
  }
}

}  // namespace
}  // namespace velmora::rtsp
