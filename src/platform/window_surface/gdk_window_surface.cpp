// Window surfaces over GDK on X11: monitors and frames from GDK, the rounded outline as an X11
// shape, the topmost band as keep-above.
#include <algorithm>
#include <cmath>
#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "base/gobject_ptr.h"
#include "platform/window_surface/window_surface.h"

namespace velmora::window_surface {

namespace {

GtkWindow* find_window(const std::string& label) {
  GtkWindow* found = nullptr;
  base::GListPtr toplevels(gtk_window_list_toplevels());  // the windows are borrowed
  for (GList* it = toplevels.get(); it != nullptr && found == nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    const auto* tagged =
        static_cast<const char*>(g_object_get_data(G_OBJECT(window), kLabelDataKey));
    const char* role = gtk_window_get_role(window);
    if ((tagged != nullptr && label == tagged) ||
        (tagged == nullptr && role != nullptr && label == role)) {
      found = window;
    }
  }
  return found;
}

std::expected<GdkWindow*, std::string> gdk_window_of(const std::string& label) {
  GtkWindow* window = find_window(label);
  if (window == nullptr) {
    return std::unexpected("window not found: " + label);
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) {
    return std::unexpected("window not realized: " + label);
  }
  return gdk;
}

Monitor from_gdk(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  m.scale = scale;
  // GDK reports application pixels; the callers work in physical ones.
  m.x = geometry.x * scale;
  m.y = geometry.y * scale;
  m.width = geometry.width * scale;
  m.height = geometry.height * scale;
  m.work_x = work.x * scale;
  m.work_y = work.y * scale;
  m.work_width = work.width * scale;
  m.work_height = work.height * scale;
  return m;
}

// The rounded rectangle as horizontal spans, one per pixel row.
cairo_region_t* rounded_region(int width, int height, int radius) {
  cairo_region_t* region = cairo_region_create();
  radius = std::min({radius, width / 2, height / 2});
  for (int y = 0; y < height; ++y) {
    int inset = 0;
    int dy = y < radius ? radius - y : (y >= height - radius ? y - (height - radius - 1) : 0);
    if (dy > 0) {
      double dx =
          radius - std::sqrt(static_cast<double>(radius * radius - (dy - 0.5) * (dy - 0.5)));
      inset = static_cast<int>(std::floor(dx));
    }
    cairo_rectangle_int_t row{inset, y, width - 2 * inset, 1};
    if (row.width > 0) {
      cairo_region_union_rectangle(region, &row);
    }
  }
  return region;
}

class GdkWindowSurface final : public WindowSurface {
public:
  std::optional<Monitor> current_monitor(const std::string& label) override {
    auto gdk = gdk_window_of(label);
    if (!gdk) {
      return std::nullopt;
    }
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(*gdk), *gdk);
    if (monitor == nullptr) {
      return std::nullopt;
    }
    return from_gdk(monitor);
  }

  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
      return std::nullopt;
    }
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
      return std::nullopt;
    }
    return from_gdk(monitor);
  }

  std::expected<OuterSize, std::string> outer_size(const std::string& label) override {
    auto gdk = gdk_window_of(label);
    if (!gdk) {
      return std::unexpected(gdk.error());
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(*gdk, &frame);
    int scale = gdk_window_get_scale_factor(*gdk);
    return OuterSize{frame.width * scale, frame.height * scale};
  }

  std::expected<std::uint64_t, std::string> native_handle(const std::string& label) override {
    auto gdk = gdk_window_of(label);
    if (!gdk) {
      return std::unexpected(gdk.error());
    }
    if (!GDK_IS_X11_WINDOW(*gdk)) {
      return std::unexpected(std::string("not an X11 window: ") + label);
    }
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(*gdk));
  }

  std::expected<void, std::string> set_rounded_shape(const std::string& label,
                                                     std::int32_t width,
                                                     std::int32_t height,
                                                     std::int32_t radius) override {
    auto gdk = gdk_window_of(label);
    if (!gdk) {
      return std::unexpected(gdk.error());
    }
    if (radius <= 0) {
      gdk_window_shape_combine_region(*gdk, nullptr, 0, 0);
      return {};
    }
    int scale = std::max(gdk_window_get_scale_factor(*gdk), 1);
    cairo_region_t* region = rounded_region(width / scale, height / scale, radius / scale);
    gdk_window_shape_combine_region(*gdk, region, 0, 0);
    cairo_region_destroy(region);
    return {};
  }

  std::expected<void, std::string> raise_topmost(const std::string& label) override {
    GtkWindow* window = find_window(label);
    if (window == nullptr) {
      return std::unexpected("window not found: " + label);
    }
    gtk_window_set_keep_above(window, TRUE);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
      gdk_window_raise(gdk);
    }
    return {};
  }

  std::expected<bool, std::string> is_topmost(const std::string& label) override {
    auto gdk = gdk_window_of(label);
    if (!gdk) {
      return std::unexpected(gdk.error());
    }
    return (gdk_window_get_state(*gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
  }

  std::expected<void, std::string> set_background(const std::string& label, Rgba c) override {
    GtkWindow* window = find_window(label);
    if (window == nullptr) {
      return std::unexpected("window not found: " + label);
    }
    std::string css = "window { background-color: rgba(" + std::to_string(c.r) + "," +
                      std::to_string(c.g) + "," + std::to_string(c.b) + "," +
                      std::to_string(c.a / 255.0) + "); }";
    base::GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return {};
  }
};

}  // namespace

WindowSurfacePtr make_gdk_window_surface() {
  return std::make_unique<GdkWindowSurface>();
}

}  // namespace velmora::window_surface
