#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/child_modes.h"
#include "fakes/build_dir.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

enum class Mode { app, scan, probe };

Mode selected(std::vector<const char*> args, const char* probe) {
  Mode ran = Mode::app;
  ChildModeWork work{
      .gst_scan_only =
          [&] {
            ran = Mode::scan;
            return 0;
          },
      .native_webrtc_probe =
          [&] {
            ran = Mode::probe;
            return 2;
          },
  };
  auto code = run_child_mode(args, probe, work);
  EXPECT_EQ(code.has_value(), ran != Mode::app);
  return ran;
}

TEST(ChildModes, ArgumentAndEnvironmentTable) {
  struct Case {
    std::vector<const char*> args;
    const char* probe;
    Mode mode;
  };

  const Case cases[] = {
      {{"prog"}, nullptr, Mode::app},
      {{"prog", "--gst-scan-only"}, nullptr, Mode::scan},
      {{"prog", "a", "b", "--gst-scan-only"}, nullptr, Mode::scan},
      {{"--gst-scan-only"}, nullptr, Mode::scan},  // the program path counts too
      {{"prog", "--gst-scan-only=1"}, nullptr, Mode::app},
      {{"prog", "--GST-SCAN-ONLY"}, nullptr, Mode::app},
      {{"prog", "--gst-scan-only"}, "1", Mode::scan},  // the scan wins
      {{"prog"}, "1", Mode::probe},
      {{"prog"}, "true", Mode::app},
      {{"prog"}, " 1", Mode::app},
      {{"prog"}, "", Mode::app},
      {{"prog"}, "0", Mode::app},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selected(c.args, c.probe), c.mode)
        << c.args.back() << " probe=" << (c.probe ? c.probe : "(unset)");
  }
}

struct Outcome {
  int code = -1;
  std::string err;
  bool scanned = false;  // the registry scan left its report
};

// Runs the built program with a private HOME and data folder, stderr captured.
Outcome run_program(std::vector<std::string> args, std::vector<std::string> env) {
  fs::path program = velmora::testing::build_dir() / "src/app/velmoracast_desktop";
  char tmpl[] = "/tmp/velmora-mode-XXXXXX";
  fs::path home = ::mkdtemp(tmpl);
  fs::path err_file = home / "stderr.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::unsetenv("QZ_NATIVE_WEBRTC_PROBE_MODE");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const auto& e : env) {
      ::putenv(const_cast<char*>(e.c_str()));
    }
    if (!std::freopen(err_file.c_str(), "w", stderr)) {
      ::_exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome out;
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(err_file);
  std::stringstream ss;
  ss << in.rdbuf();
  out.err = ss.str();
  out.scanned = fs::exists(home / "data/tv.zuno.velmora.cast.pc/gst/last-scan.log");
  fs::remove_all(home);
  return out;
}

TEST(ChildModes, TheProgramEndsWithTheModesExitCode) {
  auto scan = run_program({"x", "--gst-scan-only"}, {});
  EXPECT_EQ(scan.code, 0);
  EXPECT_TRUE(scan.scanned);

  auto both = run_program({"--gst-scan-only"}, {"QZ_NATIVE_WEBRTC_PROBE_MODE=1"});
  EXPECT_EQ(both.code, 0) << "the scan wins over the probe";
  EXPECT_TRUE(both.scanned);

  // The probe child writes only its result file, and fails here: no capture element.
  auto probe = run_program({}, {"QZ_NATIVE_WEBRTC_PROBE_MODE=1"});
  EXPECT_EQ(probe.code, 2);
  EXPECT_FALSE(probe.scanned);
  EXPECT_EQ(probe.err, "");
}

}  // namespace
}  // namespace velmora::app
