// The compiled-in configuration: the main window, the capability and the allow list.
#include "platform/shell/app_config.h"

#include "records/app_paths.h"

#ifndef VELMORA_CS_HOST
#define VELMORA_CS_HOST "cs.velmora-cast.example"
#endif
#ifndef VELMORA_API_HOST
#define VELMORA_API_HOST "api.velmora-cast.example"
#endif

namespace velmora::shell {

namespace {

// Plugin commands the capability grants, by plugin, plus names of this shell's own
// commands that stand for the same facilities ("app|name", "os|arch", "store|ask" forms).
const std::vector<std::pair<std::string, std::vector<std::string>>>& granted_commands() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table{
      {"app",
       {"bundle_type", "identifier", "register_listener", "remove_listener", "version", "name",
        "tauri_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"dialog", {"message", "open", "save", "ask", "confirm"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file", "create", "exists", "ftruncate", "read_dir", "read_file", "read_text_file",
        "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "truncate",
        "unwatch", "write_file", "write_text_file", "mkdir", "stat"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"os",
       {"exe_extension", "family", "locale", "os_type", "platform", "version", "arch", "hostname"}},
      {"path",
       {"app_data_dir", "app_local_data_dir", "basename", "dirname", "download_dir", "extname",
        "home_dir", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
        "video_dir"}},
      {"resources", {"close"}},
      {"shell", {"execute", "open"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
        "reset", "save", "set", "values"}},
      {"tray",
       {"get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
        "webview_size"}},
      {"window",
       {"available_monitors",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "set_focus",
        "set_fullscreen",
        "set_min_size",
        "set_position",
        "set_size",
        "show",
        "start_dragging",
        "theme",
        "title",
        "unmaximize",
        "unminimize",
        "toggle_maximize"}},
  };
  return table;
}

}  // namespace

std::string_view customer_service_host() {
  return VELMORA_CS_HOST;
}

std::string_view api_host() {
  return VELMORA_API_HOST;
}

AppConfig default_app_config() {
  AppConfig config;
  config.identifier = std::string(paths::kAppIdentifier);
  config.product_name = std::string(paths::kProductName);
  config.version = std::string(paths::kAppVersion);

  WindowOptions main;
  main.label = kMainWindow;
  main.route = "/";
  main.title = config.product_name;
  main.size = {1020, 670};
  main.min_size = Size{1020, 670};
  main.visible = false;
  main.decorations = true;
  main.resizable = true;
  main.focus = true;
  config.windows.push_back(main);

  config.capability.windows = {kFileBrowserWindow, kMainWindow, kPhoneReceiverWindow,
                               kTvConsoleWindow};
  for (const auto& [plugin, commands] : granted_commands()) {
    for (const auto& command : commands) {
      config.capability.commands.insert(plugin + "|" + command);
    }
  }

  std::string cs(customer_service_host());
  std::string api(api_host());
  config.http_allow = {
      {"https", cs, "/orvaneapi/api/superc/velmora/config/customerService"},
      {"https", cs, "/orvaneapi/api/superc/qzpan/*"},
      {"https", cs, "/orvaneapi/api/superc/qzpan/wx/*"},
      {"http", api, "/orvaneapi/api/plugin/v1/appVer/latest*"},
      // The target television's heartbeat: the page, a secure context, cannot send plain http
      // to the LAN itself, so it asks for "/" on the television's own port through the shell.
      {.scheme = "http", .host = "", .path = "/", .any_port = true, .lan_host = true},
  };
  // connect-src of the page: self, loopback (local servers), the two allow-listed hosts and any
  // plain-HTTP origin: the file screens talk WebDAV straight to peers at any LAN address and port.
  config.connect_origins = {"https://" + cs, "http://" + api, "http:"};
  return config;
}

std::string window_address(const WindowOptions& options) {
  if (!options.url.empty()) {
    return options.url;
  }
  std::string route = options.route.empty() ? "/" : options.route;
  if (route.front() != '/') {
    route.insert(route.begin(), '/');
  }
  return std::string(kAppOrigin) + "/index.html#" + route;
}

}  // namespace velmora::shell
