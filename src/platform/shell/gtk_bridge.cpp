// The web context's own schemes: "velmora://app/..." answers from the embedded assets with the
// content-security policy; "velmora-file://localhost/<path>" streams local regular files in
// scope.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include "base/percent.h"
#include "platform/shell/detail/gtk_parts.h"
#include "platform/shell/file_scheme.h"
#include "platform/shell/policy.h"

namespace velmora::shell::detail {

namespace {

struct SchemeState {
  AssetStorePtr assets;
  std::string csp;
  std::vector<std::string> file_roots;
};

void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
  base::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer_with_headers(WebKitURISchemeRequest* request,
                         GInputStream* stream,
                         gint64 length,
                         const std::string& mime,
                         const std::string& csp) {
  base::GObjectPtr<WebKitURISchemeResponse> owned(webkit_uri_scheme_response_new(stream, length));
  WebKitURISchemeResponse* response = owned.get();
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (!csp.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_trusted_caller(uri)) {
    fail_request(request, "unknown host in " + uri);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = base::percent_decode(raw_path ? raw_path : "/");
  const ServedAsset* asset = state->assets ? state->assets->find_or_index(path) : nullptr;
  if (asset == nullptr) {
    fail_request(request, "asset not found: " + path);
    return;
  }
  // The store outlives every request: the shell holds it, and the bytes are shared read-only.
  auto* keep = new AssetStorePtr(state->assets);
  base::GBytesPtr bytes(g_bytes_new_with_free_func(
      asset->bytes.data(), asset->bytes.size(),
      [](gpointer p) { delete static_cast<AssetStorePtr*>(p); }, keep));
  base::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  answer_with_headers(request, stream.get(), static_cast<gint64>(asset->bytes.size()), asset->mime,
                      state->csp);
}

void on_file_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = base::percent_decode(raw_path ? raw_path : "");
  // Opened here without blocking; WebKit reads the stream off the main thread.
  auto file = open_file_scheme_path(path, state->file_roots);
  if (!file) {
    fail_request(request, file.error());
    return;
  }
  auto size = static_cast<gint64>(file->size);
  base::GObjectPtr<GInputStream> stream(g_unix_input_stream_new(file->fd.release(), TRUE));
  gboolean uncertain = FALSE;
  base::GCharPtr type(g_content_type_guess(path.c_str(), nullptr, 0, &uncertain));
  base::GCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
  answer_with_headers(request, stream.get(), size, mime ? mime.get() : "application/octet-stream",
                      "");
}

}  // namespace

void register_app_schemes(WebKitWebContext* context,
                          AssetStorePtr assets,
                          std::string csp,
                          std::vector<std::string> file_roots) {
  auto* state = new SchemeState{std::move(assets), std::move(csp), std::move(file_roots)};
  auto destroy = [](gpointer p) {
    delete static_cast<SchemeState*>(p);
  };
  // One state for both schemes: the file scheme's registration does not own it.
  webkit_web_context_register_uri_scheme(context, "velmora", on_app_request, state, destroy);
  webkit_web_context_register_uri_scheme(context, "velmora-file", on_file_request, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"velmora", "velmora-file"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace velmora::shell::detail
