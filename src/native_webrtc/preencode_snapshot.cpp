// The snapshot path, the tap's one-shot handler and the PNG writer. The picture is of the
// user's screen, so its folder and file are the owner's alone.
#include "native_webrtc/preencode_snapshot.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gst/gst.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/gst_ptr.h"
#include "native_webrtc/log.h"

#ifndef VELMORA_DEV_SOURCE_FOLDER
#define VELMORA_DEV_SOURCE_FOLDER ""
#endif

namespace velmora::native_webrtc {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLabel = 32;

bool is_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel) {
    return false;
  }
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// `.dbg` exists as a real folder (not a link) and is the owner's alone.
bool make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) {
    return false;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  if (!fs::is_directory(fs::symlink_status(folder, ec))) {
    return false;
  }
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return !ec;
}

std::expected<int, std::string> read_int_field(const GstStructure* s, const char* field) {
  const GValue* value = gst_structure_get_value(s, field);
  if (value == nullptr) {
    return std::unexpected(std::string("no field \"") + field + "\"");
  }
  if (!G_VALUE_HOLDS_INT(value)) {
    return std::unexpected(std::string("field \"") + field + "\" holds " +
                           g_type_name(G_VALUE_TYPE(value)) + ", not an integer");
  }
  return g_value_get_int(value);
}

// The mapping is released on every path out.
class ReadMapping {
public:
  explicit ReadMapping(GstBuffer* buffer) : buffer_(buffer) {
    mapped_ = gst_buffer_map(buffer_, &info_, GST_MAP_READ) != 0;
  }

  ~ReadMapping() {
    if (mapped_) {
      gst_buffer_unmap(buffer_, &info_);
    }
  }

  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;

  bool mapped() const { return mapped_; }

  const GstMapInfo& info() const { return info_; }

private:
  GstBuffer* buffer_;
  GstMapInfo info_{};
  bool mapped_ = false;
};

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Written beside the target and renamed over it, so a reader never sees half a file and an
// earlier file (or link) of any mode is replaced by one of mode 0600.
std::expected<void, std::string> replace_file(const fs::path& path,
                                              const std::vector<std::uint8_t>& bytes) {
  std::string temp = (path.parent_path() / ".native-webrtc-preenc-XXXXXX").string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(errno_text(errno));
  }
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(error));
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string>
encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  const auto stride = static_cast<png_int_32>(width * 4);
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), stride, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), stride, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  out.resize(size);
  return out;
}

base::GstCapsPtr current_caps(GstElement* element, const char* pad_name) {
  base::GstPtr<GstPad> pad(gst_element_get_static_pad(element, pad_name));
  return base::GstCapsPtr(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
}

PreencodeSnapshotTap* tap_of(GClosure* closure) {
  return static_cast<PreencodeSnapshotTap*>(closure->data);
}

void run_handler(GClosure* closure, guint n_params, const GValue* params) {
  GstBuffer* buffer = nullptr;
  if (n_params > 1 && G_VALUE_HOLDS(&params[1], GST_TYPE_BUFFER)) {
    buffer = static_cast<GstBuffer*>(g_value_get_boxed(&params[1]));
  }
  on_preencode_snapshot_sample(*tap_of(closure), buffer);
}

void marshal_handoff(GClosure* closure,
                     GValue* /*return_value*/,
                     guint n_params,
                     const GValue* params,
                     gpointer /*hint*/,
                     gpointer /*marshal_data*/) {
  run_handler(closure, n_params, params);
}

// The handler has no answer, so the return slot keeps the default its emitter initialised;
// a slot that is no value at all is an emitter's fault and the handler does not run.
void marshal_handoff_checked(GClosure* closure,
                             GValue* return_value,
                             guint n_params,
                             const GValue* params,
                             gpointer /*hint*/,
                             gpointer /*marshal_data*/) {
  if (return_value != nullptr && !G_IS_VALUE(return_value)) {
    native_log()->warn("[Native WebRTC][PreencodeSnapshot] handoff return slot is not a value");
    return;
  }
  run_handler(closure, n_params, params);
}

void free_tap(gpointer data, GClosure* /*closure*/) {
  delete static_cast<PreencodeSnapshotTap*>(data);
}

ClosurePtr new_closure(std::unique_ptr<PreencodeSnapshotTap> tap, GClosureMarshal marshal) {
  GClosure* closure = g_closure_new_simple(sizeof(GClosure), tap.get());
  g_closure_add_finalize_notifier(closure, tap.release(), free_tap);
  g_closure_set_marshal(closure, marshal);
  g_closure_ref(closure);
  g_closure_sink(closure);
  return ClosurePtr(closure);
}

using TakenFlag = std::shared_ptr<const std::atomic<bool>>;

GstPadProbeReturn drop_once_taken(GstPad*, GstPadProbeInfo*, gpointer data) {
  return static_cast<TakenFlag*>(data)->get()->load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void free_taken_flag(gpointer data) {
  delete static_cast<TakenFlag*>(data);
}

// The first queue upstream of the tap (the branch's own), or null.
base::GstPtr<GstElement> branch_queue(GstElement* tap) {
  constexpr int kMostSteps = 8;
  base::GstPtr<GstElement> element(GST_ELEMENT(gst_object_ref(tap)));
  for (int step = 0; step < kMostSteps && element; ++step) {
    GstElementFactory* factory = gst_element_get_factory(element.get());
    if (step > 0 && factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "queue") == 0) {
      return element;
    }
    base::GstPtr<GstPad> sink(gst_element_get_static_pad(element.get(), "sink"));
    base::GstPtr<GstPad> peer(sink ? gst_pad_get_peer(sink.get()) : nullptr);
    element.reset(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
  }
  return {};
}

void close_branch_once_taken(GstElement* tap, TakenFlag taken) {
  auto queue = branch_queue(tap);
  base::GstPtr<GstPad> sink(queue ? gst_element_get_static_pad(queue.get(), "sink") : nullptr);
  if (sink) {
    gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, drop_once_taken,
                      new TakenFlag(std::move(taken)), free_taken_flag);
  }
}

}  // namespace

PreencodeSnapshotTap::PreencodeSnapshotTap(fs::path path, GstElement* tap)
    : path_(std::move(path)) {
  g_weak_ref_init(&tap_, tap);
}

PreencodeSnapshotTap::~PreencodeSnapshotTap() {
  g_weak_ref_clear(&tap_);
}

GstElement* PreencodeSnapshotTap::take_tap() const {
  return static_cast<GstElement*>(g_weak_ref_get(&tap_));
}

fs::path development_source_folder() {
  return fs::path(VELMORA_DEV_SOURCE_FOLDER);
}

std::optional<fs::path> preencode_snapshot_path(std::string_view label) {
  return preencode_snapshot_path(label, development_source_folder());
}

std::optional<fs::path> preencode_snapshot_path(std::string_view label,
                                                const fs::path& source_folder) {
  if (!is_label(label)) {
    return std::nullopt;
  }
  fs::path folder = source_folder.lexically_normal();
  if (!folder.has_filename()) {
    folder = folder.parent_path();
  }
  if (!folder.has_relative_path() || folder.parent_path().empty()) {
    return std::nullopt;
  }
  fs::path dbg = folder.parent_path() / ".dbg";
  if (!make_private_folder(dbg)) {
    return std::nullopt;
  }
  return dbg / ("native-webrtc-preenc-" + std::string(label) + ".png");
}

void attach_preencode_snapshot_tap(GstElement* pipeline, const std::optional<fs::path>& path) {
  if (!path) {
    return;
  }
  base::GstPtr<GstElement> tap(
      pipeline != nullptr && GST_IS_BIN(pipeline)
          ? gst_bin_get_by_name(GST_BIN(pipeline), "preencode_snapshot_tap")
          : nullptr);
  guint signal = tap ? g_signal_lookup("handoff", G_OBJECT_TYPE(tap.get())) : 0;
  if (signal == 0) {
    native_log()->info("[Native WebRTC][PreencodeSnapshot] tap not found, snapshot target={}",
                       path->string());
    return;
  }
  GSignalQuery query{};
  g_signal_query(signal, &query);
  auto state = std::make_unique<PreencodeSnapshotTap>(*path, tap.get());
  close_branch_once_taken(tap.get(), state->taken());
  ClosurePtr closure = query.return_type == G_TYPE_NONE
                           ? new_handoff_closure(std::move(state))
                           : new_handoff_closure_checked(std::move(state));
  g_signal_connect_closure_by_id(tap.get(), signal, 0, closure.get(), FALSE);
}

void on_preencode_snapshot_sample(PreencodeSnapshotTap& tap, GstBuffer* buffer) {
  if (!tap.claim()) {
    return;
  }
  const std::string path = tap.path().string();
  base::GstPtr<GstElement> element(tap.take_tap());
  base::GstCapsPtr caps;
  if (element) {
    caps = current_caps(element.get(), "sink");
    if (!caps) {
      caps = current_caps(element.get(), "src");
    }
  }
  if (buffer == nullptr || !caps) {
    native_log()->warn("[Native WebRTC][PreencodeSnapshot] missing buffer/caps for {}", path);
    return;
  }
  base::GstSamplePtr sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
  if (auto saved = save_preencode_snapshot_png(sample.get(), tap.path()); !saved) {
    native_log()->warn("[Native WebRTC][PreencodeSnapshot] failed to write {}: {}", path,
                       saved.error());
    return;
  }
  native_log()->info("[Native WebRTC][PreencodeSnapshot] wrote {}", path);
}

ClosurePtr new_handoff_closure(std::unique_ptr<PreencodeSnapshotTap> tap) {
  return new_closure(std::move(tap), marshal_handoff);
}

ClosurePtr new_handoff_closure_checked(std::unique_ptr<PreencodeSnapshotTap> tap) {
  return new_closure(std::move(tap), marshal_handoff_checked);
}

std::expected<void, std::string> save_preencode_snapshot_png(GstSample* sample,
                                                             const fs::path& path) {
  GstCaps* caps = gst_sample_get_caps(sample);
  if (caps == nullptr) {
    return std::unexpected(std::string("Preencode snapshot sample missing caps"));
  }
  const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  if (s == nullptr) {
    return std::unexpected(std::string("Preencode snapshot caps missing structure"));
  }
  auto width = read_int_field(s, "width");
  if (!width) {
    return std::unexpected("Preencode snapshot width missing: " + width.error());
  }
  auto height = read_int_field(s, "height");
  if (!height) {
    return std::unexpected("Preencode snapshot height missing: " + height.error());
  }
  if (*width < 0) {
    return std::unexpected(std::string("Preencode snapshot width < 0"));
  }
  if (*height < 0) {
    return std::unexpected(std::string("Preencode snapshot height < 0"));
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (buffer == nullptr) {
    return std::unexpected(std::string("Preencode snapshot sample missing buffer"));
  }
  ReadMapping mapping(buffer);
  if (!mapping.mapped()) {
    return std::unexpected(std::string("Failed to map preencode snapshot buffer"));
  }
  const auto w = static_cast<std::uint64_t>(*width);
  const auto h = static_cast<std::uint64_t>(*height);
  const std::uint64_t needed = w * 4 * h;
  const std::uint64_t len = mapping.info().size;
  if (len < needed) {
    return std::unexpected("Preencode snapshot buffer too small: len=" + std::to_string(len) +
                           " expected_at_least=" + std::to_string(needed));
  }
  // libpng takes the row length as a signed 32-bit count of bytes.
  if (w * 4 > static_cast<std::uint64_t>(std::numeric_limits<png_int_32>::max())) {
    return std::unexpected(std::string("Failed to create RGBA image from snapshot buffer"));
  }
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(needed));
  const std::uint8_t* bgra = mapping.info().data;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = bgra[i + 2];
    rgba[i + 1] = bgra[i + 1];
    rgba[i + 2] = bgra[i];
    rgba[i + 3] = bgra[i + 3];
  }
  if (!path.has_parent_path() || path.parent_path() == path) {
    return std::unexpected(std::string("Preencode snapshot path missing parent"));
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    return std::unexpected("Create snapshot dir failed: " + ec.message());
  }
  auto png = encode_png(rgba, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  if (!png) {
    return std::unexpected("Save preencode snapshot failed: " + png.error());
  }
  if (auto written = replace_file(path, *png); !written) {
    return std::unexpected("Save preencode snapshot failed: " + written.error());
  }
  return {};
}

}  // namespace velmora::native_webrtc
