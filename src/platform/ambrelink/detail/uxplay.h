// What the AirPlay instance tells Debian's uxplay and reads back from it: the argument list built
// from the instance's configuration, the meaning of its output lines, the H.264 byte stream its
// video sink writes, cut into access units as they arrive, and the ADTS stream of its audio sink,
// cut into AAC frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrelink::uxplay {

// uxplay takes TCP and UDP ports base, base + 1 and base + 2; ours stay at 49183 and above.
inline constexpr std::uint16_t kBasePort = 47000;

struct Settings {
  std::string name;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t frame_rate = 30;
  std::uint16_t base_port = kBasePort;
  int video_fd = -1;  // the write end of the picture pipe in the child
  int audio_fd = -1;  // the write end of the sound pipe in the child
};

// The arguments after the program: its own name only, its ports, the picture size and rate, a
// new sender taking over from the current one, the picture handed over on `video_fd` as an
// H.264 byte stream instead of being decoded into a window of its own, and the sound (which
// uxplay decodes itself) encoded again as AAC in ADTS frames on `audio_fd` instead of played.
std::vector<std::string> arguments(const Settings& settings);

enum class LineKind {
  other,
  serving,        // its sockets are open
  client_opened,  // a sender connected
  client_closed,  // a sender's connection ended
  failure,        // a line naming why it cannot serve
};

LineKind classify_line(std::string_view line);

// `name` as a path (when it holds a "/") or looked up in the colon-separated `path_list`; none
// when no executable file answers.
std::optional<std::string> find_program(std::string_view name, const char* path_list);

// Cuts a byte stream into access units (start codes kept): each fed chunk answers the units it
// completed; the last, still open one stays until the next one begins.
class AccessUnitCutter {
public:
  // A stream that keeps more than this without a single unit boundary is dropped.
  static constexpr std::size_t kMaxPending = 8u << 20;

  std::vector<std::string> feed(std::string_view chunk);

  // Forgets the open unit (the sender went away).
  void reset() { *this = AccessUnitCutter(); }

  std::size_t pending_bytes() const { return pending_.size(); }

private:
  std::string pending_;  // from the open unit's first start code once started
  bool started_ = false;
  bool has_picture_ = false;
  std::size_t at_ = std::string::npos;  // a start code found, its header not yet complete
  std::size_t search_from_ = 0;
};

// The decoder configuration of an AAC stream (AudioSpecificConfig) and what it says.
struct AacFormat {
  std::string config;  // two bytes
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;

  bool operator==(const AacFormat&) const = default;
};

struct AacFrame {
  std::string payload;  // one raw data block, the ADTS header taken off
  AacFormat format;
  std::uint32_t duration_us = 0;
};

// Cuts an ADTS byte stream into AAC frames. Bytes that do not begin a valid header are skipped
// until one does that the next header follows; a frame holding several raw blocks or needing an
// in-band channel layout is skipped whole, as the decoder is given one block and its layout by
// the configuration.
class AdtsCutter {
public:
  std::vector<AacFrame> feed(std::string_view chunk);

  void reset() {
    pending_.clear();
    synced_ = false;
  }

  std::size_t pending_bytes() const { return pending_.size(); }

private:
  std::string pending_;  // less than one frame and the next sync word: 8 KiB at most
  bool synced_ = false;  // the last frame ended where the pending bytes begin
};

}  // namespace ambrelink::uxplay
