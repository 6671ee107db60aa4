// One picture of what the sender is about to encode, for diagnosis on a developer's machine:
// the first frame at the pipeline's `preencode_snapshot_tap` becomes a PNG file in the
// development tree's private `.dbg` folder. Packaged builds have no such folder and write none.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/gobject_ptr.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's
typedef struct _GstBuffer GstBuffer;    // NOLINT(readability-identifier-naming)
typedef struct _GstSample GstSample;    // NOLINT(readability-identifier-naming)

namespace velmora::native_webrtc {

using ClosurePtr = std::unique_ptr<GClosure, base::FreeWith<g_closure_unref>>;

// What the connected handler keeps; owned by its closure and freed with the connection.
class PreencodeSnapshotTap {
public:
  PreencodeSnapshotTap(std::filesystem::path path, GstElement* tap);
  ~PreencodeSnapshotTap();
  PreencodeSnapshotTap(const PreencodeSnapshotTap&) = delete;
  PreencodeSnapshotTap& operator=(const PreencodeSnapshotTap&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A strong reference to the tap while it lives; weak inside, as the tap owns the closure.
  GstElement* take_tap() const;

  // True for the first caller only, whichever thread it runs on.
  bool claim() { return !taken_->exchange(true); }

  // Set once the picture has been claimed; outlives the tap for whoever shares it.
  std::shared_ptr<const std::atomic<bool>> taken() const { return taken_; }

private:
  std::filesystem::path path_;
  mutable GWeakRef tap_;
  std::shared_ptr<std::atomic<bool>> taken_ = std::make_shared<std::atomic<bool>>(false);
};

// The file for `label` (the fit mode) in `.dbg` beside the development source folder, made
// owner-only; nothing when the label is not 1 to 32 letters, digits, "-" or "_", when the
// folder setting is empty or has no parent, or when `.dbg` cannot be made private.
std::optional<std::filesystem::path> preencode_snapshot_path(std::string_view label);
std::optional<std::filesystem::path>
preencode_snapshot_path(std::string_view label, const std::filesystem::path& source_folder);

// The build's development source folder; empty in packaged builds.
std::filesystem::path development_source_folder();

// Connects the one-shot handler to the pipeline's tap; without a path nothing happens. Once the
// picture is taken the branch's queue lets no more buffers in, so later frames are not
// converted for nobody. The pipeline is borrowed.
void attach_preencode_snapshot_tap(GstElement* pipeline,
                                   const std::optional<std::filesystem::path>& path);

// The "handoff" handler: the first call saves `buffer` with the tap's current caps and logs
// the outcome; every later call returns at once. Runs on a streaming thread.
void on_preencode_snapshot_sample(PreencodeSnapshotTap& tap, GstBuffer* buffer);

// Closures that run the handler with a signal's arguments (the buffer is argument 1) and free
// `tap` with themselves; sunk, the one reference is the caller's. The checked one is for a
// signal with a return value, which it leaves at the emitter's default.
ClosurePtr new_handoff_closure(std::unique_ptr<PreencodeSnapshotTap> tap);
ClosurePtr new_handoff_closure_checked(std::unique_ptr<PreencodeSnapshotTap> tap);

// A BGRA frame (caps with integer width and height, rows of width x 4 bytes, top first) as an
// RGBA PNG file at `path`, replacing an earlier one; the file is readable by its owner only.
std::expected<void, std::string> save_preencode_snapshot_png(GstSample* sample,
                                                             const std::filesystem::path& path);

}  // namespace velmora::native_webrtc
