#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include "base/gst_ptr.h"
#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"
#include "native_webrtc/gst_test_support.h"
#include "native_webrtc/preencode_snapshot.h"

namespace velmora::native_webrtc {
namespace {

namespace fs = std::filesystem;

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Decoded> decode_png(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};

  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffff;
}

base::GstSamplePtr sample(const char* caps_text, std::optional<std::vector<std::uint8_t>> bytes) {
  base::GstCapsPtr caps(caps_text ? gst_caps_from_string(caps_text) : nullptr);
  base::GstBufferPtr buffer;
  if (bytes) {
    buffer.reset(gst_buffer_new_memdup(bytes->data(), bytes->size()));
  }
  return base::GstSamplePtr(gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));
}

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<std::uint8_t>(i + 1);
  }
  return v;
}

class PreencodeSnapshot : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::start_sender_gstreamer()); }

  // Plays to the end of the stream and keeps the pipeline (its pads keep their caps).
  static base::GstPtr<GstElement> play_to_eos(const std::string& launch) {
    base::GErrorPtr error;
    base::GstPtr<GstElement> pipeline(gst_parse_launch(launch.c_str(), base::out_ptr(error)));
    EXPECT_TRUE(pipeline && !error) << base::error_text(error, launch.c_str());
    return pipeline;
  }

  static std::string run(GstElement* pipeline) {
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    base::GstBusPtr bus(gst_element_get_bus(pipeline));
    base::GstMessagePtr msg(gst_bus_timed_pop_filtered(
        bus.get(), 30 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!msg) {
      return "timed out";
    }
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
      base::GErrorPtr err;
      gst_message_parse_error(msg.get(), base::out_ptr(err), nullptr);
      return base::error_text(err, "error");
    }
    return "eos";
  }

  velmora::testing::TempFolder tmp_;
};

TEST_F(PreencodeSnapshot, SaveConvertsOrRefuses) {
  fs::create_directories(tmp_.path() / "blocker");
  std::ofstream(tmp_.path() / "file") << "x";

  struct Case {
    const char* caps;
    std::optional<std::vector<std::uint8_t>> bytes;
    fs::path path;
    std::string error;  // empty: written; a trailing "*" matches a prefix
    std::vector<std::uint8_t> rgba = {};
  };

  const auto out = tmp_.path() / "deep" / "er" / "snap.png";
  const Case cases[] = {
      {"video/x-raw,format=BGRA,width=2,height=1", counting(8), out, "", {3, 2, 1, 4, 7, 6, 5, 8}},
      {"video/x-raw,width=1,height=1", counting(11), out, "", {3, 2, 1, 4}},
      {"video/x-raw,width=2,height=2", counting(15), out,
       "Preencode snapshot buffer too small: len=15 expected_at_least=16"},
      {"video/x-raw,width=[1,10],height=1", counting(40), out,
       "Preencode snapshot width missing: *"},
      {"video/x-raw,width=1", counting(4), out, "Preencode snapshot height missing: *"},
      {"video/x-raw,width=(string)4,height=1", counting(16), out,
       "Preencode snapshot width missing: *"},
      {"video/x-raw,width=-1,height=1", counting(4), out, "Preencode snapshot width < 0"},
      {"video/x-raw,width=1,height=-2", counting(4), out, "Preencode snapshot height < 0"},
      {nullptr, counting(4), out, "Preencode snapshot sample missing caps"},
      {"EMPTY", counting(4), out, "Preencode snapshot caps missing structure"},
      {"video/x-raw,width=1,height=1", std::nullopt, out,
       "Preencode snapshot sample missing buffer"},
      {"video/x-raw,width=1,height=1", counting(4), "snap.png",
       "Preencode snapshot path missing parent"},
      {"video/x-raw,width=1,height=1", counting(4), tmp_.path() / "file" / "snap.png",
       "Create snapshot dir failed: *"},
      {"video/x-raw,width=1,height=1", counting(4), tmp_.path() / "blocker",
       "Save preencode snapshot failed: *"},
      {"video/x-raw,width=0,height=0", counting(4), out, "Save preencode snapshot failed: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.caps ? c.caps : "<no caps>") + " -> " + c.path.string());
    std::error_code ec;
    fs::remove(out, ec);
    auto saved = save_preencode_snapshot_png(sample(c.caps, c.bytes).get(), c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(saved.has_value()) << saved.error();
      auto png = decode_png(c.path);
      ASSERT_TRUE(png);
      EXPECT_EQ(png->width * 4 * png->height, c.rgba.size());
      EXPECT_EQ(png->rgba, c.rgba);
      EXPECT_EQ(mode_of(c.path), 0600u);
      continue;
    }
    ASSERT_FALSE(saved.has_value());
    if (c.error.back() == '*') {
      EXPECT_EQ(saved.error().substr(0, c.error.size() - 1), c.error.substr(0, c.error.size() - 1))
          << saved.error();
      EXPECT_GT(saved.error().size(), c.error.size() - 1) << "the cause follows the prefix";
    } else {
      EXPECT_EQ(saved.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(out));
  }
  // Only the named file is left in its folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 0);
}

TEST_F(PreencodeSnapshot, ReplacesAnEarlierFileWithAnOwnerOnlyOne) {
  auto file = tmp_.path() / "snap.png";
  std::ofstream(file) << "old and longer than the new picture would be? no, shorter";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  ASSERT_TRUE(save_preencode_snapshot_png(
      sample("video/x-raw,width=1,height=1", std::vector<std::uint8_t>{9, 8, 7, 6}).get(), file));
  EXPECT_EQ(mode_of(file), 0600u);
  auto png = decode_png(file);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->rgba, (std::vector<std::uint8_t>{7, 8, 9, 6}));
}

TEST_F(PreencodeSnapshot, PathFromLabelAndSourceFolder) {
  const auto source = tmp_.path() / "project" / "src";
  const auto dbg = tmp_.path() / "project" / ".dbg";

  struct Case {
    std::string label;
    bool gives_path;
  };

  const Case cases[] = {
      {"cover", true},
      {"contain", true},
      {"Fit-mode_2", true},
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {"", false},
      {"..", false},
      {"a/b", false},
      {"../../etc/x", false},
      {"fit mode", false},
      {"cover.png", false},
      {"f\xc3\xa4ll", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto path = preencode_snapshot_path(c.label, source);
    if (c.gives_path) {
      EXPECT_EQ(path, dbg / ("native-webrtc-preenc-" + c.label + ".png"));
    } else {
      EXPECT_EQ(path, std::nullopt);
    }
  }
  EXPECT_EQ(mode_of(dbg), 0700u);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dbg)));
  EXPECT_FALSE(fs::exists(source)) << "only .dbg is made";
  EXPECT_EQ(preencode_snapshot_path("cover", source.string() + "/"),
            dbg / "native-webrtc-preenc-cover.png");
}

TEST_F(PreencodeSnapshot, FolderIsMadePrivateOrGivesNoPath) {
  // An existing open folder is closed to others.
  auto open_dbg = tmp_.path() / "a" / ".dbg";
  fs::create_directories(open_dbg);
  fs::permissions(open_dbg, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  EXPECT_TRUE(preencode_snapshot_path("cover", tmp_.path() / "a" / "src"));
  EXPECT_EQ(mode_of(open_dbg), 0700u);

  // A link in its place is not followed.
  fs::create_directories(tmp_.path() / "elsewhere");
  fs::create_directories(tmp_.path() / "b");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", tmp_.path() / "b" / ".dbg");
  EXPECT_EQ(preencode_snapshot_path("cover", tmp_.path() / "b" / "src"), std::nullopt);

  // A file where a folder must go.
  std::ofstream(tmp_.path() / "c") << "x";
  EXPECT_EQ(preencode_snapshot_path("cover", tmp_.path() / "c" / "src"), std::nullopt);

  // Packaged builds (empty setting) and folders without a parent.
  EXPECT_EQ(preencode_snapshot_path("cover", ""), std::nullopt);
  EXPECT_EQ(preencode_snapshot_path("cover", "/"), std::nullopt);
  EXPECT_EQ(preencode_snapshot_path("cover", "src"), std::nullopt);
}

// The session's snapshot branch on a live solid colour (R 0x33, G 0x66, B 0x99), its main
// branch counted at "main_count".
constexpr const char* kSnapshotBranch =
    "videotestsrc is-live=true num-buffers=8 pattern=solid-color foreground-color=0xff336699 ! "
    "video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! tee name=preencode_snapshot_tee "
    "! queue ! identity name=main_count ! fakesink preencode_snapshot_tee. ! queue "
    "leaky=downstream max-size-buffers=1 ! videoconvert ! "
    "video/x-raw,format=BGRA,pixel-aspect-ratio=1/1 ! identity name=preencode_snapshot_tap ! "
    "fakesink";

void count_handoff(GstElement*, GstBuffer*, gpointer count) {
  static_cast<std::atomic<int>*>(count)->fetch_add(1);
}

// Counts the buffers that pass the identity `name` from now on; `count` must outlive the run.
void count_buffers(GstElement* pipeline, const char* name, std::atomic<int>& count) {
  base::GstPtr<GstElement> identity(gst_bin_get_by_name(GST_BIN(pipeline), name));
  ASSERT_TRUE(identity);
  g_signal_connect(identity.get(), "handoff", G_CALLBACK(count_handoff), &count);
}

TEST_F(PreencodeSnapshot, OnePicturePerStartOnARealPipeline) {
  auto path = tmp_.path() / ".dbg" / "native-webrtc-preenc-cover.png";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    velmora::testing::CapturedLog log;
    std::error_code ec;
    fs::remove(path, ec);
    auto pipeline = play_to_eos(kSnapshotBranch);
    attach_preencode_snapshot_tap(pipeline.get(), path);
    EXPECT_EQ(run(pipeline.get()), "eos");
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);

    EXPECT_EQ(log.records(),
              (std::vector<std::string>{"info|[Native WebRTC][PreencodeSnapshot] wrote " +
                                        path.string()}));
    auto png = decode_png(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 64u);
    EXPECT_EQ(png->height, 48u);
    ASSERT_EQ(png->rgba.size(), 64u * 48u * 4u);
    // Through I420 each channel moves by a few steps; swapped channels would be 0x66 apart.
    EXPECT_NEAR(png->rgba[0], 0x33, 6);
    EXPECT_NEAR(png->rgba[1], 0x66, 6);
    EXPECT_NEAR(png->rgba[2], 0x99, 6);
    EXPECT_EQ(png->rgba[3], 0xff);
  }
}

// The branch converts a frame for the picture and then takes no more, while the encoder's branch
// gets every frame.
TEST_F(PreencodeSnapshot, TheBranchStopsTakingFramesOnceThePictureIsTaken) {
  auto path = tmp_.path() / ".dbg" / "native-webrtc-preenc-cover.png";
  velmora::testing::CapturedLog log;
  auto pipeline = play_to_eos(kSnapshotBranch);
  std::atomic<int> at_tap{0};
  std::atomic<int> at_main{0};
  count_buffers(pipeline.get(), "preencode_snapshot_tap", at_tap);
  count_buffers(pipeline.get(), "main_count", at_main);
  attach_preencode_snapshot_tap(pipeline.get(), path);
  EXPECT_EQ(run(pipeline.get()), "eos");
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(at_main.load(), 8);
  // The first frame, and at most the one the leaky queue held when it was claimed.
  EXPECT_GE(at_tap.load(), 1);
  EXPECT_LE(at_tap.load(), 2);
}

TEST_F(PreencodeSnapshot, NoTapOrNoPathWritesNothing) {
  auto path = tmp_.path() / "snap.png";
  velmora::testing::CapturedLog log;
  auto without_tap = play_to_eos("videotestsrc num-buffers=2 ! fakesink");
  attach_preencode_snapshot_tap(without_tap.get(), path);
  auto with_tap = play_to_eos(kSnapshotBranch);
  attach_preencode_snapshot_tap(with_tap.get(), std::nullopt);
  EXPECT_EQ(run(without_tap.get()), "eos");
  EXPECT_EQ(run(with_tap.get()), "eos");
  gst_element_set_state(without_tap.get(), GST_STATE_NULL);
  gst_element_set_state(with_tap.get(), GST_STATE_NULL);
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{
                "info|[Native WebRTC][PreencodeSnapshot] tap not found, snapshot target=" +
                path.string()}));
  EXPECT_FALSE(fs::exists(path));
}

// The handler through its closures, as a tap's "handoff" emission calls it.
std::string invoke(GClosure* closure, GstElement* tap, GstBuffer* buffer, GValue* ret) {
  GValue params[2] = {G_VALUE_INIT, G_VALUE_INIT};
  g_value_init(&params[0], G_OBJECT_TYPE(tap));
  g_value_set_object(&params[0], tap);
  g_value_init(&params[1], GST_TYPE_BUFFER);
  g_value_set_boxed(&params[1], buffer);
  velmora::testing::CapturedLog log;
  g_closure_invoke(closure, ret, 2, params, nullptr);
  g_value_unset(&params[0]);
  g_value_unset(&params[1]);
  auto records = log.records();
  return records.empty() ? "" : records.front();
}

TEST_F(PreencodeSnapshot, OnlyTheFirstHandoffIsTried) {
  auto pipeline =
      play_to_eos("videotestsrc num-buffers=1 ! video/x-raw,format=BGRA,width=2,height=1 ! "
                  "identity name=preencode_snapshot_tap ! fakesink");
  ASSERT_EQ(run(pipeline.get()), "eos");
  base::GstPtr<GstElement> tap(
      gst_bin_get_by_name(GST_BIN(pipeline.get()), "preencode_snapshot_tap"));
  base::GstBufferPtr short_buffer(gst_buffer_new_memdup("\1\2\3\4", 4));
  base::GstBufferPtr good_buffer(gst_buffer_new_memdup("\1\2\3\4\5\6\7\10", 8));
  auto path = tmp_.path() / "snap.png";

  // A failed first attempt is not repeated.
  auto failing = new_handoff_closure(std::make_unique<PreencodeSnapshotTap>(path, tap.get()));
  EXPECT_EQ(invoke(failing.get(), tap.get(), short_buffer.get(), nullptr),
            "warning|[Native WebRTC][PreencodeSnapshot] failed to write " + path.string() +
                ": Preencode snapshot buffer too small: len=4 expected_at_least=8");
  EXPECT_EQ(invoke(failing.get(), tap.get(), good_buffer.get(), nullptr), "");
  EXPECT_FALSE(fs::exists(path));

  // Nor a successful one; the checked closure leaves the emitter's return value alone.
  auto checked =
      new_handoff_closure_checked(std::make_unique<PreencodeSnapshotTap>(path, tap.get()));
  GValue ret = G_VALUE_INIT;
  g_value_init(&ret, G_TYPE_BOOLEAN);
  g_value_set_boolean(&ret, TRUE);
  EXPECT_EQ(invoke(checked.get(), tap.get(), good_buffer.get(), &ret),
            "info|[Native WebRTC][PreencodeSnapshot] wrote " + path.string());
  EXPECT_TRUE(g_value_get_boolean(&ret));
  fs::remove(path);
  EXPECT_EQ(invoke(checked.get(), tap.get(), good_buffer.get(), &ret), "");
  EXPECT_FALSE(fs::exists(path));

  // Caps are read from the tap's pads; a tap that is gone has none.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  auto capless = new_handoff_closure(std::make_unique<PreencodeSnapshotTap>(path, tap.get()));
  EXPECT_EQ(invoke(capless.get(), tap.get(), good_buffer.get(), nullptr),
            "warning|[Native WebRTC][PreencodeSnapshot] missing buffer/caps for " + path.string());
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace velmora::native_webrtc
