// The tray icon and its fifteen-entry menu, and the handlers for menu choices and icon clicks.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/shell/shell.h"

namespace velmora::app {

// The menu in order, as the tray starts; `autostart_checked` marks "tray_autostart".
std::vector<shell::MenuEntry> tray_menu_entries(bool autostart_checked);

// Registers the menu handler, builds the menu and the icon (grey variant included), creates the
// tray and hands its handles to the media-server state. Main thread; any failure fails setup.
std::expected<void, std::string> build_tray(App& app);

// Main thread. An id that is not an entry of the tray does nothing.
void tray_menu_event(App& app, const std::string& id);

// Main thread. A left click (press or release) or a double click brings the main window back.
void handle_tray_icon_event(App& app, const shell::TrayEvent& event);

// The mirroring entry's text and the autostart entry's check mark, set by the web user
// interface. Main thread. Before the tray exists both do nothing; menu errors are dropped.
// Fail only on a poisoned state.
std::expected<void, std::string> set_tray_mirror_text(MediaServerState& state,
                                                      const std::string& text);
std::expected<void, std::string> set_tray_autostart(MediaServerState& state, bool enabled);
// The phone receiver's line: "📱 手机投屏到电脑 · " followed by the label. Same rules.
std::expected<void, std::string> set_tray_receiver_text(MediaServerState& state,
                                                        const std::string& label);

// Stores the tray's handles for later updates (fatal when the lock is poisoned).
void set_tray_menu_items(MediaServerState& state, TrayMenuHandles handles);

}  // namespace velmora::app
