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
          "fdsink fd=" + std::to_string(s.video_fd),
          // After its decoder, converter and volume: AAC again, each frame with its own length.
          "-as",
          "avenc_aac ! aacparse ! audio/mpeg,stream-format=adts ! fdsink fd=" +
              std::to_string(s.audio_fd)};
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

namespace {

constexpr std::array<std::uint32_t, 13> kAdtsRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                   22050, 16000, 12000, 11025, 8000,  7350};
constexpr std::size_t kAdtsHeader = 7;

struct AdtsHeader {
  std::size_t header = 0;  // 7, or 9 with a checksum
  std::size_t length = 0;  // header included
  int object_type = 0;
  int rate_index = 0;
  int channels = 0;
  int blocks = 0;  // raw data blocks less one
};

// A header at the front of `s` (at least seven bytes), or none when these bytes cannot be one.
std::optional<AdtsHeader> adts_header(std::string_view s) {
  auto b = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(s[i]));
  };
  if (b(0) != 0xff || (b(1) & 0xf6) != 0xf0) {  // sync word, layer 0
    return std::nullopt;
  }
  AdtsHeader h;
  h.header = (b(1) & 1) != 0 ? kAdtsHeader : kAdtsHeader + 2;
  h.object_type = static_cast<int>(b(2) >> 6) + 1;
  h.rate_index = static_cast<int>((b(2) >> 2) & 0xf);
  h.channels = static_cast<int>(((b(2) & 1) << 2) | (b(3) >> 6));
  h.length = ((b(3) & 3) << 11) | (b(4) << 3) | (b(5) >> 5);
  h.blocks = static_cast<int>(b(6) & 3);
  if (h.rate_index >= static_cast<int>(kAdtsRates.size()) || h.length <= h.header) {
    return std::nullopt;
  }
  return h;
}

}  // namespace

std::vector<AacFrame> AdtsCutter::feed(std::string_view chunk) {
  std::vector<AacFrame> frames;
  pending_.append(chunk);
  const std::string_view s = pending_;
  std::size_t used = 0;
  while (s.size() - used >= kAdtsHeader) {
    const std::string_view rest = s.substr(used);
    const auto h = adts_header(rest);
    if (!h) {
      ++used;
      synced_ = false;
      continue;
    }
    if (rest.size() < h->length) {
      break;
    }
    if (!synced_) {
      // Finding the stream again: a header counts once the next one follows it, as a sync
      // word alone is easily met by chance.
      if (rest.size() < h->length + 2) {
        break;
      }
      const auto next = rest.substr(h->length, 2);
      if (static_cast<unsigned char>(next[0]) != 0xff ||
          (static_cast<unsigned char>(next[1]) & 0xf6) != 0xf0) {
        ++used;
        continue;
      }
      synced_ = true;
    }
    if (h->blocks == 0 && h->channels != 0) {
      AacFrame frame;
      frame.payload.assign(rest.substr(h->header, h->length - h->header));
      const auto type = static_cast<unsigned>(h->object_type);
      const auto rate = static_cast<unsigned>(h->rate_index);
      const auto channels = static_cast<unsigned>(h->channels);
      frame.format.config = {static_cast<char>((type << 3) | (rate >> 1)),
                             static_cast<char>(((rate & 1) << 7) | (channels << 3))};
      frame.format.sample_rate = kAdtsRates[rate];
      frame.format.channels = channels;
      frame.duration_us = static_cast<std::uint32_t>(1024u * 1000000u / kAdtsRates[rate]);
      frames.push_back(std::move(frame));
    }
    used += h->length;
  }
  // What stays is less than one frame: its header's length field bounds it.
  pending_.erase(0, used);
  return frames;
}

}  // namespace ambrelink::uxplay
