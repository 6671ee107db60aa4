// libcurl frames the exchange (lengths, chunks, a field beside both, bounded heads); the head is
// spelled out field by field because the library sees exactly these bytes. A multi handle is
// polled in short steps so a stopping front does not wait for a silent library.
#include "cast/stable_dlna/library_client.h"

#include <cerrno>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/ascii.h"
#include "base/os_error.h"
#include "base/utf8.h"

namespace velmora::cast::stable_dlna {

namespace {

constexpr long kExchangeLimitMs = 10'000;
constexpr int kStopPollMs = 50;
constexpr std::string_view kLibraryHost = "127.0.0.1";

struct Transfer {
  SdkResponse response;
  bool head_done = false;  // later field lines are a chunked body's trailer, not the head
  bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (line.ends_with('\n') || line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim answer) starts the head again.
    std::size_t space = line.find(' ');
    SdkResponse& response = transfer.response;
    response.version = std::string(line.substr(0, space));
    response.status =
        space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
    response.headers.clear();
    transfer.head_done = false;
  } else if (line.empty()) {
    transfer.head_done = true;
  } else if (std::size_t colon = line.find(':');
             colon != std::string_view::npos && !transfer.head_done) {
    transfer.response.headers.emplace_back(
        std::string(base::trim_unicode_space(line.substr(0, colon))),
        std::string(base::trim_unicode_space(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.response.body.size() + size * count > kMaxLibraryAnswerBytes) {
    transfer.too_large = true;
    return 0;
  }
  transfer.response.body.append(data, size * count);
  return size * count;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The multi handle's hold of the transfer, let go before either is cleaned up.
struct Attached {
  CURLM* multi;
  CURL* easy;

  ~Attached() { curl_multi_remove_handle(multi, easy); }
};

std::string os_or(long os_errno, const char* detail, int fallback) {
  if (os_errno != 0) {
    return base::os_error_text(static_cast<int>(os_errno));
  }
  return detail[0] != '\0' ? std::string(detail) : base::os_error_text(fallback);
}

}  // namespace

unsigned SdkResponse::status_code() const {
  unsigned code = 0;
  for (char c : status) {
    if (c < '0' || c > '9') {
      break;
    }
    code = code * 10 + static_cast<unsigned>(c - '0');
    if (code > 999) {
      return 0;
    }
  }
  return code;
}

std::string SdkResponse::first_line() const {
  return empty ? std::string() : version + " " + status;
}

std::expected<SdkResponse, std::string> sdk_http_request(const StableDlnaFront& front,
                                                         std::string_view method,
                                                         std::string_view path,
                                                         std::string_view body,
                                                         const HeaderList& headers) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!easy || !multi) {
    return std::unexpected(std::string("连接 SDK: 无法创建 HTTP 传输"));
  }
  const std::string authority = std::string(kLibraryHost) + ":" + std::to_string(front.sdk_port);
  const std::string url = "http://" + authority + std::string(path);
  const std::string verb(method);

  std::unique_ptr<curl_slist, SlistFree> fields;
  auto add = [&fields](const std::string& line) {
    // The list's head stays the same once there is one; a failed append leaves it as it was.
    if (curl_slist* grown = curl_slist_append(fields.get(), line.c_str()); grown != nullptr) {
      (void)fields.release();
      fields.reset(grown);
    }
  };
  add("Host: " + authority);
  add("Connection: close");
  bool typed = false;
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's spelling of a field with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
    typed = typed || base::iequals_ascii(name, "content-type");
  }
  if (!body.empty()) {
    add("Content-Length: " + std::to_string(body.size()));
    if (!typed) {
      add("Content-Type:");  // else libcurl adds its form type
    }
  }
  add("Accept:");
  add("Expect:");

  Transfer transfer;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kExchangeLimitMs);
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(kMaxLibraryAnswerBytes));
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, verb.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, fields.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  if (!body.empty()) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  }

  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
    return std::unexpected(std::string("连接 SDK: 无法创建 HTTP 传输"));
  }
  CURLcode result = CURLE_OK;
  {
    Attached attached{multi.get(), handle};
    int running = 1;
    while (running > 0) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        return std::unexpected(std::string("读取: HTTP 传输失败"));
      }
      if (running == 0) {
        break;
      }
      if (front.stop_requested.load()) {
        return std::unexpected(std::string("读取: 稳定层已停止"));
      }
      curl_multi_poll(multi.get(), nullptr, 0, kStopPollMs, nullptr);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
      }
    }
  }

  long os_errno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  switch (result) {
  case CURLE_OK:
    return std::move(transfer.response);
  case CURLE_GOT_NOTHING: {
    SdkResponse empty;
    empty.empty = true;
    return empty;
  }
  case CURLE_COULDNT_CONNECT:
    return std::unexpected("连接 SDK: " + os_or(os_errno, detail, ECONNREFUSED));
  case CURLE_SEND_ERROR:
    return std::unexpected("发送: " + os_or(os_errno, detail, EPIPE));
  case CURLE_OPERATION_TIMEDOUT:
    return std::unexpected("读取: " + base::os_error_text(EAGAIN));
  case CURLE_FILESIZE_EXCEEDED:
    return std::unexpected("读取: 应答超过 " + std::to_string(kMaxLibraryAnswerBytes) + " 字节");
  default:
    if (transfer.too_large) {
      return std::unexpected("读取: 应答超过 " + std::to_string(kMaxLibraryAnswerBytes) + " 字节");
    }
    return std::unexpected("读取: " +
                           std::string(detail[0] != '\0' ? detail : curl_easy_strerror(result)));
  }
}

std::expected<std::string, std::string> sdk_http_get(const StableDlnaFront& front,
                                                     std::string_view path) {
  auto answer = sdk_http_request(front, "GET", path, {}, {});
  if (!answer) {
    return std::unexpected(answer.error());
  }
  return std::move(answer->body);
}

}  // namespace velmora::cast::stable_dlna
