// The GTK 3 + WebKitGTK 4.1 shell: a GtkApplication (single instance on the session bus), one
// GtkWindow with a WebKitWebView per label, the script-message bridge, the tray and dialogs.
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <type_traits>

#include <jsc/jsc.h>

#include "logging/logging.h"
#include "platform/shell/app_config.h"
#include "platform/shell/autostart.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/detail/gtk_parts.h"
#include "platform/shell/detail/invoke_copy.h"
#include "platform/shell/opener.h"
#include "platform/shell/plugins.h"
#include "platform/shell/policy.h"
#include "platform/window_surface/window_surface.h"
#include "records/app_paths.h"

namespace velmora::shell {

namespace {

logging::LoggerPtr log() {
  static auto logger = logging::get("velmoracast_desktop::shell");
  return logger;
}

using Alive = std::shared_ptr<std::atomic<bool>>;

struct Posted {
  Alive alive;
  std::function<void()> task;
};

// Always queued (never run inline), so tasks of one priority run in posting order after the
// current one.
void post_task(const Alive& alive, std::function<void()> task, int priority = G_PRIORITY_DEFAULT) {
  base::GSourcePtr source(g_idle_source_new());
  g_source_set_priority(source.get(), priority);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (posted->alive->load() && posted->task) {
          posted->task();
        }
        return G_SOURCE_REMOVE;
      },
      new Posted{alive, std::move(task)}, [](gpointer data) { delete static_cast<Posted*>(data); });
  g_source_attach(source.get(), nullptr);  // the main context takes its own reference
}

class GtkShell;

struct Win {
  GtkShell* shell = nullptr;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  base::GObjectPtr<WebKitUserContentManager> content;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  // Bumped when a new page starts loading: answers to the old page's calls are dropped.
  std::uint64_t page_serial = 0;
  // The last mouse press in the view, for start_dragging.
  guint press_button = 0;
  gint press_x = 0;
  gint press_y = 0;
  guint32 press_time = 0;
  // File drags over the view: what the data request is for, and the paths of this drag.
  enum class DragStage { none, entering, dropping } drag_stage = DragStage::none;
  bool drag_inside = false;
  std::vector<std::string> drag_paths;
  // What the page was last told of the window's geometry (physical pixels).
  std::optional<Position> told_position;
  std::optional<Size> told_size;

  ~Win() {
    if (content != nullptr) {
      g_signal_handlers_disconnect_by_data(content.get(), this);
    }
  }
};

class GtkShell final : public Shell {
public:
  GtkShell(const AppConfig& config, std::vector<std::string> args, const GtkShellOptions& options)
      : config_(config), args_(std::move(args)), options_(options),
        alive_(std::make_shared<std::atomic<bool>>(true)),
        plugins_(*this, config, paths::app_data_dir().value_or(paths::temp_dir())) {}

  ~GtkShell() override {
    alive_->store(false);
    teardown();
    app_.reset();
  }

  // --- run loop ---------------------------------------------------------------------------------
  int run() override {
    std::string id = config_.identifier;
    bool unique = options_.single_instance && g_application_id_is_valid(id.c_str());
    auto flags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE |
                                   (unique ? 0 : G_APPLICATION_NON_UNIQUE));
    app_.reset(
        gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, flags));
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);
    base::GErrorPtr error;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, base::out_ptr(error))) {
      // No session bus: run without the single-instance hand-over rather than not at all.
      log()->warn("single instance unavailable ({}); running without it",
                  base::error_text(error, "unknown"));
      app_.reset(gtk_application_new(nullptr, GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                                G_APPLICATION_NON_UNIQUE)));
      g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);
    }
    if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
      log()->info("another instance runs; handing the arguments over");
    }
    std::vector<char*> argv;
    for (auto& arg : args_) {
      argv.push_back(arg.data());
    }
    if (argv.empty()) {
      static char name[] = "velmoracast_desktop";
      argv.push_back(name);
    }
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(argv.size() - 1),
                                   argv.data());
    bool was_primary = started_;
    teardown();
    alive_->store(false);
    ipc::set_event_sink(nullptr);
    return was_primary ? exit_code_ : status;
  }

  void post_to_main(std::function<void()> task) override { post_task(alive_, std::move(task)); }

  // Ahead of X input and WebKit's own sources (default priority) and of GTK's redraws.
  void post_to_main_first(std::function<void()> task) override {
    post_task(alive_, std::move(task), G_PRIORITY_HIGH);
  }

  void exit(int code) override {
    if (exiting_) {
      return;
    }
    exiting_ = true;
    exit_code_ = code;
    if (run_handler_) {
      detail::invoke_copy(run_handler_, RunEvent::exit_requested);
      detail::invoke_copy(run_handler_, RunEvent::exit);
    }
    if (app_ != nullptr) {
      if (started_) {
        g_application_release(G_APPLICATION(app_.get()));
      }
      g_application_quit(G_APPLICATION(app_.get()));
    }
  }

  void set_run_event_handler(RunEventHandler handler) override {
    run_handler_ = std::move(handler);
  }

  void set_window_event_handler(WindowEventHandler handler) override {
    window_handler_ = std::move(handler);
  }

  void set_second_instance_handler(SecondInstanceHandler handler) override {
    second_instance_handler_ = std::move(handler);
  }

  // --- windows
  // ------------------------------------------------------------------------------------
  std::expected<void, std::string> create_window(const WindowOptions& options) override {
    if (!started_) {
      return std::unexpected(std::string("the shell is not running"));
    }
    if (windows_.contains(options.label)) {
      return std::unexpected("a window with label `" + options.label + "` already exists");
    }
    auto win = std::make_unique<Win>();
    Win* w = win.get();
    w->shell = this;
    w->label = options.label;
    w->options = options;
    w->always_on_top = options.always_on_top;

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    // The window-surface layer finds windows by this tag.
    g_object_set_data_full(G_OBJECT(w->window), window_surface::kLabelDataKey,
                           g_strdup(options.label.c_str()), g_free);
    gtk_application_add_window(app_.get(), window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.size.width, options.size.height);
    gtk_window_set_resizable(window, options.resizable);
    gtk_window_set_decorated(window, options.decorations);
    gtk_window_set_keep_above(window, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, options.focus);
    apply_geometry(w, options.min_size, options.max_size);
    if (options.position) {
      gtk_window_move(window, options.position->x, options.position->y);
    } else if (options.center) {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }

    w->content.reset(webkit_user_content_manager_new());
    g_signal_connect(w->content.get(), "script-message-received::velmora",
                     G_CALLBACK(on_script_message), w);
    webkit_user_content_manager_register_script_message_handler(
        w->content.get(), std::string(kMessageHandlerName).c_str());
    detail::UserScriptPtr script(webkit_user_script_new(
        bridge_script(options.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(w->content.get(), script.get());

    base::GObjectPtr<WebKitSettings> owned_settings(webkit_settings_new());
    WebKitSettings* settings = owned_settings.get();
    const char* devtools = std::getenv("VELMORA_DEVTOOLS");
    webkit_settings_set_enable_developer_extras(
        settings, options_.developer_extras || (devtools && std::string_view(devtools) == "1"));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    if (const char* c = std::getenv("VELMORA_WEBKIT_CONSOLE"); c && std::string_view(c) == "1") {
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    const char* mock = std::getenv("VELMORA_WEBKIT_MOCK_CAPTURE");
    if (mock && std::string_view(mock) == "1") {
      webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    }
    // A floating widget: the window's container takes it below.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                           "user-content-manager", w->content.get(), "settings",
                                           settings, nullptr));
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), w);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), w);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), w);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), w);

    windows_.emplace(options.label, std::move(win));
    webkit_web_view_load_uri(w->view, window_address(options).c_str());
    if (options.maximized) {
      gtk_window_maximize(window);
    }
    if (options.fullscreen) {
      gtk_window_fullscreen(window);
    }
    if (options.visible) {
      gtk_widget_show(w->window);
      if (options.focus) {
        gtk_window_present(window);
      }
    }
    return {};
  }

  bool window_exists(const std::string& label) const override { return windows_.contains(label); }

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) {
      out.push_back(label);
    }
    return out;
  }

  std::expected<void, std::string> show(const std::string& label) override {
    return with(label, [](Win& w) { gtk_widget_show(w.window); });
  }

  std::expected<void, std::string> hide(const std::string& label) override {
    return with(label, [](Win& w) { gtk_widget_hide(w.window); });
  }

  std::expected<void, std::string> set_focus(const std::string& label) override {
    return with(label, [](Win& w) {
      // Focus only: a hidden or minimised window stays so (callers show it first when needed).
      if (GdkWindow* gdk = gtk_widget_get_window(w.window);
          gdk != nullptr && gtk_widget_get_visible(w.window)) {
        gdk_window_focus(gdk, GDK_CURRENT_TIME);
      }
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }

  std::expected<void, std::string> minimize(const std::string& label) override {
    return with(label, [](Win& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
  }

  std::expected<void, std::string> unminimize(const std::string& label) override {
    return with(label, [](Win& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }

  std::expected<void, std::string> maximize(const std::string& label) override {
    return with(label, [](Win& w) { gtk_window_maximize(GTK_WINDOW(w.window)); });
  }

  std::expected<void, std::string> unmaximize(const std::string& label) override {
    return with(label, [](Win& w) { gtk_window_unmaximize(GTK_WINDOW(w.window)); });
  }

  std::expected<void, std::string> toggle_maximize(const std::string& label) override {
    return with(label, [](Win& w) {
      if (gtk_window_is_maximized(GTK_WINDOW(w.window))) {
        gtk_window_unmaximize(GTK_WINDOW(w.window));
      } else {
        gtk_window_maximize(GTK_WINDOW(w.window));
      }
    });
  }

  std::expected<void, std::string> set_fullscreen(const std::string& label, bool on) override {
    return with(label, [on](Win& w) {
      if (on) {
        gtk_window_fullscreen(GTK_WINDOW(w.window));
      } else {
        gtk_window_unfullscreen(GTK_WINDOW(w.window));
      }
      w.fullscreen = on;  // the state event confirms it later
    });
  }

  std::expected<void, std::string> set_always_on_top(const std::string& label, bool on) override {
    return with(label, [on](Win& w) {
      gtk_window_set_keep_above(GTK_WINDOW(w.window), on);
      w.always_on_top = on;
    });
  }

  std::expected<void, std::string> set_decorations(const std::string& label, bool on) override {
    return with(label, [on](Win& w) { gtk_window_set_decorated(GTK_WINDOW(w.window), on); });
  }

  std::expected<void, std::string> set_title(const std::string& label,
                                             const std::string& title) override {
    return with(label,
                [&title](Win& w) { gtk_window_set_title(GTK_WINDOW(w.window), title.c_str()); });
  }

  std::expected<void, std::string> set_size(const std::string& label, Size size) override {
    return with(label, [size](Win& w) {
      gtk_window_resize(GTK_WINDOW(w.window), size.width, size.height);
    });
  }

  std::expected<void, std::string> set_min_size(const std::string& label,
                                                std::optional<Size> size) override {
    return with(label, [size](Win& w) {
      w.options.min_size = size;
      apply_geometry(&w, size, w.options.max_size);
    });
  }

  std::expected<void, std::string> set_position(const std::string& label,
                                                Position position) override {
    return with(label, [position](Win& w) {
      const int scale = scale_of(w);
      gtk_window_move(GTK_WINDOW(w.window), position.x / scale, position.y / scale);
    });
  }

  std::expected<void, std::string> open_devtools(const std::string& label) override {
    return with(label, [](Win& w) {
      // The inspector needs the developer extras, which pages otherwise run without.
      webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), TRUE);
      webkit_web_inspector_show(webkit_web_view_get_inspector(w.view));
    });
  }

  std::expected<void, std::string> start_dragging(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    Win& w = *it->second;
    if (w.press_button == 0) {
      return std::unexpected(std::string("no mouse button is held down"));
    }
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(w.press_button), w.press_x,
                               w.press_y, w.press_time);
    return {};
  }

  std::expected<void, std::string> close(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    if (raise(WindowEvent{label, WindowEventKind::close_requested, {}, {}, {}}) ==
        CloseAction::proceed) {
      gtk_widget_destroy(it->second->window);
    }
    return {};
  }

  std::expected<void, std::string> destroy(const std::string& label) override {
    return with(label, [](Win& w) { gtk_widget_destroy(w.window); });
  }

  std::expected<bool, std::string> is_visible(const std::string& label) const override {
    return query(label, [](const Win& w) { return gtk_widget_get_visible(w.window) != FALSE; });
  }

  std::expected<bool, std::string> is_minimized(const std::string& label) const override {
    return query(label, [](const Win& w) { return w.minimized; });
  }

  std::expected<bool, std::string> is_maximized(const std::string& label) const override {
    return query(label,
                 [](const Win& w) { return gtk_window_is_maximized(GTK_WINDOW(w.window)) != 0; });
  }

  std::expected<bool, std::string> is_fullscreen(const std::string& label) const override {
    return query(label, [](const Win& w) { return w.fullscreen; });
  }

  std::expected<bool, std::string> is_focused(const std::string& label) const override {
    return query(label,
                 [](const Win& w) { return gtk_window_is_active(GTK_WINDOW(w.window)) != FALSE; });
  }

  std::expected<bool, std::string> is_decorated(const std::string& label) const override {
    return query(label, [](const Win& w) {
      return gtk_window_get_decorated(GTK_WINDOW(w.window)) != FALSE;
    });
  }

  std::expected<bool, std::string> is_always_on_top(const std::string& label) const override {
    return query(label, [](const Win& w) { return w.always_on_top; });
  }

  std::expected<Size, std::string> inner_size(const std::string& label) const override {
    return query(label, [](const Win& w) { return inner_size_of(w); });
  }

  std::expected<Size, std::string> outer_size(const std::string& label) const override {
    return query(label, [](const Win& w) { return outer_size_of(w); });
  }

  std::expected<Position, std::string> inner_position(const std::string& label) const override {
    return query(label, [](const Win& w) { return inner_position_of(w); });
  }

  std::expected<Position, std::string> outer_position(const std::string& label) const override {
    return query(label, [](const Win& w) { return outer_position_of(w); });
  }

  std::expected<double, std::string> scale_factor(const std::string& label) const override {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    return static_cast<double>(gtk_widget_get_scale_factor(it->second->window));
  }

  // GDK gives logical rectangles; the page works in physical ones.
  std::expected<MonitorInfo, std::string> current_monitor(const std::string& label) const override {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    GdkWindow* gdk = gtk_widget_get_window(it->second->window);
    GdkDisplay* display = gtk_widget_get_display(it->second->window);
    GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk)
                                         : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
      return std::unexpected(std::string("no monitor"));
    }
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return MonitorInfo{.position = {geometry.x * scale, geometry.y * scale},
                       .size = {geometry.width * scale, geometry.height * scale},
                       .scale_factor = static_cast<double>(scale),
                       .work_position = {work.x * scale, work.y * scale},
                       .work_size = {work.width * scale, work.height * scale}};
  }

  // --- events
  // -----------------------------------------------------------------------------------------
  void emit_to_all(const std::string& name, const json::Value& payload) override {
    std::string script = event_script(name, payload);
    for (auto& [label, w] : windows_) {
      evaluate(*w, script);
    }
  }

  void
  emit_to(const std::string& label, const std::string& name, const json::Value& payload) override {
    if (auto it = windows_.find(label); it != windows_.end()) {
      evaluate(*it->second, event_script(name, payload));
    }
  }

  // --- tray
  // ---------------------------------------------------------------------------------------------
  std::expected<void, std::string> create_tray(const TrayOptions& options) override {
    if (tray_) {
      return std::unexpected(std::string("the tray exists already"));
    }
    auto tray = detail::GtkTray::create(config_.identifier, options, [this](const std::string& id) {
      if (menu_handler_) {
        detail::invoke_copy(menu_handler_, id);
      }
    });
    if (!tray) {
      return std::unexpected(tray.error());
    }
    tray_ = std::move(*tray);
    return {};
  }

  std::expected<void, std::string> set_tray_icon(const Image& icon) override {
    return tray_ ? tray_->set_icon(icon) : std::unexpected(std::string("no tray"));
  }

  std::expected<void, std::string> set_tray_tooltip(const std::string& text) override {
    return tray_ ? tray_->set_tooltip(text) : std::unexpected(std::string("no tray"));
  }

  std::expected<void, std::string> set_menu_text(const std::string& id,
                                                 const std::string& text) override {
    return tray_ ? tray_->set_text(id, text) : std::unexpected("menu item not found: " + id);
  }

  std::expected<void, std::string> set_menu_enabled(const std::string& id, bool on) override {
    return tray_ ? tray_->set_enabled(id, on) : std::unexpected("menu item not found: " + id);
  }

  std::expected<void, std::string> set_menu_checked(const std::string& id, bool on) override {
    return tray_ ? tray_->set_checked(id, on) : std::unexpected("menu item not found: " + id);
  }

  std::expected<bool, std::string> is_menu_checked(const std::string& id) const override {
    return tray_ ? tray_->is_checked(id) : std::unexpected("menu item not found: " + id);
  }

  void set_menu_handler(MenuHandler handler) override { menu_handler_ = std::move(handler); }

  void set_tray_event_handler(TrayEventHandler handler) override {
    tray_handler_ = std::move(handler);  // never called: see shell.h
  }

  // --- dialogs
  // --------------------------------------------------------------------------------------------
  void show_file_dialog(const FileDialogOptions& options, FileDialogDone done) override {
    detail::show_file_chooser(parent_of(options.parent_window), options, std::move(done));
  }

  void show_message(const MessageOptions& options, MessageDone done) override {
    detail::show_message_box(parent_of(options.parent_window), options, std::move(done));
  }

  // --- autostart
  // ------------------------------------------------------------------------------------------
  std::expected<bool, std::string> autostart_is_enabled() override {
    return shell::autostart_is_enabled(config_.identifier);
  }

  std::expected<void, std::string> autostart_enable() override {
    return shell::autostart_enable({config_.identifier, config_.product_name, current_program()});
  }

  std::expected<void, std::string> autostart_disable() override {
    return shell::autostart_disable(config_.identifier);
  }

  // --- opener
  // -----------------------------------------------------------------------------------------------
  std::expected<void, std::string> open_url(const std::string& url) override {
    if (!is_openable_url(url)) {
      return std::unexpected("refused to open " + url);
    }
    return shell::spawn_detached(open_url_argv(url));
  }

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return shell::spawn_detached(open_path_argv(std::filesystem::absolute(path)));
  }

  std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override {
    auto absolute = std::filesystem::absolute(path);
    auto status = run_and_wait(reveal_path_argv(absolute));
    if (status && *status == 0) {
      return {};
    }
    // No FileManager1 service: open the folder that holds it.
    return shell::spawn_detached(open_path_argv(absolute.parent_path()));
  }

  std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) override {
    return shell::spawn_detached(argv);
  }

  void call_plugin(const std::string& window,
                   const std::string& cmd,
                   json::Value args,
                   ipc::Responder responder) override {
    plugins_.call(window, cmd, std::move(args), std::move(responder));
  }

private:
  static gint on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (g_application_command_line_get_is_remote(cmdline)) {
      gint argc = 0;
      base::GStrvPtr argv(g_application_command_line_get_arguments(cmdline, &argc));
      std::vector<std::string> args(argv.get(), argv.get() + argc);
      const gchar* cwd = g_application_command_line_get_cwd(cmdline);
      if (self->second_instance_handler_) {
        detail::invoke_copy(self->second_instance_handler_, args, cwd ? cwd : "");
      }
      return 0;
    }
    if (!self->started_) {
      self->started_ = true;
      g_application_hold(app);  // windows may all be hidden; the loop runs until exit()
      self->start();
    }
    return 0;
  }

  // First instance, inside the loop: context, configured windows, then `ready`.
  void start() {
    auto data_dir = paths::app_data_dir().value_or(paths::temp_dir() / config_.identifier);
    base::GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", (data_dir / "webview").c_str(), "base-cache-directory",
        (data_dir / "webview-cache").c_str(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    // The configured folders ($HOME/** and the XDG data and config folders below it); the
    // temporary folder, which the fs plugin may use, is not shown through the file scheme.
    std::vector<std::string> file_roots = default_fs_roots();
    std::erase(file_roots, paths::temp_dir().string());
    detail::register_app_schemes(context_.get(), config_.assets,
                                 content_security_policy(config_.connect_origins), file_roots);

    Alive alive = alive_;
    ipc::set_event_sink([alive, this](const std::string& name, const json::Value& payload) {
      post_task(alive, [this, name, payload] { emit_to_all(name, payload); });
    });
    for (const auto& window : config_.windows) {
      if (auto made = create_window(window); !made) {
        log()->error("cannot create window {}: {}", window.label, made.error());
      }
    }
    if (run_handler_) {
      detail::invoke_copy(run_handler_, RunEvent::ready);
    }
  }

  void teardown() {
    tray_.reset();
    // Destroying a window removes it from the map (on_destroy); copy the pointers first.
    std::vector<GtkWidget*> widgets;
    for (auto& [label, w] : windows_) {
      w->shell = nullptr;  // no events for a shell that is ending
      widgets.push_back(w->window);
    }
    for (auto* widget : widgets) {
      gtk_widget_destroy(widget);
    }
    windows_.clear();
    context_.reset();
  }

  static void apply_geometry(Win* w, std::optional<Size> min, std::optional<Size> max) {
    GdkGeometry geometry{};
    int mask = 0;
    if (min) {
      geometry.min_width = min->width;
      geometry.min_height = min->height;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (max) {
      geometry.max_width = max->width;
      geometry.max_height = max->height;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &geometry, GdkWindowHints(mask));
  }

  template <class F>
  std::expected<void, std::string> with(const std::string& label, F&& apply) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    apply(*it->second);
    return {};
  }

  template <class F>
  auto query(const std::string& label, F&& get) const
      -> std::expected<std::invoke_result_t<F, const Win&>, std::string> {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    return get(*it->second);
  }

  GtkWindow* parent_of(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || !gtk_widget_get_visible(it->second->window)) {
      return nullptr;
    }
    return GTK_WINDOW(it->second->window);
  }

  CloseAction raise(const WindowEvent& event) {
    return window_handler_ ? detail::invoke_copy(window_handler_, event) : CloseAction::proceed;
  }

  static void evaluate(Win& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // A call from the page: plugin names to the shell, the rest to the dispatcher. The answer
  // goes back through the main thread into the same page, unless it navigated meanwhile.
  void handle_message(Win& w, std::string_view text) {
    const gchar* uri = webkit_web_view_get_uri(w.view);
    if (uri == nullptr || !is_trusted_caller(uri)) {
      log()->warn("ignored a bridge call from {}", uri ? uri : "(no page)");
      return;
    }
    std::string error;
    auto message = decode_bridge_message(text, &error);
    if (!message) {
      log()->warn("ignored a bridge message of window {}: {}", w.label, error);
      return;
    }
    Alive alive = alive_;
    std::string label = w.label;
    std::uint64_t serial = w.page_serial;
    json::Value id = message->id;
    const int priority = is_polled_command(message->cmd) ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT;
    ipc::Responder responder(
        [alive, this, label, serial, id, priority](bool ok, json::Value value) {
          post_task(
              alive,
              [this, label, serial, id, ok, value = std::move(value)] {
                auto it = windows_.find(label);
                if (it != windows_.end() && it->second->page_serial == serial) {
                  evaluate(*it->second, resolve_script(id, ok, value));
                }
              },
              priority);
        });
    if (message->cmd.starts_with("plugin:") || message->kind == "plugin") {
      call_plugin(label, message->cmd, std::move(message->args), std::move(responder));
    } else {
      ipc::dispatch(ipc::Call{message->cmd, std::move(message->args), label}, std::move(responder));
    }
  }

  static void on_script_message(WebKitUserContentManager* /*manager*/,
                                WebKitJavascriptResult* result,
                                gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->shell == nullptr) {
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::string text = jsc_value_is_string(value) ? base::take_string(jsc_value_to_string(value))
                                                  : base::take_string(jsc_value_to_json(value, 0));
    w->shell->handle_message(*w, text);
  }

  static gboolean on_decide_policy(WebKitWebView* /*view*/,
                                   WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    switch (navigation_policy(target)) {
    case Navigation::allow:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);  // pages never open windows of their own
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    case Navigation::open_external:
      webkit_policy_decision_ignore(decision);
      if (w->shell != nullptr) {
        if (auto opened = w->shell->open_url(target); !opened) {
          log()->warn("cannot open {}: {}", target, opened.error());
        }
      }
      return TRUE;
    case Navigation::deny:
      log()->warn("refused navigation of window {} to {}", w->label, target);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
      ++static_cast<Win*>(data)->page_serial;
    }
  }

  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* w = static_cast<Win*>(data);
    log()->error("web process of window {} ended (reason {}); reloading", w->label,
                 static_cast<int>(reason));
    webkit_web_view_reload(view);
  }

  // File drops go to the page as shell events, not as page drag events. Other
  // drags (text, in-page elements) are left to WebKit.
  static bool is_file_drag(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) {
        return true;
      }
    }
    return false;
  }

  void emit_drag(Win& w, WindowEventKind kind, const char* name, gint x, gint y) {
    WindowEvent event{w.label, kind, {}, Position{x, y}, w.drag_paths};
    raise(event);
    json::Value payload{{"paths", w.drag_paths}, {"position", {{"x", x}, {"y", y}}}};
    if (kind == WindowEventKind::drag_leave) {
      payload = json::Value::object();
    }
    emit_to(w.label, name, payload);
  }

  static gboolean on_drag_motion(
      GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->shell == nullptr || !is_file_drag(context)) {
      return FALSE;
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    if (!w->drag_inside) {
      w->drag_inside = true;
      w->drag_stage = Win::DragStage::entering;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    } else {
      w->shell->emit_drag(*w, WindowEventKind::drag_over, "velmora://drag-over", x, y);
    }
    return TRUE;
  }

  static void
  on_drag_leave(GtkWidget* /*widget*/, GdkDragContext* context, guint /*time*/, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->shell == nullptr || !w->drag_inside || !is_file_drag(context)) {
      return;
    }
    // GTK sends "drag-leave" right before "drag-drop" too; report it only if no drop follows.
    w->drag_inside = false;
    Alive alive = w->shell->alive_;
    GtkShell* shell = w->shell;
    std::string label = w->label;
    post_task(alive, [shell, label] {
      auto it = shell->windows_.find(label);
      if (it != shell->windows_.end() && !it->second->drag_inside &&
          it->second->drag_stage != Win::DragStage::dropping) {
        it->second->drag_paths.clear();
        it->second->drag_stage = Win::DragStage::none;
        shell->emit_drag(*it->second, WindowEventKind::drag_leave, "velmora://drag-leave", 0, 0);
      }
    });
  }

  static gboolean on_drag_drop(GtkWidget* widget,
                               GdkDragContext* context,
                               gint /*x*/,
                               gint /*y*/,
                               guint time,
                               gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->shell == nullptr || !is_file_drag(context)) {
      return FALSE;
    }
    w->drag_stage = Win::DragStage::dropping;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget,
                                    GdkDragContext* context,
                                    gint x,
                                    gint y,
                                    GtkSelectionData* selection,
                                    guint /*info*/,
                                    guint time,
                                    gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->shell == nullptr || w->drag_stage == Win::DragStage::none) {
      return;  // not ours: WebKit handles it
    }
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (base::GStrvPtr uris{gtk_selection_data_get_uris(selection)}) {
      for (gchar** u = uris.get(); *u != nullptr; ++u) {
        if (base::GCharPtr path{g_filename_from_uri(*u, nullptr, nullptr)}) {
          paths.emplace_back(path.get());
        }
      }
    }
    w->drag_paths = std::move(paths);
    if (w->drag_stage == Win::DragStage::entering) {
      w->drag_stage = Win::DragStage::none;
      w->shell->emit_drag(*w, WindowEventKind::drag_enter, "velmora://drag-enter", x, y);
      return;
    }
    w->drag_stage = Win::DragStage::none;
    w->drag_inside = false;
    w->shell->emit_drag(*w, WindowEventKind::drag_drop, "velmora://drag-drop", x, y);
    w->drag_paths.clear();
    gtk_drag_finish(context, TRUE, FALSE, time);
  }

  static gboolean on_button_press(GtkWidget* /*widget*/, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
      w->press_button = event->button;
      w->press_x = static_cast<gint>(event->x_root);
      w->press_y = static_cast<gint>(event->y_root);
      w->press_time = event->time;
    }
    return FALSE;  // the page still gets the press
  }

  static gboolean on_delete_event(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->shell == nullptr) {
      return FALSE;
    }
    auto action =
        w->shell->raise(WindowEvent{w->label, WindowEventKind::close_requested, {}, {}, {}});
    return action == CloseAction::prevent ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget* /*widget*/, gpointer data) {
    auto* w = static_cast<Win*>(data);
    GtkShell* shell = w->shell;
    if (shell == nullptr) {
      return;  // teardown clears the map itself
    }
    std::string label = w->label;
    // The view dies right after the window; nothing may reach `w` once it is freed.
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->window, w);
    shell->windows_.erase(label);  // frees `w`
    shell->raise(WindowEvent{label, WindowEventKind::destroyed, {}, {}, {}});
  }

  static gboolean
  on_window_state(GtkWidget* /*widget*/, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<Win*>(data);
    auto state = event->new_window_state;
    w->minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget* /*widget*/, GdkEventFocus* /*event*/, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->shell != nullptr) {
      w->shell->raise(WindowEvent{w->label, WindowEventKind::focused, {}, {}, {}});
    }
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget* /*widget*/, GdkEventFocus* /*event*/, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->shell != nullptr) {
      w->shell->raise(WindowEvent{w->label, WindowEventKind::unfocused, {}, {}, {}});
    }
    return FALSE;
  }

  // --- geometry in physical pixels (GDK answers logical ones) ---------------------------------
  static int scale_of(const Win& w) { return std::max(1, gtk_widget_get_scale_factor(w.window)); }

  static Size inner_size_of(const Win& w) {
    Size size;
    gtk_window_get_size(GTK_WINDOW(w.window), &size.width, &size.height);
    const int scale = scale_of(w);
    return Size{size.width * scale, size.height * scale};
  }

  // The window manager's frame is the ancestor of our X window just below the root.
  static Size outer_size_of(const Win& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk == nullptr) {
      return inner_size_of(w);
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = scale_of(w);
    return Size{frame.width * scale, frame.height * scale};
  }

  static Position outer_position_of(const Win& w) {
    Position pos;
    gtk_window_get_position(GTK_WINDOW(w.window), &pos.x, &pos.y);
    const int scale = scale_of(w);
    return Position{pos.x * scale, pos.y * scale};
  }

  static Position inner_position_of(const Win& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk == nullptr) {
      return outer_position_of(w);
    }
    Position pos;
    gdk_window_get_origin(gdk, &pos.x, &pos.y);
    const int scale = scale_of(w);
    return Position{pos.x * scale, pos.y * scale};
  }

  // Configure events come for moves and resizes alike, and again with nothing changed.
  void tell_geometry(Win& w) {
    const Position position = outer_position_of(w);
    const Size size = inner_size_of(w);
    const std::string label = w.label;
    const bool moved = w.told_position != position;
    const bool resized = w.told_size != size;
    w.told_position = position;
    w.told_size = size;
    // A handler may destroy the window: only the label is used after it runs.
    if (moved) {
      raise(WindowEvent{label, WindowEventKind::moved, {}, position, {}});
      emit_to(label, kWindowMovedEvent, {{"x", position.x}, {"y", position.y}});
    }
    if (resized) {
      raise(WindowEvent{label, WindowEventKind::resized, size, {}, {}});
      emit_to(label, kWindowResizedEvent, {{"width", size.width}, {"height", size.height}});
    }
  }

  static gboolean on_configure(GtkWidget* /*widget*/, GdkEventConfigure* /*event*/, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->shell != nullptr) {
      w->shell->tell_geometry(*w);
    }
    return FALSE;
  }

  static void on_scale_factor(GObject* /*object*/, GParamSpec* /*property*/, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->shell == nullptr) {
      return;
    }
    const Size size = inner_size_of(*w);
    w->shell->emit_to(w->label, kWindowScaleChangedEvent,
                      {{"scaleFactor", static_cast<double>(scale_of(*w))},
                       {"size", {{"width", size.width}, {"height", size.height}}}});
  }

  AppConfig config_;
  std::vector<std::string> args_;
  GtkShellOptions options_;
  Alive alive_;
  PluginHost plugins_;

  base::GObjectPtr<GtkApplication> app_;
  base::GObjectPtr<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<Win>> windows_;
  std::unique_ptr<detail::GtkTray> tray_;

  RunEventHandler run_handler_;
  WindowEventHandler window_handler_;
  SecondInstanceHandler second_instance_handler_;
  MenuHandler menu_handler_;
  TrayEventHandler tray_handler_;

  bool started_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace

ShellPtr make_gtk_shell(const AppConfig& config,
                        std::vector<std::string> args,
                        const GtkShellOptions& options) {
  return std::make_unique<GtkShell>(config, std::move(args), options);
}

}  // namespace velmora::shell
