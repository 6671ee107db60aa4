// The desktop shell: windows with web views, the tray, dialogs, automatic start, opening of
// addresses, the key-value store and the command bridge. GTK 3 + WebKitGTK 4.1 in the
// application (gtk_shell.cpp), a recording stand-in for tests (headless_shell.h).
//
// Nothing above this layer includes GTK, WebKit or GLib headers.
//
// ---------------------------------------------------------------------------------------------
// Page-side bridge protocol (WebKitGTK). The shell injects a bridge script at document start
// into every page it serves from its own scheme. The page talks to it like this:
//
//   Pages are served from   velmora://app/<asset path>     (secure scheme, one origin
//                                                           "velmora://app"); a window's route
//                                                           is the fragment:
//                                                           velmora://app/index.html#/tv
//   Calls, page -> native:  window.webkit.messageHandlers.velmora.postMessage(JSON text of
//                             {"kind": "invoke", "id": N, "cmd": "name", "args": {...}})
//                           (the object itself is accepted too)
//                           kind "plugin" for plugin commands: cmd is "plugin:<plugin>|<cmd>"
//                           (a cmd that begins "plugin:" is routed to the shell whichever
//                           kind it carries; other names go to ipc::dispatch).
//   Answers, native -> page: window.__VELMORA_IPC__.resolve(id, ok, value)
//                           ok true: value is the result; ok false: value is the error (text).
//   Events, native -> page:  window.__VELMORA_IPC__.event(name, payload)
//   The injected object (already present when page scripts run):
//     window.__VELMORA_IPC__ = {
//       transport: "webkit",
//       windowLabel: "<label of this window>",
//       invoke(cmd, args) -> Promise   // numbers ids, posts the message, settles on resolve()
//       listen(name, handler) -> () => void   // handler(payload, name); returns the unlisten
//       resolve(id, ok, value), event(name, payload)   // called by native code only
//     }
//   File drops onto a window never reach the page as drag events; the shell sends that window
//     "velmora://drag-enter", "velmora://drag-over", "velmora://drag-drop" with
//     {"paths": [absolute paths], "position": {"x", "y"}} and "velmora://drag-leave" with {}.
//   Moves, resizes and scale changes of a window reach its page as "velmora://move",
//     "velmora://resize" and "velmora://scale-change" (kWindowMovedEvent below).
//   Local files for <img>/<video>: velmora-file://localhost/<percent-encoded absolute path>,
//     served only below $HOME and the XDG data/config/cache folders.
//   Plugin events: "store://change" {"path","key","value","exists"} after store set/delete.
//   In the test harness (browser tests) there is no injected object: the page opens a WebSocket
//   to "/ipc" on its own origin and speaks the harness wire forms, which are the same messages
//   without "kind": call {"id","cmd","args"}, answer {"id","ok","result"|"error"},
//   event {"event","payload"}. "plugin:..." names are answered by the harness's headless shell;
//   "/ipc?window=<label>" makes the socket's calls come from that window (default "main").
// Served pages carry a content-security policy (policy.h): scripts and styles from the app
// origin only (inline styles allowed, inline scripts not), connect-src self, loopback and the
// two allow-listed maker hosts.
// Calls are accepted only from pages of the app origin "velmora://app"; navigation to any other
// origin is refused in the web view and http(s)/mailto/tel addresses go to the system opener.
// ---------------------------------------------------------------------------------------------
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/ipc.h"
#include "records/json/value.h"

namespace velmora::shell {

// Window labels of the application.
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kPhoneReceiverWindow = "phone-receiver-window";
inline constexpr const char* kTvConsoleWindow = "tv-console";
inline constexpr const char* kFileBrowserWindow = "file-browser-window";
inline constexpr const char* kDebugLogWindow = "debug-log-window";

// Events the shell sends a window's own page, each time the value changes (physical pixels):
// the frame moved {"x","y"} (as outer_position), the client area resized {"width","height"}
// (as inner_size), the scale changed {"scaleFactor", "size": {"width","height"}}.
inline constexpr const char* kWindowMovedEvent = "velmora://move";
inline constexpr const char* kWindowResizedEvent = "velmora://resize";
inline constexpr const char* kWindowScaleChangedEvent = "velmora://scale-change";

struct Size {
  int width = 0;
  int height = 0;

  bool operator==(const Size&) const = default;
};

struct Position {
  int x = 0;
  int y = 0;

  bool operator==(const Position&) const = default;
};

// A monitor in physical pixels, with the part that panels leave free.
struct MonitorInfo {
  Position position;
  Size size;
  double scale_factor = 1.0;
  Position work_position;
  Size work_size;
};

struct WindowOptions {
  std::string label;
  // The web user interface's route, for example "/" or "/phone-receiver"; the page address is
  // velmora://app/index.html#<route>. Ignored when `url` is set.
  std::string route = "/";
  // An app address to load instead of the route ("velmora://app/test.html"); tests only.
  std::string url;
  std::string title;
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  std::optional<Position> position;  // absent: the window manager places it
  bool center = false;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool maximized = false;
  bool fullscreen = false;
  bool transparent = false;
};

enum class WindowEventKind {
  close_requested,
  destroyed,
  focused,
  unfocused,
  resized,
  moved,
  drag_enter,
  drag_over,
  drag_drop,
  drag_leave
};

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::close_requested;
  Size size;                       // resized
  Position position;               // moved
  std::vector<std::string> paths;  // drag_enter, drag_drop: the dropped files
};

// What a window-event handler wants done with a close request; other events ignore it.
enum class CloseAction { proceed, prevent };

// Main thread. Called for every event of every window; for close_requested, `prevent` keeps
// the window alive (the handler usually hides it), `proceed` destroys it.
using WindowEventHandler = std::function<CloseAction(const WindowEvent& event)>;

// An RGBA image: width * height * 4 bytes, rows top to bottom, not premultiplied.
struct Image {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

enum class MenuEntryKind { plain, check, separator };

struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::plain;
  std::string id;  // empty for separators; reported to the menu handler when chosen
  std::string text;
  bool enabled = true;
  bool checked = false;  // check entries only
};

struct TrayOptions {
  std::string id = "main";
  Image icon;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = false;
  std::string tooltip;  // empty: none
  std::string title;    // empty: none
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
enum class TrayEventKind { click, double_click, enter, move, leave };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

// Main thread. `id` is the chosen entry's id.
using MenuHandler = std::function<void(const std::string& id)>;
// Main thread. The headless shell reports simulated events. On Linux the StatusNotifierItem
// host (libayatana-appindicator) opens the menu on any click and reports no clicks, so the GTK
// shell never calls it; a middle click there chooses the first plain menu entry instead.
using TrayEventHandler = std::function<void(const TrayEvent& event)>;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "mp4"
};

enum class FileDialogMode { open_file, open_files, save_file, pick_folder, pick_folders };

struct FileDialogOptions {
  FileDialogMode mode = FileDialogMode::open_file;
  std::string title;
  std::string default_path;  // a folder, or for save_file a suggested file path or name
  std::vector<FileFilter> filters;
  std::string parent_window;  // label; empty: no parent
};

// Main thread. Empty optional: the user cancelled. Otherwise the chosen absolute paths.
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>> paths)>;

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  std::string parent_window;
};

// Main thread. true: "ok"/"yes" was chosen; false: cancel, no, or the box was closed.
using MessageDone = std::function<void(bool confirmed)>;

enum class RunEvent { ready, exit_requested, exit };

// Main thread. `ready` comes once, after the configured windows exist and before any user
// event; `exit_requested` then `exit` come once each when exit() was called.
using RunEventHandler = std::function<void(RunEvent event)>;

// Main thread of the first instance: the second start's arguments (argv[0] included) and its
// working folder.
using SecondInstanceHandler =
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

// Commands a page calls many times a second (the receiver window's pointer poll): their calls and
// answers go ahead of the main loop's other work, so a poll never waits behind redraws or a queue
// of events.
inline bool is_polled_command(std::string_view cmd) {
  return cmd == "get_receiver_pointer_state";
}

// Handlers are called through copies: a handler may install other handlers (or replace itself)
// while it runs. Setters are main-thread calls, also allowed before run().
class Shell {
public:
  virtual ~Shell() = default;

  // --- run loop -------------------------------------------------------------------------------
  // Main thread; call once. Creates the configured windows, raises `ready`, serves events until
  // exit() and returns the exit code. The GTK shell returns 0 at once without `ready` when
  // another instance already runs (the arguments went to it). While running, the shell is the
  // ipc event sink: ipc::emit from any thread reaches every web view.
  virtual int run() = 0;
  // Any thread. Runs `task` on the main thread soon, in posting order. Dropped after the loop.
  virtual void post_to_main(std::function<void()> task) = 0;

  // Any thread. As post_to_main, but ahead of the loop's input, redraws and other posts: for
  // the short jobs of calls a page polls with (is_polled_command). In posting order among
  // themselves, not with post_to_main's tasks.
  virtual void post_to_main_first(std::function<void()> task) { post_to_main(std::move(task)); }

  // Main thread. Raises exit_requested, then exit, then leaves the loop; run() returns `code`.
  virtual void exit(int code) = 0;

  virtual void set_run_event_handler(RunEventHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_second_instance_handler(SecondInstanceHandler handler) = 0;

  // --- windows (main thread; a missing label fails with "window not found: <label>") ----------
  // Fails when the label exists already.
  virtual std::expected<void, std::string> create_window(const WindowOptions& options) = 0;
  virtual bool window_exists(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::expected<void, std::string> show(const std::string& label) = 0;
  virtual std::expected<void, std::string> hide(const std::string& label) = 0;
  // Gives the keyboard focus to a shown window; never shows or un-minimises it.
  virtual std::expected<void, std::string> set_focus(const std::string& label) = 0;
  virtual std::expected<void, std::string> minimize(const std::string& label) = 0;
  virtual std::expected<void, std::string> unminimize(const std::string& label) = 0;
  virtual std::expected<void, std::string> maximize(const std::string& label) = 0;
  virtual std::expected<void, std::string> unmaximize(const std::string& label) = 0;
  virtual std::expected<void, std::string> toggle_maximize(const std::string& label) = 0;
  virtual std::expected<void, std::string> set_fullscreen(const std::string& label, bool on) = 0;
  virtual std::expected<void, std::string> set_always_on_top(const std::string& label, bool on) = 0;
  virtual std::expected<void, std::string> set_decorations(const std::string& label, bool on) = 0;
  virtual std::expected<void, std::string> set_title(const std::string& label,
                                                     const std::string& title) = 0;
  // The client area's size in logical pixels.
  virtual std::expected<void, std::string> set_size(const std::string& label, Size size) = 0;
  virtual std::expected<void, std::string> set_min_size(const std::string& label,
                                                        std::optional<Size> size) = 0;
  // The frame's origin in physical pixels.
  virtual std::expected<void, std::string> set_position(const std::string& label,
                                                        Position position) = 0;
  // Starts a window move by the pointer (the custom title bar); needs a button held down.
  virtual std::expected<void, std::string> start_dragging(const std::string& label) = 0;
  // Opens the web inspector of the window's page.
  virtual std::expected<void, std::string> open_devtools(const std::string& label) = 0;
  // Asks to close: raises close_requested like the window manager's close button.
  virtual std::expected<void, std::string> close(const std::string& label) = 0;
  // Destroys without asking the handler.
  virtual std::expected<void, std::string> destroy(const std::string& label) = 0;

  virtual std::expected<bool, std::string> is_visible(const std::string& label) const = 0;
  virtual std::expected<bool, std::string> is_minimized(const std::string& label) const = 0;
  virtual std::expected<bool, std::string> is_maximized(const std::string& label) const = 0;
  virtual std::expected<bool, std::string> is_fullscreen(const std::string& label) const = 0;
  virtual std::expected<bool, std::string> is_focused(const std::string& label) const = 0;
  virtual std::expected<bool, std::string> is_decorated(const std::string& label) const = 0;
  virtual std::expected<bool, std::string> is_always_on_top(const std::string& label) const = 0;
  // Physical pixels, origins on the screen. Inner is the client area (the web view); outer is
  // the frame the window manager draws around it, the same rectangle when there is none.
  virtual std::expected<Size, std::string> inner_size(const std::string& label) const = 0;
  virtual std::expected<Size, std::string> outer_size(const std::string& label) const = 0;
  virtual std::expected<Position, std::string> inner_position(const std::string& label) const = 0;
  virtual std::expected<Position, std::string> outer_position(const std::string& label) const = 0;
  virtual std::expected<double, std::string> scale_factor(const std::string& label) const = 0;

  // The monitor the window is on.
  virtual std::expected<MonitorInfo, std::string> current_monitor(const std::string& label) const {
    (void)label;
    return std::unexpected(std::string("window.current_monitor is not available on this platform"));
  }

  // --- events to the web views ------------------------------------------------------------------
  // Main thread. Delivers to every web view (the ipc event sink posts here).
  virtual void emit_to_all(const std::string& name, const json::Value& payload) = 0;
  // Main thread. Delivers to the web view of one window; missing window: nothing happens.
  virtual void
  emit_to(const std::string& label, const std::string& name, const json::Value& payload) = 0;

  // --- tray (main thread; one tray) -----------------------------------------------------------
  virtual std::expected<void, std::string> create_tray(const TrayOptions& options) = 0;
  virtual std::expected<void, std::string> set_tray_icon(const Image& icon) = 0;
  virtual std::expected<void, std::string> set_tray_tooltip(const std::string& text) = 0;
  // Entries by id; an unknown id fails with "menu item not found: <id>".
  virtual std::expected<void, std::string> set_menu_text(const std::string& id,
                                                         const std::string& text) = 0;
  virtual std::expected<void, std::string> set_menu_enabled(const std::string& id, bool on) = 0;
  virtual std::expected<void, std::string> set_menu_checked(const std::string& id, bool on) = 0;
  virtual std::expected<bool, std::string> is_menu_checked(const std::string& id) const = 0;
  virtual void set_menu_handler(MenuHandler handler) = 0;
  virtual void set_tray_event_handler(TrayEventHandler handler) = 0;

  // --- dialogs (main thread; `done` runs later on the main thread, exactly once) -------------
  virtual void show_file_dialog(const FileDialogOptions& options, FileDialogDone done) = 0;
  virtual void show_message(const MessageOptions& options, MessageDone done) = 0;

  // --- automatic start (any thread; the XDG entry ~/.config/autostart/<identifier>.desktop,
  //     "$XDG_CONFIG_HOME/autostart/..." when set, starting this program with "--autostart") ---
  virtual std::expected<bool, std::string> autostart_is_enabled() = 0;
  // Writes (or rewrites) the entry with the current program path.
  virtual std::expected<void, std::string> autostart_enable() = 0;
  virtual std::expected<void, std::string> autostart_disable() = 0;

  // --- the system opener (any thread; argument lists only, never a shell string) -------------
  // http, https, mailto and tel addresses through xdg-open; other schemes are refused.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // A file or folder with its associated program (gio open).
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  // The file manager at the file's folder with the file selected (FileManager1 ShowItems,
  // else the folder).
  virtual std::expected<void, std::string> reveal_path(const std::filesystem::path& path) = 0;
  // Starts `argv[0]` (looked up in PATH when it has no "/") detached; nobody waits for it.
  virtual std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) = 0;

  // --- plugin commands ("plugin:<plugin>|<cmd>", see plugins.h) ---------------------------------
  // Main thread. Answers `responder` exactly once, maybe later. `window` is the caller's label;
  // the capability (app_config.h) decides what that window may call.
  virtual void call_plugin(const std::string& window,
                           const std::string& cmd,
                           json::Value args,
                           ipc::Responder responder) = 0;
};

using ShellPtr = std::unique_ptr<Shell>;

struct AppConfig;  // app_config.h

struct GtkShellOptions {
  // One instance per identifier (GApplication on the session bus); tests turn it off.
  bool single_instance = true;
  // The web inspector (right click, "Inspect Element"); also on with VELMORA_DEVTOOLS=1.
  bool developer_extras = false;
};

// The GTK + WebKitGTK shell. `config` holds identity, windows created at start-up, assets,
// capability and the HTTP allow list; `args` the process arguments (argv[0] included), used for
// the single-instance hand-over. Main thread; GTK is initialised inside run().
ShellPtr make_gtk_shell(const AppConfig& config,
                        std::vector<std::string> args,
                        const GtkShellOptions& options = {});

// The recording shell for tests; also declared with its test controls in headless_shell.h.
ShellPtr make_headless_shell(const AppConfig& config);

}  // namespace velmora::shell
