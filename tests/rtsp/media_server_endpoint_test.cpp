// The API port the road asks at comes from the ini the media server is started with.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "rtsp/media_server.h"
#include "rtsp/media_server_endpoint.h"

namespace velmora::rtsp {
namespace {

namespace fs = std::filesystem;

TEST(MediaServerEndpoint, ApiPortIsTheApiSectionsPort) {
  struct Case {
    const char* ini;
    std::uint16_t port;
  };

  const std::vector<Case> cases = {
      {"[api]\nport=40001\nsecret=x\n[rtsp]\nport=8554\n", 40001},
      {"[rtsp]\nport=8554\n[api]\r\n  port = 40002 \r\n", 40002},
      {"[api]\nport=40003\nport=40004\n", 40004},  // the last one given
      {"[rtsp]\nport=8554\n", 39345},
      {"port=40005\n[api]\nsecret=x\n", 39345},  // outside the section
      {"[api]\nport=\n", 39345},
      {"[api]\nport=70000\n", 39345},
      {"[api]\nport=12ab\n", 39345},
      {"[api]\nport=0\n", 39345},
      {"", 39345},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_server_api_port(std::string_view(c.ini)), c.port) << c.ini;
  }
}

TEST(MediaServerEndpoint, ResourceIniFirstThenTheProjectFolders) {
  velmora::testing::TempFolder resources;
  velmora::testing::TempFolder project;
  std::ofstream(project.path() / "zlmediakit.ini") << "[api]\nport=40020\n";
  RtspHost host;
  host.media_server_secret = "the-secret";
  host.paths.resource_dir = [dir = resources.path()]() -> PathResult {
    return dir;
  };
  host.paths.project_dir = project.path();

  EXPECT_EQ(media_server_api(host).port, 40020);
  std::ofstream(resources.path() / "zlmediakit.ini") << "[api]\nport=40010\n";
  const MediaServerApi api = media_server_api(host);
  EXPECT_EQ(api.port, 40010);
  EXPECT_EQ(api.secret, "the-secret");

  host.paths.resource_dir = []() -> PathResult {
    return std::unexpected(std::string("none"));
  };
  host.paths.project_dir = project.path() / "missing";
  EXPECT_EQ(media_server_api(host).port, 39345);
}

}  // namespace
}  // namespace velmora::rtsp
