// The diagnostic console program, run as a child in folders of the test's making.
#include <filesystem>
#include <regex>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "test_support.h"

namespace velmora::gst {
namespace {

namespace fs = std::filesystem;

struct ProbeRun {
  int code = -1;
  std::string output;  // stdout and stderr together
};

ProbeRun run_probe(const fs::path& cwd, const std::string& preload = "") {
  base::ProcessSpec child_spec;
  std::string env = preload.empty() ? "" : "LD_PRELOAD='" + preload + "' ";
  child_spec.argv = {"/bin/sh", "-c",
                     "cd '" + cwd.string() + "' && " + env +
                         "exec '" GST_INIT_PROBE_PROGRAM "' 2>&1"};
  child_spec.stdout_mode = base::Stdio::capture;
  child_spec.stderr_mode = base::Stdio::null;
  auto out = base::run(child_spec, std::chrono::seconds(60));
  EXPECT_TRUE(out.has_value());
  return out ? ProbeRun{out->status.code.value_or(-1), out->out} : ProbeRun{};
}

std::string gst_version() {
  gchar* v = gst_version_string();
  std::string s = v;
  g_free(v);
  return s;
}

TEST(GstInitProbe, PrintsTheVersionAndLeavesAMarker) {
  testing::TempDir tmp;
  auto first = run_probe(tmp.path());
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.output, "gstreamer probe ok: " + gst_version() + "\n");
  auto marker = testing::read_text(tmp.path() / ".dbg" / "windows-gst-init-probe.txt");
  EXPECT_TRUE(std::regex_match(marker, std::regex("entered gst probe pid=[0-9]+\n"))) << marker;
  run_probe(tmp.path());
  auto second = testing::read_text(tmp.path() / ".dbg" / "windows-gst-init-probe.txt");
  EXPECT_TRUE(std::regex_match(second, std::regex("entered gst probe pid=[0-9]+\n")));
  EXPECT_NE(second, marker) << "the second run replaces the marker";
}

TEST(GstInitProbe, RunsWhereTheMarkerCannotBeWritten) {
  testing::TempDir tmp;
  testing::write_text(tmp.path() / ".dbg", "a file where the folder should be");
  auto run = run_probe(tmp.path());
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output, "gstreamer probe ok: " + gst_version() + "\n");
}

TEST(GstInitProbe, FailedInitialisationExitsWith101) {
  testing::TempDir tmp;
  auto run = run_probe(tmp.path(), GST_INIT_FAIL_SHIM);
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(run.output,
            "gstreamer init failed: Error { domain: gst-core-error-quark, code: 3, message: "
            "\"init refused by test\" }\n");
  EXPECT_TRUE(fs::exists(tmp.path() / ".dbg" / "windows-gst-init-probe.txt"));
}

}  // namespace
}  // namespace velmora::gst
