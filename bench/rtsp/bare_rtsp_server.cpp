// The bare side of the RTSP glass-to-glass benchmark: gst-rtsp-server serving one launch text,
// in a process of its own so that its CPU is sampled from /proc as a gst-launch-1.0's is.
//   velmora_bare_rtsp_server --port=N --path=/NAME --launch=TEXT
// TEXT is the media's pipeline without its brackets, the payloader named pay0. One media for
// every player (shared), made when the first one asks. Prints "READY" once it listens; SIGTERM
// ends it.
#include <cstdio>
#include <string>

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include "base/gobject_ptr.h"
#include "glass/main_loop.h"

namespace {

struct Options {
  int port = 0;
  std::string path;
  std::string launch;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--port=")) {
      o.port = std::stoi(arg.substr(std::string("--port=").size()));
    } else if (arg.starts_with("--path=")) {
      o.path = arg.substr(std::string("--path=").size());
    } else if (arg.starts_with("--launch=")) {
      o.launch = arg.substr(std::string("--launch=").size());
    } else {
      std::fprintf(stderr, "bare rtsp server: unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  return o.port > 0 && o.path.starts_with("/") && !o.launch.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "bare rtsp server: --port=N --path=/NAME --launch=TEXT are needed\n");
    return 2;
  }
  gst_init(nullptr, nullptr);
  using velmora::base::GObjectPtr;
  GObjectPtr<GstRTSPServer> server(gst_rtsp_server_new());
  gst_rtsp_server_set_address(server.get(), "0.0.0.0");
  gst_rtsp_server_set_service(server.get(), std::to_string(options.port).c_str());
  // The mount points take the factory's reference.
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, ("( " + options.launch + " )").c_str());
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  GObjectPtr<GstRTSPMountPoints> mounts(gst_rtsp_server_get_mount_points(server.get()));
  gst_rtsp_mount_points_add_factory(mounts.get(), options.path.c_str(), factory);
  const guint attached = gst_rtsp_server_attach(server.get(), nullptr);
  if (attached == 0) {
    std::fprintf(stderr, "bare rtsp server: cannot listen on port %d\n", options.port);
    return 1;
  }
  auto loop = velmora::glass::stoppable_main_loop();
  std::printf("READY\n");
  std::fflush(stdout);
  g_main_loop_run(loop.get());
  g_source_remove(attached);
  return 0;
}
