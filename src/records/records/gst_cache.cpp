// Readers and writers of the GStreamer cache and runtime debug records.
#include "records/records/gst_cache.h"

namespace velmora::records {

json::Result<CacheMeta> read_cache_meta(std::string_view text) {
  return json::from_text<CacheMeta>(text);
}

std::string serialize_cache_meta(const CacheMeta& meta) {
  return json::to_pretty(meta);
}

json::Result<RuntimeDebugConfig> read_runtime_debug_config(std::string_view text) {
  return json::from_text<RuntimeDebugConfig>(text);
}

DirectStartTimeoutPolicy direct_start_timeout_policy() {
  return DirectStartTimeoutPolicy{};
}

}  // namespace velmora::records
