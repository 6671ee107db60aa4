// The capture sources on X11, all through XCB: a window that vanishes mid-call answers an error
// reply on this call's own connection instead of reaching a process-wide Xlib error handler.
// Monitors are RandR's; windows the EWMH stacking list (or, with no window manager, the root's
// mapped children); pictures by GetImage, a window's from its Composite pixmap.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "base/utf8.h"
#include "platform/capture/capture.h"
#include "platform/capture/detail/xcb_owned.h"
#include "platform/capture/image.h"

namespace velmora::capture {

namespace {

constexpr std::uint32_t kIconSide = 32;
constexpr std::uint32_t kAllDesktops = 0xffffffffU;
// Properties are read whole; the server answers only what they hold.
constexpr std::uint32_t kWholeProperty = 1U << 24;

// The order of the names in kAtomNames.
enum Atom : std::size_t {
  client_list_stacking,
  client_list,
  supporting_wm_check,
  wm_name_utf8,
  utf8_string,
  wm_pid,
  wm_window_type,
  type_utility,
  type_toolbar,
  type_menu,
  type_tooltip,
  type_desktop,
  wm_desktop,
  current_desktop,
  frame_extents,
  wm_icon,
  atom_count,
};

constexpr std::array<std::string_view, atom_count> kAtomNames = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_ICON",
};

std::string request_error(std::string_view request, const xcb_generic_error_t* error) {
  return std::string(request) + " failed with X error " +
         std::to_string(error != nullptr ? error->error_code : 0);
}

// A property's value; empty when the window or the property is missing.
class Property {
public:
  Property() = default;

  explicit Property(ReplyPtr<xcb_get_property_reply_t> reply) : reply_(std::move(reply)) {}

  bool present() const { return reply_ && reply_->type != XCB_ATOM_NONE; }

  xcb_atom_t type() const { return reply_ ? reply_->type : xcb_atom_t{XCB_ATOM_NONE}; }

  std::string_view bytes() const {
    if (!present() || reply_->format != 8) {
      return {};
    }
    return {static_cast<const char*>(xcb_get_property_value(reply_.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply_.get()))};
  }

  // 32-bit items (CARDINAL, WINDOW, ATOM).
  std::span<const std::uint32_t> words() const {
    if (!present() || reply_->format != 32) {
      return {};
    }
    return {static_cast<const std::uint32_t*>(xcb_get_property_value(reply_.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply_.get())) / 4};
  }

  std::optional<std::uint32_t> first_word() const {
    auto w = words();
    if (w.empty()) {
      return std::nullopt;
    }
    return w.front();
  }

private:
  ReplyPtr<xcb_get_property_reply_t> reply_{nullptr, &std::free};
};

// What the window rules and the list read of one candidate; requests go out for all
// candidates before the first reply is awaited.
struct Candidate {
  xcb_window_t window = 0;
  xcb_get_window_attributes_cookie_t attributes{};
  xcb_get_geometry_cookie_t geometry{};
  xcb_translate_coordinates_cookie_t origin{};
  xcb_get_property_cookie_t wm_class{};
  xcb_get_property_cookie_t net_name{};
  xcb_get_property_cookie_t name{};
  xcb_get_property_cookie_t pid{};
  xcb_get_property_cookie_t type{};
  xcb_get_property_cookie_t desktop{};
  xcb_get_property_cookie_t extents{};
};

// WM_CLASS holds the instance and then the class, each ending in NUL.
std::optional<std::string> class_name(const Property& wm_class) {
  std::string_view bytes = wm_class.bytes();
  const auto nul = bytes.find('\0');
  if (nul == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = bytes.substr(nul + 1);
  rest = rest.substr(0, rest.find('\0'));
  if (rest.empty() || !base::is_valid_utf8(rest)) {
    return std::nullopt;
  }
  return std::string(rest);
}

// STRING is Latin-1; anything else (UTF8_STRING, COMPOUND_TEXT in practice ASCII) as UTF-8.
std::string text_of(const Property& property) {
  std::string_view bytes = property.bytes();
  bytes = bytes.substr(0, bytes.find('\0'));
  if (property.type() == XCB_ATOM_STRING) {
    std::string out;
    for (unsigned char c : bytes) {
      base::append_utf8(out, c);
    }
    return out;
  }
  return base::utf8_lossy(bytes);
}

std::string executable_name(std::optional<std::uint32_t> pid) {
  if (!pid || *pid == 0) {
    return {};
  }
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error);
  if (error) {
    return {};
  }
  return base::path_text(exe.filename());
}

struct PixelFormat {
  std::uint32_t red_mask = 0;
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;
};

int shift_of(std::uint32_t mask) {
  return mask == 0 ? 0 : __builtin_ctz(mask);
}

std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) {
    return 0;
  }
  const std::uint32_t value = (pixel & mask) >> shift_of(mask);
  const std::uint32_t top = mask >> shift_of(mask);
  return static_cast<std::uint8_t>(top == 255 ? value : value * 255 / top);
}

class Session {
public:
  static std::expected<Session, std::string> open(int own_pid) {
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, ConnectionClose> c(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(c.get()) != 0) {
      return std::unexpected(display_error());
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
      xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
      return std::unexpected(display_error());
    }
    Session session(std::move(c), screens.data, own_pid);
    session.intern_atoms();
    return session;
  }

  std::expected<std::vector<SourceMonitor>, std::string> monitors() {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c(), &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) {
      return std::unexpected(std::string("the X server has no RandR extension"));
    }
    xcb_generic_error_t* error = nullptr;
    auto reply =
        owned(xcb_randr_get_monitors_reply(c(), xcb_randr_get_monitors(c(), root(), 1), &error));
    if (!reply) {
      std::string text = request_error("RRGetMonitors", error);
      std::free(error);
      return std::unexpected(std::move(text));
    }
    std::vector<SourceMonitor> out;
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t& m = *it.data;
      out.push_back(SourceMonitor{
          .geometry = {.handle = m.name, .x = m.x, .y = m.y, .width = m.width, .height = m.height},
          .name = std::nullopt,
          .primary = m.primary != 0,
      });
      names.push_back(xcb_get_atom_name(c(), m.name));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto name = owned(xcb_get_atom_name_reply(c(), names[i], nullptr));
      if (!name) {
        continue;
      }
      std::string text(xcb_get_atom_name_name(name.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
      if (!text.empty() && base::is_valid_utf8(text)) {
        out[i].name = std::move(text);
      }
    }
    return out;
  }

  // The windows a user may pick, top of the stack first; icons are not read.
  std::vector<SourceWindow> windows() {
    std::vector<Candidate> candidates;
    for (xcb_window_t window : stack_top_first()) {
      candidates.push_back(ask(window));
    }
    const std::optional<std::uint32_t> desktop_now =
        property(root(), atoms_[current_desktop], XCB_ATOM_CARDINAL).first_word();
    std::vector<SourceWindow> out;
    for (const Candidate& candidate : candidates) {
      if (auto window = judge(candidate, desktop_now)) {
        out.push_back(std::move(*window));
      }
    }
    return out;
  }

  std::optional<Image> icon(xcb_window_t window) {
    const Property icons = property(window, atoms_[wm_icon], XCB_ATOM_CARDINAL);
    if (auto image = nearest_icon(icons.words())) {
      return resize_image(*image, kIconSide, kIconSide);
    }
    if (auto image = hints_icon(window)) {
      return resize_image(*image, kIconSide, kIconSide);
    }
    return std::nullopt;
  }

  Snapshot capture_monitor(std::uint64_t index) {
    auto list = monitors();
    if (!list) {
      return std::unexpected(std::move(list.error()));
    }
    if (index >= list->size()) {
      return std::nullopt;
    }
    const MonitorInfo& m = (*list)[index].geometry;
    return root_area(m.x, m.y, m.width, m.height);
  }

  Snapshot capture_window(std::uint32_t id32) {
    const auto listed = windows();
    const auto found = std::ranges::find_if(listed, [id32](const SourceWindow& w) {
      return static_cast<std::uint32_t>(w.id & 0xffffffffU) == id32;
    });
    if (found == listed.end()) {
      return std::nullopt;
    }
    const auto window = static_cast<xcb_window_t>(found->id);
    if (auto picture = composite_picture(window, found->width, found->height)) {
      return std::move(*picture);
    }
    // No Composite, or the window would not give its pixmap: what the screen shows of it.
    return root_area(found->x, found->y, found->width, found->height);
  }

private:
  Session(std::unique_ptr<xcb_connection_t, ConnectionClose> c, xcb_screen_t* screen, int own_pid)
      : connection_(std::move(c)), screen_(screen), own_pid_(own_pid) {}

  xcb_connection_t* c() const { return connection_.get(); }

  xcb_window_t root() const { return screen_->root; }

  void intern_atoms() {
    std::array<xcb_intern_atom_cookie_t, atom_count> cookies{};
    for (std::size_t i = 0; i < atom_count; ++i) {
      cookies[i] = xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(kAtomNames[i].size()),
                                   kAtomNames[i].data());
    }
    for (std::size_t i = 0; i < atom_count; ++i) {
      auto reply = owned(xcb_intern_atom_reply(c(), cookies[i], nullptr));
      atoms_[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
  }

  Property property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    return await_property(xcb_get_property(c(), 0, window, name, type, 0, kWholeProperty));
  }

  Property await_property(xcb_get_property_cookie_t cookie) {
    return Property(owned(xcb_get_property_reply(c(), cookie, nullptr)));
  }

  // A window manager runs when the root's check window names itself as well.
  bool window_manager_runs() {
    auto check = property(root(), atoms_[supporting_wm_check], XCB_ATOM_WINDOW).first_word();
    if (!check) {
      return false;
    }
    auto own = property(*check, atoms_[supporting_wm_check], XCB_ATOM_WINDOW).first_word();
    return own && *own == *check;
  }

  std::vector<xcb_window_t> stack_top_first() {
    std::vector<xcb_window_t> out;
    if (window_manager_runs()) {
      Property list = property(root(), atoms_[client_list_stacking], XCB_ATOM_WINDOW);
      if (!list.present()) {
        list = property(root(), atoms_[client_list], XCB_ATOM_WINDOW);
      }
      const auto words = list.words();
      out.assign(words.rbegin(), words.rend());
      return out;
    }
    auto tree = owned(xcb_query_tree_reply(c(), xcb_query_tree(c(), root()), nullptr));
    if (!tree) {
      return out;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < n; ++i) {
      cookies.push_back(xcb_get_window_attributes(c(), children[i]));
    }
    // The tree lists bottom first.
    for (int i = n - 1; i >= 0; --i) {
      auto attributes = owned(xcb_get_window_attributes_reply(c(), cookies[i], nullptr));
      if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
          attributes->override_redirect == 0) {
        out.push_back(children[i]);
      }
    }
    return out;
  }

  Candidate ask(xcb_window_t w) {
    const auto prop = [&](xcb_atom_t name, xcb_atom_t type) {
      return xcb_get_property(c(), 0, w, name, type, 0, kWholeProperty);
    };
    return Candidate{
        .window = w,
        .attributes = xcb_get_window_attributes(c(), w),
        .geometry = xcb_get_geometry(c(), w),
        .origin = xcb_translate_coordinates(c(), w, root(), 0, 0),
        .wm_class = prop(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
        .net_name = prop(atoms_[wm_name_utf8], atoms_[utf8_string]),
        .name = prop(XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
        .pid = prop(atoms_[wm_pid], XCB_ATOM_CARDINAL),
        .type = prop(atoms_[wm_window_type], XCB_ATOM_ATOM),
        .desktop = prop(atoms_[wm_desktop], XCB_ATOM_CARDINAL),
        .extents = prop(atoms_[frame_extents], XCB_ATOM_CARDINAL),
    };
  }

  // Every reply of the candidate is awaited, listed or not, so none is left queued.
  std::optional<SourceWindow> judge(const Candidate& q, std::optional<std::uint32_t> desktop_now) {
    auto attributes = owned(xcb_get_window_attributes_reply(c(), q.attributes, nullptr));
    auto geometry = owned(xcb_get_geometry_reply(c(), q.geometry, nullptr));
    auto origin = owned(xcb_translate_coordinates_reply(c(), q.origin, nullptr));
    const Property wm_class = await_property(q.wm_class);
    const Property net_name = await_property(q.net_name);
    const Property name = await_property(q.name);
    const Property pid = await_property(q.pid);
    const Property type = await_property(q.type);
    const Property desktop = await_property(q.desktop);
    const Property extents = await_property(q.extents);

    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
      return std::nullopt;
    }
    const std::optional<std::string> klass = class_name(wm_class);
    if (!klass || *klass == "Button" || *klass == "Progman") {
      return std::nullopt;
    }
    std::string title = net_name.present() ? text_of(net_name) : text_of(name);
    const auto types = type.words();
    const auto has_type = [&](Atom a) {
      return atoms_[a] != XCB_ATOM_NONE && std::ranges::find(types, atoms_[a]) != types.end();
    };
    if (has_type(type_desktop)) {
      return std::nullopt;
    }
    const bool tool = has_type(type_utility) || has_type(type_toolbar) || has_type(type_menu) ||
                      has_type(type_tooltip);
    if (tool && title.empty() && *klass != "Shell_TrayWnd") {
      return std::nullopt;
    }
    const std::optional<std::uint32_t> owner = pid.first_word();
    if (owner && own_pid_ > 0 && *owner == static_cast<std::uint32_t>(own_pid_)) {
      return std::nullopt;
    }
    // On another desktop than the one shown: hidden from the user although mapped.
    const std::optional<std::uint32_t> on_desktop = desktop.first_word();
    if (on_desktop && desktop_now && *on_desktop != kAllDesktops && *on_desktop != *desktop_now) {
      return std::nullopt;
    }
    if (!geometry) {
      return std::nullopt;
    }
    const auto frame = extents.words();
    std::uint32_t frame_width = geometry->width;
    std::uint32_t frame_height = geometry->height;
    if (frame.size() >= 4) {
      frame_width += frame[0] + frame[1];
      frame_height += frame[2] + frame[3];
    }
    if (frame_width == 0 || frame_height == 0) {
      return std::nullopt;
    }
    return SourceWindow{
        .id = q.window,
        .title = std::move(title),
        .app_name = executable_name(owner),
        .x = origin ? origin->dst_x : geometry->x,
        .y = origin ? origin->dst_y : geometry->y,
        .width = geometry->width,
        .height = geometry->height,
        .icon = std::nullopt,
    };
  }

  // _NET_WM_ICON: width, height, then width x height ARGB words, for each size it offers.
  static std::optional<Image> nearest_icon(std::span<const std::uint32_t> words) {
    std::optional<std::span<const std::uint32_t>> best;
    std::uint32_t best_width = 0;
    std::uint32_t best_height = 0;
    std::uint64_t best_distance = 0;
    for (std::size_t at = 0; at + 2 <= words.size();) {
      const std::uint32_t w = words[at];
      const std::uint32_t h = words[at + 1];
      const std::uint64_t count = static_cast<std::uint64_t>(w) * h;
      if (w == 0 || h == 0 || count > words.size() - at - 2) {
        break;
      }
      const auto pixels = words.subspan(at + 2, static_cast<std::size_t>(count));
      const std::uint64_t distance =
          static_cast<std::uint64_t>(w > kIconSide ? w - kIconSide : kIconSide - w) +
          (h > kIconSide ? h - kIconSide : kIconSide - h);
      // On a tie the larger one: shrinking loses less than growing.
      if (!best || distance < best_distance || (distance == best_distance && w > best_width)) {
        best = pixels;
        best_width = w;
        best_height = h;
        best_distance = distance;
      }
      at += 2 + static_cast<std::size_t>(count);
    }
    if (!best) {
      return std::nullopt;
    }
    Image out{.width = best_width, .height = best_height, .rgba = {}};
    out.rgba.reserve(best->size() * 4);
    for (std::uint32_t argb : *best) {
      out.rgba.push_back(static_cast<std::uint8_t>(argb >> 16));
      out.rgba.push_back(static_cast<std::uint8_t>(argb >> 8));
      out.rgba.push_back(static_cast<std::uint8_t>(argb));
      out.rgba.push_back(static_cast<std::uint8_t>(argb >> 24));
    }
    return out;
  }

  // WM_HINTS: flags, input, initial state, icon pixmap, icon window, icon x, icon y, icon mask.
  std::optional<Image> hints_icon(xcb_window_t window) {
    constexpr std::uint32_t kIconPixmapHint = 1U << 2;
    constexpr std::uint32_t kIconMaskHint = 1U << 5;
    const Property hints = property(window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
    const auto words = hints.words();
    if (words.size() < 8 || (words[0] & kIconPixmapHint) == 0 || words[3] == 0) {
      return std::nullopt;
    }
    auto picture = drawable_picture(words[3], std::nullopt);
    if (!picture) {
      return std::nullopt;
    }
    if ((words[0] & kIconMaskHint) != 0 && words[7] != 0) {
      auto mask = drawable_picture(words[7], std::nullopt);
      if (mask && mask->width == picture->width && mask->height == picture->height) {
        for (std::size_t i = 0; i + 3 < picture->rgba.size(); i += 4) {
          // A bitmap reads back black where its bits are set.
          picture->rgba[i + 3] = mask->rgba[i] == 0 ? 255 : 0;
        }
      }
    }
    return std::move(*picture);
  }

  const xcb_visualtype_t* visual(xcb_visualid_t id) const {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen_); depths.rem > 0;
         xcb_depth_next(&depths)) {
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
           xcb_visualtype_next(&visuals)) {
        if (visuals.data->visual_id == id) {
          return visuals.data;
        }
      }
    }
    return nullptr;
  }

  std::optional<std::uint8_t> bits_per_pixel(std::uint8_t depth) const {
    const xcb_setup_t* setup = xcb_get_setup(c());
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
      if (formats.data->depth == depth) {
        return formats.data->bits_per_pixel;
      }
    }
    return std::nullopt;
  }

  // The whole drawable, or an area of it, as RGBA with full alpha. `visual_id` picks the colour
  // masks; without one the screen's own visual is taken. Depth-1 bitmaps read as black on white.
  std::expected<Image, std::string>
  drawable_picture(xcb_drawable_t drawable,
                   std::optional<xcb_visualid_t> visual_id,
                   std::optional<std::array<std::int32_t, 4>> area = std::nullopt) {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;
    {
      xcb_generic_error_t* error = nullptr;
      auto geometry = owned(xcb_get_geometry_reply(c(), xcb_get_geometry(c(), drawable), &error));
      if (!geometry) {
        std::string text = request_error("GetGeometry", error);
        std::free(error);
        return std::unexpected(std::move(text));
      }
      depth = geometry->depth;
      width = geometry->width;
      height = geometry->height;
    }
    if (area) {
      x = (*area)[0];
      y = (*area)[1];
      width = static_cast<std::uint32_t>((*area)[2]);
      height = static_cast<std::uint32_t>((*area)[3]);
    }
    const std::optional<std::uint8_t> bpp = bits_per_pixel(depth);
    const bool bitmap = depth == 1;
    if (!bitmap && (!bpp || *bpp != 32)) {
      return std::unexpected("unsupported pixel format: depth " + std::to_string(depth));
    }
    const xcb_setup_t* setup = xcb_get_setup(c());
    if (!bitmap && setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
      return std::unexpected(std::string("unsupported pixel format: most significant byte first"));
    }
    xcb_generic_error_t* error = nullptr;
    auto reply = owned(xcb_get_image_reply(
        c(),
        xcb_get_image(c(), bitmap ? XCB_IMAGE_FORMAT_XY_PIXMAP : XCB_IMAGE_FORMAT_Z_PIXMAP,
                      drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                      0xffffffffU),
        &error));
    if (!reply) {
      std::string text = request_error("GetImage", error);
      std::free(error);
      return std::unexpected(std::move(text));
    }
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    Image out{.width = width, .height = height, .rgba = {}};
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    if (bitmap) {
      const std::size_t pad = setup->bitmap_format_scanline_pad;
      const std::size_t stride = (width + pad - 1) / pad * pad / 8;
      const bool lsb = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST;
      if (stride * height > length) {
        return std::unexpected(std::string("GetImage answered too few pixels"));
      }
      for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t col = 0; col < width; ++col) {
          const std::uint8_t byte = data[row * stride + col / 8];
          const bool set = ((lsb ? byte >> (col % 8) : byte >> (7 - col % 8)) & 1U) != 0;
          std::uint8_t* q = out.rgba.data() + (static_cast<std::size_t>(row) * width + col) * 4;
          q[0] = q[1] = q[2] = set ? 0 : 255;
          q[3] = 255;
        }
      }
      return out;
    }
    const std::size_t pad = setup->bitmap_format_scanline_pad;
    const std::size_t stride = (static_cast<std::size_t>(width) * 32 + pad - 1) / pad * pad / 8;
    if (stride * height > length) {
      return std::unexpected(std::string("GetImage answered too few pixels"));
    }
    const xcb_visualtype_t* v = visual(visual_id ? *visual_id : screen_->root_visual);
    const PixelFormat format = v != nullptr ? PixelFormat{v->red_mask, v->green_mask, v->blue_mask}
                                            : PixelFormat{0xff0000U, 0x00ff00U, 0x0000ffU};
    // The common layout (blue, green, red, pad in memory) is swapped byte by byte.
    const bool bgrx = format.red_mask == 0xff0000U && format.green_mask == 0x00ff00U &&
                      format.blue_mask == 0x0000ffU;
    for (std::uint32_t row = 0; row < height; ++row) {
      const std::uint8_t* p = data + row * stride;
      std::uint8_t* q = out.rgba.data() + static_cast<std::size_t>(row) * width * 4;
      for (std::uint32_t col = 0; col < width; ++col, p += 4, q += 4) {
        if (bgrx) {
          q[0] = p[2];
          q[1] = p[1];
          q[2] = p[0];
        } else {
          std::uint32_t pixel = 0;
          std::memcpy(&pixel, p, 4);
          q[0] = channel(pixel, format.red_mask);
          q[1] = channel(pixel, format.green_mask);
          q[2] = channel(pixel, format.blue_mask);
        }
        q[3] = 255;
      }
    }
    return out;
  }

  // The screen's pixels under a rectangle, cut to the screen.
  Snapshot root_area(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t right =
        std::min<std::int64_t>(static_cast<std::int64_t>(x) + width, screen_->width_in_pixels);
    const std::int64_t bottom =
        std::min<std::int64_t>(static_cast<std::int64_t>(y) + height, screen_->height_in_pixels);
    if (right <= left || bottom <= top) {
      return std::unexpected(std::string("the source lies outside the screen"));
    }
    auto picture = drawable_picture(root(), std::nullopt,
                                    std::array<std::int32_t, 4>{
                                        static_cast<std::int32_t>(left),
                                        static_cast<std::int32_t>(top),
                                        static_cast<std::int32_t>(right - left),
                                        static_cast<std::int32_t>(bottom - top),
                                    });
    if (!picture) {
      return std::unexpected(std::move(picture.error()));
    }
    return std::optional<Image>(std::move(*picture));
  }

  // The window's own pixels, covered or not, while it is redirected off screen.
  std::optional<Image>
  composite_picture(xcb_window_t window, std::uint32_t width, std::uint32_t height) {
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c(), &xcb_composite_id);
    if (composite == nullptr || composite->present == 0) {
      return std::nullopt;
    }
    owned(xcb_composite_query_version_reply(c(), xcb_composite_query_version(c(), 0, 4), nullptr));
    auto attributes = owned(
        xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), window), nullptr));
    auto geometry = owned(xcb_get_geometry_reply(c(), xcb_get_geometry(c(), window), nullptr));
    if (!attributes || !geometry) {
      return std::nullopt;
    }
    // A compositing manager may hold the window already: then naming its pixmap works as is.
    xcb_generic_error_t* error = xcb_request_check(
        c(), xcb_composite_redirect_window_checked(c(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    const bool redirected = error == nullptr;
    std::free(error);
    const xcb_pixmap_t pixmap = xcb_generate_id(c());
    error = xcb_request_check(c(), xcb_composite_name_window_pixmap_checked(c(), window, pixmap));
    std::optional<Image> out;
    if (error == nullptr) {
      // The pixmap holds the border too.
      const auto border = static_cast<std::int32_t>(geometry->border_width);
      auto picture = drawable_picture(pixmap, attributes->visual,
                                      std::array<std::int32_t, 4>{
                                          border,
                                          border,
                                          static_cast<std::int32_t>(width),
                                          static_cast<std::int32_t>(height),
                                      });
      if (picture) {
        out = std::move(*picture);
      }
      xcb_free_pixmap(c(), pixmap);
    }
    std::free(error);
    if (redirected) {
      xcb_composite_unredirect_window(c(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    xcb_flush(c());
    return out;
  }

  std::unique_ptr<xcb_connection_t, ConnectionClose> connection_;
  xcb_screen_t* screen_;
  int own_pid_;
  std::array<xcb_atom_t, atom_count> atoms_{};
};

class X11SourceCapture : public SourceCapture {
public:
  explicit X11SourceCapture(int own_pid) : own_pid_(own_pid) {}

  SourceListing list_sources() override {
    auto session = Session::open(own_pid_);
    if (!session) {
      return {.monitors = std::unexpected(session.error()),
              .windows = std::unexpected(session.error())};
    }
    SourceListing out{.monitors = session->monitors(), .windows = session->windows()};
    for (auto& window : *out.windows) {
      window.icon = session->icon(static_cast<xcb_window_t>(window.id));
    }
    return out;
  }

  std::optional<Image> window_icon(std::uint64_t window_id) override {
    auto session = Session::open(own_pid_);
    if (!session) {
      return std::nullopt;
    }
    return session->icon(static_cast<xcb_window_t>(window_id));
  }

  Snapshot capture_monitor(std::uint64_t index) override {
    auto session = Session::open(own_pid_);
    if (!session) {
      return std::unexpected(std::move(session.error()));
    }
    return session->capture_monitor(index);
  }

  Snapshot capture_window(std::uint32_t id32) override {
    auto session = Session::open(own_pid_);
    if (!session) {
      return std::unexpected(std::move(session.error()));
    }
    return session->capture_window(id32);
  }

private:
  int own_pid_;
};

}  // namespace

SourceCapturePtr make_source_capture(int own_pid) {
  return std::make_unique<X11SourceCapture>(own_pid);
}

}  // namespace velmora::capture
