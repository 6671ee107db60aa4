// What the front reads out of texts: the library's segment in a root description, the request's
// SOAP action, and the stable segment of an identity.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cast/stable_dlna/front.h"
#include "cast/stable_dlna/http_front.h"
#include "cast/stable_dlna/library_client.h"

namespace velmora::cast::stable_dlna {
namespace {

TEST(ExtractSdkSegment, OnlyThirtyTwoHexDigitsAfterTheFirstRendererPrefixCount) {
  const std::string hex32 = "0123456789abcdefABCDEF0123456789";

  struct Case {
    const char* what;
    std::string description;
    std::string segment;  // empty: "根描述里找不到段"
  };

  const std::vector<Case> cases{
      {"32 digits and a slash", "<a>http://h/dlna/renderers/" + hex32 + "/desc.xml</a>", hex32},
      {"32 digits at the end", "/dlna/renderers/" + hex32, hex32},
      {"32 digits up to the next prefix", "/dlna/renderers/" + hex32 + "/dlna/renderers/x", hex32},
      {"31 digits", "/dlna/renderers/" + hex32.substr(1) + "/", ""},
      {"33 digits", "/dlna/renderers/" + hex32 + "a/", ""},
      {"a non-hex digit", "/dlna/renderers/" + hex32.substr(0, 31) + "g/", ""},
      {"only the first prefix counts", "/dlna/renderers/short/ then /dlna/renderers/" + hex32 + "/",
       ""},
      {"no prefix", "<root/>", ""},
  };
  for (const Case& c : cases) {
    auto segment = extract_sdk_segment(c.description);
    if (c.segment.empty()) {
      ASSERT_FALSE(segment) << c.what;
      EXPECT_EQ(segment.error(), "根描述里找不到段") << c.what;
    } else {
      EXPECT_EQ(segment.value_or("<none>"), c.segment) << c.what;
    }
  }
}

TEST(FrontRequestFields, TheSoapActionIsTheFirstFieldOfThatNameInAnyCase) {
  EXPECT_EQ(find_soapaction_header({{"X", "1"}, {"SoapAction", "a"}, {"SOAPACTION", "b"}}), "a");
  EXPECT_EQ(find_soapaction_header({{"X-SOAPACTION", "a"}}), std::nullopt);
}

TEST(StableSegment, IsTheIdentityWithoutDashesAndEmptyForAnEmptyIdentity) {
  StableDlnaFront front({"3f2c9a1e-5b7d-4c8e-9f01-23456789abcd", "n", "10.0.0.1", 1, 2});
  EXPECT_EQ(front.stable_segment(), "3f2c9a1e5b7d4c8e9f0123456789abcd");
  StableDlnaFront empty({"", "n", "10.0.0.1", 1, 2});
  EXPECT_EQ(empty.stable_segment(), "");
}

}  // namespace
}  // namespace velmora::cast::stable_dlna
