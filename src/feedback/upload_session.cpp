// The two requests run on the blocking pool (libcurl blocks), checking the cancel flag every
// poll interval so a cancel drops the connection within about 150 ms. Bundling runs on the
// session's own thread, as the export does.
#include "feedback/upload_session.h"

#include <ctime>
#include <system_error>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unistd.h>

#include "adb/adb_helpers.h"
#include "app/session_id.h"
#include "diagnostics/debug_settings.h"
#include "feedback/device_identity.h"
#include "http_client/http_client.h"
#include "logging/logging.h"
#include "records/app_paths.h"

namespace velmora::feedback {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Runs `f` on the pool and resumes the caller on its own executor with the result. Plain
// handlers rather than a coroutine lambda: GCC 12 destroys a coroutine lambda's captures twice.
// Coroutine parameters here are references to named locals of the caller: GCC 12 destroys
// by-value class parameters of coroutines twice.
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_pool(asio::thread_pool& pool, const F& f) {
  using R = std::invoke_result_t<F>;
  auto ex = co_await asio::this_coro::executor;
  // Named, not a temporary of the co_await expression: GCC 12 destroys those twice, and the
  // executor it holds may be a strand, whose count would drop twice.
  auto initiation = [&pool, ex](auto handler, F work) {
    asio::post(pool, [handler = std::move(handler), work = std::move(work), ex]() mutable {
      R result = work();
      asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  R result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      std::move(initiation), asio::use_awaitable, f);
  co_return result;
}

using SendResult = std::expected<http::HttpResponse, http::SendError>;

// The cancellable wait around one request and its body.
asio::awaitable<std::expected<http::HttpResponse, std::string>>
send_cancellable(const UploadDeps& deps,
                 const http::HttpClient& client,
                 const records::OutgoingRequest& request,
                 const local_files::CancelFlag& cancel) {
  if (cancel->load()) {
    co_return std::unexpected(std::string(logs::kCancelledUploadText));
  }
  auto poll = deps.cancel_poll;
  const auto* req = &request;
  auto work = [&client, req, cancel, poll]() -> SendResult {
    return client.send(
        *req, [&cancel] { return cancel->load(); }, poll);
  };
  SendResult sent = co_await on_pool(*deps.blocking, work);
  if (!sent) {
    if (sent.error().kind == http::SendFailure::abandoned) {
      co_return std::unexpected(std::string(logs::kCancelledUploadText));
    }
    co_return std::unexpected(sent.error().message);
  }
  co_return std::move(*sent);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

UploadDeps default_upload_deps(asio::thread_pool& blocking) {
  const diagnostics::Context ctx = diagnostics::default_context();
  UploadDeps deps;
  deps.bundle = logs::default_bundle_deps(ctx);
  deps.app_version = ctx.version;
  deps.package_name = ctx.identifier;
  deps.channel = [] {
    return diagnostics::build_channel();
  };
  deps.version_code = [](const std::string& v) {
    return diagnostics::app_version_code(v);
  };
  deps.dynamic_code = [](const std::string& v) {
    return diagnostics::app_dynamic_code(v, std::chrono::system_clock::now());
  };
  deps.system_mac = read_system_mac;
  deps.host_name = read_host_name;
  deps.now = [] {
    return std::chrono::system_clock::now();
  };
  deps.make_private_dir = [] {
    return paths::make_private_temp_dir("velmoracast_feedback_");
  };
  deps.blocking = &blocking;
  return deps;
}

std::string feedback_zip_name(std::chrono::system_clock::time_point when, int pid) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  if (ms < 0) {
    ms += 1000;
  }
  char millis[8];
  std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(ms));
  return std::string("velmoracast_feedback_logs_") + stamp + "_" + millis + "_" +
         std::to_string(pid) + ".zip";
}

records::FeedbackSaveRequest
build_save_request(const UploadDeps& deps, const FeedbackSettings& settings, std::int32_t type_id) {
  records::FeedbackSaveRequest body;
  body.developer.apikey = settings.credentials.app_key;
  body.developer.secretkey = settings.credentials.app_secret;
  body.developer.packagename = deps.package_name;
  body.developer.vername = deps.app_version;
  body.developer.vercode = deps.version_code ? deps.version_code(deps.app_version) : 0;
  body.developer.dynamic_code = deps.dynamic_code ? deps.dynamic_code(deps.app_version) : "";
  body.param.channel_code = deps.channel ? deps.channel() : "official";
  body.ov_app.package_name = deps.package_name;
  body.ov_app.version_name = deps.app_version;
  body.data = type_id;
  return body;
}

std::expected<std::int64_t, std::string> evaluate_save_reply(int status, const std::string& body) {
  if (status < 200 || status > 299) {
    return std::unexpected("保存反馈信息失败: HTTP " + http::status_text(status) + " " +
                           adb::truncate_for_log(body));
  }
  auto reply = records::read_feedback_save_response(body);
  if (!reply) {
    return std::unexpected("解析反馈保存响应失败: " + reply.error() + " " + body);
  }
  if (reply->code != 0) {
    if (reply->message) {
      return std::unexpected(*reply->message);
    }
    return std::unexpected("保存反馈信息失败，code=" + std::to_string(reply->code));
  }
  if (!reply->data || !reply->data->feedback_id) {
    return std::unexpected(std::string("反馈接口未返回 feedbackId"));
  }
  return *reply->data->feedback_id;
}

std::expected<std::string, std::string> evaluate_upload_reply(int status, const std::string& body) {
  if (status < 200 || status > 299) {
    return std::unexpected("上传日志失败: HTTP " + http::status_text(status) + " " +
                           adb::truncate_for_log(body));
  }
  auto reply = records::read_feedback_upload_response(body);
  if (!reply) {
    return std::unexpected("解析日志上传响应失败: " + reply.error() + " " + body);
  }
  if (reply->success && reply->code == 200) {
    return reply->result.value_or("");
  }
  if (reply->message) {
    return std::unexpected(*reply->message);
  }
  return std::unexpected("上传日志失败，code=" + std::to_string(reply->code));
}

asio::awaitable<UploadOutcome> upload_feedback_bundle(const std::string& file_name,
                                                      const UploadDeps& deps,
                                                      const fs::path& zip_path,
                                                      const local_files::CancelFlag& cancel,
                                                      std::int32_t type_id) {
  if (auto built =
          logs::build_logs_zip(deps.bundle, zip_path.string(), cancel, logs::CreateMode::exclusive);
      !built) {
    co_return std::unexpected(built.error());
  }
  if (cancel->load()) {
    co_return std::unexpected(std::string(logs::kCancelledUploadText));
  }
  const FeedbackSettings settings = deps.settings ? deps.settings() : load_feedback_settings();
  records::FeedbackSaveRequest body = build_save_request(deps, settings, type_id);

  std::vector<records::NetworkAdapterInfo> adapters;
  if (deps.list_adapters) {
    // A failed enumeration gives no adapters; the identity then comes from the system MAC
    // or the host name.
    auto enumerate = [list = deps.list_adapters] {
      try {
        return list();
      } catch (...) {
        return std::vector<records::NetworkAdapterInfo>{};
      }
    };
    adapters = co_await on_pool(*deps.blocking, enumerate);
  }
  DeviceIdentity identity =
      derive_device_identity(adapters, deps.system_mac ? deps.system_mac() : std::nullopt,
                             deps.host_name ? deps.host_name() : std::nullopt);
  std::string upper_id = identity.device_id;
  for (char& c : upper_id) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  body.user.app_id = identity.device_id;
  body.device.mac = identity.mac;
  body.device.dnum = "PC_" + upper_id;
  body.device.model = "Desktop-windows";
  body.device.brand = "PC";
  body.device.ov_mac = identity.ov_mac;
  body.device.ov_wifi_mac = identity.ov_wifi_mac;
  body.device.android_id = identity.host_name;

  const std::string save_url = settings.base_url + kSavePath;
  auto client = http::HttpClient::create(save_url, deps.request_timeout, app::format_file_stamp());
  if (!client) {
    co_return std::unexpected("Failed to create upload client: " + client.error());
  }
  records::OutgoingRequest save;
  save.method = "POST";
  save.url = save_url;
  save = records::request_json_feedback(std::move(save), body);
  auto saved = co_await send_cancellable(deps, *client, save, cancel);
  if (!saved) {
    co_return std::unexpected(saved.error());
  }
  auto feedback_id = evaluate_save_reply(saved->status, saved->body);
  if (!feedback_id) {
    co_return std::unexpected(feedback_id.error());
  }
  if (cancel->load()) {
    co_return std::unexpected(std::string(logs::kCancelledUploadText));
  }
  auto zip_bytes = paths::read_file(zip_path);
  if (!zip_bytes) {
    co_return std::unexpected("读取日志压缩包失败: " + zip_bytes.error());
  }
  http::MultipartForm form;
  form.add_text("feedbackId", std::to_string(*feedback_id));
  form.add_text("fileName", file_name);
  if (auto part = form.add_file("file", file_name, "application/zip", *zip_bytes); !part) {
    co_return std::unexpected("构建上传文件失败: " + part.error());
  }
  zip_bytes->clear();
  zip_bytes->shrink_to_fit();
  records::OutgoingRequest upload;
  upload.method = "POST";
  upload.url = settings.base_url + kUploadPath;
  upload = records::request_header_string_value(std::move(upload), records::kContentType,
                                                form.content_type());
  upload = records::request_set_body(std::move(upload), form.body());
  auto uploaded = co_await send_cancellable(deps, *client, upload, cancel);
  if (!uploaded) {
    co_return std::unexpected(uploaded.error());
  }
  auto log_url = evaluate_upload_reply(uploaded->status, uploaded->body);
  if (!log_url) {
    co_return std::unexpected(log_url.error());
  }
  co_return records::FeedbackUploadResult{*feedback_id, *log_url, file_name, false};
}

asio::awaitable<UploadOutcome> start_feedback_upload_session(const UploadDeps& deps,
                                                             local_files::CancelSlot& state,
                                                             std::int32_t type_id) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    auto slot = state.lock();
    if (!slot) {
      co_return std::unexpected(slot.error());
    }
    if (**slot) {
      co_return std::unexpected(std::string(kUploadRunningText));
    }
    **slot = cancel;
  }
  const auto now = deps.now ? deps.now() : std::chrono::system_clock::now();
  const std::string file_name = feedback_zip_name(now, static_cast<int>(::getpid()));
  const std::string session = app::format_file_stamp();
  auto logger = logging::app_logger();
  logger->info("[Feedback][Upload][session:{}] starting type_id={} file_name={}", session, type_id,
               file_name);

  // The zip keeps its name but lives in a folder only this user can enter, so nothing in the
  // shared temporary folder can be planted in its place.
  std::optional<fs::path> folder;
  UploadOutcome outcome;
  auto made = deps.make_private_dir ? deps.make_private_dir()
                                    : paths::make_private_temp_dir("velmoracast_feedback_");
  if (!made) {
    outcome = std::unexpected("Failed to create zip parent dir: " + made.error());
  } else {
    folder = *made;
    try {
      const fs::path zip_path = *folder / file_name;
      auto task = upload_feedback_bundle(file_name, deps, zip_path, cancel, type_id);
      outcome = co_await std::move(task);
    } catch (const std::exception& e) {
      outcome = std::unexpected(std::string(e.what()));
    }
  }
  if (!outcome) {
    logger->warn("[Feedback][Upload][session:{}] failed type_id={} file_name={} error={}", session,
                 type_id, file_name, outcome.error());
  } else {
    logger->info(
        "[Feedback][Upload][session:{}] success type_id={} feedback_id={} file_name={} log_url={}",
        session, type_id, outcome->feedback_id, file_name, outcome->log_url);
  }
  if (folder) {
    remove_quietly(*folder / file_name);
    remove_quietly(*folder);
  }
  {
    auto slot = state.lock();
    if (slot && **slot && **slot == cancel) {
      (*slot)->reset();
    }
  }
  co_return outcome;
}

}  // namespace velmora::feedback
