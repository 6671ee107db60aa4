#include <gtest/gtest.h>

#include "base/base64.h"

namespace velmora::base {
namespace {

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  struct Case {
    std::string bytes;
    std::string standard;
    std::string url;
  };

  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {"\xFF\xFE\xFD", "//79", "__79"},
      {"\x3E\x3F", "Pj8=", "Pj8"},
      {std::string("\xFF\x00\x10", 3), "/wAQ", "_wAQ"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    EXPECT_EQ(base64_decode(c.standard), c.bytes) << c.standard;
    EXPECT_EQ(base64url_decode(c.url), c.bytes) << c.url;
  }
}

TEST(Base64, RoundTripsEveryByteAndLongInput) {
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all += static_cast<char>(i);
  }
  // Longer than the chunks handed to OpenSSL, and not a multiple of three.
  std::string long_input;
  for (std::size_t i = 0; i < 7 * 1024 * 1024 + 2; ++i) {
    long_input += static_cast<char>((i * 7919) >> 3);
  }
  for (const std::string& bytes : {all, long_input}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_encode(long_input).size(), (long_input.size() + 2) / 3 * 4);
}

TEST(Base64, StandardDecodingRefusesAnythingButOneExactText) {
  const char* refused[] = {
      "Zg=",       // length
      "Zm9vY",     // length
      "====",      // padding alone
      "Z===",      // three padding characters
      "Zg==Zg==",  // padding inside
      "QQ=A",      // padding before data
      "Zh==",      // bits under the padding set
      "Zm9=",      // bits under the padding set
      "Zm9v\n",    // white space
      " Zm9",      // white space
      "Zm 9",      // white space
      "Zm-_",      // URL alphabet
      "@@@@",      // outside the alphabet
      "****",      // outside the alphabet
      "QUJDRB==",  // bits under the padding set
  };
  for (const char* text : refused) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
  EXPECT_FALSE(base64_decode(std::string("Zm9v\0AAA", 8)));  // NUL
  auto failure = base64_decode("Zm9v*AAA");
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), "invalid base64 character at byte 4");
}

TEST(Base64, UrlDecodingRefusesPaddingAndTheStandardAlphabet) {
  const char* refused[] = {"Zg==", "Zm8=", "Z", "Zm9vY", "Zh", "Zm9", "Zm+/", "Zm9v Zm9v", "Zm.v"};
  for (const char* text : refused) {
    EXPECT_FALSE(base64url_decode(text)) << text;
  }
}

}  // namespace
}  // namespace velmora::base
