// The congestion evidence of one sender-path snapshot as a line of key=value pairs, and the
// summary that puts the probe task's verdict (severity, streak, reasons) in front of it.
// Pure: they only read the snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/json/value.h"

namespace velmora::native_webrtc {

// The reasons joined with "," (an empty list gives an empty text).
std::string join_reasons(const std::vector<std::string>& reasons);

// Missing objects on the way read as empty; unreadable values as their field's default.
std::string assess_sender_congestion(const json::Value& snapshot);

std::string format_congestion_summary(const json::Value& snapshot,
                                      const std::vector<std::string>& reasons,
                                      const std::string& severity,
                                      std::uint32_t streak,
                                      bool escalated_by_streak);

}  // namespace velmora::native_webrtc
