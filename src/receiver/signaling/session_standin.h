// Temporary: the session record and the flag as the signaling code needs them, until the
// control channel's and the receiver state's headers land.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::receiver {

struct ReceiverSession {
  std::optional<std::string> session_id;
  std::optional<std::string> session_peer_ip;
  std::set<std::string> phone_features;
  std::set<std::string> negotiated_features;
  std::int32_t protocol_version = 1;
  bool control_authenticated = false;
  bool phone_remote_enabled = false;
};

inline std::atomic<bool> session_closed_by_pc{false};

struct ReceiverFeatureSet {
  std::set<std::string> phone;
  std::set<std::string> negotiated;
  std::int32_t version = 1;
};

inline ReceiverFeatureSet
receiver_feature_set(std::int32_t version, const std::optional<std::vector<std::string>>& names) {
  static const std::vector<std::string> all = {"video_h264", "audio_aac",         "display_info",
                                               "touch",      "key_nav",           "key_enter",
                                               "text_set",   "text_ime_fallback", "text_state"};
  static const std::set<std::string> own = {"video_h264", "audio_aac", "touch",
                                            "key_nav",    "key_enter", "text_set"};
  ReceiverFeatureSet set;
  const auto& chosen = names && !names->empty() ? *names : all;
  set.phone = std::set<std::string>(chosen.begin(), chosen.end());
  for (const auto& name : set.phone) {
    if (own.contains(name)) {
      set.negotiated.insert(name);
    }
  }
  set.version = version < 1 ? version : 1;
  return set;
}

inline std::string join_feature_names(const std::set<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) {
      out += ",";
    }
    out += name;
  }
  return out;
}

}  // namespace velmora::receiver
