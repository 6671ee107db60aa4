// The source list's names and records, the identifier table, the number reading and the
// thumbnail scale, on fixed desktops.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_source_capture.h"
#include "sources/png_image.h"
#include "sources/source_id.h"
#include "sources/video_source.h"
#include "tests/sources/decoded_png.h"

namespace velmora::sources {
namespace {

using capture::Image;
using capture::SourceListing;
using capture::SourceMonitor;
using capture::SourceWindow;
using velmora::testing::FakeSourceCapture;

SourceMonitor
monitor(std::uint64_t handle, std::optional<std::string> name, bool primary, std::int32_t x = 0) {
  return {.geometry = {.handle = handle, .x = x, .y = 0, .width = 1920, .height = 1080},
          .name = std::move(name),
          .primary = primary};
}

SourceWindow window(std::uint64_t id, std::string title, std::string app) {
  return {.id = id,
          .title = std::move(title),
          .app_name = std::move(app),
          .x = -5,
          .y = 7,
          .width = 200,
          .height = 100,
          .icon = std::nullopt};
}

Image plain(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> colour) {
  Image image{.width = width, .height = height, .rgba = {}};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    image.rgba.insert(image.rgba.end(), colour.begin(), colour.end());
  }
  return image;
}

std::vector<std::string> names(const std::vector<VideoSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) {
    out.push_back(s.id + " " + s.name);
  }
  return out;
}

TEST(VideoSources, NamesAndIdentifiers) {
  FakeSourceCapture desktop(SourceListing{
      .monitors = std::vector<SourceMonitor>{monitor(0x1234567890, "DP-1", false),
                                             monitor(7, std::nullopt, true, 1920)},
      .windows =
          std::vector<SourceWindow>{window(0x100000001, "Doc", "editor"), window(5, "", "player"),
                                    window(6, "Only", ""), window(7, "", "")},
  });
  EXPECT_EQ(names(get_video_sources(desktop)), (std::vector<std::string>{
                                                   "monitor-0 DP-1",
                                                   "monitor-1 屏幕 2 (主屏)",
                                                   "window-1 [窗口] Doc - editor",
                                                   "window-5 [窗口] player",
                                                   "window-6 [窗口] Only",
                                               }));
}

TEST(VideoSources, JsonKeepsEveryKeyInOrder) {
  FakeSourceCapture desktop(SourceListing{
      .monitors = std::vector<SourceMonitor>{monitor(0x1234567890, "DP-1", true)},
      .windows = std::vector<SourceWindow>{window(42, "Doc", "")},
  });
  desktop.icon = plain(32, 32, {255, 0, 0, 255});
  auto listed = get_video_sources(desktop);
  ASSERT_EQ(listed.size(), 2U);
  // The listing's own icon is taken, not a second lookup.
  EXPECT_TRUE(desktop.calls.empty());
  EXPECT_EQ(
      json::to_compact(listed),
      "[{\"id\":\"monitor-0\",\"name\":\"DP-1 (主屏)\",\"type\":\"monitor\",\"thumbnail\":null,"
      "\"app_icon\":null,\"monitor_index\":0,\"monitor_handle\":878082192,\"x\":0,\"y\":0,"
      "\"width\":1920,\"height\":1080},"
      "{\"id\":\"window-42\",\"name\":\"[窗口] Doc\",\"type\":\"window\",\"thumbnail\":null,"
      "\"app_icon\":null,\"monitor_index\":null,\"monitor_handle\":null,\"x\":-5,\"y\":7,"
      "\"width\":200,\"height\":100}]");
}

TEST(VideoSources, AFailedListLeavesOnlyTheOtherGroup) {
  FakeSourceCapture no_windows(SourceListing{
      .monitors = std::vector<SourceMonitor>{monitor(1, "A", false)},
      .windows = std::unexpected(std::string("broken")),
  });
  EXPECT_EQ(names(get_video_sources(no_windows)), (std::vector<std::string>{"monitor-0 A"}));
  FakeSourceCapture no_monitors(SourceListing{
      .monitors = std::unexpected(std::string("broken")),
      .windows = std::vector<SourceWindow>{window(3, "T", "")},
  });
  EXPECT_EQ(names(get_video_sources(no_monitors)), (std::vector<std::string>{"window-3 [窗口] T"}));
  FakeSourceCapture nothing(SourceListing{.monitors = std::unexpected(std::string("x")),
                                          .windows = std::unexpected(std::string("x"))});
  EXPECT_TRUE(get_video_sources(nothing).empty());
}

TEST(VideoSources, IdentifierTable) {
  struct Case {
    std::string id;
    std::string call;  // "" when no capture may be asked for
  };

  const std::vector<Case> cases = {
      {"monitor-0", "monitor 0"},
      {"monitor-+1", "monitor 1"},
      {"monitor-18446744073709551615", "monitor 18446744073709551615"},
      {"monitor-", ""},
      {"monitor--1", ""},
      {"monitor-+", ""},
      {"monitor-x", ""},
      {"monitor-18446744073709551616", ""},
      {"monitor", ""},
      {"window-42", "window 42"},
      {"window-+42", "window 42"},
      {"window-4294967295", "window 4294967295"},
      {"window-", ""},
      {"window-x1", ""},
      {"window-4294967296", ""},
      {"Monitor-0", ""},
      {"screen-0", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    FakeSourceCapture desktop(SourceListing{});
    auto snapshot = capture_source_image(desktop, c.id);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->has_value(), !c.call.empty());
    EXPECT_EQ(desktop.calls,
              c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
  }
  // A capture's failure text passes through unchanged.
  FakeSourceCapture failing(SourceListing{});
  failing.snapshot = std::unexpected(std::string("GetImage failed with X error 8"));
  auto failed = capture_source_image(failing, "window-9");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "GetImage failed with X error 8");
}

TEST(SourceNumbers, StandardReasons) {
  struct Case {
    std::string text;
    std::expected<std::uint64_t, std::string> expected;
  };

  const std::string empty = "cannot parse integer from empty string";
  const std::string digit = "invalid digit found in string";
  const std::string large = "number too large to fit in target type";
  const std::vector<Case> cases = {
      {"0", 0},
      {"+42", 42},
      {"007", 7},
      {"4294967295", 4294967295U},
      {"", std::unexpected(empty)},
      {"+", std::unexpected(digit)},
      {"++1", std::unexpected(digit)},
      {"-1", std::unexpected(digit)},
      {" 1", std::unexpected(digit)},
      {"1x", std::unexpected(digit)},
      {"4294967296", std::unexpected(large)},
      // The first failure wins, digit by digit.
      {"99999999999x", std::unexpected(large)},
      {"x99999999999", std::unexpected(digit)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_unsigned(c.text, 0xffffffffU), c.expected);
  }
}

TEST(Thumbnails, FitWithin320KeepingTheAspect) {
  struct Case {
    std::uint32_t width, height, fitted_width, fitted_height;
  };

  const std::vector<Case> cases = {
      {200, 100, 320, 160}, {3840, 2160, 320, 180}, {1080, 1920, 180, 320}, {320, 320, 320, 320},
      {1, 1, 320, 320},     {1000, 1, 320, 1},      {5000, 7, 320, 1},      {641, 480, 320, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Image fitted = fit_within(plain(c.width, c.height, {9, 8, 7, 255}), 320);
    EXPECT_EQ(fitted.width, c.fitted_width);
    EXPECT_EQ(fitted.height, c.fitted_height);
    EXPECT_EQ(fitted.rgba.size(), static_cast<std::size_t>(c.fitted_width) * c.fitted_height * 4);
  }
}

TEST(Thumbnails, PngKeepsSizeAndColours) {
  Image image = plain(3, 2, {255, 0, 0, 255});
  // A half-transparent blue last pixel.
  image.rgba[20] = 0;
  image.rgba[22] = 255;
  image.rgba[23] = 128;
  auto png = encode_png(image);
  ASSERT_TRUE(png) << png.error();
  const auto decoded = testing::decode_png(*png);
  EXPECT_EQ(decoded.width, 3U);
  EXPECT_EQ(decoded.height, 2U);
  EXPECT_EQ(decoded.rgba, image.rgba);

  auto empty = encode_png(Image{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Invalid image dimensions for PNG encoding");
}

}  // namespace
}  // namespace velmora::sources
