/* A plug-in whose "nvh264enc" the registry lists but no process can make: it registers the
 * element only while the registry scanner describes it, as a hardware encoder's plug-in does on
 * a machine whose driver is missing. */
#define _GNU_SOURCE
#include <errno.h>
#include <string.h>

#define PACKAGE "velmora-tests"
#include <gst/gst.h>

typedef struct {
  GstElement parent;
} VelmoraUnloadableEnc;

typedef struct {
  GstElementClass parent_class;
} VelmoraUnloadableEncClass;

G_DEFINE_TYPE(VelmoraUnloadableEnc, velmora_unloadable_enc, GST_TYPE_ELEMENT)

static void velmora_unloadable_enc_class_init(VelmoraUnloadableEncClass* klass) {
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Unloadable encoder",
                                        "Codec/Encoder/Video", "Listed, never made", "tests");
}

static void velmora_unloadable_enc_init(VelmoraUnloadableEnc* self) {
  (void)self;
}

static gboolean plugin_init(GstPlugin* plugin) {
  if (strcmp(program_invocation_short_name, "gst-plugin-scanner") != 0) {
    return TRUE;
  }
  return gst_element_register(plugin, "nvh264enc", GST_RANK_NONE,
                              velmora_unloadable_enc_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR,
                  GST_VERSION_MINOR,
                  velmoraunloadableenc,
                  "An encoder the registry lists but cannot make",
                  plugin_init,
                  "1.0",
                  "LGPL",
                  "velmora-tests",
                  "https://velmora.invalid/")
