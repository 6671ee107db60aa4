// MediaServer: the local RTSP relay the RTSP senders publish to, with its HTTP API on
// 127.0.0.1. Started as "MediaServer -c config.ini --log-dir DIR -l 0 -m 3".
#include <string_view>
#include <vector>

#include "bin/mediaserver/server.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return velmora::mediaserver::run_media_server(args);
}
