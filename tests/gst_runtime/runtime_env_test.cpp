#include <filesystem>

#include <gtest/gtest.h>

#include "fakes/fake_host_query.h"
#include "gst_runtime/env.h"
#include "gst_runtime/runtime_env.h"
#include "test_support.h"

namespace velmora::gst {
namespace {

namespace fs = std::filesystem;
using testing::run_isolated;
using testing::TempDir;
using testing::write_text;

constexpr const char* kVars[] = {"PATH",
                                 "GST_PLUGIN_PATH",
                                 "GST_PLUGIN_PATH_1_0",
                                 "GST_PLUGIN_SYSTEM_PATH",
                                 "GST_PLUGIN_SYSTEM_PATH_1_0",
                                 "GST_PLUGIN_SCANNER"};

void make_runtime(const fs::path& root, bool with_scanner) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib" / "gstreamer-1.0");
  if (with_scanner) {
    write_text(root / "libexec" / "gstreamer-1.0" / "gst-plugin-scanner", "");
  }
}

struct EnvCase {
  std::string name;
  std::function<void(const fs::path& base)> arrange;  // runs in the child, may set variables
  int setups = 1;
};

// One forked child per case: the report and the six variables afterwards.
json::Value run_case(const EnvCase& c, const fs::path& base) {
  std::string out = run_isolated([&] {
    ::setenv("PATH", "/usr/bin:/bin", 1);
    for (const char* v : kVars) {
      if (std::string_view(v) != "PATH") {
        ::unsetenv(v);
      }
    }
    ::unsetenv("GSTREAMER_ROOT_X86_64");
    c.arrange(base);
    json::Value report;
    for (int i = 0; i < c.setups; ++i) {
      report = setup_gstreamer_env(base);
    }
    json::Value env = json::Value::object();
    for (const char* v : kVars) {
      const char* value = std::getenv(v);
      env[v] = value ? json::Value(value) : json::Value(nullptr);
    }
    return json::Value{{"report", report}, {"env", env}}.dump();
  });
  return json::Value::parse(out);
}

class RuntimeEnvTest : public ::testing::Test {
protected:
  void SetUp() override { velmora::testing::install_fake_host(); }

  TempDir tmp_;
};

TEST_F(RuntimeEnvTest, RuntimeLocationChoices) {
  fs::path base = tmp_.path() / "app";
  auto candidate = [&](int i) {
    return resource_candidate_roots(base)[static_cast<std::size_t>(i)];
  };
  fs::path installed = tmp_.path() / "installed";
  fs::path incomplete = tmp_.path() / "incomplete";
  fs::create_directories(incomplete / "bin");
  make_runtime(installed, false);

  std::vector<EnvCase> cases = {
      {"bundled under resources",
       [&](const fs::path&) {
         make_runtime(candidate(1), true);
       }},
      {"no runtime anywhere",
       [&](const fs::path&) {
         ::setenv("GSTREAMER_ROOT_X86_64", incomplete.c_str(), 1);
       }},
      {"resource runtime without scanner",
       [&](const fs::path&) {
         make_runtime(candidate(0), false);
         ::setenv("GSTREAMER_ROOT_X86_64", incomplete.c_str(), 1);
       }},
      {"installed without scanner",
       [&](const fs::path&) {
         ::setenv("GSTREAMER_ROOT_X86_64", installed.c_str(), 1);
       }},
      {"empty root variable is ignored",
       [&](const fs::path&) {
         ::setenv("GSTREAMER_ROOT_X86_64", "", 1);
         ::setenv("PATH", "/opt/mine/bin:/usr/bin:/bin", 1);
       }},
      {"relative root variable is ignored",
       [&](const fs::path&) {
         ::setenv("GSTREAMER_ROOT_X86_64", "installed", 1);
         ::setenv("PATH", "/opt/mine/bin:/usr/bin:/bin", 1);
       }},
      {"PATH absent",
       [&](const fs::path&) {
         make_runtime(candidate(2), true);
         ::unsetenv("PATH");
       }},
      {"set up twice", [&](const fs::path&) { make_runtime(candidate(0), true); }, 2},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::create_directories(base);
    auto out = run_case(c, base);
    const auto& report = out["report"];
    const auto& env = out["env"];
    if (c.name == "bundled under resources") {
      auto root = candidate(1);
      EXPECT_EQ(report["mode"], "bundled");
      EXPECT_EQ(report["gst_root"], root.string());
      EXPECT_EQ(report["candidate_roots"],
                (json::Value{candidate(0).string(), candidate(1).string(), candidate(2).string()}));
      EXPECT_EQ(report["plugin_dir"], (root / "lib/gstreamer-1.0").string());
      EXPECT_EQ(report["env"]["GST_PLUGIN_SCANNER"],
                (root / "libexec/gstreamer-1.0/gst-plugin-scanner").string());
      EXPECT_EQ(env["PATH"], (root / "bin").string() + ":/usr/bin:/bin");
      for (const char* v : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
                            "GST_PLUGIN_SYSTEM_PATH_1_0"}) {
        EXPECT_EQ(env[v], (root / "lib/gstreamer-1.0").string()) << v;
      }
    } else if (c.name == "no runtime anywhere") {
      EXPECT_EQ(report["mode"], "fallback_system");
      EXPECT_EQ(report["gst_root"], candidate(0).string());
      EXPECT_EQ(report["bin_dir_exists"], false);
      EXPECT_EQ(report["plugin_dir_exists"], false);
      EXPECT_EQ(report["plugin_scanner_exists"], false);
      EXPECT_FALSE(report.contains("plugin_dir"));
      EXPECT_EQ(env["PATH"], "/usr/bin:/bin");
      EXPECT_TRUE(env["GST_PLUGIN_PATH"].is_null());
    } else if (c.name == "resource runtime without scanner") {
      EXPECT_EQ(report["mode"], "fallback_system");
      EXPECT_EQ(report["bin_dir_exists"], true);
      EXPECT_EQ(report["plugin_dir_exists"], true);
      EXPECT_EQ(report["plugin_scanner_exists"], false);
    } else if (c.name == "installed without scanner") {
      EXPECT_EQ(report["mode"], "system");
      EXPECT_EQ(report["gst_root"], installed.string());
      EXPECT_EQ(report["plugin_scanner"],
                (installed / "libexec/gstreamer-1.0/gst-plugin-scanner").string());
      EXPECT_TRUE(env["GST_PLUGIN_SCANNER"].is_null());
      EXPECT_EQ(env["GST_PLUGIN_SYSTEM_PATH"], (installed / "lib/gstreamer-1.0").string());
      EXPECT_EQ(env["PATH"], (installed / "bin").string() + ":/usr/bin:/bin");
    } else if (c.name.find("ignored") != std::string::npos) {
      // Debian's own GStreamer.
      EXPECT_EQ(report["mode"], "system");
      EXPECT_EQ(report["gst_root"], "/usr");
      EXPECT_EQ(report["plugin_dir"], "/usr/lib/x86_64-linux-gnu/gstreamer-1.0");
      EXPECT_EQ(env["GST_PLUGIN_SCANNER"],
                "/usr/lib/x86_64-linux-gnu/gstreamer1.0/gstreamer-1.0/gst-plugin-scanner");
      // Its helper programs' folder goes first; /usr/bin, holding every other program, is not
      // moved ahead of the user's own folder.
      EXPECT_EQ(report["bin_dir"], "/usr/lib/x86_64-linux-gnu/gstreamer1.0/gstreamer-1.0");
      EXPECT_EQ(env["PATH"],
                "/usr/lib/x86_64-linux-gnu/gstreamer1.0/gstreamer-1.0:/opt/mine/bin:/usr/bin:/bin");
    } else if (c.name == "PATH absent") {
      EXPECT_EQ(env["PATH"], (candidate(2) / "bin").string());
    } else if (c.name == "set up twice") {
      EXPECT_EQ(env["PATH"], (candidate(0) / "bin").string() + ":/usr/bin:/bin");
    }
  }
}

TEST_F(RuntimeEnvTest, AClosedEnvironmentRefusesEveryChange) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string value;
    bool accepted;
  };

  const Case cases[] = {
      {"same value", "/a", "/a", true},
      {"new value", "/a", "/b", false},
      {"unset variable", std::nullopt, "/b", false},
      {"set to empty", "/a", "", false},
  };
  std::string out = run_isolated([&] {
    json::Value results = json::Value::array();
    for (const auto& c : cases) {
      if (c.before) {
        ::setenv("VELMORA_TEST_VAR", c.before->c_str(), 1);
      } else {
        ::unsetenv("VELMORA_TEST_VAR");
      }
      reset_env_guard_for_testing();
      close_environment_writes();
      bool accepted = set_env("VELMORA_TEST_VAR", c.value);
      const char* now = std::getenv("VELMORA_TEST_VAR");
      results.push_back({{"accepted", accepted},
                         {"now", now ? json::Value(now) : json::Value(nullptr)},
                         {"refused", refused_environment_writes()}});
    }
    return results.dump();
  });
  auto results = json::Value::parse(out);
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i]["accepted"], cases[i].accepted);
    EXPECT_EQ(results[i]["refused"], cases[i].accepted ? 0 : 1);
    EXPECT_EQ(results[i]["now"],
              cases[i].before ? json::Value(*cases[i].before) : json::Value(nullptr))
        << "the environment is left as it was";
  }
}

TEST_F(RuntimeEnvTest, PrependToPathKeepsOneEntryAndNoEmptyOnes) {
  std::string out = run_isolated([] {
    std::string results;
    ::setenv("PATH", "/a::/opt/rt/bin/:/b:", 1);
    prepend_to_path("/opt/rt/bin");
    results += std::getenv("PATH") + std::string("\n");
    prepend_to_path("/opt/rt/bin");
    results += std::getenv("PATH") + std::string("\n");
    prepend_to_path("/has:colon");
    results += std::getenv("PATH");
    return results;
  });
  EXPECT_EQ(out, "/opt/rt/bin:/a:/b\n/opt/rt/bin:/a:/b\n/opt/rt/bin:/a:/b");
}

TEST_F(RuntimeEnvTest, EnvironmentSummary) {
  fs::path plugins = tmp_.path() / "plug\"ins";
  write_text(plugins / "a.so", "");
  write_text(plugins / "b.SO", "");
  write_text(plugins / "c.txt", "");
  std::string out = run_isolated([&] {
    for (const char* v :
         {"GST_PLUGIN_PATH", "GST_PLUGIN_SCANNER", "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY_1_0"}) {
      ::unsetenv(v);
    }
    std::string none = describe_gstreamer_env();
    ::setenv("GST_PLUGIN_PATH", plugins.c_str(), 1);
    ::setenv("GST_REGISTRY_1_0", "C:\\reg\tx", 1);
    return none + "\n" + describe_gstreamer_env();
  });
  std::string quoted = plugins.string();
  quoted.replace(quoted.find('"'), 1, "\\\"");
  EXPECT_EQ(out, "plugin_path=None plugin_dll_count=0 scanner=None system_path=None "
                 "registry_env=None\n"
                 "plugin_path=Some(\"" +
                     quoted +
                     "\") plugin_dll_count=2 scanner=None "
                     "system_path=None registry_env=Some(\"C:\\\\reg\\tx\")");
}

TEST_F(RuntimeEnvTest, LocateReportsFeaturesFromPluginFiles) {
  fs::path base = tmp_.path() / "app";
  auto root = resource_candidate_roots(base)[1];
  make_runtime(root, true);
  write_text(root / "lib/gstreamer-1.0/libgstx264.so", "");
  write_text(root / "lib/gstreamer-1.0/libgstmediafoundation.so", "");
  auto report =
      locate_gstreamer_runtime([&]() -> std::expected<fs::path, std::string> { return base; });
  EXPECT_EQ(report["detection"], "filesystem");
  EXPECT_EQ(report["runtime"]["mode"], "bundled");
  EXPECT_FALSE(report["runtime"].contains("env"));
  EXPECT_EQ(report["features"]["x264enc"], true);
  EXPECT_EQ(report["features"]["mfh264enc"], true);
  EXPECT_EQ(report["features"]["mediafoundationh264enc"], true);
  EXPECT_EQ(report["features"]["d3d11screencapturesrc"], false);
  EXPECT_EQ(report["features"]["d3d11download"], false);
  EXPECT_EQ(report["features"].size(), 13u);

  auto missing = locate_gstreamer_runtime(
      []() -> std::expected<fs::path, std::string> { return std::unexpected("no"); });
  EXPECT_EQ(
      missing.dump(),
      R"j({"detection":"filesystem","features":{},"runtime":{"mode":"resource_dir_unavailable"}})j");
}

}  // namespace
}  // namespace velmora::gst
