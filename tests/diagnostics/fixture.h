// A diagnostics context over a temporary log folder with a fixed clock and identity.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/context.h"
#include "records/json/value.h"

namespace velmora::diagnostics::testing {

namespace fs = std::filesystem;

// 2025-03-01T14:22:05.123456700Z
inline std::chrono::system_clock::time_point fixed_now() {
  return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1740838925123456700LL));
}

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_all(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) {
    keys.push_back(k);
  }
  return keys;
}

class DiagnosticsTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora_diag_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    log_dir_ = root_ / "data" / "tv.zuno.velmora.cast.pc" / "logs";
    ::setenv("TZ", "UTC-8", 1);  // +08:00, no daylight saving
    ::tzset();
    for (const char* name : kVariables) {
      ::unsetenv(name);
    }
    ctx_.app_name = "velmoracast-desktop";
    ctx_.version = "1.5.663";
    ctx_.identifier = "tv.zuno.velmora.cast.pc";
    ctx_.session_id = "qz-20250301_222205_123-pid4242";
    ctx_.pid = 4242;
    ctx_.log_dir = [this]() -> PathResult {
      return log_dir_;
    };
    ctx_.resource_dir = [this]() -> PathResult {
      return root_ / "app";
    };
    ctx_.executable_path = [this]() -> PathResult {
      return root_ / "app" / "velmoracast_desktop";
    };
    ctx_.now = [] {
      return fixed_now();
    };
  }

  void TearDown() override { fs::remove_all(root_); }

  fs::path log_file(const char* name) const { return log_dir_ / name; }

  void put(const char* name, const std::string& text) {
    fs::create_directories(log_dir_);
    write_all(log_dir_ / name, text);
  }

  json::Value read_json(const char* name) const {
    auto v = json::parse(read_all(log_dir_ / name));
    EXPECT_TRUE(v) << name << ": " << (v ? "" : v.error());
    return v ? *v : json::Value();
  }

  static constexpr const char* kVariables[] = {
      "QZ_DEBUG_MODE",    "QZ_VERBOSE_LOGGING",    "BUILD_CHANNEL", "APP_VERSION_CODE",
      "APP_DYNAMIC_CODE", "GSTREAMER_ROOT_X86_64", "PKG_CONFIG"};

  fs::path root_;
  fs::path log_dir_;
  Context ctx_;
};

}  // namespace velmora::diagnostics::testing
