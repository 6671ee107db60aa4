#include <ctime>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/session_id.h"

namespace velmora::app {
namespace {

TEST(SessionId, HasTheFormOfDateTimeMillisAndPid) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 1;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  auto when =
      std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(42'999);
  EXPECT_EQ(make_session_id(when, 4321), "qz-20250301_140509_042-pid4321");
  EXPECT_EQ(make_session_id(when + std::chrono::milliseconds(958), 7),
            "qz-20250301_140510_000-pid7");
}

TEST(SessionId, IsFixedAtFirstUseForEveryThread) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = format_file_stamp(); });
  }
  for (auto& t : threads) {
    t.join();
  }
  const std::string& id = format_file_stamp();
  for (const auto& s : seen) {
    EXPECT_EQ(s, id);
  }
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(qz-\d{8}_\d{6}_\d{3}-pid\d+)"))) << id;
  EXPECT_TRUE(id.ends_with("-pid" + std::to_string(::getpid())));
}

}  // namespace
}  // namespace velmora::app
