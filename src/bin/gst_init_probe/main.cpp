// gst_init_probe: tells whether GStreamer initialises on this machine and which version answers.
// The marker file is written first, so a start that hangs or crashes inside GStreamer can be
// told apart from one that never ran.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gst/gst.h>
#include <unistd.h>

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
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    std::string text = error ? describe(error) : "Error { unknown }";
    if (error) {
      g_error_free(error);
    }
    std::fprintf(stderr, "gstreamer init failed: %s\n", text.c_str());
    return 101;
  }
  gchar* version = gst_version_string();
  std::printf("gstreamer probe ok: %s\n", version);
  g_free(version);
  return 0;
}
