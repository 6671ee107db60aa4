// Shared by the audio tests of the direct stream: GStreamer with our stand-in elements,
// launch lines into holders, and environment variables set for one case.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "platform/gst_elements/gst_elements.h"

namespace velmora::direct_stream::testing {

inline void init_gstreamer() {
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(gst_elements::register_stand_in_elements());
}

inline base::GstPtr<GstElement> launch(const std::string& text) {
  base::GErrorPtr error;
  GstElement* parsed = gst_parse_launch(text.c_str(), base::out_ptr(error));
  base::GstPtr<GstElement> top(parsed ? GST_ELEMENT(gst_object_ref_sink(parsed)) : nullptr);
  if (error) {
    ADD_FAILURE() << text << ": " << error->message;
    return nullptr;
  }
  return top;
}

inline base::GstPtr<GstElement> child(GstElement* bin, const char* name) {
  return base::GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(bin), name));
}

// Sets (or, with nothing, removes) one variable and restores it at the end of the scope.
class ScopedEnv {
public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      saved_ = old;
    }
    set(value);
  }

  ~ScopedEnv() { set(saved_); }

  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace velmora::direct_stream::testing
