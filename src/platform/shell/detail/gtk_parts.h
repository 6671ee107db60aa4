// Pieces of the GTK shell that live in their own files: the tray over libayatana-appindicator,
// the dialogs, and the app schemes of the web context. Included by the gtk_*.cpp files only.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/gobject_ptr.h"
#include "platform/shell/asset_store.h"
#include "platform/shell/shell.h"

namespace velmora::shell::detail {

using PixbufPtr = base::GObjectPtr<GdkPixbuf>;

// WebKit's user scripts are boxed, not GObjects.
using UserScriptPtr = std::unique_ptr<WebKitUserScript, base::FreeWith<webkit_user_script_unref>>;

// A copy of the image's bytes in a pixbuf; fails for a size that does not match the bytes.
std::expected<PixbufPtr, std::string> pixbuf_from_image(const Image& image);

class GtkTray {
public:
  // `on_menu` receives the id of each chosen entry (main thread). The icon is written as PNG
  // into a private temporary folder, since the StatusNotifierItem protocol carries icon names.
  static std::expected<std::unique_ptr<GtkTray>, std::string>
  create(const std::string& identifier,
         const TrayOptions& options,
         std::function<void(const std::string&)> on_menu);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  std::expected<void, std::string> set_icon(const Image& icon);
  std::expected<void, std::string> set_tooltip(const std::string& text);
  std::expected<void, std::string> set_text(const std::string& id, const std::string& text);
  std::expected<void, std::string> set_enabled(const std::string& id, bool on);
  std::expected<void, std::string> set_checked(const std::string& id, bool on);
  std::expected<bool, std::string> is_checked(const std::string& id) const;

private:
  struct Entry {
    GtkWidget* item = nullptr;
    gulong handler = 0;
    bool check = false;
  };

  GtkTray() = default;
  std::expected<const Entry*, std::string> entry(const std::string& id) const;

  base::GObjectPtr<GObject> indicator_;  // an AppIndicator
  base::GObjectPtr<GtkWidget> menu_;     // sunk: the tray holds the menu's one reference
  std::map<std::string, Entry> entries_;
  std::function<void(const std::string&)> on_menu_;
  std::filesystem::path icon_dir_;
  int icon_serial_ = 0;
  std::filesystem::path last_icon_;
};

// Non-blocking dialogs: `done` runs once on the main thread when the user answers.
void show_file_chooser(GtkWindow* parent, const FileDialogOptions& options, FileDialogDone done);
void show_message_box(GtkWindow* parent, const MessageOptions& options, MessageDone done);

// Registers "velmora" (the embedded assets, CSP header on every answer) and "velmora-file"
// (local files inside `file_roots`) on `context`, both secure and CORS-enabled.
void register_app_schemes(WebKitWebContext* context,
                          AssetStorePtr assets,
                          std::string csp,
                          std::vector<std::string> file_roots);

}  // namespace velmora::shell::detail
