// The probe child as a real subprocess: the harness program (which checks the child modes at its
// entry, as the application does) and a program with the probe but without our elements.
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "fakes/build_dir.h"
#include "gst_runtime/test_support.h"
#include "records/json/value.h"

namespace velmora::native_webrtc {
namespace {

namespace fs = std::filesystem;
using gst::testing::read_text;
using gst::testing::TempDir;
using Env = std::vector<std::pair<std::string, std::string>>;

struct ChildRun {
  int code = -1;
  std::string out;
  std::string err;
};

ChildRun run_child(const fs::path& program, std::vector<std::string> args, const Env& env) {
  base::ProcessSpec child;
  child.argv = {program.string()};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.env = env;
  child.stdout_mode = base::Stdio::capture;
  child.stderr_mode = base::Stdio::capture;
  auto finished = base::run(child, std::chrono::seconds(60));
  if (!finished) {
    ADD_FAILURE() << finished.error();
    return {};
  }
  EXPECT_FALSE(finished->timed_out);
  return {finished->status.shell_code(), finished->out, finished->err};
}

fs::path harness_program() {
  return velmora::testing::build_dir() / VELMORA_HARNESS_PATH;
}

fs::path plain_program() {
  return velmora::testing::build_dir() / VELMORA_PROBE_CHILD_PLAIN_PATH;
}

// The file exactly as the child writes it, with the time it wrote.
std::string expected_file(const std::string& strategy,
                          const std::optional<std::string>& error,
                          const std::optional<std::string>& backend,
                          const std::optional<std::string>& api,
                          const std::optional<std::string>& encoder,
                          const std::string& at) {
  auto text = [](const std::optional<std::string>& v) {
    return v ? json::write_compact(json::Value(*v)) : std::string("null");
  };
  return "{\n  \"strategy_id\": \"" + strategy +
         "\",\n  \"success\": " + (error ? "false" : "true") + ",\n  \"error\": " + text(error) +
         ",\n  \"capture_backend\": " + text(backend) + ",\n  \"capture_api\": " + text(api) +
         ",\n  \"preferred_encoder\": " + text(encoder) + ",\n  \"generated_at\": \"" + at +
         "\"\n}";
}

std::string generated_at(const std::string& file) {
  static const std::regex at_pattern(
      R"re("generated_at": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")re");
  std::smatch m;
  return std::regex_search(file, m, at_pattern) ? m[1].str() : std::string("<no time>");
}

struct ModeCase {
  const char* name;
  const char* mode;
  Env extra;
  int code;
  // Null: no result file is expected.
  const char* strategy;
  std::optional<std::string> error;
  std::optional<std::string> backend, api, encoder;
  // The result file in folders that do not exist yet.
  bool nested = false;
};

TEST(ProbeChild, RunsOverTheProbeVariables) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the GDI capture runs on the test display";
  const std::vector<ModeCase> cases = {
      {"gdi",
       "1",
       {{"QZ_NATIVE_WEBRTC_PROBE_CAPTURE_BACKEND", "gdi"},
        {"QZ_NATIVE_WEBRTC_PROBE_CAPTURE_API", "wgc"},
        {"QZ_NATIVE_WEBRTC_PROBE_STRATEGY", "windows_gdi_compatible"}},
       0,
       "windows_gdi_compatible",
       std::nullopt,
       "gdi",
       "wgc",
       std::nullopt},
      {"default captures through d3d11",
       "1",
       {},
       0,
       "windows_probe_default",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"other case is not gdi",
       "1",
       {{"QZ_NATIVE_WEBRTC_PROBE_CAPTURE_BACKEND", "GDI"},
        {"QZ_NATIVE_WEBRTC_PROBE_CAPTURE_API", "dxgi"}},
       0,
       "windows_probe_default",
       std::nullopt,
       "GDI",
       "dxgi",
       std::nullopt},
      {"capture api beyond one token",
       "1",
       {{"QZ_NATIVE_WEBRTC_PROBE_CAPTURE_API", "wgc ! fakesink"}},
       2,
       "windows_probe_default",
       "Probe pipeline parse failed: invalid capture_api value \"wgc ! fakesink\"",
       std::nullopt,
       "wgc ! fakesink",
       std::nullopt},
      {"missing encoder",
       "1",
       {{"QZ_NATIVE_WEBRTC_PROBE_ENCODER", "nvh264enc"},
        {"QZ_NATIVE_WEBRTC_PROBE_CAPTURE_BACKEND", "gdi"}},
       2,
       "windows_probe_default",
       "当前电脑不支持 NVIDIA 硬编 nvh264enc，请切换为自动或其他编码器",
       "gdi",
       std::nullopt,
       "nvh264enc"},
      {"nested result folder",
       "1",
       {{"QZ_NATIVE_WEBRTC_PROBE_CAPTURE_BACKEND", "gdi"}},
       0,
       "windows_probe_default",
       std::nullopt,
       "gdi",
       std::nullopt,
       std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path result = c.nested ? tmp.path() / "a" / "b" / "result.json" : tmp.path() / "r.json";
    Env env = c.extra;
    env.emplace_back("QZ_NATIVE_WEBRTC_PROBE_MODE", c.mode);
    env.emplace_back("QZ_NATIVE_WEBRTC_PROBE_RESULT", result.string());
    // The arguments would stop the harness at once: only the probe mode may ignore them.
    auto run = run_child(harness_program(), {"--no-such-flag"}, env);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(fs::exists(result));
    std::string file = read_text(result);
    EXPECT_EQ(file,
              expected_file(c.strategy, c.error, c.backend, c.api, c.encoder, generated_at(file)));
  }
}

TEST(ProbeChild, OtherModeValuesStartTheProgram) {
  for (const char* mode : {"1 ", "true", "0", ""}) {
    SCOPED_TRACE(std::string("mode \"") + mode + "\"");
    TempDir tmp;
    auto run = run_child(harness_program(), {"--no-such-flag"},
                         {{"QZ_NATIVE_WEBRTC_PROBE_MODE", mode},
                          {"QZ_NATIVE_WEBRTC_PROBE_RESULT", (tmp.path() / "r.json").string()}});
    // The harness itself refused the argument.
    EXPECT_NE(run.err.find("unknown argument --no-such-flag"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(tmp.path() / "r.json"));
  }
}

TEST(ProbeChild, WithoutResultVariableWritesNothing) {
  TempDir tmp;
  base::ProcessSpec child;
  child.argv = {harness_program().string()};
  child.env = {{"QZ_NATIVE_WEBRTC_PROBE_MODE", "1"}, {"TMPDIR", tmp.path().string()}};
  child.working_dir = tmp.path();
  auto finished = base::run(child, std::chrono::seconds(60));
  ASSERT_TRUE(finished);
  // The default d3d11 probe passes on the test display; it still writes no file.
  EXPECT_EQ(finished->status.shell_code(), 0);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ProbeChild, FailsEarlyStepsInAProgramWithoutOurElements) {
  struct Case {
    const char* how;
    Env extra;
    std::string error;
  };

  const std::vector<Case> cases = {
      {"plain",
       {{"QZ_NATIVE_WEBRTC_PROBE_CAPTURE_BACKEND", "gdi"}},
       "Probe capture backend gdi is unavailable: missing gdiscreencapsrc"},
      {"no-init", {}, "Failed to initialize GStreamer"},
      {"no-root", {}, "Failed to resolve project root for probe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir tmp;
    Env env = c.extra;
    env.emplace_back("QZ_NATIVE_WEBRTC_PROBE_MODE", "1");
    env.emplace_back("QZ_NATIVE_WEBRTC_PROBE_RESULT", (tmp.path() / "r.json").string());
    auto run = run_child(plain_program(), {c.how}, env);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out + run.err, "");
    std::string file = read_text(tmp.path() / "r.json");
    std::optional<std::string> backend;
    if (!c.extra.empty()) {
      backend = c.extra.front().second;
    }
    EXPECT_EQ(file, expected_file("windows_probe_default", c.error, backend, std::nullopt,
                                  std::nullopt, generated_at(file)));
  }
}

}  // namespace
}  // namespace velmora::native_webrtc
