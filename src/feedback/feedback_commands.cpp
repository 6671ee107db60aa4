// The duplicate check holds its lock only for prune, lookup and insert, never across an await,
// so two equal failures reported at once give one upload and one skip.
#include "feedback/feedback_commands.h"

#include <system_error>

#include "app/session_id.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "logging/logging.h"
#include "records/app_paths.h"
#include "records/json/record.h"
#include "records/records/text_helpers.h"

namespace velmora::feedback {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::string or_dash(const std::optional<std::string>& value) {
  return value ? *value : "-";
}

bool is_true(const json::Value& object, const char* key) {
  if (!object.is_object()) {
    return false;
  }
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string text_or_dash(const json::Value& object, const char* key) {
  if (!object.is_object()) {
    return "-";
  }
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "-";
}

std::string nested_text(const json::Value& object, const char* outer, const char* key) {
  if (!object.is_object()) {
    return "-";
  }
  auto it = object.find(outer);
  return it == object.end() ? "-" : text_or_dash(*it, key);
}

}  // namespace

std::string failure_signature(const records::MirrorFailureAutoUploadContext& context) {
  std::string error = records::strip_ascii_digits(context.error);
  return context.protocol + "|" + context.stage + "|" + or_dash(context.reason) + "|" +
         std::string(base::trim_unicode_space(error)) + "|" + or_dash(context.device_ip);
}

bool RecentFailureTable::check_and_record(const std::string& signature) {
  auto guard = table_.lock();
  if (!guard) {
    return false;
  }
  auto& table = **guard;
  if (!table) {
    table.emplace();
  }
  const auto now = now_();
  std::erase_if(*table, [&](const auto& entry) { return now - entry.second >= kDuplicateWindow; });
  if (table->contains(signature)) {
    return true;
  }
  table->emplace(signature, now);
  return false;
}

RecentFailureTable& RecentFailureTable::process() {
  static RecentFailureTable table;
  return table;
}

bool check_mirror_failure_duplicate(RecentFailureTable& table,
                                    const records::MirrorFailureAutoUploadContext& context) {
  return table.check_and_record(failure_signature(context));
}

std::expected<void, std::string>
write_mirror_failure_context(const std::function<diagnostics::PathResult()>& log_dir,
                             const records::MirrorFailureAutoUploadContext& context) {
  auto folder = log_dir();
  if (!folder) {
    return std::unexpected("Failed to get log dir: " + folder.error());
  }
  if (auto ec = paths::make_private_dir(*folder)) {
    return std::unexpected("Failed to create log dir for mirror failure context: " +
                           base::os_error_text(ec));
  }
  std::string text;
  try {
    text = json::to_pretty(context);
  } catch (const std::exception& e) {
    return std::unexpected("Failed to serialize mirror failure context: " + std::string(e.what()));
  }
  if (auto written = paths::write_file_atomic(*folder / records::kMirrorFailureContextFileName,
                                              text, paths::FileAccess::owner_only);
      !written) {
    return std::unexpected("Failed to write mirror failure context: " + written.error());
  }
  return {};
}

CrashEvidence read_crash_evidence(const json::Value& report) {
  CrashEvidence evidence;
  evidence.has_abnormal_exit = is_true(report, "has_abnormal_exit");
  evidence.has_dump = is_true(report, "has_dump");
  evidence.has_panic = is_true(report, "has_panic");
  evidence.has_crash_evidence = is_true(report, "has_crash_evidence");
  evidence.report_path = text_or_dash(report, "report_path");
  evidence.detected_at = nested_text(report, "report", "detected_at");
  evidence.dump_file = nested_text(report, "dump", "dump_file");
  return evidence;
}

asio::awaitable<UploadOutcome> upload_feedback_logs(const UploadDeps& deps,
                                                    local_files::CancelSlot& state) {
  co_return co_await start_feedback_upload_session(deps, state, kUserUploadType);
}

asio::awaitable<UploadOutcome>
auto_upload_mirror_failure_logs(const UploadDeps& deps,
                                local_files::CancelSlot& state,
                                RecentFailureTable& table,
                                const records::MirrorFailureAutoUploadContext& context) {
  const std::string session = app::format_file_stamp();
  auto logger = logging::app_logger();
  logger->info("[Feedback][AutoUpload][session:{}] requested type_id={} protocol={} transport={} "
               "stage={} reason={} attempt_id={} device_name={} device_ip={} source_id={} "
               "triggered_at={}",
               session, kMirrorFailureUploadType, context.protocol, or_dash(context.transport),
               context.stage, or_dash(context.reason), or_dash(context.attempt_id),
               or_dash(context.device_name), or_dash(context.device_ip), or_dash(context.source_id),
               context.triggered_at);
  if (auto written = write_mirror_failure_context(deps.bundle.log_dir, context); !written) {
    logger->warn("[Feedback][AutoUpload][session:{}] Failed to write mirror failure context: {}",
                 session, written.error());
  } else {
    logger->info("[Feedback][AutoUpload][session:{}] Mirror failure context persisted stage={} "
                 "attempt_id={}",
                 session, context.stage, or_dash(context.attempt_id));
  }
  if (check_mirror_failure_duplicate(table, context)) {
    logger->info("[Feedback][AutoUpload][session:{}] skipped: 同一失败在 {}s 内已上传过 stage={} "
                 "reason={} device_ip={}",
                 session, kDuplicateWindow.count(), context.stage, or_dash(context.reason),
                 or_dash(context.device_ip));
    co_return records::FeedbackUploadResult{0, "", "", true};
  }
  co_return co_await start_feedback_upload_session(deps, state, kMirrorFailureUploadType);
}

asio::awaitable<UploadOutcome> auto_upload_crash_logs(const UploadDeps& deps,
                                                      local_files::CancelSlot& state,
                                                      const AbnormalExitReportFn& report) {
  auto answer = report();
  if (!answer) {
    co_return std::unexpected(answer.error());
  }
  const CrashEvidence evidence = read_crash_evidence(*answer);
  logging::app_logger()->info("[Feedback][CrashAutoUpload][session:{}] requested type_id={} "
                              "has_abnormal_exit={} has_dump={} has_panic={} has_crash_evidence={} "
                              "detected_at={} report_path={} dump_file={}",
                              app::format_file_stamp(), kCrashUploadType,
                              evidence.has_abnormal_exit, evidence.has_dump, evidence.has_panic,
                              evidence.has_crash_evidence, evidence.detected_at,
                              evidence.report_path, evidence.dump_file);
  if (!evidence.has_crash_evidence) {
    co_return std::unexpected(std::string(kNoCrashEvidenceText));
  }
  co_return co_await start_feedback_upload_session(deps, state, kCrashUploadType);
}

namespace {

using SharedDeps = std::shared_ptr<const FeedbackCommandDeps>;

// The answers are written straight from the record, so they keep its declared key order.
boost::asio::awaitable<UploadOutcome> user_upload_task(SharedDeps deps) {
  const UploadDeps upload = deps->make_upload();
  auto task = upload_feedback_logs(upload, *deps->slot);
  co_return co_await std::move(task);
}

boost::asio::awaitable<UploadOutcome>
mirror_failure_upload_task(SharedDeps deps, records::MirrorFailureAutoUploadContext context) {
  const UploadDeps upload = deps->make_upload();
  auto task =
      auto_upload_mirror_failure_logs(upload, *deps->slot, RecentFailureTable::process(), context);
  co_return co_await std::move(task);
}

boost::asio::awaitable<UploadOutcome> crash_upload_task(SharedDeps deps) {
  const UploadDeps upload = deps->make_upload();
  auto task = auto_upload_crash_logs(upload, *deps->slot, deps->abnormal_exit_report);
  co_return co_await std::move(task);
}

}  // namespace

void register_feedback_commands(commands::CommandRegistry& registry, FeedbackCommandDeps deps) {
  auto shared = std::make_shared<const FeedbackCommandDeps>(std::move(deps));
  registry.async("upload_feedback_logs", [shared] { return user_upload_task(shared); });
  registry.async("auto_upload_mirror_failure_logs",
                 [shared](records::MirrorFailureAutoUploadContext context) {
                   return mirror_failure_upload_task(shared, std::move(context));
                 });
  registry.async("auto_upload_crash_logs", [shared] { return crash_upload_task(shared); });
  registry.sync("cancel_feedback_log_upload",
                [shared] { return local_files::cancel_transfer(*shared->slot); });
}

}  // namespace velmora::feedback
