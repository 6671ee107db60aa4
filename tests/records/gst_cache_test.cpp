#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "failure_text.h"
#include "records/records/gst_cache.h"

namespace velmora::records {
namespace {

constexpr std::string_view kMetaObject =
    R"({"plugin_dir":"/opt/gst/lib","dll_count":212,"app_version":"1.5.663",)"
    R"("gst_version":"1.22.0","elements_ok":10,"validated":true,"built_at_unix":1760000000})";

TEST(CacheMetaTest, ReadsBothShapesAndSkipsUnknownKeys) {
  const std::string_view inputs[] = {
      kMetaObject,
      R"(["/opt/gst/lib",212,"1.5.663","1.22.0",10,true,1760000000])",
      R"({"extra":{"deep":[1,{"x":null}]},"plugin_dir":"/opt/gst/lib","dll_count":212,
          "app_version":"1.5.663","gst_version":"1.22.0","elements_ok":10,"validated":true,
          "built_at_unix":1760000000})",
      R"(  [ "/opt/gst/lib" , 212 , "1.5.663" , "1.22.0" , 10 , true , 1760000000 ]  )",
  };
  for (auto text : inputs) {
    auto meta = read_cache_meta(text);
    ASSERT_TRUE(meta) << text << ": " << meta.error();
    EXPECT_EQ(meta->plugin_dir, "/opt/gst/lib");
    EXPECT_EQ(meta->dll_count, 212u);
    EXPECT_EQ(meta->app_version, "1.5.663");
    EXPECT_EQ(meta->gst_version, "1.22.0");
    EXPECT_EQ(meta->elements_ok.value, 10u);
    EXPECT_TRUE(meta->validated);
    EXPECT_EQ(meta->built_at_unix, 1760000000u);
  }
}

TEST(CacheMetaTest, RangeLimits) {
  auto max_count = read_cache_meta(
      R"({"plugin_dir":"p","dll_count":4294967295,"app_version":"a","gst_version":"g",)"
      R"("elements_ok":18446744073709551615,"validated":false,"built_at_unix":0})");
  ASSERT_TRUE(max_count) << max_count.error();
  EXPECT_EQ(max_count->dll_count, 4294967295u);
  EXPECT_EQ(max_count->elements_ok.value, 18446744073709551615u);
  EXPECT_FALSE(max_count->validated);
}

TEST(CacheMetaTest, FailureTexts) {
  struct Case {
    std::string_view text;
    std::string_view failure;
  };

  const Case cases[] = {
      {R"({"plugin_dir":"p","dll_count":4294967296,"app_version":"a","gst_version":"g",)"
       R"("elements_ok":1,"validated":true,"built_at_unix":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"plugin_dir":"p","dll_count":1,"app_version":"a","gst_version":"g",)"
       R"("elements_ok":1,"validated":true,"built_at_unix":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"plugin_dir":"p","dll_count":1,"app_version":"a","gst_version":"g",)"
       R"("elements_ok":-1,"validated":true,"built_at_unix":1})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"plugin_dir":"p","dll_count":"12","app_version":"a","gst_version":"g",)"
       R"("elements_ok":1,"validated":true,"built_at_unix":1})",
       R"(invalid type: string "12", expected u32)"},
      {R"({"plugin_dir":"p","dll_count":12.0,"app_version":"a","gst_version":"g",)"
       R"("elements_ok":1,"validated":true,"built_at_unix":1})",
       "invalid type: floating point `12.0`, expected u32"},
      {R"({"plugin_dir":"p","dll_count":1e2,"app_version":"a","gst_version":"g",)"
       R"("elements_ok":1,"validated":true,"built_at_unix":1})",
       "invalid type: floating point `100.0`, expected u32"},
      {R"({"app_version":"a","gst_version":"g","elements_ok":1,"validated":true,)"
       R"("built_at_unix":1})",
       "missing field `plugin_dir`"},
      {R"({"plugin_dir":"p","dll_count":1,"app_version":"a","gst_version":"g",)"
       R"("elements_ok":1,"validated":true})",
       "missing field `built_at_unix`"},
      {R"({"plugin_dir":"p","dll_count":1,"app_version":"a","gst_version":"g",)"
       R"("elements_ok":1,"validated":true,"validated":false,"built_at_unix":1})",
       "duplicate field `validated`"},
      {R"({"plugin_dir":null,"dll_count":1,"app_version":"a","gst_version":"g",)"
       R"("elements_ok":1,"validated":true,"built_at_unix":1})",
       "invalid type: null, expected a string"},
      {R"({"plugin_dir":"p","dll_count":1,"app_version":"a","gst_version":"g",)"
       R"("elements_ok":1,"validated":"true","built_at_unix":1})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"(["p",1,"a"])", "invalid length 3, expected struct CacheMeta with 7 elements"},
      {R"([])", "invalid length 0, expected struct CacheMeta with 7 elements"},
      {R"(["p",1,"a","g",1,true,1,"extra"])", "trailing characters"},
      {R"(null)", "invalid type: null, expected struct CacheMeta"},
      {R"("meta")", R"(invalid type: string "meta", expected struct CacheMeta)"},
      {R"(7)", "invalid type: integer `7`, expected struct CacheMeta"},
      {R"({"plugin_dir":"p")", "EOF while parsing an object"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto meta = read_cache_meta(c.text);
    ASSERT_FALSE(meta) << c.text;
    EXPECT_EQ(strip_position(meta.error()), c.failure) << c.text;
  }
}

TEST(CacheMetaTest, TrailingTextFailsAtItsLine) {
  auto meta = read_cache_meta(std::string(kMetaObject) + "\n\nx");
  ASSERT_FALSE(meta);
  EXPECT_TRUE(meta.error().starts_with("trailing characters at line 3 column ")) << meta.error();
}

TEST(CacheMetaTest, SerializesPrettyInDeclaredOrderAndReadsBack) {
  CacheMeta meta{"C:\\gst\\lib \"x\"", 212, "1.5.663", "1.22.0", 10, true, 1760000000};
  const std::string text = serialize_cache_meta(meta);
  EXPECT_EQ(text, "{\n"
                  "  \"plugin_dir\": \"C:\\\\gst\\\\lib \\\"x\\\"\",\n"
                  "  \"dll_count\": 212,\n"
                  "  \"app_version\": \"1.5.663\",\n"
                  "  \"gst_version\": \"1.22.0\",\n"
                  "  \"elements_ok\": 10,\n"
                  "  \"validated\": true,\n"
                  "  \"built_at_unix\": 1760000000\n"
                  "}");
  auto back = read_cache_meta(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->plugin_dir, meta.plugin_dir);
  EXPECT_EQ(back->built_at_unix, meta.built_at_unix);
}

TEST(RuntimeDebugConfigTest, ReadsShapesWithDefaults) {
  struct Case {
    std::string_view text;
    bool enabled;
    bool verbose;
    std::optional<std::string> updated_at;
  };

  const Case cases[] = {
      {R"({"enabled":true})", true, false, std::nullopt},
      {R"({"enabled":true,"updated_at":null})", true, false, std::nullopt},
      {R"({"updated_at":"2026-01-02T03:04:05+08:00","native_webrtc_sender_verbose_logs":true,)"
       R"("enabled":false,"senderVerboseLogs":false})",
       false, true, "2026-01-02T03:04:05+08:00"},
      {R"([true,true,"t"])", true, true, "t"},
      {R"([false,false,null])", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = read_runtime_debug_config(c.text);
    ASSERT_TRUE(config) << c.text << ": " << config.error();
    EXPECT_EQ(config->enabled, c.enabled) << c.text;
    EXPECT_EQ(config->native_webrtc_sender_verbose_logs, c.verbose) << c.text;
    EXPECT_EQ(config->updated_at, c.updated_at) << c.text;
  }
}

TEST(RuntimeDebugConfigTest, FailureTexts) {
  struct Case {
    std::string_view text;
    std::string_view failure;
  };

  const Case cases[] = {
      {"{}", "missing field `enabled`"},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"enabled":true,"native_webrtc_sender_verbose_logs":null})",
       "invalid type: null, expected a boolean"},
      {R"({"enabled":true,"updated_at":5})", "invalid type: integer `5`, expected a string"},
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled`"},
      {R"({"enabled":true,"updated_at":nul})", "expected ident"},
      {R"({"enabled":true,"updated_at":nu)", "EOF while parsing a value"},
      {"[true,null,null]", "invalid type: null, expected a boolean"},
      {"[]", "invalid length 0, expected struct RuntimeDebugConfig with 3 elements"},
      {"[true]", "invalid length 2, expected struct RuntimeDebugConfig with 3 elements"},
      {"[true,false]", "invalid length 2, expected struct RuntimeDebugConfig with 3 elements"},
      {"[true,false,null,1]", "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct RuntimeDebugConfig"},
  };
  for (const auto& c : cases) {
    auto config = read_runtime_debug_config(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(strip_position(config.error()), c.failure) << c.text;
  }
}

TEST(RuntimeDebugConfigTest, WrittenWithEveryKey) {
  auto config = read_runtime_debug_config(R"({"enabled":false})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(json::to_compact(*config),
            R"({"enabled":false,"native_webrtc_sender_verbose_logs":false,"updated_at":null})");
  config->enabled = true;
  config->updated_at = "2026-12-15T11:00:00+08:00";
  EXPECT_EQ(json::to_pretty(*config), "{\n"
                                      "  \"enabled\": true,\n"
                                      "  \"native_webrtc_sender_verbose_logs\": false,\n"
                                      "  \"updated_at\": \"2026-12-15T11:00:00+08:00\"\n"
                                      "}");
}

DebugSessionSummary sample_summary() {
  DebugSessionSummary s;
  s.app_name = "Velmora投屏";
  s.version = "1.5.663";
  s.identifier = "tv.zuno.velmora.cast.pc";
  s.session_id = "qz-20261215_034500_123-pid42";
  s.channel = "stable";
  s.debug_mode = "release";
  s.build_profile = "release";
  s.log_level = "debug";
  s.log_dir = "/home/u/logs";
  return s;
}

TEST(DebugSessionSummaryTest, EmptyPartsAreNullAndEmptyArray) {
  EXPECT_EQ(json::to_compact(sample_summary()),
            R"({"app_name":"Velmora投屏","version":"1.5.663",)"
            R"("identifier":"tv.zuno.velmora.cast.pc","session_id":"qz-20261215_034500_123-pid42",)"
            R"("channel":"stable","debug_mode":"release","runtime_debug_enabled":false,)"
            R"("runtime_debug_sender_verbose_logs":false,"build_profile":"release",)"
            R"("log_level":"debug","log_dir":"/home/u/logs","resource_dir":null,)"
            R"("executable_path":null,"runtime_state":null,"has_abnormal_exit":false,)"
            R"("has_dump":false,"dump_file":null,"recent_failure":null,"gstreamer_root":null,)"
            R"("pkg_config":null,"path_entries":[]})");
}

TEST(DebugSessionSummaryTest, PrettyNestsRecordsAndLists) {
  auto s = sample_summary();
  s.runtime_state = RuntimeStateSummary{"qz-1", "running", std::nullopt, std::nullopt};
  s.recent_failure = RecentFailureSummary{"panic", "boom", "at x", std::nullopt};
  s.path_entries = {{"log_dir", "/home/u/logs", true}, {"ffmpeg", "/x/ffmpeg", false}};
  const std::string text = json::to_pretty(s);
  EXPECT_NE(text.find("  \"runtime_state\": {\n"
                      "    \"session_id\": \"qz-1\",\n"
                      "    \"status\": \"running\",\n"
                      "    \"updated_at\": null,\n"
                      "    \"note\": null\n"
                      "  },\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"recent_failure\": {\n"
                      "    \"source\": \"panic\",\n"
                      "    \"title\": \"boom\",\n"
                      "    \"detail\": \"at x\",\n"
                      "    \"captured_at\": null\n"
                      "  },\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("  \"path_entries\": [\n"
                             "    {\n"
                             "      \"label\": \"log_dir\",\n"
                             "      \"path\": \"/home/u/logs\",\n"
                             "      \"exists\": true\n"
                             "    },\n"
                             "    {\n"
                             "      \"label\": \"ffmpeg\",\n"
                             "      \"path\": \"/x/ffmpeg\",\n"
                             "      \"exists\": false\n"
                             "    }\n"
                             "  ]\n"
                             "}"))
      << text;
  EXPECT_TRUE(text.starts_with("{\n  \"app_name\": \"Velmora投屏\",\n")) << text;
}

TEST(DirectStartTimeoutPolicyTest, FixedCompactAnswer) {
  EXPECT_EQ(json::to_compact(direct_start_timeout_policy()),
            R"({"budget_ms":26000,"guard_margin_ms":3000})");
}

}  // namespace
}  // namespace velmora::records
