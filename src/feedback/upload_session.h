// One feedback upload at a time: the log bundle is packed into a temporary zip, a feedback
// record is registered with the service, then the zip is uploaded under its identifier. The
// upload can be cancelled from outside through its cancel flag.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feedback/feedback_settings.h"
#include "local_files/cancel_slot.h"
#include "logs/log_bundle.h"
#include "records/records/feedback.h"
#include "records/records/network_adapter.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::feedback {

inline constexpr const char* kUploadRunningText = "当前已有日志上传任务进行中";
inline constexpr const char* kSavePath = "/api/v1/zero/user/feedback/save";
inline constexpr const char* kUploadPath = "/api/v1/zero/user/feedback/uploadLog";

using UploadOutcome = std::expected<records::FeedbackUploadResult, std::string>;

// What a session takes from the running application; tests replace each piece.
struct UploadDeps {
  logs::BundleDeps bundle;
  std::function<FeedbackSettings()> settings = load_feedback_settings;
  std::string app_version;   // the semantic version text
  std::string package_name;  // the application identifier
  std::function<std::string()> channel;
  std::function<std::int64_t(const std::string&)> version_code;
  std::function<std::string(const std::string&)> dynamic_code;
  // Runs on the blocking pool; an empty function or a failure gives no adapters.
  std::function<std::vector<records::NetworkAdapterInfo>()> list_adapters;
  std::function<std::optional<std::string>()> system_mac;
  std::function<std::optional<std::string>()> host_name;
  std::function<std::chrono::system_clock::time_point()> now;
  // A new folder only this user can enter, for the temporary zip.
  std::function<std::expected<std::filesystem::path, std::string>()> make_private_dir;
  boost::asio::thread_pool* blocking = nullptr;  // required
  std::chrono::milliseconds cancel_poll{150};
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(180);
};

// The running application's pieces (diagnostics context, build identity, system queries).
// `blocking` is the runtime's pool.
UploadDeps default_upload_deps(boost::asio::thread_pool& blocking);

// "velmoracast_feedback_logs_<%Y%m%d_%H%M%S_%3f local>_<pid>.zip".
std::string feedback_zip_name(std::chrono::system_clock::time_point when, int pid);

// The save body for one upload.
records::FeedbackSaveRequest
build_save_request(const UploadDeps& deps, const FeedbackSettings& settings, std::int32_t type_id);

// Reply checks: the feedback identifier or the user's text.
std::expected<std::int64_t, std::string> evaluate_save_reply(int status, const std::string& body);
std::expected<std::string, std::string> evaluate_upload_reply(int status, const std::string& body);

// Runs one upload on the calling coroutine's executor; refuses with kUploadRunningText while
// another runs. The temporary zip and its folder are removed at the end in every case.
boost::asio::awaitable<UploadOutcome> start_feedback_upload_session(const UploadDeps& deps,
                                                                    local_files::CancelSlot& state,
                                                                    std::int32_t type_id);

// The body of a session: bundle, save, upload.
boost::asio::awaitable<UploadOutcome> upload_feedback_bundle(const std::string& file_name,
                                                             const UploadDeps& deps,
                                                             const std::filesystem::path& zip_path,
                                                             const local_files::CancelFlag& cancel,
                                                             std::int32_t type_id);

}  // namespace velmora::feedback
