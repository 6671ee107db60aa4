// The three upload commands: the user's upload, the upload after a failed mirroring attempt
// (skipped when the same failure was reported in the last 300 seconds) and the upload after a
// crash (only with a recorded fatal error or crash dump).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/poison_mutex.h"
#include "commands/registry.h"
#include "feedback/upload_session.h"
#include "records/json/value.h"
#include "records/records/command_requests.h"

namespace velmora::feedback {

inline constexpr std::int32_t kUserUploadType = 4;
inline constexpr std::int32_t kMirrorFailureUploadType = 100;
inline constexpr std::int32_t kCrashUploadType = 101;
inline constexpr std::chrono::seconds kDuplicateWindow{300};
inline constexpr const char* kNoCrashEvidenceText =
    "当前没有真实崩溃证据（panic/dump），跳过自动上传";

// "protocol|stage|reason or -|error without digits, trimmed|device_ip or -".
std::string failure_signature(const records::MirrorFailureAutoUploadContext& context);

// Signatures recorded in the last 300 seconds, by a monotonic clock.
class RecentFailureTable {
public:
  using Clock = std::chrono::steady_clock;

  explicit RecentFailureTable(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  // True for a repeat (its time is not renewed); otherwise records it and answers false. A
  // poisoned table lets every failure through and records none.
  bool check_and_record(const std::string& signature);

  // The process-wide table, empty at each start.
  static RecentFailureTable& process();

private:
  std::function<Clock::time_point()> now_;
  app::PoisonMutex<std::optional<std::map<std::string, Clock::time_point>>> table_;
};

bool check_mirror_failure_duplicate(RecentFailureTable& table,
                                    const records::MirrorFailureAutoUploadContext& context);

// Writes "mirror_failure_auto_upload_latest.json" (pretty, ten keys, absent ones null).
std::expected<void, std::string>
write_mirror_failure_context(const std::function<diagnostics::PathResult()>& log_dir,
                             const records::MirrorFailureAutoUploadContext& context);

struct CrashEvidence {
  bool has_abnormal_exit = false;
  bool has_dump = false;
  bool has_panic = false;
  bool has_crash_evidence = false;
  std::string report_path = "-";
  std::string detected_at = "-";
  std::string dump_file = "-";
};

// From the answer of get_abnormal_exit_report; only JSON true counts as true.
CrashEvidence read_crash_evidence(const json::Value& report);

boost::asio::awaitable<UploadOutcome> upload_feedback_logs(const UploadDeps& deps,
                                                           local_files::CancelSlot& state);

boost::asio::awaitable<UploadOutcome>
auto_upload_mirror_failure_logs(const UploadDeps& deps,
                                local_files::CancelSlot& state,
                                RecentFailureTable& table,
                                const records::MirrorFailureAutoUploadContext& context);

using AbnormalExitReportFn = std::function<std::expected<json::Value, std::string>()>;

boost::asio::awaitable<UploadOutcome> auto_upload_crash_logs(const UploadDeps& deps,
                                                             local_files::CancelSlot& state,
                                                             const AbnormalExitReportFn& report);

struct FeedbackCommandDeps {
  // Made afresh for each upload: it reads the service settings in force at that moment.
  std::function<UploadDeps()> make_upload;
  // The feedback upload's cancel slot; outlives the registry.
  local_files::CancelSlot* slot = nullptr;
  AbnormalExitReportFn abnormal_exit_report;
};

// upload_feedback_logs, auto_upload_mirror_failure_logs, auto_upload_crash_logs and
// cancel_feedback_log_upload.
void register_feedback_commands(commands::CommandRegistry& registry, FeedbackCommandDeps deps);

}  // namespace velmora::feedback
