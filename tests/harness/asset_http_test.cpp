// answer_asset_request: content types, the single-page fallback, HEAD, refusals.
#include <gtest/gtest.h>

#include "tests/harness/asset_http.h"

namespace velmora::harness {
namespace {

std::shared_ptr<const shell::AssetStore> store() {
  return shell::AssetStore::from_plain({{"/index.html", "<html>page</html>"},
                                        {"/assets/index-abc.js", "console.log(1)"},
                                        {"/assets/index-abc.css", "body{}"},
                                        {"/vite.svg", "<svg/>"},
                                        {"/logo.png", "PNG"}});
}

struct Case {
  const char* method;
  const char* target;
  unsigned status;
  const char* content_type;
  const char* body;
};

TEST(AssetHttp, AnswersByTable) {
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "<html>page</html>"},
      {"GET", "/index.html", 200, "text/html; charset=utf-8", "<html>page</html>"},
      {"GET", "/assets/index-abc.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"GET", "/assets/index-abc.css", 200, "text/css; charset=utf-8", "body{}"},
      {"GET", "/vite.svg", 200, "image/svg+xml", "<svg/>"},
      {"GET", "/logo.png", 200, "image/png", "PNG"},
      {"GET", "/tv", 200, "text/html; charset=utf-8", "<html>page</html>"},
      {"GET", "/phone-receiver?from=tray#x", 200, "text/html; charset=utf-8", "<html>page</html>"},
      {"GET", "/tv/192.168.1.20", 200, "text/html; charset=utf-8", "<html>page</html>"},
      {"GET", "/assets/gone.js", 404, "text/plain; charset=utf-8", nullptr},
      {"GET", "/%2E%2E/etc/passwd", 400, "text/plain; charset=utf-8", nullptr},
      {"POST", "/", 405, "text/plain; charset=utf-8", nullptr},
      {"HEAD", "/logo.png", 200, "image/png", ""},
  };
  auto assets = store();
  for (const auto& c : cases) {
    auto answer = answer_asset_request(*assets, c.method, c.target, "csp");
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.content_type, c.content_type) << c.target;
    if (c.body != nullptr) {
      EXPECT_EQ(answer.body, c.body) << c.target;
    }
  }
}

TEST(AssetHttp, HeadCountsTheAssetWithoutBody) {
  auto answer = answer_asset_request(*store(), "HEAD", "/assets/index-abc.js", "");
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(answer.content_length, std::string("console.log(1)").size());
}

TEST(AssetHttp, PolicyOnlyOnPages) {
  auto assets = store();
  EXPECT_EQ(answer_asset_request(*assets, "GET", "/", "the-policy").csp, "the-policy");
  EXPECT_EQ(answer_asset_request(*assets, "GET", "/logo.png", "the-policy").csp, "");
}

}  // namespace
}  // namespace velmora::harness
