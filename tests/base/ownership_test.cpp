// The GLib, GObject and GStreamer holders drop exactly the reference they were given.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "base/gst_ptr.h"

namespace velmora::base {
namespace {

class Holders : public ::testing::Test {
protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

void note_finalized(gpointer data, GObject* /*gone*/) {
  *static_cast<bool*>(data) = true;
}

TEST_F(Holders, ObjectHoldersDropTheirOneReference) {
  bool finalized = false;
  GObjectPtr<GObject> object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  g_object_weak_ref(object.get(), note_finalized, &finalized);
  GObject* extra = G_OBJECT(g_object_ref(object.get()));
  object.reset();
  EXPECT_FALSE(finalized) << "a reference held elsewhere keeps the object";
  EXPECT_EQ(extra->ref_count, 1u);
  GObjectPtr<GObject> again(extra);
  GObjectPtr<GObject> moved = std::move(again);
  EXPECT_EQ(again, nullptr);
  moved.reset();
  EXPECT_TRUE(finalized);

  // A GStreamer object is released the GStreamer way (its floating reference sunk first).
  GstPtr<GstElement> bin(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("p"))));
  GstBusPtr bus(gst_element_get_bus(bin.get()));
  ASSERT_NE(bus, nullptr);
  GstObject* kept = GST_OBJECT(gst_object_ref(bin.get()));
  bin.reset();
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(kept), 1);
  gst_object_unref(kept);
  // The bus outlives the pipeline while it is held.
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(bus.get()), 1);
}

TEST_F(Holders, MiniObjectHoldersDropTheirOneReference) {
  struct Case {
    const char* name;
    std::function<GstMiniObject*()> make;
    std::function<void(GstMiniObject*)> hold_and_release;
  };

  std::vector<Case> cases = {
      {"caps", [] { return GST_MINI_OBJECT_CAST(gst_caps_new_empty_simple("video/x-raw")); },
       [](GstMiniObject* m) {
         GstCapsPtr(GST_CAPS(m)).reset();
       }},
      {"buffer", [] { return GST_MINI_OBJECT_CAST(gst_buffer_new()); },
       [](GstMiniObject* m) {
         GstBufferPtr(GST_BUFFER(m)).reset();
       }},
      {"message", [] { return GST_MINI_OBJECT_CAST(gst_message_new_eos(nullptr)); },
       [](GstMiniObject* m) {
         GstMessagePtr(GST_MESSAGE(m)).reset();
       }},
      {"sample",
       [] { return GST_MINI_OBJECT_CAST(gst_sample_new(nullptr, nullptr, nullptr, nullptr)); },
       [](GstMiniObject* m) {
         GstSamplePtr(GST_SAMPLE(m)).reset();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GstMiniObject* object = c.make();
    gst_mini_object_ref(object);
    c.hold_and_release(object);
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(object), 1);
    gst_mini_object_unref(object);
  }

  // A sample holds its buffer: releasing the sample gives the buffer's reference back.
  GstBufferPtr buffer(gst_buffer_new());
  GstSamplePtr sample(gst_sample_new(buffer.get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(buffer.get()), 2);
  sample.reset();
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(buffer.get()), 1);
}

gboolean fail_with(const char* text, GError** error) {
  if (text == nullptr) {
    return TRUE;
  }
  g_set_error_literal(error, g_quark_from_static_string("velmora-test"), 7, text);
  return FALSE;
}

TEST_F(Holders, OutPtrAdoptsWhatTheCallWrites) {
  GErrorPtr error;
  EXPECT_FALSE(fail_with("first", out_ptr(error)));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error_text(error, "none"), "first");
  EXPECT_EQ(error->code, 7);
  // A second failure replaces the first (freed); a success leaves the holder empty.
  EXPECT_FALSE(fail_with("second", out_ptr(error)));
  EXPECT_EQ(error_text(error, "none"), "second");
  EXPECT_TRUE(fail_with(nullptr, out_ptr(error)));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(error_text(error, "none"), "none");
}

TEST_F(Holders, StringsAndLists) {
  EXPECT_EQ(take_string(g_strdup("versión")), "versión");
  EXPECT_EQ(take_string(nullptr), "");
  GStrvPtr parts(g_strsplit("a:b:c", ":", -1));
  EXPECT_EQ(g_strv_length(parts.get()), 3u);
  GBytesPtr bytes(g_bytes_new("abc", 3));
  EXPECT_EQ(g_bytes_get_size(bytes.get()), 3u);
  GVariantPtr variant(g_variant_ref_sink(g_variant_new_int32(5)));
  EXPECT_EQ(g_variant_get_int32(variant.get()), 5);
  // Containers only: the elements stay with their owner.
  bool finalized = false;
  GObjectPtr<GObject> element(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  g_object_weak_ref(element.get(), note_finalized, &finalized);
  GListPtr list(g_list_prepend(nullptr, element.get()));
  list.reset();
  EXPECT_FALSE(finalized);
  element.reset();
  EXPECT_TRUE(finalized);
}

}  // namespace
}  // namespace velmora::base
