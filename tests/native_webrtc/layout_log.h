// Test helper: the harness's log file (under the data folder) as text, to look for log lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::native_webrtc::testing {

// Every "*.log" file of the harness's log folder, concatenated; empty when there is none.
inline std::string harness_log_text(const std::filesystem::path& data_dir) {
  std::string text;
  std::error_code ec;
  auto folder = data_dir / "tv.zuno.velmora.cast.pc" / "logs";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".log") {
      std::ifstream in(entry.path());
      std::stringstream content;
      content << in.rdbuf();
      text += content.str();
    }
  }
  return text;
}

}  // namespace velmora::native_webrtc::testing
