#include <string>

#include <gtest/gtest.h>

#include "base/ice_redaction.h"

namespace velmora::base {
namespace {

TEST(IceRedaction, CredentialValuesAreRedactedInSdpAndJson) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {R"({"type":"offer","sdp":"v=0\r\na=ice-ufrag:Ab+9\r\na=ice-pwd:s3cr/t+pw\r\na=x"})",
       R"({"type":"offer","sdp":"v=0\r\na=ice-ufrag:<redacted>\r\na=ice-pwd:<redacted>\r\na=x"})"},
      {"a=ice-pwd:raw\na=ice-ufrag:line\r\nrest",
       "a=ice-pwd:<redacted>\na=ice-ufrag:<redacted>\r\nrest"},
      {R"({"sdp":"a=ice-pwd:last"})", R"({"sdp":"a=ice-pwd:<redacted>"})"},
      {"a=ice-pwd:", "a=ice-pwd:"},
      {"no credentials, a=ice-options:trickle", "no credentials, a=ice-options:trickle"},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(redact_ice_credentials(c.in), c.out);
  }
}

}  // namespace
}  // namespace velmora::base
