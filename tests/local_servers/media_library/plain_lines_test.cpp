// Printed lines stay whole while another thread writes to the same stream, as the console log
// sink does (one fwrite and a flush a line).
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/temp_folder.h"
#include "local_servers/media_library/plain_lines.h"

namespace velmora::media_library {
namespace {

TEST(PlainLines, ALineAndItsNewlineAreNeverSplitByAnotherWriter) {
  velmora::testing::TempFolder dir;
  const auto path = dir.path() / "out.txt";
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_NE(std::freopen(path.c_str(), "w", stdout), nullptr);

  constexpr int kLines = 20000;
  std::thread log([] {
    for (int i = 0; i < kLines; ++i) {
      std::string line = "[log] " + std::to_string(i) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
  });
  for (int i = 0; i < kLines; ++i) {
    print_out("plain " + std::to_string(i));
  }
  log.join();

  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);

  std::ifstream in(path);
  int plain = 0;
  int logged = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "plain " + std::to_string(plain)) {
      ++plain;
    } else if (line == "[log] " + std::to_string(logged)) {
      ++logged;
    } else {
      ADD_FAILURE() << "broken line: " << line;
      break;
    }
  }
  EXPECT_EQ(plain, kLines);
  EXPECT_EQ(logged, kLines);
}

}  // namespace
}  // namespace velmora::media_library
