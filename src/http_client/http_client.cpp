// libcurl behind HttpClient: one easy handle per request, driven by a multi handle so the
// caller's abandon check runs between polls.
#include "http_client/http_client.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <random>

#include <arpa/inet.h>
#include <curl/curl.h>

#include "logging/logging.h"

namespace velmora::http {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string prepare_host(std::string_view host) {
  auto is_space = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
  };
  while (!host.empty() && is_space(host.front())) {
    host.remove_prefix(1);
  }
  while (!host.empty() && is_space(host.back())) {
    host.remove_suffix(1);
  }
  for (char bracket : {'[', ']'}) {
    while (!host.empty() && host.front() == bracket) {
      host.remove_prefix(1);
    }
    while (!host.empty() && host.back() == bracket) {
      host.remove_suffix(1);
    }
  }
  std::string out(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool is_local_ipv4(const std::string& host) {
  in_addr addr{};
  // inet_pton takes only the dotted-quad form, as a URL parser's IPv4 host reads.
  if (inet_pton(AF_INET, host.c_str(), &addr) != 1) {
    return false;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(&addr.s_addr);
  return b[0] == 10 || b[0] == 127 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) ||
         (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254) ||
         (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255);
}

bool is_local_ipv6(const std::string& host) {
  in6_addr addr{};
  if (inet_pton(AF_INET6, host.c_str(), &addr) != 1) {
    return false;
  }
  if (IN6_IS_ADDR_LOOPBACK(&addr)) {
    return true;
  }
  unsigned first = (static_cast<unsigned>(addr.s6_addr[0]) << 8) | addr.s6_addr[1];
  return (first & 0xfe00u) == 0xfc00u || (first & 0xffc0u) == 0xfe80u;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct StreamState {
  const records::StreamBody* body = nullptr;
  std::string chunk;
  std::size_t offset = 0;
  bool done = false;
};

size_t read_stream(char* out, size_t size, size_t count, void* user) {
  auto* state = static_cast<StreamState*>(user);
  const std::size_t room = size * count;
  while (!state->done && state->offset >= state->chunk.size()) {
    auto next = state->body->next_chunk ? state->body->next_chunk() : std::nullopt;
    if (!next) {
      state->done = true;
      break;
    }
    state->chunk = std::move(*next);
    state->offset = 0;
  }
  if (state->done) {
    return 0;
  }
  std::size_t n = std::min(room, state->chunk.size() - state->offset);
  std::memcpy(out, state->chunk.data() + state->offset, n);
  state->offset += n;
  return n;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$&-^_.+", c) != nullptr;
}

std::string random_boundary() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "----velmoracast";
  for (int i = 0; i < 24; ++i) {
    out += kDigits[gen() % 16];
  }
  return out;
}

// Quotes a form field's name or file name; CR, LF and '"' are percent-encoded as browsers do.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

bool is_local_host(std::string_view raw_host) {
  std::string host = prepare_host(raw_host);
  if (host == "localhost") {
    return true;
  }
  if (host.size() > 6 && host.ends_with(".local")) {
    return true;
  }
  return is_local_ipv4(host) || is_local_ipv6(host);
}

std::expected<HttpClient, std::string> HttpClient::create(std::string_view target,
                                                          std::chrono::nanoseconds timeout,
                                                          std::string_view session_id) {
  init_curl_once();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) {
    return std::unexpected("创建 HTTP 客户端失败: out of memory");
  }
  std::string target_text(target);
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, target_text.c_str(), 0);
  if (rc != CURLUE_OK) {
    return std::unexpected("无效的目标地址 " + target_text + ": " + curl_url_strerror(rc));
  }
  bool bypass = false;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
    bypass = is_local_host(host);
    curl_free(host);
  }
  std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
  if (!probe) {
    return std::unexpected("创建 HTTP 客户端失败: curl_easy_init failed");
  }
  if (bypass) {
    logging::get("velmoracast_desktop")
        ->info("[Network][session:{}] Bypassing system proxy for target={}", session_id,
               target_text);
  }
  return HttpClient(timeout, bypass);
}

std::expected<HttpResponse, SendError> HttpClient::send(const records::OutgoingRequest& request,
                                                        const AbandonCheck& abandon,
                                                        std::chrono::milliseconds poll) const {
  if (request.failure) {
    return std::unexpected(SendError{SendFailure::transport, *request.failure});
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    return std::unexpected(SendError{SendFailure::transport, "curl handle allocation failed"});
  }
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(ms, 1)));
  if (bypass_proxy_) {
    // An empty proxy turns off the proxy variables as well; "*" keeps NO_PROXY out of it.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& header : request.headers) {
    add_header(header.name + ": " + header.value);
  }
  // The service answers requests directly; no 100-continue round trip.
  add_header("Expect:");

  StreamState stream;
  const std::string& method = request.method.empty() ? std::string("GET") : request.method;
  if (request.body) {
    if (const auto* text = std::get_if<std::string>(&*request.body)) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, text->data());
    } else {
      stream.body = &std::get<records::StreamBody>(*request.body);
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, read_stream);
      curl_easy_setopt(h, CURLOPT_READDATA, &stream);
    }
  }
  if (method != "GET" && method != "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST" && !request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  curl_multi_add_handle(multi.get(), h);
  CURLcode result = CURLE_OK;
  bool finished = false;
  const int poll_ms = static_cast<int>(std::max<long long>(poll.count(), 1));
  while (!finished) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), h);
      return std::unexpected(SendError{SendFailure::transport, curl_multi_strerror(mc)});
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) {
      break;
    }
    if (abandon && abandon()) {
      curl_multi_remove_handle(multi.get(), h);
      return std::unexpected(SendError{SendFailure::abandoned, {}});
    }
    curl_multi_poll(multi.get(), nullptr, 0, poll_ms, nullptr);
  }
  curl_multi_remove_handle(multi.get(), h);
  if (result != CURLE_OK) {
    std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
    return std::unexpected(SendError{SendFailure::transport, "error sending request for url (" +
                                                                 request.url + "): " + text});
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<int>(status), std::move(body)};
}

std::string status_text(int status) {
  static constexpr std::pair<int, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) {
      return std::to_string(status) + " " + reason;
    }
  }
  return std::to_string(status) + " <unknown status code>";
}

MultipartForm::MultipartForm() : boundary_(random_boundary()) {
}

void MultipartForm::add_text(std::string_view name, std::string_view value) {
  parts_ +=
      "--" + boundary_ + "\r\nContent-Disposition: form-data; name=" + quoted(name) + "\r\n\r\n";
  parts_.append(value);
  parts_ += "\r\n";
}

std::expected<void, std::string> MultipartForm::add_file(std::string_view name,
                                                         std::string_view file_name,
                                                         std::string_view content_type,
                                                         std::string_view bytes) {
  auto slash = content_type.find('/');
  auto all_token = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
  };
  if (slash == std::string_view::npos || !all_token(content_type.substr(0, slash)) ||
      !all_token(content_type.substr(slash + 1))) {
    return std::unexpected("invalid media type: " + std::string(content_type));
  }
  parts_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=" + quoted(name) +
            "; filename=" + quoted(file_name) + "\r\nContent-Type: " + std::string(content_type) +
            "\r\n\r\n";
  parts_.append(bytes);
  parts_ += "\r\n";
  return {};
}

std::string MultipartForm::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::string MultipartForm::body() const {
  return parts_ + "--" + boundary_ + "--\r\n";
}

}  // namespace velmora::http
