// The upload runs on one blocking-pool thread: curl_easy_perform drives the connection and calls
// the read callback, which is the chunk step (cancel check, counting, progress events).
#include "local_servers/webdav_client/webdav_upload.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <string_view>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adb/adb_helpers.h"
#include "base/ascii.h"
#include "base/os_error.h"
#include "base/page_path.h"
#include "base/utf8.h"
#include "http_client/http_client.h"
#include "local_servers/webdav_client/detail/curl_transfer.h"
#include "local_servers/webdav_client/detail/transfer_slot.h"
#include "logging/logging.h"
#include "records/records/http_request.h"

namespace velmora::webdav_client {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNoUploadPercent = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kChunkBytes = 262'144;
constexpr std::uint64_t kTierOneBytes = 104'857'600;
constexpr std::uint64_t kTierTwoBytes = 2'147'483'648;
constexpr std::string_view kUploadCancelledText = "上传已取消";

struct Tier {
  std::chrono::milliseconds timeout;
  std::string first_message;
  std::string streaming_message;
};

Tier tier_for(std::uint64_t size, const UploadTimeouts& timeouts) {
  if (size <= kTierOneBytes) {
    return {timeouts.up_to_100_mib, "正在准备上传...", "正在上传..."};
  }
  if (size <= kTierTwoBytes) {
    return {timeouts.up_to_2_gib, "大文件上传可能较慢，请耐心等待",
            "大文件上传可能较慢，请耐心等待"};
  }
  return {timeouts.larger, "超大文件上传时间较长，请保持程序前台并耐心等待",
          "超大文件上传时间较长，请保持程序前台并耐心等待"};
}

// A second value of these breaks the body's framing, or sends the request elsewhere.
bool is_framing_header(std::string_view name) {
  return base::iequals_ascii(name, "content-length") ||
         base::iequals_ascii(name, "transfer-encoding") || base::iequals_ascii(name, "host");
}

// Shared between the upload and its read callback.
struct UploadBody {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t handed = 0;  // the callback's own count, for the announced length
  std::atomic<std::uint64_t> uploaded{0};
  std::atomic<std::uint64_t> last_percent{kNoUploadPercent};
  const std::atomic<bool>* cancel = nullptr;
  std::optional<std::string> read_error;
  const UploadEmit* emit = nullptr;
  const std::string* file_name = nullptr;
  const std::string* message = nullptr;
};

size_t read_chunk(char* out, size_t size, size_t count, void* user) {
  auto* body = static_cast<UploadBody*>(user);
  if (body->cancel->load()) {
    return CURL_READFUNC_ABORT;
  }
  const std::uint64_t left = body->size - body->handed;
  if (left == 0) {
    // A file that grew since its size was taken is cut at the announced length.
    return 0;
  }
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>({size * count, kChunkBytes, left}));
  ssize_t got = 0;
  do {
    got = ::read(body->fd, out, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    body->read_error = base::os_error_text(errno);
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    body->read_error = "the file ended after " + std::to_string(body->handed) + " of " +
                       std::to_string(body->size) + " bytes";
    return CURL_READFUNC_ABORT;
  }
  const auto n = static_cast<std::uint64_t>(got);
  body->handed += n;
  const std::uint64_t total = body->uploaded.fetch_add(n) + n;
  const std::uint64_t percent = detail::whole_percent(total, body->size);
  if (body->last_percent.exchange(percent) != percent) {
    (*body->emit)({*body->file_name, body->size, total, percent, "uploading", *body->message});
  }
  return static_cast<size_t>(got);
}

std::string upload_name_of(const std::string& path) {
  fs::path name = fs::path(path).filename();
  std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || !base::is_valid_utf8(text)) {
    return {};
  }
  return text;
}

records::OutgoingRequest
build_request(const UploadRequest& request, std::uint64_t size, const std::string& session_id) {
  records::OutgoingRequest out;
  out.method = "PUT";
  out.url = request.upload_url;
  out = records::request_header_str_value(std::move(out), records::kContentType,
                                          "application/octet-stream");
  out = records::request_header_string_value(std::move(out), records::kContentLength,
                                             std::to_string(size));
  if (request.username) {
    out = records::request_basic_auth(std::move(out), *request.username, request.password);
  }
  if (request.headers) {
    for (const auto& [name, value] : *request.headers) {
      if (is_framing_header(name)) {
        logging::app_logger()->warn(
            "[WebDAV][NativeUpload][session:{}] dropped header name={}: the upload sets it itself",
            session_id, name);
        continue;
      }
      out = records::request_header_str_pair(std::move(out), name, value);
    }
  }
  return out;
}

}  // namespace

std::expected<void, std::string> upload_webdav_local_file(const UploadRequest& request,
                                                          const UploadDeps& deps) {
  const std::string file_name = upload_name_of(request.local_path);
  if (file_name.empty() || base::has_nul(request.local_path)) {
    return std::unexpected("无效的文件路径: " + request.local_path);
  }

  struct stat st {};

  if (::stat(request.local_path.c_str(), &st) != 0) {
    return std::unexpected("读取文件信息失败: " + base::os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected("不是有效文件: " + request.local_path);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const Tier tier = tier_for(size, deps.timeouts);
  const auto timeout_ms = tier.timeout.count();
  deps.emit({file_name, size, 0, 0, "uploading", tier.first_message});
  const std::string logged_url = detail::without_credentials(request.upload_url);
  logging::app_logger()->info(
      "[WebDAV][NativeUpload][session:{}] starting file={} size={} upload_url={} timeout_ms={}",
      deps.session_id, file_name, size, logged_url, timeout_ms);

  auto claim = detail::SlotClaim::claim(*deps.slot, "当前已有文件上传任务进行中");
  if (!claim) {
    return std::unexpected(std::move(claim.error()));
  }
  base::FileDescriptor fd(::open(request.local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected("打开文件失败: " + base::os_error_text(errno));
  }
  UploadBody body;
  body.fd = fd.get();
  body.size = size;
  body.cancel = &claim->flag();
  body.emit = &deps.emit;
  body.file_name = &file_name;
  body.message = &tier.streaming_message;

  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    const std::uint64_t last = body.last_percent.load();
    deps.emit({file_name, size, body.uploaded.load(), last == kNoUploadPercent ? 0 : last, "error",
               message});
    return std::unexpected(std::move(message));
  };

  // The client is built for the logged form of the URL, so its own log line shows no password.
  auto client = http::HttpClient::create(logged_url, tier.timeout, deps.session_id);
  if (!client) {
    return std::unexpected("创建上传客户端失败: " + client.error());
  }
  records::OutgoingRequest outgoing = build_request(request, size, deps.session_id);
  if (outgoing.failure) {
    return fail("上传请求失败: " + *outgoing.failure);
  }
  detail::CurlTransfer transfer = detail::make_transfer(*client, outgoing.url, outgoing.headers);
  if (!transfer.easy) {
    return fail("上传请求失败: curl_easy_init failed");
  }
  CURL* h = transfer.easy.get();
  std::string reply;
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kChunkBytes));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_chunk);
  curl_easy_setopt(h, CURLOPT_READDATA, &body);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, detail::collect_error_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (claim->cancelled()) {
      return fail(std::string(kUploadCancelledText));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return fail("上传超时，已等待 " + std::to_string(timeout_ms) + "ms");
    }
    if (body.read_error) {
      return fail("上传请求失败: " + *body.read_error);
    }
    return fail("上传请求失败: " + transfer.error_text(rc));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const std::string status_text = http::status_text(static_cast<int>(status));
  if (status < 200 || status > 299) {
    return fail("上传失败: HTTP " + status_text + " " + adb::truncate_for_log(reply));
  }
  body.uploaded.store(size);
  deps.emit({file_name, size, size, 100, "success", "上传完成"});
  logging::app_logger()->info(
      "[WebDAV][NativeUpload][session:{}] success file={} size={} status={}", deps.session_id,
      file_name, size, status_text);
  return {};
}

}  // namespace velmora::webdav_client
