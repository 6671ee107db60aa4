// answer_asset_request: content types, the single-page fallback, HEAD, refusals.
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

// The route that stands in for "velmora-file://localhost/<path>" in Chromium.
TEST(AssetHttp, LocalFileRouteKeepsTheFileSchemeRules) {
  char pattern[] = "/tmp/velmora-file-route-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  std::filesystem::create_directories(root / "in" / "子");
  std::ofstream(root / "in" / "子" / "a b.png") << "PNG";
  std::ofstream(root / "outside.txt") << "secret";
  std::filesystem::create_symlink(root / "outside.txt", root / "in" / "link.txt");
  const std::vector<std::string> roots{(root / "in").string()};
  const std::string in = "/velmora-file" + (root / "in").string();
  const Case cases[] = {
      {"GET", "", 200, "image/png", "PNG"},
      {"HEAD", "", 200, "image/png", ""},
      {"POST", "", 405, "text/plain; charset=utf-8", nullptr},
  };
  for (const auto& c : cases) {
    auto answer = answer_local_file_request(c.method, in + "/%E5%AD%90/a%20b.png?t=1", roots);
    EXPECT_EQ(answer.status, c.status) << c.method;
    EXPECT_EQ(answer.content_type, c.content_type) << c.method;
    EXPECT_EQ(answer.body, c.body == nullptr ? answer.body : c.body) << c.method;
  }
  auto plain_answer = answer_local_file_request("GET", in + "/%E5%AD%90/a%20b.png", roots);
  EXPECT_EQ(plain_answer.content_length, 3U) << plain_answer.body;
  const std::pair<std::string, unsigned> refused[] = {
      {"/velmora-file" + (root / "outside.txt").string(), 403},
      {in + "/link.txt", 403},
      {in + "/%2E%2E/outside.txt", 403},
      {in + "/%E5%AD%90", 404},
      {in + "/missing.png", 404},
      {in + "/a%00.png", 404},
  };
  for (const auto& [target, status] : refused) {
    auto answer = answer_local_file_request("GET", target, roots);
    EXPECT_EQ(answer.status, status) << target;
    EXPECT_EQ(answer.body.find("secret"), std::string::npos) << target;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace velmora::harness
