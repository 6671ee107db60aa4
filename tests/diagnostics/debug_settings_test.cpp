#include <cstdlib>

#include "diagnostics/debug_diagnostics.h"
#include "diagnostics/debug_settings.h"
#include "fixture.h"
#include "records/records/gst_cache.h"

namespace velmora::diagnostics {
namespace {

using testing::DiagnosticsTest;

class DebugSettingsTest : public DiagnosticsTest {
protected:
  void set(const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
};

TEST_F(DebugSettingsTest, EnvironmentIsTrimmedOfUnicodeSpace) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };

  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"\u3000\u00a0", std::nullopt},  // ideographic and no-break spaces only
      {"  staging ", "staging"},
      {"\u2003beta\u3000", "beta"},  // em space, ideographic space
      {"a b", "a b"},                // inner blanks stay
      {"\xff\xfe", std::nullopt},    // not UTF-8
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
  };
  for (const auto& c : cases) {
    set("BUILD_CHANNEL", c.value);
    EXPECT_EQ(read_env_trimmed("BUILD_CHANNEL"), c.expected) << (c.value ? c.value : "(unset)");
  }
  set("BUILD_CHANNEL", "   ");
  EXPECT_EQ(build_channel(), "official");
  set("BUILD_CHANNEL", " beta ");
  EXPECT_EQ(build_channel(), "beta");
}

TEST_F(DebugSettingsTest, DebugModeAndLogLevel) {
  struct Case {
    const char* mode;
    const char* verbose;
    bool runtime_debug;
    const char* expected_mode;
    const char* expected_level;
  };

  const Case cases[] = {
      {nullptr, nullptr, false, "release", "info"},
      {nullptr, nullptr, true, "runtime-debug", "debug"},
      {" debug-local ", nullptr, true, "debug-local", "debug"},
      {"debug-release", nullptr, false, "debug-release", "debug"},
      {"Debug-Local", nullptr, true, "runtime-debug", "debug"},
      {"Debug-Local", nullptr, false, "Debug-Local", "info"},
      {"staging", nullptr, false, "staging", "info"},
      {nullptr, "1", false, "release", "debug"},
      {nullptr, "1 ", false, "release", "info"},
      {nullptr, " 1", false, "release", "info"},
      {nullptr, "true", false, "release", "info"},
      {nullptr, "", false, "release", "info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode ? c.mode : "-") + "/" + (c.verbose ? c.verbose : "-"));
    set("QZ_DEBUG_MODE", c.mode);
    set("QZ_VERBOSE_LOGGING", c.verbose);
    std::filesystem::remove_all(log_dir_);
    if (c.runtime_debug) {
      put("debug_runtime_config.json", R"({"enabled": true})");
    }
    EXPECT_EQ(resolve_debug_mode(ctx_), c.expected_mode);
    EXPECT_EQ(reported_log_level(ctx_), c.expected_level);
  }
}

TEST_F(DebugSettingsTest, SettingsFileReading) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool enabled;
    bool verbose;
    std::optional<std::string> updated_at;
  };

  const Case cases[] = {
      {"missing", std::nullopt, false, false, std::nullopt},
      {"only enabled", R"({"enabled":true})", true, false, std::nullopt},
      {"all", R"({"enabled":true,"native_webrtc_sender_verbose_logs":true,"updated_at":"t"})", true,
       true, "t"},
      {"null time and unknown key", R"({"enabled":true,"updated_at":null,"other":1})", true, false,
       std::nullopt},
      {"enabled missing", R"({"native_webrtc_sender_verbose_logs":true})", false, false,
       std::nullopt},
      {"enabled twice", R"({"enabled":true,"enabled":true})", false, false, std::nullopt},
      {"malformed", "{", false, false, std::nullopt},
      {"not utf-8", "{\"enabled\":true,\"updated_at\":\"\xff\"}", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(log_dir_);
    if (c.text) {
      put("debug_runtime_config.json", *c.text);
    }
    auto config = load_runtime_debug_config(ctx_);
    EXPECT_EQ(config.enabled, c.enabled);
    EXPECT_EQ(config.native_webrtc_sender_verbose_logs, c.verbose);
    EXPECT_EQ(config.updated_at, c.updated_at);
  }
  ctx_.log_dir = []() -> PathResult {
    return std::unexpected(std::string("x"));
  };
  EXPECT_FALSE(load_runtime_debug_config(ctx_).enabled);
}

TEST_F(DebugSettingsTest, SwitchingWritesTheFileAndTheSessionRecord) {
  auto written = set_runtime_debug_enabled(ctx_, true, false);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(testing::read_all(log_file("debug_runtime_config.json")), R"({
  "enabled": true,
  "native_webrtc_sender_verbose_logs": false,
  "updated_at": "2025-03-01T22:22:05.123456700+08:00"
})");
  EXPECT_EQ(json::to_compact(*written),
            R"({"enabled":true,"native_webrtc_sender_verbose_logs":false,)"
            R"("updated_at":"2025-03-01T22:22:05.123456700+08:00"})");
  auto session = read_json("debug_session_latest.json");
  EXPECT_EQ(session["runtime_debug_enabled"], true);
  EXPECT_EQ(session["debug_mode"], "runtime-debug");
  auto diagnostics = get_debug_diagnostics(ctx_);
  EXPECT_EQ(diagnostics->debug_mode, "runtime-debug");
  EXPECT_EQ(diagnostics->log_level, "debug");

  ctx_.log_dir = []() -> PathResult {
    return std::unexpected(std::string("gone"));
  };
  EXPECT_EQ(set_runtime_debug_enabled(ctx_, false, false).error(), "Failed to get log dir: gone");
}

TEST_F(DebugSettingsTest, VersionCodes) {
  struct CodeCase {
    const char* env;
    const char* version;
    std::int64_t expected;
  };

  const CodeCase codes[] = {
      {nullptr, "1.5.663", 15663},
      {nullptr, "2.0.1-beta.3", 201},
      {nullptr, "beta", 0},
      {nullptr, "99999999999999999999", 0},  // overflow
      {"42", "1.5.663", 42},
      {"+42", "1.5.663", 42},
      {" 7 ", "1.5.663", 7},
      {"0", "1.5.663", 0},
      {"-5", "1.5.663", 15663},
      {"12a", "1.5.663", 15663},
      {"+", "1.5.663", 15663},
      {"+-3", "1.5.663", 15663},
      {"99999999999999999999", "1.5.663", 15663},
  };
  for (const auto& c : codes) {
    set("APP_VERSION_CODE", c.env);
    EXPECT_EQ(app_version_code(c.version), c.expected)
        << (c.env ? c.env : "(unset)") << " " << c.version;
  }

  struct DynamicCase {
    const char* env;
    const char* version;
    const char* expected;
  };

  const DynamicCase dynamics[] = {
      {nullptr, "1.5.663", "15663"},   {nullptr, "2.0.1-beta.3", "201beta3"},
      {nullptr, "..-", "20250301"},  // today, local: 22:22 at +08:00
      {" dyn-7 ", "1.5.663", "dyn-7"}, {"  ", "1.5.663", "15663"},
  };
  for (const auto& c : dynamics) {
    set("APP_DYNAMIC_CODE", c.env);
    EXPECT_EQ(app_dynamic_code(c.version, testing::fixed_now()), c.expected) << c.version;
  }
}

}  // namespace
}  // namespace velmora::diagnostics
