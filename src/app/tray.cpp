// Tray construction and its two handlers.
#include "app/tray.h"

#include "app/startup_tasks.h"
#include "app/tray_icon.h"
#include "ipc/ipc.h"
#include "logging/logging.h"

namespace velmora::app {

namespace {

shell::MenuEntry plain(const char* id, const char* text, bool enabled = true) {
  shell::MenuEntry entry;
  entry.id = id;
  entry.text = text;
  entry.enabled = enabled;
  return entry;
}

shell::MenuEntry check(const char* id, const char* text, bool checked) {
  shell::MenuEntry entry;
  entry.kind = shell::MenuEntryKind::check;
  entry.id = id;
  entry.text = text;
  entry.checked = checked;
  return entry;
}

shell::MenuEntry separator() {
  shell::MenuEntry entry;
  entry.kind = shell::MenuEntryKind::separator;
  return entry;
}

void emit_open_settings(App& app) {
  app.shell.emit_to_all("open-settings", nullptr);
}

}  // namespace

std::vector<shell::MenuEntry> tray_menu_entries(bool autostart_checked) {
  return {
      plain("tray_show", "显示主窗口"),
      separator(),
      plain("tray_mirror", "镜像投屏"),
      plain("tray_pontiro_status", "📱 手机投屏到电脑 · 未启动"),
      separator(),
      check("tray_toggle_media", "启动媒体服务", false),
      plain("tray_settings", "媒体库设置"),
      plain("tray_open_folder", "打开媒体目录"),
      check("tray_autostart", "开机自启", autostart_checked),
      plain("tray_app_settings", "设置"),
      plain("tray_media_addr_label", "服务地址:", false),
      plain("tray_media_addr_value", "(未运行)", false),
      separator(),
      plain("tray_website", "Velmora官网"),
      plain("tray_quit", "退出Velmora投屏"),
  };
}

namespace {

// Runs `update` when the tray exists; fails only on a poisoned state.
template <class F>
std::expected<void, std::string> update_tray(MediaServerState& state, F update) {
  auto tray = state.tray.lock();
  if (!tray) {
    return std::unexpected(tray.error());
  }
  if (auto& handles = **tray; handles && handles->shell != nullptr) {
    update(*handles);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> set_tray_mirror_text(MediaServerState& state,
                                                      const std::string& text) {
  return update_tray(state, [&](const TrayMenuHandles& handles) {
    (void)handles.shell->set_menu_text(handles.mirror, text);
  });
}

std::expected<void, std::string> set_tray_receiver_text(MediaServerState& state,
                                                        const std::string& label) {
  return update_tray(state, [&](const TrayMenuHandles& handles) {
    (void)handles.shell->set_menu_text(handles.pontiro_status, "📱 手机投屏到电脑 · " + label);
  });
}

std::expected<void, std::string> set_tray_autostart(MediaServerState& state, bool enabled) {
  return update_tray(state, [&](const TrayMenuHandles& handles) {
    (void)handles.shell->set_menu_checked(handles.autostart, enabled);
  });
}

void set_tray_menu_items(MediaServerState& state, TrayMenuHandles handles) {
  auto guard = state.tray.lock_or_abort();
  *guard = std::move(handles);
}

std::expected<void, std::string> build_tray(App& app) {
  app.shell.set_menu_handler([&app](const std::string& id) { tray_menu_event(app, id); });

  auto enabled = app.shell.autostart_is_enabled();
  bool autostart_checked = enabled.has_value() && *enabled;

  auto icon = decode_png_rgba(tray_icon_png());
  if (!icon) {
    return std::unexpected(std::string("failed to load icon"));
  }
  shell::Image grey = make_grey_icon(*icon);

  shell::TrayOptions options;
  options.id = "main";
  options.icon = *icon;
  options.menu = tray_menu_entries(autostart_checked);
  options.menu_on_left_click = false;
  if (auto made = app.shell.create_tray(options); !made) {
    return std::unexpected(made.error());
  }
  app.shell.set_tray_event_handler(
      [&app](const shell::TrayEvent& event) { handle_tray_icon_event(app, event); });

  set_tray_menu_items(app.states.media_server, TrayMenuHandles{
                                                   .shell = &app.shell,
                                                   .tray_id = options.id,
                                                   .icon = std::move(*icon),
                                                   .grey_icon = std::move(grey),
                                                   .toggle_media = "tray_toggle_media",
                                                   .pontiro_status = "tray_pontiro_status",
                                                   .media_addr_label = "tray_media_addr_label",
                                                   .media_addr_value = "tray_media_addr_value",
                                                   .settings = "tray_settings",
                                                   .open_folder = "tray_open_folder",
                                                   .autostart = "tray_autostart",
                                                   .mirror = "tray_mirror",
                                               });
  return {};
}

void tray_menu_event(App& app, const std::string& id) {
  if (id == "tray_mirror") {
    if (bring_main_window_forward(app, true)) {
      app.shell.emit_to_all("tray-mirror-click", nullptr);
    }
  } else if (id == "tray_pontiro_status") {
    (void)app.services.receiver_window->show_phone_receiver_window(app, true);
  } else if (id == "tray_website") {
    (void)app.shell.open_url(std::string(website_url()));
  } else if (id == "tray_quit") {
    app.lifecycle.run_tray_quit(app);
    app.shell.exit(0);
  } else if (id == "tray_show") {
    bring_main_window_forward(app, false);
  } else if (id == "tray_toggle_media") {
    app.spawn(toggle_media_server_task(app), "toggle_media_server_task");
  } else if (id == "tray_settings") {
    if (bring_main_window_forward(app, false)) {
      app.shell.emit_to_all("navigate-to", "media-library");
    }
  } else if (id == "tray_open_folder") {
    app.spawn(open_media_library_task(app), "open_media_library_task");
  } else if (id == "tray_autostart") {
    auto was = app.shell.autostart_is_enabled();
    if (!was) {
      return;
    }
    auto switched = *was ? app.shell.autostart_disable() : app.shell.autostart_enable();
    // Report what is in force now: a failed switch leaves the old setting.
    bool now = switched ? !*was : *was;
    if (auto read_back = app.shell.autostart_is_enabled()) {
      now = *read_back;
    }
    if (!switched) {
      logging::get("velmoracast_desktop")
          ->warn("switching automatic start failed: {}", switched.error());
    }
    (void)app.shell.set_menu_checked("tray_autostart", now);
    app.shell.emit_to_all("autostart-changed", now);
  } else if (id == "tray_app_settings") {
    if (bring_main_window_forward(app, false)) {
      emit_open_settings(app);
    }
  }
}

void handle_tray_icon_event(App& app, const shell::TrayEvent& event) {
  bool left_click =
      event.kind == shell::TrayEventKind::click && event.button == shell::MouseButton::left;
  if (left_click || event.kind == shell::TrayEventKind::double_click) {
    bring_main_window_forward(app, true);
  }
}

}  // namespace velmora::app
