// What is read out of an RTSP address: its port, its stream path and the app/stream split.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtsp/rtsp_address.h"

namespace velmora::rtsp {
namespace {

TEST(RtspAddress, PortIsReadFromTheAuthorityOfAnAddressWithAPath) {
  struct Case {
    const char* url;
    std::uint16_t port;
  };

  const std::vector<Case> cases = {
      {"rtsp://127.0.0.1:8554/live/test", 8554},
      {"rtsp://host:9000/x", 9000},
      {"rtsp://host:9000", 8554},  // no path: the default even with a port
      {"rtsp://host/live", 8554},
      {"rtsp://host:/live", 8554},
      {"rtsp://host:+554/x", 554},
      {"rtsp://host:+/x", 8554},
      {"rtsp://host:-1/x", 8554},
      {"rtsp://host:70000/x", 8554},
      {"rtsp://host:65535/x", 65535},
      {"rtsp://host:12a/x", 8554},
      {"rtsp://host: 12/x", 8554},
      {"rtsp://host:0/x", 0},
      {"rtsp://[::1]:9000/x", 9000},
      {"rtsp://host:1/a:2/b", 1},  // a colon in the path is not the authority's
      {"RTSP://host:9000/x", 8554},
      {"http://host:9000/x", 8554},
      {"rtsp:/", 8554},
      {"", 8554},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_rtsp_port(c.url), c.port) << c.url;
  }
}

TEST(RtspAddress, PathIsSplitIntoAppAndStream) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
    std::string split;  // "app|stream" or the error text
  };

  const std::vector<Case> cases = {
      {"rtsp://127.0.0.1:8554/live/smoke-test-1/", "live/smoke-test-1", "live|smoke-test-1"},
      {"rtsp://127.0.0.1:8554/live/a/b", "live/a/b", "live|a/b"},
      {"rtsp://h//live//x//", "live//x", "live|/x"},
      {"rtsp://h/live/x?token=1", "live/x?token=1", "live|x?token=1"},
      {"rtsp://127.0.0.1:8554/live", "live", "invalid rtsp path: live"},
      {"rtsp://127.0.0.1:8554", std::nullopt, "invalid rtsp url: rtsp://127.0.0.1:8554"},
      {"rtsp://127.0.0.1:8554///", std::nullopt, "invalid rtsp url: rtsp://127.0.0.1:8554///"},
      {"live/x", std::nullopt, "invalid rtsp url: live/x"},
      {"srt://h/live/x", "live/x", "live|x"},  // any scheme: only the path matters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(rtsp_stream_path(c.url), c.path);
    auto split = rtsp_app_stream(c.url);
    EXPECT_EQ(split ? split->app + "|" + split->stream : split.error(), c.split);
  }
}

}  // namespace
}  // namespace velmora::rtsp
