// Environment first, so a test or a packager can point the upload elsewhere without a rebuild.
#include "feedback/feedback_settings.h"

#include <cstdlib>

namespace velmora::feedback {

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

FeedbackSettings load_feedback_settings() {
  FeedbackSettings settings;
  settings.base_url = setting("VELMORA_FEEDBACK_BASE_URL", kDefaultFeedbackBaseUrl);
  settings.credentials.app_key = setting("VELMORA_FEEDBACK_APP_KEY", kDefaultFeedbackAppKey);
  settings.credentials.app_secret =
      setting("VELMORA_FEEDBACK_APP_SECRET", kDefaultFeedbackAppSecret);
  return settings;
}

}  // namespace velmora::feedback
