#include <filesystem>

#include <gtest/gtest.h>
#include <sched.h>

#include "base/process.h"
#include "platform/ambrelink/ambrelink.h"
#include "platform/ambrelink/program_side.h"

namespace {

using namespace ambrelink_testing;
using nlohmann::json;

// Runs argv to its end (60 s at most) and answers its standard output.
std::string run_and_read(std::vector<std::string> argv) {
  velmora::base::ProcessSpec child;
  child.argv = std::move(argv);
  child.stdout_mode = velmora::base::Stdio::capture;
  auto finished = velmora::base::run(child, std::chrono::seconds(60));
  return finished ? finished->out : std::string();
}

bool succeeds(std::vector<std::string> argv) {
  velmora::base::ProcessSpec child;
  child.argv = std::move(argv);
  auto finished = velmora::base::run(child, std::chrono::seconds(20));
  return finished && finished->status.code == 0;
}

// The renderer on its real port 49190 in a network namespace of this test's own, driven by a
// GUPnP control point there.
TEST(ControlPointTest, GupnpControlPointFindsAndDrivesTheRenderer) {
  if (::unshare(CLONE_NEWNET) != 0) {
    GTEST_SKIP() << "needs a network namespace of its own (root)";
  }
  ASSERT_TRUE(succeeds({"ip", "link", "set", "lo", "up"}));
  ASSERT_TRUE(succeeds({"ip", "link", "set", "lo", "multicast", "on"}));
  ASSERT_TRUE(succeeds({"ip", "route", "add", "239.0.0.0/8", "dev", "lo"}));
  test_entry({{"op", "reset"}});
  ProgramSide program;
  ConfigTexts texts;
  ambrelink_receiver_handle handle =
      create_instance(program, AMBRELINK_PROTOCOL_DLNA, 49190, texts);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(ambrelink_receiver_start_v1(handle), 0);

  std::filesystem::path script =
      std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/platform/ambrelink/control_point.py";
  std::string output = run_and_read({"/usr/bin/python3", script.string(), "http://127.0.0.1:49190/",
                                     "uuid:" + texts.identity, "http://127.0.0.1:9/clip.mp4"});
  std::size_t line = output.find("{\"actions\"");
  ASSERT_NE(line, std::string::npos) << output;
  json summary = json::parse(output.substr(line), nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << output;

  EXPECT_EQ(summary["friendly_name"], "Living Room");
  EXPECT_EQ(summary["udn"], "uuid:" + texts.identity);
  EXPECT_EQ(summary["faults"]["Seek"], 710) << summary.dump();
  EXPECT_EQ(summary["actions"]["GetVolume"], json::array({30})) << summary.dump();
  bool playing = false;
  for (const json& change : summary["last_changes"]) {
    playing = playing || change.get<std::string>().find("PLAYING") != std::string::npos;
  }
  EXPECT_TRUE(playing) << summary.dump();

  std::vector<SeenCommand> seen = program.commands();
  const std::int32_t kinds[] = {1, 6, 5, 7, 8, 9};
  ASSERT_EQ(seen.size(), std::size(kinds)) << summary.dump();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].kind, kinds[i]);
    EXPECT_EQ(seen[i].token, 1u);
  }
  EXPECT_EQ(seen[0].url, "http://127.0.0.1:9/clip.mp4");
  EXPECT_EQ(seen[3].seek_ms, 2000u);
  EXPECT_DOUBLE_EQ(seen[4].volume, 0.3);

  ASSERT_EQ(ambrelink_receiver_request_stop_v1(handle), 0);
  ASSERT_EQ(ambrelink_receiver_wait_stopped_v1(handle, 15000), 0);
  ASSERT_EQ(ambrelink_receiver_destroy_v1(&handle), 0);
}

}  // namespace
