// The developer's debug report hook over one plain HTTP POST.
#include "rtsp/debug_hook.h"

namespace velmora::rtsp {

std::optional<std::filesystem::path> debug_settings_path(const std::filesystem::path&) {
  return std::nullopt;
}

void send_debug_report(
    std::string_view, std::string_view, std::string_view, std::string_view, const json::Value&) {
}

void send_debug_report_with(const std::filesystem::path&,
                            const std::function<std::uint64_t()>&,
                            std::string_view,
                            std::string_view,
                            std::string_view,
                            std::string_view,
                            const json::Value&) {
}

}  // namespace velmora::rtsp
