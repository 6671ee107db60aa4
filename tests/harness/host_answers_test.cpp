#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "platform/host_query/host_query.h"
#include "tests/harness/host_answers.h"

namespace velmora::harness {
namespace {

class HostAnswersTest : public ::testing::Test {
protected:
  void TearDown() override { host_query::set_host_for_testing(nullptr); }

  std::string file(const std::string& text) { return dir_.write("host.json", text).string(); }

  velmora::testing::TempFolder dir_;
};

TEST_F(HostAnswersTest, GivenKeysReplaceTheHostAndAbsentOnesAskIt) {
  const auto real_os = host_query::make_linux_host_query()->os_info_text();
  ASSERT_TRUE(install_host_answers(file(R"({"gpu_info":"[{\"Name\":\"IDD\"}]"})")));
  EXPECT_EQ(host_query::host().gpu_info_text(), std::optional<std::string>(R"([{"Name":"IDD"}])"));
  EXPECT_EQ(host_query::host().os_info_text(), real_os);

  ASSERT_TRUE(install_host_answers(file(R"({"gpu_info":null,"os_info":"{\"Caption\":\"x\"}"})")));
  EXPECT_EQ(host_query::host().gpu_info_text(), std::nullopt);
  EXPECT_EQ(host_query::host().os_info_text(), std::optional<std::string>(R"({"Caption":"x"})"));
}

TEST_F(HostAnswersTest, UnreadableFilesAreRefused) {
  const struct {
    const char* text;
    const char* error_end;
  } cases[] = {
      {"[]", "is not a JSON object"},
      {"{oops", "is not a JSON object"},
      {R"({"gpu_info":3})", "gpu_info must be text or null"},
      {R"({"os_info":true})", "os_info must be text or null"},
  };

  for (const auto& c : cases) {
    auto installed = install_host_answers(file(c.text));
    ASSERT_FALSE(installed) << c.text;
    EXPECT_TRUE(installed.error().ends_with(c.error_end)) << installed.error();
  }
  EXPECT_FALSE(install_host_answers((dir_.path() / "missing.json").string()));
}

}  // namespace
}  // namespace velmora::harness
