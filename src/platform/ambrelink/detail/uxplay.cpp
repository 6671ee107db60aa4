// uxplay's command line and output as the AirPlay instance uses them. The output lines are
// uxplay 1.62's own; a line it does not know counts as nothing.
#include "platform/ambrelink/detail/uxplay.h"

#include <algorithm>
#include <array>

#include <unistd.h>

namespace ambrelink::uxplay {

std::vector<std::string> arguments(const Settings& s) {
  return {"-n", s.name, "-nh", "-p", std::to_string(s.base_port), "-s",
          std::to_string(s.width) + "x" + std::to_string(s.height), "-fps",
          std::to_string(s.frame_rate), "-reset", "5", "-nohold",
          // After its parser: caps that keep the byte stream whole, no decoder, no converter.
          "-vd", "video/x-h264,stream-format=byte-stream,alignment=au", "-vc", "identity", "-vs",
          "fdsink fd=" + std::to_string(s.video_fd)};
}

LineKind classify_line(std::string_view line) {
  struct Pattern {
    std::string_view text;
    LineKind kind;
  };

  static constexpr std::array kPatterns{
      Pattern{"Initialized server socket", LineKind::serving},
      Pattern{"Accepted IPv4 client", LineKind::client_opened},
      Pattern{"Accepted IPv6 client", LineKind::client_opened},
      Pattern{"Connection closed for socket", LineKind::client_closed},
      Pattern{"No DNS-SD Server found", LineKind::failure},
      Pattern{"ERROR", LineKind::failure},
      Pattern{"rror ", LineKind::failure},  // "error ", "Error "
      Pattern{"failed", LineKind::failure},
  };
  for (const Pattern& p : kPatterns) {
    if (line.find(p.text) != std::string_view::npos) {
      return p.kind;
    }
  }
  return LineKind::other;
}

std::optional<std::string> find_program(std::string_view name, const char* path_list) {
  auto executable = [](const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) {
    return std::nullopt;
  }
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return executable(path) ? std::optional(path) : std::nullopt;
  }
  std::string_view dirs = path_list != nullptr ? path_list : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string path = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    if (executable(path)) {
      return path;
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    dirs.remove_prefix(colon + 1);
  }
}

namespace {

// The start code's first byte at or after `from`, or npos; a three-byte code preceded by a zero
// counts from that zero.
std::size_t next_start_code(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      return i > from && s[i - 1] == 0 ? i - 1 : i;
    }
  }
  return std::string_view::npos;
}

std::size_t payload_of(std::string_view s, std::size_t code) {
  return s[code + 2] == 1 ? code + 3 : code + 4;
}

}  // namespace

std::vector<std::string> AccessUnitCutter::feed(std::string_view chunk) {
  std::vector<std::string> units;
  pending_.append(chunk);
  if (!started_) {
    const std::size_t first = next_start_code(pending_, 0);
    if (first == std::string_view::npos) {
      // No start code yet: keep only what may begin one.
      if (pending_.size() > 3) {
        pending_.erase(0, pending_.size() - 3);
      }
      return units;
    }
    pending_.erase(0, first);
    started_ = true;
    at_ = 0;
  }
  // Each byte is looked at once: the scan goes on from where the last chunk left it.
  while (true) {
    const std::string_view s = pending_;
    if (at_ == std::string_view::npos) {
      at_ = next_start_code(s, search_from_);
      if (at_ == std::string_view::npos) {
        search_from_ = std::max(search_from_, s.size() >= 3 ? s.size() - 3 : 0);
        break;
      }
    }
    const std::size_t payload = payload_of(s, at_);
    // A slice needs its header's first byte to tell whether it begins a picture.
    if (payload + 2 > s.size()) {
      break;
    }
    const int type = static_cast<unsigned char>(s[payload]) & 0x1f;
    const bool vcl = type == 1 || type == 5;
    const bool first_slice = vcl && (static_cast<unsigned char>(s[payload + 1]) & 0x80) != 0;
    const bool starts_unit = type == 9 || type == 7 || type == 8 || type == 6 || first_slice;
    std::size_t next_from = payload;
    if (has_picture_ && starts_unit) {
      units.emplace_back(s.substr(0, at_));
      pending_.erase(0, at_);
      next_from -= at_;
      has_picture_ = false;
    }
    has_picture_ = has_picture_ || vcl;
    search_from_ = next_from;
    at_ = std::string_view::npos;
  }
  if (pending_.size() > kMaxPending) {
    reset();
  }
  return units;
}

}  // namespace ambrelink::uxplay
