// gst_init_probe: tells whether GStreamer initialises on this machine and which version answers.
// The marker file is written first, so a start that hangs or crashes inside GStreamer can be
// told apart from one that never ran.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gst/gst.h>
#include <unistd.h>

#include "base/gst_ptr.h"

namespace {

void write_marker() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    cwd = ".";
  }
  std::filesystem::path dir = cwd / ".dbg";
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(dir / "windows-gst-init-probe.txt", std::ios::binary | std::ios::trunc);
  out << "entered gst probe pid=" << ::getpid() << "\n";
}

// The error's debug form: domain name, code and message.
std::string describe(const GError* error) {
  std::string out = "Error { domain: ";
  out += g_quark_to_string(error->domain);
  out += ", code: " + std::to_string(error->code) + ", message: \"";
  for (const char* c = error->message; c && *c; ++c) {
    if (*c == '"' || *c == '\\') {
      out += '\\';
    }
    out += *c;
  }
  out += "\" }";
  return out;
}

}  // namespace

int main() {
  write_marker();
  velmora::base::GErrorPtr error;
  if (!gst_init_check(nullptr, nullptr, velmora::base::out_ptr(error))) {
    std::string text = error ? describe(error.get()) : "Error { unknown }";
    std::fprintf(stderr, "gstreamer init failed: %s\n", text.c_str());
    return 101;
  }
  std::printf("gstreamer probe ok: %s\n", velmora::base::take_string(gst_version_string()).c_str());
  return 0;
}
