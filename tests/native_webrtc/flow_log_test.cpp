// The verbose flow line: totals, growth since the last cycle, megabytes and ages.
#include <gtest/gtest.h>

#include "native_webrtc/flow_log.h"

namespace velmora::native_webrtc {
namespace {

TEST(SenderFlowLog, MegabytesHaveTwoDecimals) {
  EXPECT_EQ(format_megabytes(13107200), "12.50");
  EXPECT_EQ(format_megabytes(0), "0.00");
  EXPECT_EQ(format_megabytes(1048575), "1.00");
}

TEST(SenderFlowLog, GrowthSinceTheLastCycleAndAges) {
  SenderFlowCounters counters;
  SenderFlowLogMemory memory;
  counters.preenc_frames = 30;
  counters.preenc_bytes = 13107200;
  counters.last_preenc_at_ms = 9000;
  // The first line's growth is the totals; before any RTP buffer its age is 0.
  EXPECT_EQ(next_sender_flow_line(memory, counters, 10000),
            "[Native WebRTC][SenderFlow] preenc_frames=30 (+30) preenc_bytes=12.50MB (+12.50MB) "
            "rtp_buffers=0 (+0) rtp_bytes=0.00MB (+0.00MB) last_preenc_ms_ago=1000 "
            "last_rtp_ms_ago=0");
  counters.preenc_frames = 20;  // lower than before: no growth, and the new base
  counters.rtp_buffers = 5;
  counters.rtp_bytes = 1048576;
  counters.last_rtp_at_ms = 10500;  // ahead of the clock
  EXPECT_EQ(next_sender_flow_line(memory, counters, 10000),
            "[Native WebRTC][SenderFlow] preenc_frames=20 (+0) preenc_bytes=12.50MB (+0.00MB) "
            "rtp_buffers=5 (+5) rtp_bytes=1.00MB (+1.00MB) last_preenc_ms_ago=1000 "
            "last_rtp_ms_ago=0");
  counters.preenc_frames = 25;
  EXPECT_EQ(next_sender_flow_line(memory, counters, 12000).substr(0, 52),
            "[Native WebRTC][SenderFlow] preenc_frames=25 (+5) pr");
}

}  // namespace
}  // namespace velmora::native_webrtc
