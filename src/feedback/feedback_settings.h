// The feedback service's address and credentials: build settings, read once per upload.
// VELMORA_FEEDBACK_BASE_URL, VELMORA_FEEDBACK_APP_KEY and VELMORA_FEEDBACK_APP_SECRET replace
// the defaults. The credentials never reach a log line.
#pragma once

#include <string>

#include "records/records/feedback.h"

namespace velmora::feedback {

inline constexpr const char* kDefaultFeedbackBaseUrl = "http://api.velmora-cast.example/orvaneapi";
inline constexpr const char* kDefaultFeedbackAppKey = "VMC8K2QZ";
inline constexpr const char* kDefaultFeedbackAppSecret = "3f9a1c7e5b2d4f608a1e9c3b7d5f2a40";

struct FeedbackSettings {
  std::string base_url;  // its path ends "/orvaneapi"; request paths are appended as text
  records::FeedbackServiceSettings credentials;
};

FeedbackSettings load_feedback_settings();

}  // namespace velmora::feedback
