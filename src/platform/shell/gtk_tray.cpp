// The tray: an AppIndicator (StatusNotifierItem) with a GtkMenu; check entries are
// GtkCheckMenuItems whose "activate" handler is blocked while the program sets them.
#include <libayatana-appindicator/app-indicator.h>

#include "platform/shell/detail/gtk_parts.h"
#include "records/app_paths.h"

namespace velmora::shell::detail {

namespace {

struct ActivateData {
  std::function<void(const std::string&)>* on_menu;
  std::string id;
};

void on_item_activate(GtkMenuItem* /*item*/, gpointer data) {
  auto* d = static_cast<ActivateData*>(data);
  if (*d->on_menu) {
    (*d->on_menu)(d->id);
  }
}

void free_activate_data(gpointer data, GClosure* /*closure*/) {
  delete static_cast<ActivateData*>(data);
}

AppIndicator* as_indicator(const base::GObjectPtr<GObject>& p) {
  return APP_INDICATOR(p.get());
}

}  // namespace

std::expected<PixbufPtr, std::string> pixbuf_from_image(const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected(std::string("invalid icon image"));
  }
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height));
  if (pixbuf == nullptr) {
    return std::unexpected(std::string("cannot allocate the icon image"));
  }
  int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4, image.width * 4,
                pixels + static_cast<std::size_t>(y) * stride);
  }
  return pixbuf;
}

std::expected<std::unique_ptr<GtkTray>, std::string>
GtkTray::create(const std::string& identifier,
                const TrayOptions& options,
                std::function<void(const std::string&)> on_menu) {
  std::unique_ptr<GtkTray> tray(new GtkTray());
  tray->on_menu_ = std::move(on_menu);
  auto dir = paths::make_private_temp_dir("velmora-tray-");
  if (!dir) {
    return std::unexpected("cannot make the tray icon folder: " + dir.error());
  }
  tray->icon_dir_ = *dir;

  tray->menu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  GtkMenuShell* menu = GTK_MENU_SHELL(tray->menu_.get());
  GtkWidget* first_plain = nullptr;
  for (const auto& e : options.menu) {
    GtkWidget* item = nullptr;
    if (e.kind == MenuEntryKind::separator) {
      item = gtk_separator_menu_item_new();
    } else if (e.kind == MenuEntryKind::check) {
      item = gtk_check_menu_item_new_with_label(e.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
    } else {
      item = gtk_menu_item_new_with_label(e.text.c_str());
      if (first_plain == nullptr && e.enabled) {
        first_plain = item;
      }
    }
    gtk_widget_set_sensitive(item, e.enabled);
    gtk_menu_shell_append(menu, item);
    gtk_widget_show(item);
    if (e.kind != MenuEntryKind::separator) {
      if (tray->entries_.contains(e.id)) {
        return std::unexpected("duplicate menu item id: " + e.id);
      }
      auto* data = new ActivateData{&tray->on_menu_, e.id};
      gulong handler = g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), data,
                                             free_activate_data, GConnectFlags(0));
      tray->entries_[e.id] = Entry{item, handler, e.kind == MenuEntryKind::check};
    }
  }

  tray->indicator_.reset(G_OBJECT(
      app_indicator_new(identifier.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)));
  if (tray->indicator_ == nullptr) {
    return std::unexpected(std::string("cannot create the tray indicator"));
  }
  AppIndicator* indicator = as_indicator(tray->indicator_);
  app_indicator_set_menu(indicator, GTK_MENU(tray->menu_.get()));
  if (first_plain != nullptr) {
    app_indicator_set_secondary_activate_target(indicator, first_plain);
  }
  if (!options.title.empty()) {
    app_indicator_set_title(indicator, options.title.c_str());
  }
  if (auto icon = tray->set_icon(options.icon); !icon) {
    return std::unexpected(icon.error());
  }
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

GtkTray::~GtkTray() {
  // The indicator goes first: it holds the menu.
  if (indicator_ != nullptr) {
    app_indicator_set_status(as_indicator(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    indicator_.reset();
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_.get());
    menu_.reset();
  }
  std::error_code ec;
  if (!icon_dir_.empty()) {
    std::filesystem::remove_all(icon_dir_, ec);
  }
}

std::expected<void, std::string> GtkTray::set_icon(const Image& icon) {
  auto pixbuf = pixbuf_from_image(icon);
  if (!pixbuf) {
    return std::unexpected(pixbuf.error());
  }
  // A new name each time: hosts cache icons by name.
  auto file = icon_dir_ / ("tray-" + std::to_string(++icon_serial_) + ".png");
  base::GErrorPtr error;
  if (!gdk_pixbuf_save(pixbuf->get(), file.c_str(), "png", base::out_ptr(error), nullptr)) {
    return std::unexpected("cannot write the tray icon: " +
                           base::error_text(error, "unknown error"));
  }
  app_indicator_set_icon_full(as_indicator(indicator_), file.c_str(), "");
  std::error_code ec;
  if (!last_icon_.empty()) {
    std::filesystem::remove(last_icon_, ec);
  }
  last_icon_ = file;
  return {};
}

std::expected<void, std::string> GtkTray::set_tooltip(const std::string& text) {
  // StatusNotifierItem tooltips are not exposed by appindicator; the title is the nearest.
  app_indicator_set_title(as_indicator(indicator_), text.c_str());
  return {};
}

std::expected<const GtkTray::Entry*, std::string> GtkTray::entry(const std::string& id) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    return std::unexpected("menu item not found: " + id);
  }
  return &it->second;
}

std::expected<void, std::string> GtkTray::set_text(const std::string& id, const std::string& text) {
  auto e = entry(id);
  if (!e) {
    return std::unexpected(e.error());
  }
  gtk_menu_item_set_label(GTK_MENU_ITEM((*e)->item), text.c_str());
  return {};
}

std::expected<void, std::string> GtkTray::set_enabled(const std::string& id, bool on) {
  auto e = entry(id);
  if (!e) {
    return std::unexpected(e.error());
  }
  gtk_widget_set_sensitive((*e)->item, on);
  return {};
}

std::expected<void, std::string> GtkTray::set_checked(const std::string& id, bool on) {
  auto e = entry(id);
  if (!e) {
    return std::unexpected(e.error());
  }
  if (!(*e)->check) {
    return std::unexpected("menu item is not a check item: " + id);
  }
  // Setting the state emits "activate"; the program's own change is not a user's choice.
  g_signal_handler_block((*e)->item, (*e)->handler);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM((*e)->item), on);
  g_signal_handler_unblock((*e)->item, (*e)->handler);
  return {};
}

std::expected<bool, std::string> GtkTray::is_checked(const std::string& id) const {
  auto e = entry(id);
  if (!e) {
    return std::unexpected(e.error());
  }
  if (!(*e)->check) {
    return false;
  }
  return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM((*e)->item)) != FALSE;
}

}  // namespace velmora::shell::detail
