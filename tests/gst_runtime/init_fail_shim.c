/* Preloaded into gst_init_probe by its test: GStreamer's initialisation refuses to start. */
#include <glib.h>

gboolean gst_init_check(int* argc, char*** argv, GError** error) {
  (void)argc;
  (void)argv;
  g_set_error(error, g_quark_from_static_string("gst-core-error-quark"), 3, "init refused by test");
  return FALSE;
}
