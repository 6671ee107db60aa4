// The PATH the user gave, through the harness: the GStreamer set-up at start puts only its own
// helpers' folder in front of it, so an ffmpeg earlier on it than Debian's is the one that
// start_transcode_task runs, and the harness's later child lookups see the user's order.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "records/json/value.h"
#include "tests/local_servers/transcode/transcode_harness_util.h"

namespace velmora::gst {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGstreamerHelpers = "/usr/lib/x86_64-linux-gnu/gstreamer1.0/gstreamer-1.0";

// An ffmpeg of the user's own: each run appends the PATH it was started with and its arguments
// as two lines; a probe ("-i" and a file) names a duration, a transcode writes its output.
void write_fake_ffmpeg(const fs::path& program, const fs::path& runs) {
  std::ofstream(program) << "#!/bin/sh\n"
                         << "printf '%s\\n%s\\n' \"$PATH\" \"$*\" >> '" << runs.string() << "'\n"
                         << "if [ \"$1\" = -i ] && [ $# -eq 2 ]; then\n"
                         << "  echo '  Duration: 00:00:10.00, start: 0.000000' >&2; exit 1\n"
                         << "fi\n"
                         << "echo 'frame=  1 fps=0.0 q=0.0 size=0kB time=00:00:05.00' >&2\n"
                         << "for last; do :; done; echo fake > \"$last\"\n";
  fs::permissions(program, fs::perms::owner_all);
}

// Sets PATH for the harness started in its scope, and gives this process its own back.
class UserPath {
public:
  explicit UserPath(const std::string& value) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    kept_ = had_ ? old : "";
    ::setenv("PATH", value.c_str(), 1);
  }

  ~UserPath() {
    if (had_) {
      ::setenv("PATH", kept_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  UserPath(const UserPath&) = delete;
  UserPath& operator=(const UserPath&) = delete;

private:
  bool had_ = false;
  std::string kept_;
};

TEST(UserPathTest, AnFfmpegEarlierOnPathIsTheOneATranscodeRuns) {
  velmora::testing::TempFolder folder;
  const fs::path mine = folder.path() / "bin";
  fs::create_directories(mine);
  const fs::path runs = folder.path() / "runs.txt";
  write_fake_ffmpeg(mine / "ffmpeg", runs);
  const std::string given = mine.string() + ":/usr/local/bin:/usr/bin:/bin";

  std::unique_ptr<transcode::testing::Harness> harness;
  {
    UserPath path(given);
    harness = std::make_unique<transcode::testing::Harness>(std::vector<std::string>{});
  }
  const fs::path input = folder.write("in/clip.avi", "x");
  const fs::path out = folder.path() / "out";
  fs::create_directories(out);
  auto answer = harness->call(
      "start_transcode_task",
      {{"id", "mine"}, {"options", transcode::testing::options(input, out, "avi", "720p", false)}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  auto events = transcode::testing::events_until_final(*harness, "mine");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["progress"], 50);
  EXPECT_EQ(events.back()["status"], "completed") << events.back().dump();

  // The probe and the transcode both ran the user's ffmpeg, on the user's PATH with only
  // GStreamer's helpers' folder in front.
  const auto lines = velmora::testing::text_lines(runs);
  ASSERT_EQ(lines.size(), 4u);
  const std::string children_path = std::string(kGstreamerHelpers) + ":" + given;
  EXPECT_EQ(lines[0], children_path);
  EXPECT_EQ(lines[1], "-i " + input.string());
  EXPECT_EQ(lines[2], children_path);
  EXPECT_TRUE(lines[3].starts_with("-y -hwaccel auto -i ")) << lines[3];
}

}  // namespace
}  // namespace velmora::gst
