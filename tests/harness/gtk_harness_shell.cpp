// The forwarding shell of --shell gtk. The GTK shell installs its own event sink when it starts;
// on `ready` this one takes over so events reach both the web views and the harness clients.
#include "tests/harness/gtk_harness_shell.h"

#include <mutex>
#include <utility>

namespace velmora::harness {

namespace {

class GtkHarnessShell final : public shell::HeadlessShell {
public:
  GtkHarnessShell(shell::ShellPtr gtk, bool blank_pages)
      : gtk_(std::move(gtk)), blank_pages_(blank_pages) {}

  // --- run loop ---------------------------------------------------------------------------------
  int run() override { return gtk_->run(); }

  void post_to_main(std::function<void()> task) override { gtk_->post_to_main(std::move(task)); }

  void post_to_main_first(std::function<void()> task) override {
    gtk_->post_to_main_first(std::move(task));
  }

  void exit(int code) override { gtk_->exit(code); }

  void set_run_event_handler(shell::RunEventHandler handler) override {
    gtk_->set_run_event_handler([this, handler = std::move(handler)](shell::RunEvent event) {
      if (event == shell::RunEvent::ready) {
        // The shell's sink ends with run(), which also resets it; this object outlives run().
        ipc::set_event_sink([this](const std::string& name, const json::Value& payload) {
          gtk_->post_to_main([this, name, payload] { emit_to_all(name, payload); });
        });
      }
      if (handler) {
        auto copy = handler;
        copy(event);
      }
    });
  }

  void set_window_event_handler(shell::WindowEventHandler handler) override {
    window_handler_ = handler;
    gtk_->set_window_event_handler(std::move(handler));
  }

  void set_second_instance_handler(shell::SecondInstanceHandler handler) override {
    second_instance_handler_ = handler;
    gtk_->set_second_instance_handler(std::move(handler));
  }

  // --- windows ----------------------------------------------------------------------------------
  std::expected<void, std::string> create_window(const shell::WindowOptions& options) override {
    if (blank_pages_) {
      shell::WindowOptions blank = options;
      blank.url = "about:blank";
      return gtk_->create_window(blank);
    }
    return gtk_->create_window(options);
  }

  bool window_exists(const std::string& label) const override { return gtk_->window_exists(label); }

  std::vector<std::string> window_labels() const override { return gtk_->window_labels(); }

  std::expected<void, std::string> show(const std::string& label) override {
    return gtk_->show(label);
  }

  std::expected<void, std::string> hide(const std::string& label) override {
    return gtk_->hide(label);
  }

  std::expected<void, std::string> set_focus(const std::string& label) override {
    return gtk_->set_focus(label);
  }

  std::expected<void, std::string> minimize(const std::string& label) override {
    return gtk_->minimize(label);
  }

  std::expected<void, std::string> unminimize(const std::string& label) override {
    return gtk_->unminimize(label);
  }

  std::expected<void, std::string> maximize(const std::string& label) override {
    return gtk_->maximize(label);
  }

  std::expected<void, std::string> unmaximize(const std::string& label) override {
    return gtk_->unmaximize(label);
  }

  std::expected<void, std::string> toggle_maximize(const std::string& label) override {
    return gtk_->toggle_maximize(label);
  }

  std::expected<void, std::string> set_fullscreen(const std::string& label, bool on) override {
    return gtk_->set_fullscreen(label, on);
  }

  std::expected<void, std::string> set_always_on_top(const std::string& label, bool on) override {
    return gtk_->set_always_on_top(label, on);
  }

  std::expected<void, std::string> set_decorations(const std::string& label, bool on) override {
    return gtk_->set_decorations(label, on);
  }

  std::expected<void, std::string> set_title(const std::string& label,
                                             const std::string& title) override {
    return gtk_->set_title(label, title);
  }

  std::expected<void, std::string> set_size(const std::string& label, shell::Size size) override {
    return gtk_->set_size(label, size);
  }

  std::expected<void, std::string> set_min_size(const std::string& label,
                                                std::optional<shell::Size> size) override {
    return gtk_->set_min_size(label, size);
  }

  std::expected<void, std::string> set_position(const std::string& label,
                                                shell::Position position) override {
    return gtk_->set_position(label, position);
  }

  std::expected<void, std::string> start_dragging(const std::string& label) override {
    return gtk_->start_dragging(label);
  }

  std::expected<void, std::string> open_devtools(const std::string& label) override {
    return gtk_->open_devtools(label);
  }

  std::expected<void, std::string> close(const std::string& label) override {
    return gtk_->close(label);
  }

  std::expected<void, std::string> destroy(const std::string& label) override {
    return gtk_->destroy(label);
  }

  std::expected<bool, std::string> is_visible(const std::string& label) const override {
    return gtk_->is_visible(label);
  }

  std::expected<bool, std::string> is_minimized(const std::string& label) const override {
    return gtk_->is_minimized(label);
  }

  std::expected<bool, std::string> is_maximized(const std::string& label) const override {
    return gtk_->is_maximized(label);
  }

  std::expected<bool, std::string> is_fullscreen(const std::string& label) const override {
    return gtk_->is_fullscreen(label);
  }

  std::expected<bool, std::string> is_focused(const std::string& label) const override {
    return gtk_->is_focused(label);
  }

  std::expected<bool, std::string> is_decorated(const std::string& label) const override {
    return gtk_->is_decorated(label);
  }

  std::expected<bool, std::string> is_always_on_top(const std::string& label) const override {
    return gtk_->is_always_on_top(label);
  }

  std::expected<shell::Size, std::string> inner_size(const std::string& label) const override {
    return gtk_->inner_size(label);
  }

  std::expected<shell::Size, std::string> outer_size(const std::string& label) const override {
    return gtk_->outer_size(label);
  }

  std::expected<shell::Position, std::string>
  inner_position(const std::string& label) const override {
    return gtk_->inner_position(label);
  }

  std::expected<shell::Position, std::string>
  outer_position(const std::string& label) const override {
    return gtk_->outer_position(label);
  }

  std::expected<double, std::string> scale_factor(const std::string& label) const override {
    return gtk_->scale_factor(label);
  }

  std::expected<shell::MonitorInfo, std::string>
  current_monitor(const std::string& label) const override {
    return gtk_->current_monitor(label);
  }

  // --- events -----------------------------------------------------------------------------------
  void emit_to_all(const std::string& name, const json::Value& payload) override {
    gtk_->emit_to_all(name, payload);
    notify({}, name, payload);
  }

  void
  emit_to(const std::string& label, const std::string& name, const json::Value& payload) override {
    gtk_->emit_to(label, name, payload);
    notify(label, name, payload);
  }

  // --- tray -------------------------------------------------------------------------------------
  std::expected<void, std::string> create_tray(const shell::TrayOptions& options) override {
    return gtk_->create_tray(options);
  }

  std::expected<void, std::string> set_tray_icon(const shell::Image& icon) override {
    return gtk_->set_tray_icon(icon);
  }

  std::expected<void, std::string> set_tray_tooltip(const std::string& text) override {
    return gtk_->set_tray_tooltip(text);
  }

  std::expected<void, std::string> set_menu_text(const std::string& id,
                                                 const std::string& text) override {
    return gtk_->set_menu_text(id, text);
  }

  std::expected<void, std::string> set_menu_enabled(const std::string& id, bool on) override {
    return gtk_->set_menu_enabled(id, on);
  }

  std::expected<void, std::string> set_menu_checked(const std::string& id, bool on) override {
    return gtk_->set_menu_checked(id, on);
  }

  std::expected<bool, std::string> is_menu_checked(const std::string& id) const override {
    return gtk_->is_menu_checked(id);
  }

  void set_menu_handler(shell::MenuHandler handler) override {
    menu_handler_ = handler;
    gtk_->set_menu_handler(std::move(handler));
  }

  void set_tray_event_handler(shell::TrayEventHandler handler) override {
    tray_handler_ = handler;
    gtk_->set_tray_event_handler(std::move(handler));
  }

  // --- dialogs, autostart, opener, plugins
  // --------------------------------------------------------
  void show_file_dialog(const shell::FileDialogOptions& options,
                        shell::FileDialogDone done) override {
    gtk_->show_file_dialog(options, std::move(done));
  }

  void show_message(const shell::MessageOptions& options, shell::MessageDone done) override {
    gtk_->show_message(options, std::move(done));
  }

  std::expected<bool, std::string> autostart_is_enabled() override {
    return gtk_->autostart_is_enabled();
  }

  std::expected<void, std::string> autostart_enable() override { return gtk_->autostart_enable(); }

  std::expected<void, std::string> autostart_disable() override {
    return gtk_->autostart_disable();
  }

  std::expected<void, std::string> open_url(const std::string& url) override {
    return gtk_->open_url(url);
  }

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return gtk_->open_path(path);
  }

  std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override {
    return gtk_->reveal_path(path);
  }

  std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) override {
    return gtk_->spawn_detached(argv);
  }

  void call_plugin(const std::string& window,
                   const std::string& cmd,
                   json::Value args,
                   ipc::Responder responder) override {
    gtk_->call_plugin(window, cmd, std::move(args), std::move(responder));
  }

  // --- harness controls -------------------------------------------------------------------------
  json::Value recorded_calls() const override { return json::Value::array(); }

  void clear_recorded_calls() override {}

  void push_file_dialog_answer(std::optional<std::vector<std::string>> /*paths*/) override {}

  void push_message_answer(bool /*confirmed*/) override {}

  void set_event_observer(shell::EventObserver observer) override {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

  void simulate_menu_click(const std::string& id) override {
    if (auto handler = menu_handler_) {
      handler(id);
    }
  }

  void simulate_tray_event(const shell::TrayEvent& event) override {
    if (auto handler = tray_handler_) {
      handler(event);
    }
  }

  void simulate_second_instance(const std::vector<std::string>& args,
                                const std::string& cwd) override {
    if (auto handler = second_instance_handler_) {
      handler(args, cwd);
    }
  }

  shell::CloseAction simulate_close_request(const std::string& label) override {
    auto action = shell::CloseAction::proceed;
    if (auto handler = window_handler_) {
      shell::WindowEvent event;
      event.label = label;
      event.kind = shell::WindowEventKind::close_requested;
      action = handler(event);
    }
    if (action == shell::CloseAction::proceed) {
      (void)gtk_->destroy(label);
    }
    return action;
  }

  json::Value tray_menu() const override { return json::Value::array(); }

  json::Value window_states() const override {
    json::Value out = json::Value::object();
    for (const auto& label : gtk_->window_labels()) {
      auto flag = [](const std::expected<bool, std::string>& v) {
        return v.value_or(false);
      };
      out[label] = {{"visible", flag(gtk_->is_visible(label))},
                    {"minimized", flag(gtk_->is_minimized(label))},
                    {"maximized", flag(gtk_->is_maximized(label))},
                    {"fullscreen", flag(gtk_->is_fullscreen(label))},
                    {"focused", flag(gtk_->is_focused(label))}};
    }
    return out;
  }

private:
  void notify(const std::string& label, const std::string& name, const json::Value& payload) {
    shell::EventObserver observer;
    {
      std::lock_guard lock(mutex_);
      observer = observer_;
    }
    if (observer) {
      observer(label, name, payload);
    }
  }

  shell::ShellPtr gtk_;
  bool blank_pages_ = false;
  // Main thread, like the shell's own handlers.
  shell::WindowEventHandler window_handler_;
  shell::SecondInstanceHandler second_instance_handler_;
  shell::MenuHandler menu_handler_;
  shell::TrayEventHandler tray_handler_;
  std::mutex mutex_;
  shell::EventObserver observer_;
};

}  // namespace

shell::HeadlessShellPtr wrap_gtk_shell(shell::ShellPtr gtk, bool blank_pages) {
  return std::make_unique<GtkHarnessShell>(std::move(gtk), blank_pages);
}

}  // namespace velmora::harness
