// Decoded pictures a road's receiver writes into a folder (RGBx, rows without padding, one file
// a frame, names in order, the last few kept), read back for the pattern window's counter.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/window_capture/pattern.h"

namespace velmora::testing {

// The newest frame of that size written whole after `after` (a file name), or none yet.
inline std::optional<std::pair<std::string, std::vector<std::uint8_t>>>
newest_frame(const std::filesystem::path& folder, const std::string& after, int width, int height) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The last file may still be written.
  if (names.size() < 2 || names[names.size() - 2] <= after) {
    return std::nullopt;
  }
  const std::string name = names[names.size() - 2];
  std::ifstream in(folder / name, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (bytes.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return std::nullopt;
  }
  return std::make_pair(name, std::move(bytes));
}

// Waits for a frame of `frame_width` x `frame_height` that shows the pattern of a window of that
// size fitted whole, with a counter above `counter_above`; answers its counter. The limit only
// bounds a hang.
inline std::optional<std::uint32_t> wait_for_window(const std::filesystem::path& folder,
                                                    int frame_width,
                                                    int frame_height,
                                                    int window_width,
                                                    int window_height,
                                                    std::uint32_t counter_above) {
  using namespace std::chrono_literals;
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frame = newest_frame(folder, seen, frame_width, frame_height);
    if (!frame) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    seen = frame->first;
    const pattern::Frame picture{frame->second, frame_width, frame_height};
    auto counter = pattern::window_counter(picture, window_width, window_height);
    if (counter && *counter > counter_above) {
      return counter;
    }
  }
  return std::nullopt;
}

}  // namespace velmora::testing
