// The shell's start-up, tray, window and exit behaviour against the recording headless shell.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/backend.h"
#include "app/media_settings.h"
#include "app/receiver_window_flags.h"
#include "app/setup.h"
#include "app/startup_tasks.h"
#include "app/tray.h"
#include "app/tray_icon.h"
#include "app/window_events.h"
#include "fakes/thread_names.h"
#include "platform/shell/headless_shell.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// Records which neighbouring operations ran, in order; any can be made to throw.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::set<std::string> throwing;

  void note(const std::string& what) {
    {
      std::lock_guard lock(mutex);
      calls.push_back(what);
    }
    if (throwing.count(what)) {
      throw std::runtime_error(what + " failed");
    }
  }

  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// The features' parts of the sequences and services, recording into the journal.
class RecordingReceiverWindow final : public ReceiverWindowService {
public:
  explicit RecordingReceiverWindow(Journal& j) : j_(j) {}

  Outcome show_phone_receiver_window(App&, bool user) override {
    j_.note(std::string("show_phone_receiver_window:") + (user ? "user" : "auto"));
    return {};
  }

private:
  Journal& j_;
};

class RecordingCast final : public CastReceiverService {
public:
  explicit RecordingCast(Journal& j) : j_(j) {}

  void spawn_cast_event_loop(App&) override {}

  boost::asio::awaitable<Outcome> start_cast_receiver(App&) override {
    co_return std::unexpected(std::string("no cast receiver in this test"));
  }

  void hide_cast_surface(App&) override { j_.note("hide_cast_surface"); }

private:
  Journal& j_;
};

void register_recording_features(FeatureRegistration& site, Journal& j) {
  auto note = [&j](std::string what) {
    return [&j, what](App&) -> StepOutcome {
      j.note(what);
      return {};
    };
  };
  site.lifecycle.add(Step::record_startup, note("write_runtime_state:running:application_startup"));
  site.lifecycle.add(Step::record_exit_requested,
                     note("mark_clean_exit:application_exit_requested"));
  site.lifecycle.add(Step::maker_service_unregister, note("maker_service_unregister"));
  site.lifecycle.add(Step::shutdown_cast_on_exit, note("shutdown_cast_on_exit"));
  site.lifecycle.add(Step::record_exit, note("mark_clean_exit:application_exit"));
  site.lifecycle.add(Step::record_tray_quit, note("mark_clean_exit:tray_quit"));
  site.services.receiver_window = std::make_shared<RecordingReceiverWindow>(j);
  site.services.cast_receiver = std::make_shared<RecordingCast>(j);
}

class AppFlow : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-app-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  }

  void TearDown() override {
    backend_.reset();
    shell_.reset();
    fs::remove_all(home_);
  }

  void start(std::vector<std::string> args, std::optional<MediaServerConfig> saved = {}) {
    shell_ = shell::create_headless_shell(shell::default_app_config(), {});
    shell_->set_event_observer(
        [this](const std::string&, const std::string& name, const json::Value& payload) {
          std::lock_guard lock(events_mutex_);
          events_.emplace_back(name, payload);
        });
    if (saved) {
      ASSERT_TRUE(save_media_settings(*saved));
    }
    BackendOptions options;
    options.args = std::move(args);
    options.register_features = [this](FeatureRegistration& site) {
      register_recording_features(site, journal_);
    };
    options.workers = 1;
    backend_ = start_backend(*shell_, options);
  }

  // Runs the loop (setup on ready) and then `body` on the main thread, then exits.
  void run_then(std::function<void()> body) {
    shell_->post_to_main([this, body = std::move(body)] {
      body();
      shell_->exit(0);
    });
    shell_->run();
  }

  // Runs the loop, spawns `task` on the runtime once set up, and exits after the main-thread
  // work the task posted.
  void run_tasks(std::function<boost::asio::awaitable<void>(App&)> task) {
    shell_->post_to_main([this, task] {
      App& app = backend_->app();
      app.spawn(
          [](App& app, std::function<boost::asio::awaitable<void>(App&)> task)
              -> boost::asio::awaitable<void> {
            co_await task(app);
            app.post_to_main([&app] { app.shell.exit(0); });
          }(app, task),
          "test");
    });
    shell_->run();
  }

  std::vector<std::string> ops(const std::string& op) {
    std::vector<std::string> out;
    for (const auto& c : shell_->recorded_calls()) {
      if (c.value("op", "") == op) {
        out.push_back(c.value("label", ""));
      }
    }
    return out;
  }

  std::vector<std::pair<std::string, json::Value>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  fs::path home_;
  Journal journal_;
  shell::HeadlessShellPtr shell_;
  BackendPtr backend_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, json::Value>> events_;
};

TEST(TrayMenu, HasTheFifteenEntriesInOrder) {
  auto entries = tray_menu_entries(true);
  std::vector<std::string> ids, texts;
  for (const auto& e : entries) {
    ids.push_back(e.id);
    texts.push_back(e.text);
  }
  EXPECT_EQ(
      ids, (std::vector<std::string>{"tray_show", "", "tray_mirror", "tray_pontiro_status", "",
                                     "tray_toggle_media", "tray_settings", "tray_open_folder",
                                     "tray_autostart", "tray_app_settings", "tray_media_addr_label",
                                     "tray_media_addr_value", "", "tray_website", "tray_quit"}));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "显示主窗口", "", "镜像投屏", "📱 手机投屏到电脑 · 未启动", "",
                       "启动媒体服务", "媒体库设置", "打开媒体目录", "开机自启", "设置",
                       "服务地址:", "(未运行)", "", "Velmora官网", "退出Velmora投屏"}));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool separator = ids[i].empty();
    EXPECT_EQ(entries[i].kind == shell::MenuEntryKind::separator, separator) << i;
    bool is_check = ids[i] == "tray_toggle_media" || ids[i] == "tray_autostart";
    EXPECT_EQ(entries[i].kind == shell::MenuEntryKind::check, is_check) << ids[i];
    bool disabled = ids[i] == "tray_media_addr_label" || ids[i] == "tray_media_addr_value";
    EXPECT_EQ(entries[i].enabled, !disabled) << ids[i];
  }
  EXPECT_TRUE(entries[8].checked);
  EXPECT_FALSE(entries[5].checked);
  EXPECT_FALSE(tray_menu_entries(false)[8].checked);
}

TEST(TrayTexts, DoNothingBeforeTheTrayExists) {
  MediaServerState state;
  EXPECT_TRUE(set_tray_mirror_text(state, "镜像投屏"));
  EXPECT_TRUE(set_tray_autostart(state, true));
}

TEST(TrayIcon, GreyVariantFollowsTheLuminanceThreshold) {
  struct Case {
    std::uint8_t r, g, b, a;
    std::uint8_t v;
  };

  const Case cases[] = {
      {255, 255, 255, 255, 80},  // bright: dark grey
      {231, 231, 231, 7, 80},    {0, 0, 0, 0, 220},
      {229, 229, 229, 128, 220}, {255, 255, 0, 255, 220},  // L = 225.9
      {255, 255, 60, 255, 80},                             // L = 232.7
      {0, 0, 255, 255, 220},
  };
  shell::Image image;
  image.width = static_cast<int>(std::size(cases));
  image.height = 1;
  for (const auto& c : cases) {
    image.rgba.insert(image.rgba.end(), {c.r, c.g, c.b, c.a});
  }
  auto grey = make_grey_icon(image);
  ASSERT_EQ(grey.rgba.size(), image.rgba.size());
  EXPECT_EQ(grey.width, image.width);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto* px = &grey.rgba[i * 4];
    EXPECT_EQ(px[0], cases[i].v) << i;
    EXPECT_EQ(px[1], cases[i].v) << i;
    EXPECT_EQ(px[2], cases[i].v) << i;
    EXPECT_EQ(px[3], cases[i].a) << i;
  }
}

TEST(TrayIcon, EmbeddedIconDecodesTo32By32Rgba) {
  auto icon = decode_png_rgba(tray_icon_png());
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  EXPECT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(decode_png_rgba(junk));
}

TEST(ManagedStates, StartFromTheirInitialValuesInRegistrationOrder) {
  AppStates states;
  EXPECT_EQ(managed_state_names(),
            (std::vector<std::string>{"MediaServerState", "TransferServerState", "StreamingState",
                                      "NativeWebRTCState", "ScreenRecordState", "FrameTickState",
                                      "FeedbackLogUploadState", "WebdavUploadState",
                                      "WebdavDownloadState", "TranscodeState",
                                      "VelmoraServiceState", "CastState", "ReceiverState"}));
  EXPECT_EQ(*states.cast.quality.lock_or_abort(), "1080p");
  EXPECT_EQ(*states.cast.fps.lock_or_abort(), 30u);
  EXPECT_TRUE(states.cast.enabled.load());
  EXPECT_FALSE(states.cast.starting.load());
  EXPECT_FALSE(states.cast.event_loop_started.load());
  EXPECT_FALSE(states.cast.bind_ip_watch_started.load());
  EXPECT_FALSE(*states.cast.backend.lock_or_abort());
  EXPECT_FALSE(*states.cast.stable_dlna.lock_or_abort());
  auto receiver = states.receiver.shared->lock_or_abort();
  EXPECT_EQ(receiver->status.serialize(), records::default_receiver_status().serialize());
  EXPECT_FALSE(receiver->running);
  EXPECT_EQ(receiver->session_generation, 0u);
  EXPECT_FALSE(receiver->pipeline_started_generation.has_value());
  EXPECT_TRUE(receiver->server_tasks.empty());
  EXPECT_FALSE(states.media_server.settings.lock_or_abort()->has_value());
  EXPECT_FALSE(states.media_server.tray.lock_or_abort()->has_value());
  EXPECT_FALSE((*states.frame_tick.running.lock_or_abort())->load());
}

TEST_F(AppFlow, NormalStartShowsTheMainWindowAndBuildsTheTray) {
  start({"velmoracast_desktop"});
  ::testing::internal::CaptureStdout();
  run_then([this] {
    auto states = shell_->window_states();
    EXPECT_TRUE(states["main"].value("visible", false));
    EXPECT_EQ(shell_->tray_menu().size(), 15u);
    auto tray = backend_->app().states.media_server.tray.lock_or_abort();
    ASSERT_TRUE(tray->has_value());
    EXPECT_EQ((*tray)->toggle_media, "tray_toggle_media");
    EXPECT_EQ((*tray)->grey_icon.rgba.size(), (*tray)->icon.rgba.size());
  });
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("--autostart"), std::string::npos);
  EXPECT_EQ(ops("show"), (std::vector<std::string>{"main"}));
  EXPECT_EQ(ops("set_focus"), (std::vector<std::string>{"main"}));
  auto calls = journal_.snapshot();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "write_runtime_state:running:application_startup");
}

TEST_F(AppFlow, AutostartFlagKeepsTheWindowHiddenOnlyWhenExact) {
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };

  const Case cases[] = {
      {{"prog", "--autostart"}, false},
      {{"prog", "--other", "--autostart"}, false},
      {{"prog", "--AUTOSTART"}, true},
      {{"prog", "--autostart=1"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_autostart_flag(c.args), !c.shown) << c.args.back();
  }
  MediaServerConfig saved;
  saved.path = "/srv/media";
  saved.port = 8090;
  saved.auto_start = true;
  start({"prog", "--autostart"}, saved);
  ::testing::internal::CaptureStdout();
  run_then([this] {
    EXPECT_FALSE(shell_->window_states()["main"].value("visible", true));
    auto settings = backend_->app().states.media_server.settings.lock_or_abort();
    ASSERT_TRUE(settings->has_value());
    EXPECT_EQ((*settings)->path, "/srv/media");
  });
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[MediaServer] Auto-starting service...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[MediaServer] Launched with --autostart, keeping window hidden.\n"),
            std::string::npos);
  EXPECT_TRUE(ops("show").empty());
}

TEST_F(AppFlow, TraySettingsShowsMainAndNavigates) {
  start({"prog", "--autostart"});
  run_then([this] {
    tray_menu_event(backend_->app(), "tray_settings");
    tray_menu_event(backend_->app(), "no_such_entry");
    EXPECT_TRUE(shell_->window_states()["main"].value("visible", false));
  });
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].first, "navigate-to");
  EXPECT_EQ(evs[0].second, "media-library");
}

TEST_F(AppFlow, TrayAutostartReportsTheSettingInForce) {
  start({"prog"});
  run_then([this] {
    App& app = backend_->app();
    tray_menu_event(app, "tray_autostart");
    EXPECT_EQ(shell_->autostart_is_enabled().value_or(false), true);
    tray_menu_event(app, "tray_autostart");
    // A switch that fails (a file stands where the entry's folder should be) reports the
    // setting still in force, not the negation of the old one.
    fs::remove_all(home_ / "config" / "autostart");
    std::ofstream(home_ / "config" / "autostart") << "not a folder";
    tray_menu_event(app, "tray_autostart");
  });
  std::vector<json::Value> reported;
  for (const auto& [name, payload] : events()) {
    if (name == "autostart-changed") {
      reported.push_back(payload);
    }
  }
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0], true);
  EXPECT_EQ(reported[1], false);
  EXPECT_EQ(reported[2], false);
  EXPECT_FALSE(shell_->is_menu_checked("tray_autostart").value_or(true));
}

TEST_F(AppFlow, OnlyALeftClickOrADoubleClickBringsTheWindowBack) {
  start({"prog", "--autostart"});
  run_then([this] {
    App& app = backend_->app();
    ASSERT_TRUE(shell_->minimize("main"));
    using shell::TrayEventKind;
    using shell::MouseButton;
    for (auto event :
         {shell::TrayEvent{TrayEventKind::click, MouseButton::right},
          shell::TrayEvent{TrayEventKind::click, MouseButton::middle},
          shell::TrayEvent{TrayEventKind::enter}, shell::TrayEvent{TrayEventKind::move},
          shell::TrayEvent{TrayEventKind::leave}}) {
      handle_tray_icon_event(app, event);
    }
    EXPECT_TRUE(ops("show").empty());
    handle_tray_icon_event(app,
                           {TrayEventKind::click, MouseButton::left, shell::ButtonState::down});
    EXPECT_EQ(ops("unminimize").size(), 1u);
    EXPECT_EQ(ops("show").size(), 1u);
    handle_tray_icon_event(app, {TrayEventKind::double_click, MouseButton::right});
    EXPECT_EQ(ops("show").size(), 2u);
    EXPECT_TRUE(shell_->window_states()["main"].value("visible", false));
  });
}

TEST_F(AppFlow, MediaEntriesWithoutSettingsOpenTheMediaLibraryScreen) {
  start({"prog", "--autostart"});
  run_tasks([](App& app) -> boost::asio::awaitable<void> {
    co_await toggle_media_server_task(app);
    co_await open_media_library_task(app);
  });
  auto evs = events();
  ASSERT_EQ(evs.size(), 2u);
  for (const auto& [name, payload] : evs) {
    EXPECT_EQ(name, "navigate-to");
    EXPECT_EQ(payload, "media-library");
  }
  EXPECT_EQ(ops("show").size(), 2u);
  EXPECT_TRUE(ops("spawn_detached").empty());
}

TEST_F(AppFlow, TheMediaToggleShowsTheServerStateInForce) {
  // No settings, and then settings whose start fails: either way no server runs.
  for (bool saved : {false, true}) {
    SCOPED_TRACE(saved);
    if (saved) {
      MediaServerConfig config;
      config.path = "/srv/media";
      ASSERT_TRUE(save_media_settings(config));
    }
    start({"prog", "--autostart"});
    // As the tray does when the entry is chosen: the mark flips before the task runs.
    shell_->post_to_main([this] { shell_->simulate_menu_click("tray_toggle_media"); });
    run_tasks(
        [](App& app) -> boost::asio::awaitable<void> { co_await toggle_media_server_task(app); });
    EXPECT_FALSE(shell_->is_menu_checked("tray_toggle_media").value_or(true));
    backend_.reset();
    shell_.reset();
  }
}

TEST_F(AppFlow, OpenFolderWithSettingsStartsTheFileManagerOnTheSavedPath) {
  MediaServerConfig saved;
  saved.path = "/srv/my media";
  start({"prog", "--autostart"}, saved);
  run_tasks(
      [](App& app) -> boost::asio::awaitable<void> { co_await open_media_library_task(app); });
  json::Value spawned;
  for (const auto& c : shell_->recorded_calls()) {
    if (c["op"] == "spawn_detached") {
      spawned = c["argv"];
    }
  }
  EXPECT_EQ(spawned, json::Value({"gio", "open", "file:///srv/my%20media"}));
  EXPECT_TRUE(events().empty());
}

TEST_F(AppFlow, TrayQuitRecordsTheReasonThenRunsTheExitSequence) {
  start({"prog"});
  shell_->post_to_main([this] { tray_menu_event(backend_->app(), "tray_quit"); });
  EXPECT_EQ(shell_->run(), 0);
  auto calls = journal_.snapshot();
  std::vector<std::string> tail(calls.end() - 5, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"mark_clean_exit:tray_quit",
                                            "mark_clean_exit:application_exit_requested",
                                            "maker_service_unregister", "shutdown_cast_on_exit",
                                            "mark_clean_exit:application_exit"}));
}

TEST_F(AppFlow, AFailingExitStepDoesNotSkipTheOthersAndChildrenAreStopped) {
  journal_.throwing = {"maker_service_unregister", "shutdown_cast_on_exit"};
  start({"prog"});
  auto child = backend_->app().children.spawn({"sleep", "30"});
  ASSERT_TRUE(child) << child.error();
  handle_run_event(backend_->app(), shell::RunEvent::exit);
  EXPECT_EQ(journal_.snapshot(),
            (std::vector<std::string>{"maker_service_unregister", "shutdown_cast_on_exit",
                                      "mark_clean_exit:application_exit"}));
  EXPECT_TRUE(backend_->app().children.running().empty());
  EXPECT_EQ(::kill(*child, 0), -1);  // reaped and gone
}

TEST_F(AppFlow, ClosingHidesBothLongLivedWindowsAndClosesOthers) {
  start({"prog"});
  receiver_hidden_by_user.store(false);
  cast_close_signalled.store(false);
  std::atomic<int> notified{0};
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  {
    auto slot = backend_->app().states.cast.close_notification.lock_or_abort();
    *slot = std::make_shared<std::function<void(bool)>>([&, released](bool v) {
      entered.set_value();
      released.wait();
      notified += v;
    });
  }
  run_then([this] {
    shell::WindowOptions receiver;
    receiver.label = shell::kPhoneReceiverWindow;
    ASSERT_TRUE(shell_->create_window(receiver));
    shell::WindowOptions other;
    other.label = shell::kTvConsoleWindow;
    ASSERT_TRUE(shell_->create_window(other));
    EXPECT_EQ(shell_->simulate_close_request("main"), shell::CloseAction::prevent);
    EXPECT_EQ(shell_->simulate_close_request(shell::kPhoneReceiverWindow),
              shell::CloseAction::prevent);
    EXPECT_EQ(shell_->simulate_close_request(shell::kTvConsoleWindow), shell::CloseAction::proceed);
    EXPECT_TRUE(receiver_hidden_by_user.load());
    EXPECT_FALSE(shell_->window_states()["main"].value("visible", true));
  });
  // The clean-up runs on its own thread, still inside the hook when the back end goes: the
  // back end waits for it before anything it uses is destroyed.
  entered.get_future().wait();
  EXPECT_EQ(velmora::testing::threads_named("cast-close-clea"), 1u);
  std::thread releaser([&release] { release.set_value(); });
  backend_.reset();
  releaser.join();
  EXPECT_TRUE(cast_close_signalled.load());
  EXPECT_EQ(notified.load(), 1);
  EXPECT_EQ(journal_.snapshot().back(), "hide_cast_surface");
  EXPECT_EQ(velmora::testing::threads_named_after_join("cast-close-clea"), 0u);
  receiver_hidden_by_user.store(false);
  cast_close_signalled.store(false);
}

TEST_F(AppFlow, UnknownCommandsAreRefusedAndArgumentsChecked) {
  start({"prog"});
  auto call = [](std::string cmd, json::Value args) {
    std::optional<std::pair<bool, json::Value>> answer;
    ipc::dispatch({.cmd = std::move(cmd), .payload = std::move(args), .window = "main"},
                  ipc::Responder([&answer](bool ok, json::Value v) { answer.emplace(ok, v); }));
    return answer.value();
  };
  auto unknown = call("no_such_command", json::Value::object());
  EXPECT_FALSE(unknown.first);
  EXPECT_EQ(unknown.second, "Command no_such_command not found");
  auto missing = call("open_directory", json::Value::object());
  EXPECT_EQ(missing.second,
            "invalid args `path` for command `open_directory`: command open_directory missing "
            "required key path");
  auto opened = call("show_in_folder", {{"path", "/tmp/a b.txt"}});
  EXPECT_TRUE(opened.first);
  auto spawned = shell_->recorded_calls().back();
  EXPECT_EQ(spawned["op"], "spawn_detached");
  EXPECT_EQ(spawned["argv"][0], "gdbus");
}

}  // namespace
}  // namespace velmora::app
