// The baseline for the start-up benchmark: one plain WebKitGTK window serving the same embedded
// page from memory, with none of the application around it.
#include <cstdio>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_assets/app_assets.h"
#include "platform/shell/asset_store.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer store_ptr) {
  const auto* store = static_cast<const velmora::shell::AssetStore*>(store_ptr);
  const velmora::shell::ServedAsset* asset =
      store->find_or_index(webkit_uri_scheme_request_get_path(request));
  if (asset == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The store outlives the loop, so its bytes need no copy.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()),
                                   asset->mime.c_str());
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  auto store = velmora::shell::AssetStore::create(velmora::app_assets::embedded_assets());
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, "benchpage", serve, const_cast<velmora::shell::AssetStore*>(store->get()), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "bare-webkit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1020, 670);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "benchpage://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
