// Screenshots, the preview and recording through the harness, with Debian's adb against the
// fake television in a namespace of the test's own.
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/base64.h"
#include "base/process.h"
#include "integration/fake_android_tv/tv_world.h"

namespace velmora::tv_console {
namespace {

namespace fs = std::filesystem;
using testing::FakeTv;
using testing::TvWorld;
using Strings = std::vector<std::string>;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Some 200 KB behind a PNG signature: more than one adb packet and one sync chunk.
std::string picture_bytes() {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  for (std::size_t i = 0; bytes.size() < 200 * 1024; ++i) {
    bytes += static_cast<char>((i * 131) % 256);
  }
  return bytes;
}

bool has(const Strings& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A connected fake television showing `picture`.
FakeTv& connected_tv(TvWorld& world,
                     std::optional<fs::path> picture,
                     json::Value fixtures = json::Value::object()) {
  auto& tv = world.add_tv({.fixtures = std::move(fixtures), .screen = picture});
  const auto& t = tv.target();
  auto answer = world.text("connect_adb",
                           {{"ip", "127.0.0.1"}, {"port", std::stoi(t.substr(t.rfind(':') + 1))}});
  EXPECT_EQ(answer, "ok: connected to " + t + "\n");
  return tv;
}

TEST(CaptureScreenshot, PulledIntoADatedFileOfANewFolderChain) {
  MAKE_TV_WORLD(world);
  const std::string picture = picture_bytes();
  const fs::path fixture = world.data_dir() / "screen.png";
  std::ofstream(fixture, std::ios::binary) << picture;
  auto& tv = connected_tv(world, fixture);
  const fs::path save = world.data_dir() / "保存 的" / "a b" / "c";

  auto answer =
      world.call("capture_screenshot", {{"deviceId", tv.target()}, {"savePath", save.string()}});
  ASSERT_EQ(answer["ok"], true) << json::write_compact(answer);
  const fs::path saved = answer["result"].get<std::string>();
  EXPECT_EQ(saved.parent_path(), save);
  EXPECT_TRUE(
      std::regex_match(saved.filename().string(), std::regex(R"(Screenshot_\d{8}_\d{6}\.png)")))
      << saved;
  EXPECT_EQ(read_all(saved), picture);
  EXPECT_FALSE(fs::exists(tv.remote("data/local/tmp/screen_cap.png")));
  EXPECT_EQ(tv.shell_commands(), (Strings{"echo ok", "screencap -p /data/local/tmp/screen_cap.png",
                                          "rm /data/local/tmp/screen_cap.png"}));
}

TEST(GetScreenPreview, DataUrlThenBothCopiesGo) {
  MAKE_TV_WORLD(world);
  const std::string picture = picture_bytes();
  const fs::path fixture = world.data_dir() / "screen.png";
  std::ofstream(fixture, std::ios::binary) << picture;
  auto& tv = connected_tv(world, fixture);

  auto answer = world.text("get_screen_preview", {{"deviceId", tv.target()}});
  EXPECT_EQ(answer, "ok: data:image/png;base64," + base::base64_encode(picture));

  // The connect's check and the capture; the removal may have come already.
  auto commands = tv.shell_commands();
  ASSERT_GE(commands.size(), 2u);
  std::smatch stamp;
  ASSERT_TRUE(std::regex_match(commands[1], stamp,
                               std::regex(R"(screencap -p /data/local/tmp/preview_(\d{13})\.png)")))
      << commands[1];
  const std::string remote = "/data/local/tmp/preview_" + stamp[1].str() + ".png";
  // The television records a command as it opens it, before it has run it.
  EXPECT_TRUE(TvWorld::eventually([&] { return has(tv.shell_commands(), "rm " + remote); }));
  EXPECT_TRUE(TvWorld::eventually([&] { return !fs::exists(tv.remote(remote.substr(1))); }));

  // The local copy lay in a private folder of the harness's TMPDIR, which is left empty.
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(world.tmp_dir())) {
    if (entry.path().filename().string().starts_with("velmoracast-preview-")) {
      folders.push_back(entry.path());
    }
  }
  ASSERT_EQ(folders.size(), 1u);

  struct stat st {};

  ASSERT_EQ(::stat(folders[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(TvWorld::eventually([&] { return fs::is_empty(folders[0]); }));
  EXPECT_EQ(world.adb_runs()[4],
            (Strings{"-s", tv.target(), "pull", remote,
                     (folders[0] / ("qz_preview_" + stamp[1].str() + ".png")).string()}));
}

TEST(ScreenCapture, FailureTexts) {
  MAKE_TV_WORLD(world);
  auto& refusing = connected_tv(
      world, std::nullopt, {{"screencap -p *", {{"stderr", "Permission denied\n"}, {"exit", 1}}}});
  // A screencap that writes nothing: the pull finds no file.
  auto& blank = connected_tv(world, std::nullopt, {{"screencap -p *", {{"exit", 0}}}});
  const std::string save = (world.data_dir() / "shots").string();
  std::ofstream(world.data_dir() / "a file") << "x";
  // This adb reports a missing remote file on its standard output.
  const std::string missing_screen =
      "adb: error: remote object '/data/local/tmp/screen_cap.png' does not exist\n";

  struct Case {
    const char* name;
    const FakeTv* tv;
    const char* command;
    std::string save_path;
    std::string answer;  // a "*" ends a prefix
  };

  const Case cases[] = {
      {"screenshot refused", &refusing, "capture_screenshot", save,
       "error: Screenshot failed: Permission denied\n"},
      {"preview refused", &refusing, "get_screen_preview", "",
       "error: Cap failed: Permission denied\n"},
      {"screenshot not pulled", &blank, "capture_screenshot", save,
       "error: ADB Pull Failed. Stderr: , Stdout: " + missing_screen},
      {"preview not pulled", &blank, "get_screen_preview", "", "error: Pull failed: "},
      {"folder under a file", &blank, "capture_screenshot",
       (world.data_dir() / "a file" / "below").string(),
       "error: Failed to create local directory: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value args = {{"deviceId", c.tv->target()}};
    if (std::string_view(c.command) == "capture_screenshot") {
      args["savePath"] = c.save_path;
    }
    auto answer = world.text(c.command, args);
    if (c.answer.ends_with("*")) {
      EXPECT_TRUE(answer.starts_with(c.answer.substr(0, c.answer.size() - 1))) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
  }
  // A failed preview pull removes the television's copy before it answers; nothing is left here.
  auto commands = blank.shell_commands();
  auto capture = std::find_if(commands.begin(), commands.end(), [](const std::string& command) {
    return command.starts_with("screencap -p /data/local/tmp/preview_");
  });
  ASSERT_NE(capture, commands.end());
  ASSERT_NE(capture + 1, commands.end());
  EXPECT_EQ(capture[1], "rm " + capture->substr(std::string("screencap -p ").size()));
  for (const auto& folder : fs::directory_iterator(world.tmp_dir())) {
    if (folder.path().filename().string().starts_with("velmoracast-preview-")) {
      EXPECT_TRUE(fs::is_empty(folder.path()));
    }
  }
}

TEST(ScreenRecording, StartRefuseStopPull) {
  MAKE_TV_WORLD(world);
  auto& tv = connected_tv(world, std::nullopt);
  const std::string t = tv.target();
  const Strings recording{
      "-s",         t,         "shell",        "screenrecord", "--verbose",
      "--bit-rate", "6000000", "--time-limit", "180",          "/data/local/tmp/screen_record.mp4"};
  EXPECT_EQ(world.text("start_screen_recording",
                       {{"deviceId", t}, {"size", nullptr}, {"bitRate", 6}, {"timeLimit", 180}}),
            "ok: null");
  // The child logs its arguments after the answer.
  ASSERT_TRUE(TvWorld::eventually([&] { return world.adb_runs().back() == recording; }));
  const std::string on_tv = "screenrecord --verbose --bit-rate 6000000 --time-limit 180 "
                            "/data/local/tmp/screen_record.mp4";
  ASSERT_TRUE(TvWorld::eventually([&] { return has(tv.shell_commands(), on_tv); }));

  EXPECT_EQ(
      world.text(
          "start_screen_recording",
          {{"deviceId", t}, {"size", "1280x720"}, {"bitRate", nullptr}, {"timeLimit", nullptr}}),
      "error: Recording already in progress");
  EXPECT_EQ(world.adb_runs().back(), recording);

  const fs::path save = world.data_dir() / "录像 片段";
  auto stopped =
      world.call("stop_screen_recording", {{"deviceId", t}, {"savePath", save.string()}});
  ASSERT_EQ(stopped["ok"], true) << json::write_compact(stopped);
  const fs::path saved = stopped["result"].get<std::string>();
  EXPECT_EQ(saved.parent_path(), save);
  EXPECT_TRUE(
      std::regex_match(saved.filename().string(), std::regex(R"(Record_\d{8}_\d{6}\.mp4)")));
  auto probe = base::run({.argv = {"ffprobe", "-v", "error", "-show_entries", "format=format_name",
                                   "-of", "csv=p=0", saved.string()},
                          .env = {},
                          .stdout_mode = base::Stdio::capture});
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_EQ(probe->status.code, 0);
  EXPECT_NE(probe->out.find("mp4"), std::string::npos) << probe->out;
  EXPECT_FALSE(fs::exists(tv.remote("data/local/tmp/screen_record.mp4")));
  auto commands = tv.shell_commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(Strings(commands.end() - 2, commands.end()),
            (Strings{"pkill -2 screenrecord", "rm /data/local/tmp/screen_record.mp4"}));
  auto runs = world.adb_runs();
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[runs.size() - 2],
            (Strings{"-s", t, "pull", "/data/local/tmp/screen_record.mp4", saved.string()}));
}

TEST(ScreenRecording, StopWithNothingRecordedFailsAndFreesTheState) {
  MAKE_TV_WORLD(world);
  // screenrecord ends at once without a file.
  auto& tv = connected_tv(
      world, std::nullopt,
      {{"screenrecord *", {{"stderr", "ERROR: unable to create encoder\n"}, {"exit", 1}}}});
  const std::string t = tv.target();
  const json::Value start = {
      {"deviceId", t}, {"size", "854x480"}, {"bitRate", 0}, {"timeLimit", 0}};
  ASSERT_EQ(world.text("start_screen_recording", start), "ok: null");
  const Strings recording{"-s",        t,
                          "shell",     "screenrecord",
                          "--verbose", "--size",
                          "854x480",   "--time-limit",
                          "0",         "/data/local/tmp/screen_record.mp4"};
  ASSERT_TRUE(TvWorld::eventually([&] { return world.adb_runs().back() == recording; }));
  ASSERT_TRUE(TvWorld::eventually([&] { return tv.shell_commands().size() == 2; }));

  EXPECT_EQ(world.text("stop_screen_recording",
                       {{"deviceId", t}, {"savePath", world.data_dir().string()}}),
            "error: ADB Pull Failed. Stderr: , Stdout: adb: error: remote object "
            "'/data/local/tmp/screen_record.mp4' does not exist\n");
  EXPECT_EQ(tv.shell_commands().back(), "pkill -2 screenrecord");
  // The state was emptied before the pull: a new start is accepted.
  EXPECT_EQ(world.text("start_screen_recording", start), "ok: null");
  // Connect (3), start, interrupt, pull, start.
  ASSERT_TRUE(TvWorld::eventually([&] { return world.adb_runs().size() == 7; }));

  // A size the television's shell would parse never reaches adb.
  const auto runs_before = world.adb_runs().size();
  EXPECT_EQ(
      world.text("start_screen_recording",
                 {{"deviceId", t}, {"size", "1x1;reboot"}, {"bitRate", 2}, {"timeLimit", 10}}),
      "error: Recording already in progress");
  EXPECT_EQ(
      world
          .text("stop_screen_recording", {{"deviceId", t}, {"savePath", world.data_dir().string()}})
          .substr(0, 22),
      "error: ADB Pull Failed");
  EXPECT_EQ(
      world.text("start_screen_recording",
                 {{"deviceId", t}, {"size", "1x1;reboot"}, {"bitRate", 2}, {"timeLimit", 10}}),
      "error: Invalid recording size: 1x1;reboot");
  // The stop's interrupt and pull; the refused size ran nothing.
  EXPECT_EQ(world.adb_runs().size(), runs_before + 2);
}

}  // namespace
}  // namespace velmora::tv_console
