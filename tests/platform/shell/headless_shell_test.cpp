// The recording shell: calls land in the log, the models answer queries, the loop runs posted
// tasks in order from any thread, and exit raises the two run events.
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell/headless_shell.h"
#include "tests/platform/shell/env_guard.h"

namespace velmora::shell {
namespace {

AppConfig config() {
  auto c = default_app_config();
  c.assets = AssetStore::from_plain({{"/index.html", "<html></html>"}});
  return c;
}

Image icon(std::uint8_t r) {
  Image image;
  image.width = 2;
  image.height = 2;
  image.rgba.assign(16, 255);
  image.rgba[0] = r;
  return image;
}

MenuEntry
entry(MenuEntryKind kind, std::string id = {}, std::string text = {}, bool enabled = true) {
  MenuEntry e;
  e.kind = kind;
  e.id = std::move(id);
  e.text = std::move(text);
  e.enabled = enabled;
  return e;
}

MessageOptions message(std::string title, std::string text) {
  MessageOptions m;
  m.title = std::move(title);
  m.message = std::move(text);
  return m;
}

// Runs `body` on the shell's main thread once the loop is ready, then ends the loop.
void run_on_main(HeadlessShell& shell, const std::function<void()>& body) {
  shell.set_run_event_handler([&](RunEvent e) {
    if (e == RunEvent::ready) {
      body();
      shell.exit(0);
    }
  });
  EXPECT_EQ(shell.run(), 0);
}

TEST(HeadlessShell, ConfiguredWindowIsCreatedHiddenBeforeReady) {
  auto shell = create_headless_shell(config(), {});
  run_on_main(*shell, [&] {
    EXPECT_TRUE(shell->window_exists("main"));
    EXPECT_EQ(shell->is_visible("main"), false);
    EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
  });
  EXPECT_EQ(shell->recorded_calls()[0]["op"], "create_window");
}

TEST(HeadlessShell, WindowCallsAreRecordedAndModelled) {
  auto shell = create_headless_shell(config(), {});
  run_on_main(*shell, [&] {
    shell->clear_recorded_calls();
    EXPECT_TRUE(shell->set_decorations("main", false));
    EXPECT_TRUE(shell->show("main"));
    EXPECT_TRUE(shell->set_focus("main"));
    EXPECT_TRUE(shell->minimize("main"));
    EXPECT_EQ(shell->is_minimized("main"), true);
    EXPECT_TRUE(shell->unminimize("main"));
    EXPECT_TRUE(shell->toggle_maximize("main"));
    EXPECT_EQ(shell->is_maximized("main"), true);
    EXPECT_EQ(shell->is_visible("main"), true);
    EXPECT_EQ(shell->is_focused("main"), true);
    EXPECT_EQ(shell->is_decorated("main"), false);
    auto missing = shell->show("tv-console");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "window not found: tv-console");
  });
  auto calls = shell->recorded_calls();
  std::vector<std::string> ops;
  for (const auto& c : calls) {
    ops.push_back(c["op"]);
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"set_decorations", "show", "set_focus", "minimize",
                                           "unminimize", "toggle_maximize", "show", "exit"}));
  EXPECT_EQ(calls[0],
            (json::Value{{"op", "set_decorations"}, {"label", "main"}, {"value", false}}));
  // The failed call on a missing window is recorded too, before "exit".
  EXPECT_EQ(calls[calls.size() - 2], (json::Value{{"op", "show"}, {"label", "tv-console"}}));
}

TEST(HeadlessShell, TrayEntriesChangeByIdAndMenuClicksReachTheHandler) {
  auto shell = create_headless_shell(config(), {});
  std::vector<std::string> chosen;
  shell->set_menu_handler([&](const std::string& id) { chosen.push_back(id); });
  run_on_main(*shell, [&] {
    TrayOptions tray;
    tray.icon = icon(10);
    tray.menu = {entry(MenuEntryKind::plain, "tray_show", "显示主窗口"),
                 entry(MenuEntryKind::separator),
                 entry(MenuEntryKind::check, "tray_autostart", "开机自启"),
                 entry(MenuEntryKind::plain, "tray_media_addr_value", "(未运行)", false)};
    ASSERT_TRUE(shell->create_tray(tray));
    EXPECT_FALSE(shell->create_tray(tray));
    EXPECT_TRUE(shell->set_menu_checked("tray_autostart", true));
    EXPECT_EQ(shell->is_menu_checked("tray_autostart"), true);
    EXPECT_TRUE(shell->set_menu_text("tray_media_addr_value", "http://10.0.0.2:8090"));
    EXPECT_TRUE(shell->set_menu_enabled("tray_show", false));
    EXPECT_FALSE(shell->set_menu_text("nope", "x"));
    EXPECT_TRUE(shell->set_tray_icon(icon(80)));
    shell->simulate_menu_click("tray_autostart");  // a check entry toggles itself first
    EXPECT_EQ(shell->is_menu_checked("tray_autostart"), false);
    shell->simulate_menu_click("tray_quit");
    auto menu = shell->tray_menu();
    EXPECT_EQ(menu[3]["text"], "http://10.0.0.2:8090");
    EXPECT_EQ(menu[0]["enabled"], false);
    EXPECT_EQ(menu[1]["kind"], "separator");
  });
  EXPECT_EQ(chosen, (std::vector<std::string>{"tray_autostart", "tray_quit"}));
  bool saw_icon = false;
  for (const auto& c : shell->recorded_calls()) {
    if (c["op"] == "set_tray_icon") {
      saw_icon = true;
      EXPECT_EQ(c["first_pixel"], json::Value({80, 255, 255, 255}));
    }
  }
  EXPECT_TRUE(saw_icon);
}

TEST(HeadlessShell, BadTrayIconIsRefused) {
  auto shell = create_headless_shell(config(), {});
  run_on_main(*shell, [&] {
    TrayOptions tray;
    tray.icon.width = 32;
    tray.icon.height = 32;
    tray.icon.rgba.resize(10);
    EXPECT_FALSE(shell->create_tray(tray));
  });
}

TEST(HeadlessShell, CloseRequestCanBePreventedOrProceed) {
  auto shell = create_headless_shell(config(), {});
  std::vector<std::string> events;
  shell->set_window_event_handler([&](const WindowEvent& e) {
    events.push_back(e.label + (e.kind == WindowEventKind::destroyed ? ":destroyed" : ":close"));
    if (e.label == "main" && e.kind == WindowEventKind::close_requested) {
      EXPECT_TRUE(shell->hide("main"));
      return CloseAction::prevent;
    }
    return CloseAction::proceed;
  });
  run_on_main(*shell, [&] {
    WindowOptions tv;
    tv.label = "tv-console";
    tv.route = "/tv";
    ASSERT_TRUE(shell->create_window(tv));
    EXPECT_FALSE(shell->create_window(tv));
    EXPECT_EQ(shell->simulate_close_request("main"), CloseAction::prevent);
    EXPECT_TRUE(shell->window_exists("main"));
    EXPECT_EQ(shell->is_visible("main"), false);
    EXPECT_TRUE(shell->close("tv-console"));
    EXPECT_FALSE(shell->window_exists("tv-console"));
  });
  EXPECT_EQ(events,
            (std::vector<std::string>{"main:close", "tv-console:close", "tv-console:destroyed"}));
}

TEST(HeadlessShell, PostedTasksRunInOrderFromAnyThread) {
  auto shell = create_headless_shell(config(), {});
  std::vector<int> seen;
  std::thread::id main_id;
  bool all_on_main = true;
  shell->set_run_event_handler([&](RunEvent e) {
    if (e != RunEvent::ready) {
      return;
    }
    main_id = std::this_thread::get_id();
    std::thread([&] {
      for (int i = 0; i < 100; ++i) {
        shell->post_to_main([&, i] {
          all_on_main = all_on_main && std::this_thread::get_id() == main_id;
          seen.push_back(i);
          if (i == 99) {
            shell->exit(3);
          }
        });
      }
    }).detach();
  });
  EXPECT_EQ(shell->run(), 3);
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(seen[i], i);
  }
  EXPECT_TRUE(all_on_main);
}

TEST(HeadlessShell, ExitRaisesExitRequestedThenExitOnce) {
  auto shell = create_headless_shell(config(), {});
  std::vector<RunEvent> events;
  shell->set_run_event_handler([&](RunEvent e) {
    events.push_back(e);
    if (e == RunEvent::ready) {
      shell->exit(0);
      shell->exit(1);  // a second request changes nothing
    }
  });
  EXPECT_EQ(shell->run(), 0);
  EXPECT_EQ(events,
            (std::vector<RunEvent>{RunEvent::ready, RunEvent::exit_requested, RunEvent::exit}));
}

TEST(HeadlessShell, HandlerMayReplaceItselfWhileRunning) {
  auto shell = create_headless_shell(config(), {});
  int later = 0;
  shell->set_run_event_handler([&](RunEvent e) {
    if (e == RunEvent::ready) {
      shell->set_run_event_handler([&](RunEvent) { ++later; });
      shell->exit(0);
    }
  });
  EXPECT_EQ(shell->run(), 0);
  EXPECT_EQ(later, 2);  // exit_requested and exit
}

TEST(HeadlessShell, EmitsGoToTheObserverThroughIpc) {
  auto shell = create_headless_shell(config(), {});
  std::vector<std::string> seen;
  shell->set_event_observer(
      [&](const std::string& label, const std::string& name, const json::Value& payload) {
        seen.push_back(label + "|" + name + "|" + payload.dump());
        if (name == "last") {
          shell->exit(0);
        }
      });
  shell->set_run_event_handler([&](RunEvent e) {
    if (e == RunEvent::ready) {
      std::thread([] {
        ipc::emit_value("navigate-to", "media-library");
        ipc::emit_value("last", nullptr);
      }).detach();
    }
  });
  EXPECT_EQ(shell->run(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"|navigate-to|\"media-library\"", "|last|null"}));
}

TEST(HeadlessShell, DialogsAnswerFromTheQueue) {
  auto shell = create_headless_shell(config(), {});
  std::vector<std::string> results;
  shell->push_file_dialog_answer(std::vector<std::string>{"/home/u/a.mp4"});
  shell->push_message_answer(true);
  shell->set_run_event_handler([&](RunEvent e) {
    if (e != RunEvent::ready) {
      return;
    }
    FileDialogOptions options;
    options.title = "选择";
    options.default_path = "/home/u";
    options.filters = {{"视频", {"mp4"}}};
    shell->show_file_dialog(options,
                            [&](auto paths) { results.push_back(paths ? paths->front() : "-"); });
    shell->show_file_dialog({}, [&](auto paths) { results.push_back(paths ? "x" : "cancel"); });
    shell->show_message(message("t", "m"), [&](bool ok) { results.push_back(ok ? "yes" : "no"); });
    shell->show_message(message("t", "m"), [&](bool ok) {
      results.push_back(ok ? "yes" : "no");
      shell->exit(0);
    });
  });
  EXPECT_EQ(shell->run(), 0);
  EXPECT_EQ(results, (std::vector<std::string>{"/home/u/a.mp4", "cancel", "yes", "no"}));
  auto calls = shell->recorded_calls();
  EXPECT_EQ(calls[1]["op"], "file_dialog");
  EXPECT_EQ(calls[1]["filters"][0]["extensions"][0], "mp4");
}

TEST(HeadlessShell, OpenerCallsAreOnlyRecorded) {
  auto shell = create_headless_shell(config(), {});
  EXPECT_TRUE(shell->open_url("https://www.example.com/"));
  EXPECT_FALSE(shell->open_url("file:///etc/passwd"));
  EXPECT_TRUE(shell->spawn_detached({"explorer", "/media"}));
  EXPECT_TRUE(shell->reveal_path("/home/u/a.mp4"));
  auto calls = shell->recorded_calls();
  EXPECT_EQ(calls[0], (json::Value{{"op", "open_url"}, {"url", "https://www.example.com/"}}));
  EXPECT_EQ(calls[2], (json::Value{{"op", "spawn_detached"}, {"argv", {"explorer", "/media"}}}));
  EXPECT_EQ(calls[3]["op"], "reveal_path");
}

TEST(HeadlessShell, AutostartWritesTheRealEntry) {
  testing::TempHome home;
  auto shell = create_headless_shell(config(), {});
  EXPECT_EQ(shell->autostart_is_enabled(), false);
  EXPECT_TRUE(shell->autostart_enable());
  EXPECT_EQ(shell->autostart_is_enabled(), true);
  EXPECT_TRUE(
      std::filesystem::exists(home.dir() / ".config/autostart/tv.zuno.velmora.cast.pc.desktop"));
  EXPECT_TRUE(shell->autostart_disable());
  EXPECT_EQ(shell->autostart_is_enabled(), false);
}

}  // namespace
}  // namespace velmora::shell
