// The http plugin's transfer through libcurl; redirects are followed by hand so that every hop
// is checked against the allow list.
#include <mutex>
#include <stop_token>

#include <curl/curl.h>

#include "platform/shell/plugins.h"
#include "platform/shell/policy.h"

namespace velmora::shell {

namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Ends the transfer (CURLE_ABORTED_BY_CALLBACK) once the request's stop is asked for; libcurl
// calls it at least once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

struct HeaderState {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string status_text;
};

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') {
    ++start;
  }
  return text.substr(start);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HeaderState*>(user);
  std::string line(data, size * count);
  if (line.starts_with("HTTP/")) {
    state->headers.clear();  // a new response (after 100-continue)
    auto first = line.find(' ');
    auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    state->status_text = second == std::string::npos ? "" : trim(line.substr(second + 1));
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    state->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

std::expected<HttpResponse, std::string> fetch_once(const HttpRequest& request,
                                                    std::string* redirect) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return std::unexpected(std::string("http client could not start"));
  }
  HttpResponse response;
  HeaderState header_state;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header_state);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  std::stop_token stop = request.stop;
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  CURLcode code = curl_easy_perform(curl);
  std::string error;
  if (code != CURLE_OK) {
    error = std::string("error sending request for url (") + request.url +
            "): " + curl_easy_strerror(code);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* location = nullptr;
    if (response.status >= 300 && response.status < 400 &&
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      *redirect = location;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (!error.empty()) {
    return std::unexpected(error);
  }
  response.url = request.url;
  response.headers = std::move(header_state.headers);
  response.status_text = std::move(header_state.status_text);
  return response;
}

}  // namespace

HttpFetcher make_curl_fetcher(std::vector<UrlPattern> allow) {
  return [allow = std::move(allow)](
             const HttpRequest& first) -> std::expected<HttpResponse, std::string> {
    HttpRequest request = first;
    for (int hop = 0; hop < 5; ++hop) {
      std::string redirect;
      auto response = fetch_once(request, &redirect);
      if (!response || redirect.empty()) {
        return response;
      }
      auto next = allowed_http_url(allow, redirect);
      if (!next) {
        return std::unexpected("url not allowed on the configured scope: " + redirect);
      }
      request.url = std::move(next->text);
      if (response->status == 303) {
        request.method = "GET";
        request.body.clear();
      }
    }
    return std::unexpected("too many redirects for url (" + first.url + ")");
  };
}

}  // namespace velmora::shell
