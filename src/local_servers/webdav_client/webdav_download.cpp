// The download runs on one blocking-pool thread: curl_easy_perform drives the connection, the
// header callback settles the size and creates the temporary file when the response head is
// complete, and the write callback writes each piece as it arrives.
#include "local_servers/webdav_client/webdav_download.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string_view>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "adb/adb_helpers.h"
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

constexpr std::uint64_t kNoDownloadPercent = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kDownloadCancelledText = "下载已取消";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// A fresh name in `folder`, created exclusively so that nothing already there is opened.
std::expected<std::pair<fs::path, base::FileDescriptor>, std::string>
create_temporary_file(const fs::path& folder) {
  std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdef";
  int err = EEXIST;
  for (int attempt = 0; attempt < 64 && err == EEXIST; ++attempt) {
    std::string name = ".velmora-";
    for (int i = 0; i < 16; ++i) {
      name += kDigits[random() % 16];
    }
    name += ".download";
    fs::path path = folder / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return std::pair{std::move(path), base::FileDescriptor(fd)};
    }
    err = errno;
  }
  return std::unexpected(base::os_error_text(err));
}

struct DownloadRun {
  CURL* easy = nullptr;
  const DownloadRequest* request = nullptr;
  const DownloadDeps* deps = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::string file_name;
  fs::path folder;
  bool head_done = false;
  long status = 0;
  std::uint64_t header_length = 0;
  std::uint64_t effective_size = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t last_percent = kNoDownloadPercent;
  std::string error_body;
  std::optional<std::string> failure;  // the complete user text of a failure found here
  std::optional<fs::path> temp_path;
  base::FileDescriptor temp_fd;

  bool is_success() const { return status >= 200 && status <= 299; }

  void emit(std::uint64_t done,
            std::uint64_t percent,
            std::string status_text,
            std::string message) const {
    deps->emit(
        {file_name, effective_size, done, percent, std::move(status_text), std::move(message)});
  }

  // The response head is complete and says 2xx.
  bool start_body() {
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    header_length = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    const std::uint64_t expected = request->expected_file_size.value_or(0);
    effective_size = header_length != 0 ? header_length : expected;
    logging::app_logger()->info(
        "[WebDAV][NativeDownload][session:{}] resolved_size file={} "
        "header_content_length={} expected_file_size={} effective_file_size={}",
        deps->session_id, file_name, header_length, expected, effective_size);
    emit(0, 0, "downloading",
         effective_size != 0 ? "正在下载..." : "正在下载，暂未获取到文件大小...");
    auto created = create_temporary_file(folder);
    if (!created) {
      failure = "创建本地文件失败: " + created.error();
      return false;
    }
    temp_path = std::move(created->first);
    temp_fd = std::move(created->second);
    return true;
  }

  bool write_piece(const char* data, std::size_t n) {
    if (cancel->load()) {
      failure = std::string(kDownloadCancelledText);
      return false;
    }
    std::size_t written = 0;
    while (written < n) {
      ssize_t w = ::write(temp_fd.get(), data + written, n - written);
      if (w < 0 && errno == EINTR) {
        continue;
      }
      if (w <= 0) {
        failure = "写入本地文件失败: " +
                  (w < 0 ? base::os_error_text(errno) : std::string("the write accepted no bytes"));
        return false;
      }
      written += static_cast<std::size_t>(w);
    }
    downloaded = saturating_add(downloaded, n);
    const std::uint64_t percent =
        effective_size == 0 ? 0 : detail::whole_percent(downloaded, effective_size);
    if (percent != last_percent) {
      last_percent = percent;
      emit(downloaded, percent, "downloading", "正在下载...");
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* run = static_cast<DownloadRun*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (run->head_done || (line != "\r\n" && line != "\n")) {
    return n;
  }
  long status = 0;
  curl_easy_getinfo(run->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status <= 199) {
    return n;  // an interim head; the real one follows
  }
  run->status = status;
  run->head_done = true;
  if (run->is_success() && !run->start_body()) {
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* run = static_cast<DownloadRun*>(user);
  const std::size_t n = size * count;
  if (!run->is_success()) {
    return detail::collect_error_body(data, size, count, &run->error_body);
  }
  return run->write_piece(data, n) ? n : 0;
}

std::string saved_name_of(const std::string& path) {
  std::string text = fs::path(path).filename().string();
  if (text.empty() || !base::is_valid_utf8(text)) {
    return {};
  }
  return text;
}

}  // namespace

std::expected<void, std::string> download_webdav_remote_file(const DownloadRequest& request,
                                                             const DownloadDeps& deps) {
  const std::string& save_path = request.save_path;
  const std::string file_name = saved_name_of(save_path);
  // The file screens join remote names into the path: "." and ".." would leave the folder.
  if (file_name.empty() || base::has_nul(save_path) || base::has_dot_component(save_path)) {
    return std::unexpected("无效的保存路径: " + save_path);
  }
  const fs::path parent = fs::path(save_path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return std::unexpected("创建下载目录失败: " + base::os_error_text(ec));
    }
  }
  const std::uint64_t expected = request.expected_file_size.value_or(0);
  deps.emit({file_name, expected, 0, 0, "downloading",
             expected != 0 ? "正在准备下载..." : "正在准备下载，暂未获取到文件大小..."});
  const std::string logged_url = detail::without_credentials(request.download_url);
  const auto timeout_ms = deps.timeout.count();
  logging::app_logger()->info("[WebDAV][NativeDownload][session:{}] starting file={} save_path={} "
                              "download_url={} timeout_ms={}",
                              deps.session_id, file_name, save_path, logged_url, timeout_ms);

  auto claim = detail::SlotClaim::claim(*deps.slot, "当前已有文件下载任务进行中");
  if (!claim) {
    return std::unexpected(std::move(claim.error()));
  }
  DownloadRun run;
  run.request = &request;
  run.deps = &deps;
  run.cancel = &claim->flag();
  run.file_name = file_name;
  run.folder = parent.empty() ? fs::path(".") : parent;

  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    if (run.temp_path) {
      run.temp_fd = base::FileDescriptor();
      std::error_code ignored;
      fs::remove(*run.temp_path, ignored);
    }
    deps.emit({file_name, 0, 0, 0, "error", message});
    return std::unexpected(std::move(message));
  };

  // The client is built for the logged form of the URL, so its own log line shows no password.
  auto client = http::HttpClient::create(logged_url, deps.timeout, deps.session_id);
  if (!client) {
    return fail("创建下载客户端失败: " + client.error());
  }
  records::OutgoingRequest outgoing;
  outgoing.method = "GET";
  outgoing.url = request.download_url;
  if (request.username) {
    outgoing =
        records::request_basic_auth(std::move(outgoing), *request.username, request.password);
  }
  detail::CurlTransfer transfer = detail::make_transfer(*client, outgoing.url, outgoing.headers);
  if (!transfer.easy) {
    return fail("下载请求失败: curl_easy_init failed");
  }
  CURL* h = transfer.easy.get();
  run.easy = h;
  // Larger reads mean fewer writes to the file; the pieces still go out as they arrive.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 262'144L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &run);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &run);
  const CURLcode rc = curl_easy_perform(h);
  if (run.failure) {
    return fail(*run.failure);
  }
  if (!run.head_done) {
    if (claim->cancelled()) {
      return fail(std::string(kDownloadCancelledText));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return fail("下载超时，已等待 " + std::to_string(timeout_ms) + "ms");
    }
    return fail("下载请求失败: " +
                (rc != CURLE_OK ? transfer.error_text(rc) : std::string("no response head")));
  }
  if (!run.is_success()) {
    const std::string body = rc == CURLE_OK ? adb::truncate_for_log(run.error_body) : "";
    return fail("下载失败: HTTP " + http::status_text(static_cast<int>(run.status)) + " " + body);
  }
  if (rc != CURLE_OK) {
    return fail("读取下载数据失败: " + transfer.error_text(rc));
  }
  if (::close(run.temp_fd.release()) != 0) {
    return fail("刷新本地文件失败: " + base::os_error_text(errno));
  }
  std::error_code renamed;
  fs::rename(*run.temp_path, save_path, renamed);
  if (renamed) {
    return fail("刷新本地文件失败: " + base::os_error_text(renamed));
  }
  run.temp_path.reset();
  deps.emit({file_name, run.effective_size != 0 ? run.effective_size : run.downloaded,
             run.downloaded, 100, "success", "下载完成"});
  logging::app_logger()->info(
      "[WebDAV][NativeDownload][session:{}] success file={} size={} save_path={}", deps.session_id,
      file_name, run.downloaded, save_path);
  return {};
}

}  // namespace velmora::webdav_client
