#include <gtest/gtest.h>

#include "local_servers/transcode/transcode_args.h"

namespace velmora::transcode {
namespace {

using Args = std::vector<std::string>;

records::TranscodeOptions options(std::string format, std::string resolution, bool hdr) {
  return {"/v/in.mov", "/out", std::move(format), std::move(resolution), "medium", hdr};
}

const std::string kToneMap = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                             "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,"
                             "format=yuv420p";
const std::string kScale1080 = "scale='trunc(min(iw,1920)/2)*2':'trunc(min(ih,1080)/2)*2'";
const std::string kScale720 = "scale='trunc(min(iw,1280)/2)*2':'trunc(min(ih,720)/2)*2'";
const std::string kScale4k = "scale='trunc(min(iw,3840)/2)*2':'trunc(min(ih,2160)/2)*2'";

Args join(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

const Args kHead = {"-y", "-hwaccel", "auto", "-i", "/v/in.mov"};

Args codecs(const std::string& encoder) {
  return {"-c:v", encoder, "-c:a", "aac",   "-profile:a", "aac_low",
          "-b:a", "128k",  "-ar",  "44100", "-ac",        "2"};
}

const Args kX264 = {"-crf", "23", "-preset", "medium"};
const Args kFast = {"-movflags", "+faststart"};
const Args kTail = {"-profile:v", "main", "-pix_fmt", "yuv420p"};

TEST(TranscodeArgs, TableByFormatResolutionHdrAndEncoder) {
  struct Case {
    records::TranscodeOptions options;
    std::string encoder;
    Args expected;
  } cases[] = {
      {options("avi", "original", false), "h264_nvenc",
       join({kHead, {"-r", "30", "/out/in_transcoded.avi"}})},
      {options("MP4", "1080p", true), "libx264",
       join({kHead, {"-vf", kToneMap + "," + kScale1080, "-r", "30", "/out/in_transcoded.MP4"}})},
      {options("mp4", "original", true), "libx264",
       join({kHead,
             codecs("libx264"),
             {"-vf", kToneMap, "-r", "30"},
             kX264,
             kFast,
             kTail,
             {"/out/in_transcoded.mp4"}})},
      {options("mp4", "original", false), "libx264",
       join({kHead,
             codecs("libx264"),
             {"-r", "30"},
             kX264,
             kFast,
             kTail,
             {"/out/in_transcoded.mp4"}})},
      {options("mkv", "720p", false), "libx264",
       join({kHead,
             codecs("libx264"),
             {"-vf", kScale720, "-r", "30"},
             kX264,
             kTail,
             {"/out/in_transcoded.mkv"}})},
      {options("mov", "4k", false), "h264_qsv",
       join({kHead,
             codecs("h264_qsv"),
             {"-vf", kScale4k, "-r", "30"},
             {"-b:v", "12000k", "-maxrate", "15000k", "-bufsize", "15000k"},
             kFast,
             kTail,
             {"/out/in_transcoded.mov"}})},
      {options("mp4", "1080p", false), "h264_nvenc",
       join({kHead,
             codecs("h264_nvenc"),
             {"-vf", kScale1080, "-r", "30"},
             {"-b:v", "4000k", "-maxrate", "5000k", "-bufsize", "5000k"},
             kFast,
             kTail,
             {"/out/in_transcoded.mp4"}})},
      {options("mkv", "720p", true), "h264_amf",
       join({kHead,
             codecs("h264_amf"),
             {"-vf", kToneMap + "," + kScale720, "-r", "30"},
             {"-b:v", "2000k", "-maxrate", "2500k", "-bufsize", "2500k"},
             kTail,
             {"/out/in_transcoded.mkv"}})},
      {options("mp4", "original", false), "h264_amf",
       join({kHead,
             codecs("h264_amf"),
             {"-r", "30"},
             {"-b:v", "5000k", "-maxrate", "6000k", "-bufsize", "6000k"},
             kFast,
             kTail,
             {"/out/in_transcoded.mp4"}})},
  };

  for (const auto& c : cases) {
    const std::string output = transcode_output_path(c.options);
    EXPECT_EQ(build_transcode_args(c.options, output, c.encoder), c.expected)
        << c.options.format << " " << c.options.resolution << " " << c.options.hdr_to_sdr << " "
        << c.encoder;
  }
}

TEST(TranscodeArgs, EncoderFromAdapterList) {
  struct Case {
    const char* adapters;
    const char* encoder;
  } cases[] = {
      {"Intel Corporation UHD Graphics 630\nNVIDIA Corporation GA102 [GeForce RTX 3080]\n",
       "h264_nvenc"},
      {"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21\nIntel Corporation Iris Xe\n", "h264_amf"},
      {"ATI Technologies RADEON HD 5450\n", "h264_amf"},
      {"intel corporation hd graphics\n", "h264_qsv"},
      {"Red Hat, Inc. Virtio GPU\n", "libx264"},
      {"", "libx264"},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(encoder_for_adapters(c.adapters), c.encoder) << c.adapters;
  }
}

TEST(TranscodeArgs, OutputPathFromTheInputStem) {
  struct Case {
    const char* input;
    const char* dir;
    const char* format;
    const char* expected;
  } cases[] = {
      {"/videos/clip", "/out", "mp4", "/out/clip_transcoded.mp4"},
      {"/videos/my.holiday.mkv", "/out/", "mp4", "/out/my.holiday_transcoded.mp4"},
      {"/videos/.hidden", "/out", "mkv", "/out/.hidden_transcoded.mkv"},
      {"/videos/clips/", "/out", "mp4", "/out/clips_transcoded.mp4"},
      {"/", "/out", "mp4", "/out/output_transcoded.mp4"},
      {"/videos/bad\xff.mp4", "/out", "mp4", "/out/output_transcoded.mp4"},
      {"a.mp4", "-out", "mp4", "./-out/a_transcoded.mp4"},
      {"a.mp4", "", "mp4", "a_transcoded.mp4"},
  };

  for (const auto& c : cases) {
    records::TranscodeOptions o{c.input, c.dir, c.format, "original", "medium", false};
    EXPECT_EQ(transcode_output_path(o), c.expected) << c.input << " in " << c.dir;
  }
}

TEST(TranscodeArgs, DurationAndProgressPieces) {
  EXPECT_DOUBLE_EQ(parse_probe_duration("  Duration: 01:02:03.50, start: 0.0\n"), 3723.5);
  EXPECT_DOUBLE_EQ(parse_probe_duration("  Duration: N/A, bitrate: N/A\n"), 0);
  EXPECT_DOUBLE_EQ(parse_probe_duration("Duration: 00:00:03.00\nDuration: 00:00:09.00"), 3);

  struct Case {
    const char* piece;
    bool progress_line;
    std::optional<double> position;
  } cases[] = {
      {"frame=   30 fps=0.0 q=28.0 size=0kB time=00:00:01.00 bitrate=0.4kbits/s\r", true, 1.0},
      {"size=     12kB time=00:01:00.50 bitrate=1\n", true, 60.5},
      {"frame=   10 fps=0.0 q=0.0 size=0kB time=N/A bitrate=N/A\r", true, std::nullopt},
      {"time=1:00:00.00\r", true, std::nullopt},
      {"frame=    1 fps=0.0\r", true, std::nullopt},
      {"[mp4 @ 0x55] Starting second pass\n", false, std::nullopt},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(is_progress_piece(c.piece), c.progress_line) << c.piece;
    EXPECT_EQ(parse_progress_position(c.piece), c.position) << c.piece;
  }
  EXPECT_EQ(progress_percent(2.5, 10), 25);
  EXPECT_EQ(progress_percent(9.999, 10), 99);
  EXPECT_EQ(progress_percent(10, 10), 99);
  EXPECT_EQ(progress_percent(5000, 10), 99);
  EXPECT_EQ(progress_percent(-1, 10), 0);
}

TEST(TranscodeArgs, FailureReasonFromALogLine) {
  const std::string long_text(200, 'x');
  std::string long_chinese;
  for (int i = 0; i < 130; ++i) {
    long_chinese += "错";
  }

  struct Case {
    std::string line;
    std::string expected;
  } cases[] = {
      {"/home/u/notes.mov: Invalid data found when processing input\n",
       "Invalid data found when processing input"},
      {"[in#0 @ 0x55d0c1a2b3c0] Error opening input: Invalid data found when processing input\n",
       "Error opening input: Invalid data found when processing input"},
      // Another file's path and a bracket that is no tag stay.
      {"/other.mov: No such file or directory", "/other.mov: No such file or directory"},
      {"[hint] see the manual", "[hint] see the manual"},
      {"frame=   10 fps=0.0 q=0.0 size=0kB time=N/A bitrate=N/A\r", ""},
      {long_text, std::string(120, 'x') + "…"},
      {long_chinese, long_chinese.substr(0, 120 * 3) + "…"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(failure_reason(c.line, "/home/u/notes.mov"), c.expected) << c.line;
  }
}

}  // namespace
}  // namespace velmora::transcode
