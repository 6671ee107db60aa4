#include <gtest/gtest.h>

#include "base/base64.h"
#include "local_servers/media_library/request_rules.h"

namespace velmora::media_library {
namespace {

TEST(OvFilesPrefix, RemovedRepeatedlyOnItsNineBytes) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/ov_files/movie.mp4", "/movie.mp4"},
      {"/ov_files", "/"},
      {"/ov_files/", "/"},
      {"/ov_files/ov_files/a.mp4", "/a.mp4"},
      {"/ov_files/ov_files", "/"},
      {"/ov_filesx", "x"},  // not a segment test
      {"/ov_file", "/ov_file"},
      {"/media/ov_files/a", "/media/ov_files/a"},
      {"/", "/"},
      {"/OV_FILES/a", "/OV_FILES/a"},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(strip_ov_files_prefix(c.path), c.expected) << c.path;
  }
}

TEST(BasicCredentials, OnlyWellFormedValuesGiveCredentials) {
  const std::string user_pass = base::base64_encode("user:pa:ss");

  struct Case {
    std::string value;
    std::optional<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"Basic " + user_pass, std::pair{"user", "pa:ss"}},
      {"bAsIc   " + user_pass, std::pair{"user", "pa:ss"}},  // any case, extra spaces
      {"Basic " + base::base64_encode(":"), std::pair{"", ""}},
      {"Basic " + base::base64_encode("用户:密码"), std::pair{"用户", "密码"}},
      {"Basic " + base::base64_encode("nocolon"), std::nullopt},
      {"Basic " + base::base64_encode("\xff\xfe:x"), std::nullopt},  // not UTF-8
      {"Basic !!!!", std::nullopt},                                  // not base64
      {"Basic " + user_pass.substr(1), std::nullopt},
      {"Basic", std::nullopt},
      {"Basic" + user_pass, std::nullopt},  // no space after the word
      {"Bearer " + user_pass, std::nullopt},
      {"", std::nullopt},
  };

  for (const auto& c : cases) {
    auto parsed = parse_basic_credentials(c.value);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.value;
    if (parsed) {
      EXPECT_EQ(parsed->username, c.expected->first) << c.value;
      EXPECT_EQ(parsed->password, c.expected->second) << c.value;
    }
  }
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  } cases[] = {
      {"secret", "secret", true},
      {"", "", true},
      {"secret", "secreT", false},
      {"secret", "secre", false},
      {"secre", "secret", false},
      {"", "x", false},
      // A shorter text padded with NULs must not match the longer one.
      {std::string_view("ab\0", 3), "ab", false},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace velmora::media_library
