// Test helper: a parsed pipeline that the test plays to its end, set to NULL when it goes.
#pragma once

#include <string>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"

namespace velmora::testing {

class TestPipeline {
public:
  TestPipeline() = default;
  TestPipeline(const TestPipeline&) = delete;
  TestPipeline& operator=(const TestPipeline&) = delete;

  ~TestPipeline() { reset(); }

  GstElement* get() const { return pipeline_.get(); }

  void parse(const std::string& launch) {
    base::GErrorPtr error;
    pipeline_.reset(
        GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(launch.c_str(), base::out_ptr(error)))));
    ASSERT_FALSE(error) << error->message;
  }

  // Plays to end of stream, a minute at most.
  void run_to_eos() {
    ASSERT_NE(gst_element_set_state(get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    base::GstBusPtr bus(gst_element_get_bus(get()));
    base::GstMessagePtr message(gst_bus_timed_pop_filtered(
        bus.get(), 60 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    ASSERT_TRUE(message) << "no end of stream";
    ASSERT_EQ(GST_MESSAGE_TYPE(message.get()), GST_MESSAGE_EOS);
  }

  void reset() {
    if (pipeline_) {
      gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
      pipeline_.reset();
    }
  }

private:
  base::GstPtr<GstElement> pipeline_;
};

}  // namespace velmora::testing
