// The recording shell: windows and the tray are plain models, every call is appended to a log,
// and the main loop is a task queue served by the thread that calls run().
#include "platform/shell/headless_shell.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/shell/autostart.h"
#include "platform/shell/detail/invoke_copy.h"
#include "platform/shell/opener.h"
#include "platform/shell/plugins.h"
#include "records/app_paths.h"

namespace velmora::shell {

namespace {

struct WindowModel {
  WindowOptions options;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = true;
  bool always_on_top = false;
  Size size;
  Position position;
  std::optional<Size> min_size;
  std::string title;
};

// The frame a window manager draws around a decorated window: a title bar and thin borders.
constexpr int kFrameBorder = 1;
constexpr int kFrameTitle = 30;

const char* kind_name(MenuEntryKind kind) {
  switch (kind) {
  case MenuEntryKind::plain:
    return "plain";
  case MenuEntryKind::check:
    return "check";
  case MenuEntryKind::separator:
    return "separator";
  }
  return "plain";
}

const char* mode_name(FileDialogMode mode) {
  switch (mode) {
  case FileDialogMode::open_file:
    return "open_file";
  case FileDialogMode::open_files:
    return "open_files";
  case FileDialogMode::save_file:
    return "save_file";
  case FileDialogMode::pick_folder:
    return "pick_folder";
  case FileDialogMode::pick_folders:
    return "pick_folders";
  }
  return "open_file";
}

std::filesystem::path store_dir_for(const AppConfig& config) {
  auto dir = paths::app_data_dir();
  if (dir) {
    return *dir;
  }
  return paths::temp_dir() / config.identifier;
}

class HeadlessShellImpl final : public HeadlessShell {
public:
  HeadlessShellImpl(const AppConfig& config, const HeadlessOptions& options)
      : config_(config), options_(options), plugins_(*this, config, store_dir_for(config)) {}

  ~HeadlessShellImpl() override = default;

  // --- run loop ---------------------------------------------------------------------------------
  int run() override {
    ipc::set_event_sink([this](const std::string& name, const json::Value& payload) {
      post_to_main([this, name, payload] { emit_to_all(name, payload); });
    });
    for (const auto& window : config_.windows) {
      (void)create_window(window);
    }
    if (run_handler_) {
      detail::invoke_copy(run_handler_, RunEvent::ready);
    }
    std::unique_lock lock(queue_mutex_);
    while (!stop_) {
      queue_cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      while (!queue_.empty() && !stop_) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
      }
    }
    queue_.clear();
    lock.unlock();
    ipc::set_event_sink(nullptr);
    return exit_code_;
  }

  void post_to_main(std::function<void()> task) override {
    {
      std::lock_guard lock(queue_mutex_);
      if (stop_) {
        return;
      }
      queue_.push_back(std::move(task));
    }
    queue_cv_.notify_one();
  }

  void exit(int code) override {
    record({{"op", "exit"}, {"code", code}});
    if (exiting_) {
      return;
    }
    exiting_ = true;
    if (run_handler_) {
      detail::invoke_copy(run_handler_, RunEvent::exit_requested);
      detail::invoke_copy(run_handler_, RunEvent::exit);
    }
    {
      std::lock_guard lock(queue_mutex_);
      exit_code_ = code;
      stop_ = true;
    }
    queue_cv_.notify_all();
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
    record({{"op", "create_window"},
            {"label", options.label},
            {"url", window_address(options)},
            {"title", options.title},
            {"width", options.size.width},
            {"height", options.size.height},
            {"min_size", options.min_size ? json::Value{{"width", options.min_size->width},
                                                        {"height", options.min_size->height}}
                                          : json::Value(nullptr)},
            {"decorations", options.decorations},
            {"resizable", options.resizable},
            {"visible", options.visible},
            {"always_on_top", options.always_on_top}});
    if (windows_.contains(options.label)) {
      return std::unexpected("a window with label `" + options.label + "` already exists");
    }
    WindowModel model;
    model.options = options;
    model.visible = options.visible;
    model.focused = options.visible && options.focus;
    model.decorated = options.decorations;
    model.always_on_top = options.always_on_top;
    model.maximized = options.maximized;
    model.fullscreen = options.fullscreen;
    model.size = options.size;
    model.position = options.position.value_or(Position{});
    model.min_size = options.min_size;
    model.title = options.title;
    windows_.emplace(options.label, std::move(model));
    return {};
  }

  bool window_exists(const std::string& label) const override { return windows_.contains(label); }

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, model] : windows_) {
      out.push_back(label);
    }
    return out;
  }

  std::expected<void, std::string> show(const std::string& label) override {
    return change(label, "show", [](WindowModel& w) { w.visible = true; });
  }

  std::expected<void, std::string> hide(const std::string& label) override {
    return change(label, "hide", [](WindowModel& w) {
      w.visible = false;
      w.focused = false;
    });
  }

  std::expected<void, std::string> set_focus(const std::string& label) override {
    return change(label, "set_focus", [this, &label](WindowModel& w) {
      for (auto& [other, model] : windows_) {
        model.focused = other == label;
      }
      w.focused = true;
    });
  }

  std::expected<void, std::string> minimize(const std::string& label) override {
    return change(label, "minimize", [](WindowModel& w) { w.minimized = true; });
  }

  std::expected<void, std::string> unminimize(const std::string& label) override {
    return change(label, "unminimize", [](WindowModel& w) { w.minimized = false; });
  }

  std::expected<void, std::string> maximize(const std::string& label) override {
    return change(label, "maximize", [](WindowModel& w) { w.maximized = true; });
  }

  std::expected<void, std::string> unmaximize(const std::string& label) override {
    return change(label, "unmaximize", [](WindowModel& w) { w.maximized = false; });
  }

  std::expected<void, std::string> toggle_maximize(const std::string& label) override {
    return change(label, "toggle_maximize", [](WindowModel& w) { w.maximized = !w.maximized; });
  }

  std::expected<void, std::string> set_fullscreen(const std::string& label, bool on) override {
    return change(label, "set_fullscreen", [on](WindowModel& w) { w.fullscreen = on; },
                  {{"value", on}});
  }

  std::expected<void, std::string> set_always_on_top(const std::string& label, bool on) override {
    return change(label, "set_always_on_top", [on](WindowModel& w) { w.always_on_top = on; },
                  {{"value", on}});
  }

  std::expected<void, std::string> set_decorations(const std::string& label, bool on) override {
    return change(label, "set_decorations", [on](WindowModel& w) { w.decorated = on; },
                  {{"value", on}});
  }

  std::expected<void, std::string> set_title(const std::string& label,
                                             const std::string& title) override {
    return change(label, "set_title", [&title](WindowModel& w) { w.title = title; },
                  {{"value", title}});
  }

  // Like a window manager, the model reports a change to the handler and the window's page.
  std::expected<void, std::string> set_size(const std::string& label, Size size) override {
    bool changed = false;
    auto done = change(label, "set_size",
                       [size, &changed](WindowModel& w) {
                         changed = w.size != size;
                         w.size = size;
                       },
                       {{"width", size.width}, {"height", size.height}});
    if (changed) {
      raise(WindowEvent{label, WindowEventKind::resized, size, {}, {}});
      emit_to(label, kWindowResizedEvent, {{"width", size.width}, {"height", size.height}});
    }
    return done;
  }

  std::expected<void, std::string> set_min_size(const std::string& label,
                                                std::optional<Size> size) override {
    return change(label, "set_min_size", [size](WindowModel& w) { w.min_size = size; },
                  {{"value", size ? json::Value{{"width", size->width}, {"height", size->height}}
                                  : json::Value(nullptr)}});
  }

  std::expected<void, std::string> set_position(const std::string& label,
                                                Position position) override {
    bool changed = false;
    auto done = change(label, "set_position",
                       [position, &changed](WindowModel& w) {
                         changed = w.position != position;
                         w.position = position;
                       },
                       {{"x", position.x}, {"y", position.y}});
    if (changed) {
      raise(WindowEvent{label, WindowEventKind::moved, {}, position, {}});
      emit_to(label, kWindowMovedEvent, {{"x", position.x}, {"y", position.y}});
    }
    return done;
  }

  std::expected<void, std::string> start_dragging(const std::string& label) override {
    return change(label, "start_dragging", [](WindowModel&) {});
  }

  std::expected<void, std::string> open_devtools(const std::string& label) override {
    return change(label, "open_devtools", [](WindowModel&) {});
  }

  std::expected<void, std::string> close(const std::string& label) override {
    record({{"op", "close"}, {"label", label}});
    if (!windows_.contains(label)) {
      return std::unexpected("window not found: " + label);
    }
    raise_close_request(label);
    return {};
  }

  std::expected<void, std::string> destroy(const std::string& label) override {
    record({{"op", "destroy"}, {"label", label}});
    if (windows_.erase(label) == 0) {
      return std::unexpected("window not found: " + label);
    }
    raise(WindowEvent{label, WindowEventKind::destroyed, {}, {}, {}});
    return {};
  }

  std::expected<bool, std::string> is_visible(const std::string& label) const override {
    return query(label, [](const WindowModel& w) { return w.visible; });
  }

  std::expected<bool, std::string> is_minimized(const std::string& label) const override {
    return query(label, [](const WindowModel& w) { return w.minimized; });
  }

  std::expected<bool, std::string> is_maximized(const std::string& label) const override {
    return query(label, [](const WindowModel& w) { return w.maximized; });
  }

  std::expected<bool, std::string> is_fullscreen(const std::string& label) const override {
    return query(label, [](const WindowModel& w) { return w.fullscreen; });
  }

  std::expected<bool, std::string> is_focused(const std::string& label) const override {
    return query(label, [](const WindowModel& w) { return w.focused; });
  }

  std::expected<bool, std::string> is_decorated(const std::string& label) const override {
    return query(label, [](const WindowModel& w) { return w.decorated; });
  }

  std::expected<bool, std::string> is_always_on_top(const std::string& label) const override {
    return query(label, [](const WindowModel& w) { return w.always_on_top; });
  }

  std::expected<Size, std::string> inner_size(const std::string& label) const override {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    return it->second.size;
  }

  std::expected<Size, std::string> outer_size(const std::string& label) const override {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    const WindowModel& w = it->second;
    if (!w.decorated) {
      return w.size;
    }
    return Size{w.size.width + 2 * kFrameBorder, w.size.height + kFrameTitle + kFrameBorder};
  }

  std::expected<Position, std::string> inner_position(const std::string& label) const override {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    const WindowModel& w = it->second;
    if (!w.decorated) {
      return w.position;
    }
    return Position{w.position.x + kFrameBorder, w.position.y + kFrameTitle};
  }

  std::expected<Position, std::string> outer_position(const std::string& label) const override {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    return it->second.position;
  }

  std::expected<double, std::string> scale_factor(const std::string& label) const override {
    if (!windows_.contains(label)) {
      return std::unexpected("window not found: " + label);
    }
    return options_.monitor ? options_.monitor->scale_factor : 1.0;
  }

  // The configured monitor, else one 1920 x 1080 monitor at scale 1 whose bottom 40 px are a
  // panel.
  std::expected<MonitorInfo, std::string> current_monitor(const std::string& label) const override {
    if (!windows_.contains(label)) {
      return std::unexpected("window not found: " + label);
    }
    if (options_.monitor) {
      return *options_.monitor;
    }
    return MonitorInfo{.position = {0, 0},
                       .size = {1920, 1080},
                       .scale_factor = 1.0,
                       .work_position = {0, 0},
                       .work_size = {1920, 1040}};
  }

  // --- events
  // ---------------------------------------------------------------------------------------
  void emit_to_all(const std::string& name, const json::Value& payload) override {
    if (observer_) {
      observer_("", name, payload);
    }
  }

  void
  emit_to(const std::string& label, const std::string& name, const json::Value& payload) override {
    if (observer_ && windows_.contains(label)) {
      observer_(label, name, payload);
    }
  }

  // --- tray
  // -------------------------------------------------------------------------------------------
  std::expected<void, std::string> create_tray(const TrayOptions& options) override {
    record({{"op", "create_tray"},
            {"id", options.id},
            {"icon", {{"width", options.icon.width}, {"height", options.icon.height}}},
            {"menu_on_left_click", options.menu_on_left_click},
            {"tooltip", options.tooltip},
            {"title", options.title},
            {"menu", menu_json(options.menu)}});
    if (tray_created_) {
      return std::unexpected(std::string("the tray exists already"));
    }
    if (options.icon.width <= 0 || options.icon.height <= 0 ||
        options.icon.rgba.size() !=
            static_cast<std::size_t>(options.icon.width) * options.icon.height * 4) {
      return std::unexpected(std::string("invalid tray icon image"));
    }
    tray_created_ = true;
    menu_ = options.menu;
    return {};
  }

  std::expected<void, std::string> set_tray_icon(const Image& icon) override {
    // The first pixel tells the two images apart in tests (colour or grey).
    json::Value first = icon.rgba.size() >= 4
                            ? json::Value{icon.rgba[0], icon.rgba[1], icon.rgba[2], icon.rgba[3]}
                            : json::Value::array();
    record({{"op", "set_tray_icon"},
            {"width", icon.width},
            {"height", icon.height},
            {"first_pixel", first}});
    if (!tray_created_) {
      return std::unexpected(std::string("no tray"));
    }
    return {};
  }

  std::expected<void, std::string> set_tray_tooltip(const std::string& text) override {
    record({{"op", "set_tray_tooltip"}, {"text", text}});
    return tray_created_ ? std::expected<void, std::string>{}
                         : std::unexpected(std::string("no tray"));
  }

  std::expected<void, std::string> set_menu_text(const std::string& id,
                                                 const std::string& text) override {
    return change_entry(id, "set_menu_text", [&text](MenuEntry& e) { e.text = text; },
                        {{"text", text}});
  }

  std::expected<void, std::string> set_menu_enabled(const std::string& id, bool on) override {
    return change_entry(id, "set_menu_enabled", [on](MenuEntry& e) { e.enabled = on; },
                        {{"value", on}});
  }

  std::expected<void, std::string> set_menu_checked(const std::string& id, bool on) override {
    return change_entry(id, "set_menu_checked", [on](MenuEntry& e) { e.checked = on; },
                        {{"value", on}});
  }

  std::expected<bool, std::string> is_menu_checked(const std::string& id) const override {
    for (const auto& entry : menu_) {
      if (entry.id == id && entry.kind != MenuEntryKind::separator) {
        return entry.checked;
      }
    }
    return std::unexpected("menu item not found: " + id);
  }

  void set_menu_handler(MenuHandler handler) override { menu_handler_ = std::move(handler); }

  void set_tray_event_handler(TrayEventHandler handler) override {
    tray_handler_ = std::move(handler);
  }

  // --- dialogs
  // ----------------------------------------------------------------------------------------
  void show_file_dialog(const FileDialogOptions& options, FileDialogDone done) override {
    json::Value filters = json::Value::array();
    for (const auto& f : options.filters) {
      filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    }
    record({{"op", "file_dialog"},
            {"mode", mode_name(options.mode)},
            {"title", options.title},
            {"default_path", options.default_path},
            {"filters", filters},
            {"parent", options.parent_window}});
    std::optional<std::vector<std::string>> answer;
    {
      std::lock_guard lock(answers_mutex_);
      if (!file_answers_.empty()) {
        answer = file_answers_.front();
        file_answers_.pop_front();
      }
    }
    post_to_main([done = std::move(done), answer] { done(answer); });
  }

  void show_message(const MessageOptions& options, MessageDone done) override {
    const char* kind = options.kind == MessageKind::error     ? "error"
                       : options.kind == MessageKind::warning ? "warning"
                                                              : "info";
    const char* buttons = options.buttons == MessageButtons::yes_no      ? "yes_no"
                          : options.buttons == MessageButtons::ok_cancel ? "ok_cancel"
                                                                         : "ok";
    record({{"op", "message"},
            {"title", options.title},
            {"message", options.message},
            {"kind", kind},
            {"buttons", buttons}});
    bool confirmed = false;
    {
      std::lock_guard lock(answers_mutex_);
      if (!message_answers_.empty()) {
        confirmed = message_answers_.front();
        message_answers_.pop_front();
      }
    }
    post_to_main([done = std::move(done), confirmed] { done(confirmed); });
  }

  // --- autostart
  // ----------------------------------------------------------------------------------------
  std::expected<bool, std::string> autostart_is_enabled() override {
    record({{"op", "autostart_is_enabled"}});
    return shell::autostart_is_enabled(config_.identifier);
  }

  std::expected<void, std::string> autostart_enable() override {
    record({{"op", "autostart_enable"}});
    return shell::autostart_enable({config_.identifier, config_.product_name, current_program()});
  }

  std::expected<void, std::string> autostart_disable() override {
    record({{"op", "autostart_disable"}});
    return shell::autostart_disable(config_.identifier);
  }

  // --- opener
  // -------------------------------------------------------------------------------------------
  std::expected<void, std::string> open_url(const std::string& url) override {
    record({{"op", "open_url"}, {"url", url}});
    if (!is_openable_url(url)) {
      return std::unexpected("refused to open " + url);
    }
    return options_.really_spawn ? shell::spawn_detached(open_url_argv(url))
                                 : std::expected<void, std::string>{};
  }

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    record({{"op", "open_path"}, {"path", path.string()}});
    return options_.really_spawn ? shell::spawn_detached(open_path_argv(path))
                                 : std::expected<void, std::string>{};
  }

  std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override {
    record({{"op", "reveal_path"}, {"path", path.string()}});
    return options_.really_spawn ? shell::spawn_detached(reveal_path_argv(path))
                                 : std::expected<void, std::string>{};
  }

  std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) override {
    record({{"op", "spawn_detached"}, {"argv", argv}});
    return options_.really_spawn ? shell::spawn_detached(argv) : std::expected<void, std::string>{};
  }

  void call_plugin(const std::string& window,
                   const std::string& cmd,
                   json::Value args,
                   ipc::Responder responder) override {
    plugins_.call(window, cmd, std::move(args), std::move(responder));
  }

  // --- test controls
  // --------------------------------------------------------------------------------
  json::Value recorded_calls() const override {
    std::lock_guard lock(record_mutex_);
    return calls_;
  }

  void clear_recorded_calls() override {
    std::lock_guard lock(record_mutex_);
    calls_ = json::Value::array();
  }

  void push_file_dialog_answer(std::optional<std::vector<std::string>> paths) override {
    std::lock_guard lock(answers_mutex_);
    file_answers_.push_back(std::move(paths));
  }

  void push_message_answer(bool confirmed) override {
    std::lock_guard lock(answers_mutex_);
    message_answers_.push_back(confirmed);
  }

  void set_event_observer(EventObserver observer) override { observer_ = std::move(observer); }

  void simulate_menu_click(const std::string& id) override {
    for (auto& entry : menu_) {
      if (entry.id == id && entry.kind == MenuEntryKind::check && entry.enabled) {
        entry.checked = !entry.checked;  // a check item toggles itself before the handler runs
      }
    }
    if (menu_handler_) {
      detail::invoke_copy(menu_handler_, id);
    }
  }

  void simulate_tray_event(const TrayEvent& event) override {
    if (tray_handler_) {
      detail::invoke_copy(tray_handler_, event);
    }
  }

  void simulate_second_instance(const std::vector<std::string>& args,
                                const std::string& cwd) override {
    if (second_instance_handler_) {
      detail::invoke_copy(second_instance_handler_, args, cwd);
    }
  }

  CloseAction simulate_close_request(const std::string& label) override {
    return raise_close_request(label);
  }

  json::Value tray_menu() const override { return menu_json(menu_); }

  json::Value window_states() const override {
    json::Value out = json::Value::object();
    for (const auto& [label, w] : windows_) {
      out[label] = {{"visible", w.visible},
                    {"minimized", w.minimized},
                    {"maximized", w.maximized},
                    {"fullscreen", w.fullscreen},
                    {"focused", w.focused},
                    {"decorated", w.decorated},
                    {"always_on_top", w.always_on_top},
                    {"title", w.title},
                    {"url", window_address(w.options)},
                    {"width", w.size.width},
                    {"height", w.size.height}};
    }
    return out;
  }

private:
  void record(json::Value call) {
    std::lock_guard lock(record_mutex_);
    calls_.push_back(std::move(call));
  }

  template <class F>
  std::expected<void, std::string> change(const std::string& label,
                                          const char* op,
                                          F&& apply,
                                          json::Value extra = json::Value::object()) {
    json::Value call{{"op", op}, {"label", label}};
    call.update(extra);
    record(std::move(call));
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    apply(it->second);
    return {};
  }

  template <class F>
  std::expected<bool, std::string> query(const std::string& label, F&& get) const {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return std::unexpected("window not found: " + label);
    }
    return get(it->second);
  }

  template <class F>
  std::expected<void, std::string>
  change_entry(const std::string& id, const char* op, F&& apply, json::Value extra) {
    json::Value call{{"op", op}, {"id", id}};
    call.update(extra);
    record(std::move(call));
    for (auto& entry : menu_) {
      if (entry.id == id && entry.kind != MenuEntryKind::separator) {
        apply(entry);
        return {};
      }
    }
    return std::unexpected("menu item not found: " + id);
  }

  static json::Value menu_json(const std::vector<MenuEntry>& menu) {
    json::Value out = json::Value::array();
    for (const auto& e : menu) {
      out.push_back({{"id", e.id},
                     {"kind", kind_name(e.kind)},
                     {"text", e.text},
                     {"enabled", e.enabled},
                     {"checked", e.checked}});
    }
    return out;
  }

  CloseAction raise(const WindowEvent& event) {
    return window_handler_ ? detail::invoke_copy(window_handler_, event) : CloseAction::proceed;
  }

  CloseAction raise_close_request(const std::string& label) {
    if (!windows_.contains(label)) {
      return CloseAction::proceed;
    }
    auto action = raise(WindowEvent{label, WindowEventKind::close_requested, {}, {}, {}});
    if (action == CloseAction::proceed && windows_.erase(label) > 0) {
      record({{"op", "destroyed"}, {"label", label}});
      raise(WindowEvent{label, WindowEventKind::destroyed, {}, {}, {}});
    }
    return action;
  }

  AppConfig config_;
  HeadlessOptions options_;
  PluginHost plugins_;

  std::map<std::string, WindowModel> windows_;
  std::vector<MenuEntry> menu_;
  bool tray_created_ = false;

  RunEventHandler run_handler_;
  WindowEventHandler window_handler_;
  SecondInstanceHandler second_instance_handler_;
  MenuHandler menu_handler_;
  TrayEventHandler tray_handler_;
  EventObserver observer_;

  mutable std::mutex record_mutex_;
  json::Value calls_ = json::Value::array();

  std::mutex answers_mutex_;
  std::deque<std::optional<std::vector<std::string>>> file_answers_;
  std::deque<bool> message_answers_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace

HeadlessShellPtr create_headless_shell(const AppConfig& config, const HeadlessOptions& options) {
  return std::make_unique<HeadlessShellImpl>(config, options);
}

ShellPtr make_headless_shell(const AppConfig& config) {
  return create_headless_shell(config, HeadlessOptions{});
}

}  // namespace velmora::shell
