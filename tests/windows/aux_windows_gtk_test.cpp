// The window commands through the real dispatcher over the GTK shell under Xvfb: each
// auxiliary window is built once as a GtkWindow whose web view loads its route, a later call
// brings that window back, and the file browser's launch target reaches the page in the
// address of a new window or as an event to an open one. Skipped without DISPLAY (test.sh
// starts Xvfb and a session bus).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime.h"
#include "base/await.h"
#include "commands/dispatcher.h"
#include "diagnostics/receiver_window.h"
#include "platform/shell/app_config.h"
#include "platform/shell/asset_store.h"
#include "platform/shell/env_guard.h"
#include "platform/shell/shell.h"
#include "platform/window_surface/fake_window_surface.h"
#include "windows/aux_windows.h"

// The shell's interface reports neither a window's title nor its page address, so the test
// reads them from GTK and WebKit themselves. Only plain C entry points of the libraries that
// the GTK shell links already; handles stay opaque.
extern "C" {
void* gtk_window_list_toplevels();
void g_list_free(void* list);
const char* gtk_window_get_title(void* window);
void gtk_window_get_size(void* window, int* width, int* height);
int gtk_widget_get_visible(void* widget);
void* gtk_bin_get_child(void* bin);
unsigned long webkit_web_view_get_type();
int g_type_check_instance_is_a(void* instance, unsigned long type);
const char* webkit_web_view_get_uri(void* view);
}

namespace velmora::commands {
namespace {

using namespace std::chrono_literals;

// Every page reports where it was loaded and the launch targets it is sent.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/assets/probe.js"></script></head>
<body>probe</body></html>)";

constexpr const char* kProbe = R"JS(
const ipc = window.__VELMORA_IPC__;
const report = (kind, value) => ipc.invoke("probe_report", { kind, label: ipc.windowLabel, value });
ipc.listen("file-browser-open-target", (payload) => report("target", payload));
report("loaded", window.location.href);
)JS";

constexpr const char* kAddressPrefix = "velmora://app/index.html#";

// A GtkWindow that holds a web view, as GTK has it.
struct NativeWindow {
  std::string title;
  std::string address;
  shell::Size size;
  bool visible = false;
};

// Main thread.
std::vector<NativeWindow> native_web_windows() {
  struct ListNode {
    void* data;
    ListNode* next;
    ListNode* prev;
  };

  std::vector<NativeWindow> out;
  auto* list = static_cast<ListNode*>(gtk_window_list_toplevels());
  for (ListNode* node = list; node != nullptr; node = node->next) {
    void* child = gtk_bin_get_child(node->data);
    if (child == nullptr || !g_type_check_instance_is_a(child, webkit_web_view_get_type())) {
      continue;
    }
    NativeWindow window;
    const char* title = gtk_window_get_title(node->data);
    window.title = title ? title : "";
    const char* uri = webkit_web_view_get_uri(child);
    window.address = uri ? uri : "";
    gtk_window_get_size(node->data, &window.size.width, &window.size.height);
    window.visible = gtk_widget_get_visible(node->data) != 0;
    out.push_back(std::move(window));
  }
  g_list_free(list);
  return out;
}

struct PageReport {
  std::string kind;
  std::string label;
  json::Value value;
};

struct Reply {
  bool ok = false;
  json::Value value;
};

class AuxWindowsGtkTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "no DISPLAY";
    }
    home_.emplace();
    shell::AppConfig config = shell::default_app_config();
    config.windows.clear();
    config.assets =
        shell::AssetStore::from_plain({{"/index.html", kPage}, {"/assets/probe.js", kProbe}});
    shell::GtkShellOptions options;
    options.single_instance = false;
    shell_ = shell::make_gtk_shell(config, {"velmora_windows_tests"}, options);

    auto runtime = app::Runtime::create({.workers = 2, .blocking_threads = 1});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);

    surface_.primary = window_surface::Monitor{0, 0, 1920, 1080, 0, 0, 1920, 1040, 1.0};
    diagnostics::reset_receiver_window_state_for_testing();

    base::Poster post = [this](std::function<void()> fn) {
      shell_->post_to_main(std::move(fn));
    };
    CommandRegistry registry;
    windows::register_windows_commands(
        registry, {.shell = shell_.get(),
                   .post_to_main = post,
                   .emit = [](const std::string& name, const json::Value& payload) {
                     ipc::emit_value(name, payload);
                   }});
    // The diagnostics feature's receiver window, over the fake surface.
    registry.async("create_phone_receiver_window", [this, post] {
      std::function<Outcome()> show = [this] {
        diagnostics::ReceiverWindowDeps deps;
        deps.shell = shell_.get();
        deps.surface = &surface_;
        return diagnostics::show_phone_receiver_window(deps, true);
      };
      return base::run_via<Outcome>(post, std::move(show));
    });
    DispatcherOptions dispatch;
    dispatch.io = &runtime_->io();
    dispatch.post_to_main = post;
    dispatch.main_thread = std::this_thread::get_id();  // run() is called on this thread
    dispatcher_ = make_dispatcher(std::move(registry), std::move(dispatch));
  }

  void TearDown() override {
    ipc::set_call_handler(nullptr);
    if (runtime_) {
      runtime_->stop();
    }
    dispatcher_.reset();
    diagnostics::reset_receiver_window_state_for_testing();
  }

  // Runs the shell on this thread and `scenario` on a driver thread once the shell is ready;
  // the driver calls in as a page's transport would.
  void run_scenario(std::function<void()> scenario) {
    ipc::set_call_handler([this](ipc::Call call, ipc::Responder responder) {
      if (call.cmd != "probe_report") {
        dispatcher_->call_handler()(std::move(call), std::move(responder));
        return;
      }
      const auto& args = std::get<json::Value>(call.payload);
      {
        std::lock_guard lock(mutex_);
        reports_.push_back(PageReport{args["kind"], args["label"], args["value"]});
      }
      changed_.notify_all();
      std::move(responder).ok(nullptr);
    });
    shell_->set_window_event_handler([this](const shell::WindowEvent& event) {
      if (event.kind == shell::WindowEventKind::focused) {
        {
          std::lock_guard lock(mutex_);
          focused_.push_back(event.label);
        }
        changed_.notify_all();
      }
      return shell::CloseAction::proceed;
    });
    std::thread driver;
    shell_->set_run_event_handler([&](shell::RunEvent event) {
      if (event != shell::RunEvent::ready) {
        return;
      }
      driver = std::thread([this, &scenario] {
        scenario();
        shell_->post_to_main([this] { shell_->exit(0); });
      });
    });
    int code = shell_->run();
    if (driver.joinable()) {
      driver.join();
    }
    EXPECT_EQ(code, 0);
  }

  // Driver thread: one command call, answered as the page would see it.
  Reply call(const std::string& cmd, std::string_view args_json = "{}") {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    auto answered = std::make_shared<std::once_flag>();
    ipc::Responder responder([promise, answered](bool ok, json::Value value) {
      std::call_once(*answered, [&] { promise->set_value(Reply{ok, std::move(value)}); });
    });
    dispatcher_->call_handler()(
        ipc::Call{cmd, args.value_or(json::Value::object()), shell::kMainWindow},
        std::move(responder));
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " was never answered";
      return {};
    }
    return future.get();
  }

  // Driver thread: runs `fn` on the main thread, where GTK lives, and waits for it.
  template <class F>
  auto on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    shell_->post_to_main([promise, fn] { promise->set_value(fn()); });
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the main thread did not run the check";
      return R{};
    }
    return future.get();
  }

  std::vector<NativeWindow> windows_at(const std::string& address) {
    auto all = on_main([] { return native_web_windows(); });
    std::erase_if(all, [&](const NativeWindow& w) { return w.address != address; });
    return all;
  }

  bool visible(const char* label) {
    return on_main([this, label] { return shell_->is_visible(label).value_or(false); });
  }

  // Driver thread: waits until the page of `label` has sent `count` reports of `kind`.
  std::vector<json::Value>
  await_reports(const std::string& kind, const std::string& label, std::size_t count) {
    std::vector<json::Value> found;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] {
      found.clear();
      for (const auto& report : reports_) {
        if (report.kind == kind && report.label == label) {
          found.push_back(report.value);
        }
      }
      return found.size() >= count;
    });
    EXPECT_GE(found.size(), count) << kind << " from " << label;
    return found;
  }

  // Driver thread: waits until `label` has gained the focus `count` times.
  bool await_focus(const std::string& label, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] {
      return static_cast<std::size_t>(std::ranges::count(focused_, label)) >= count;
    });
  }

  std::size_t focus_count(const std::string& label) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(focused_, label));
  }

  std::optional<shell::testing::TempHome> home_;
  shell::ShellPtr shell_;
  std::unique_ptr<app::Runtime> runtime_;
  window_surface::FakeWindowSurface surface_;
  DispatcherPtr dispatcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PageReport> reports_;   // guarded by mutex_
  std::vector<std::string> focused_;  // guarded by mutex_
};

struct AuxWindowCase {
  const char* command;
  const char* label;
  const char* title;
  const char* route;
  shell::Size size;
};

const AuxWindowCase kWindows[] = {
    {"create_tv_window", shell::kTvConsoleWindow, "电视控制台", "/tv", {1020, 768}},
    {"create_debug_log_window", shell::kDebugLogWindow, "统一实时日志", "/debug-logs", {1220, 860}},
    {"create_file_browser_window",
     shell::kFileBrowserWindow,
     "文件管理",
     "/file-browser",
     {1200, 820}},
    {"create_phone_receiver_window",
     shell::kPhoneReceiverWindow,
     "手机投屏到电脑",
     "/phone-receiver",
     {0, 0}},  // sized from the monitor by the receiver window itself
};

TEST_F(AuxWindowsGtkTest, EachWindowIsBuiltOnceAndALaterCallBringsItBack) {
  run_scenario([this] {
    for (const auto& row : kWindows) {
      SCOPED_TRACE(row.command);
      std::string address = std::string(kAddressPrefix) + row.route;
      Reply reply = call(row.command);
      EXPECT_TRUE(reply.ok) << reply.value;
      EXPECT_EQ(reply.value, nullptr);
      EXPECT_EQ(await_reports("loaded", row.label, 1), std::vector<json::Value>{address});
      auto built = windows_at(address);
      ASSERT_EQ(built.size(), 1u);
      EXPECT_EQ(built[0].title, row.title);
      EXPECT_TRUE(built[0].visible);
      if (row.size.width != 0) {
        EXPECT_EQ(built[0].size.width, row.size.width);
        EXPECT_EQ(built[0].size.height, row.size.height);
      }
    }

    // The receiver window was built last and holds the focus; the console only gets it back.
    std::size_t console_focus = focus_count(shell::kTvConsoleWindow);
    Reply again = call("create_tv_window");
    EXPECT_TRUE(again.ok) << again.value;
    EXPECT_TRUE(await_focus(shell::kTvConsoleWindow, console_focus + 1));
    // A hidden console is only focused, never shown again.
    EXPECT_TRUE(on_main([this] { return shell_->hide(shell::kTvConsoleWindow).has_value(); }));
    EXPECT_TRUE(call("create_tv_window").ok);
    EXPECT_FALSE(visible(shell::kTvConsoleWindow));
    EXPECT_TRUE(on_main([this] { return shell_->show(shell::kTvConsoleWindow).has_value(); }));

    // Hidden windows come back visible from their commands.
    for (const auto& row : kWindows) {
      if (row.label == std::string_view(shell::kTvConsoleWindow)) {
        continue;
      }
      SCOPED_TRACE(row.command);
      EXPECT_TRUE(on_main([this, &row] { return shell_->hide(row.label).has_value(); }));
      EXPECT_FALSE(visible(row.label));
      Reply reply = call(row.command);
      EXPECT_TRUE(reply.ok) << reply.value;
      EXPECT_EQ(reply.value, nullptr);
      EXPECT_TRUE(visible(row.label));
    }

    for (const auto& row : kWindows) {
      SCOPED_TRACE(row.command);
      EXPECT_EQ(windows_at(std::string(kAddressPrefix) + row.route).size(), 1u);
    }
    auto labels = on_main([this] { return shell_->window_labels(); });
    EXPECT_EQ(labels.size(), std::size(kWindows));
    EXPECT_EQ(on_main([] { return native_web_windows().size(); }), std::size(kWindows));
  });
}

TEST_F(AuxWindowsGtkTest, FileBrowserTargetTravelsInTheAddressThenAsAnEvent) {
  // 3n + 2 bytes whose standard encoding holds "+" and "/" and ends in padding.
  const std::string target = R"({"id":"a?b","name":"卧室>>ÿ"})";
  const std::string address = std::string(kAddressPrefix) +
                              "/file-browser?payload=eyJpZCI6ImE_YiIsIm5hbWUiOiLljaflrqQ-PsO_In0";
  run_scenario([&] {
    json::Value with_target = json::Value::object();
    with_target["payload"] = target;
    Reply built = call("create_file_browser_window", json::write_compact(with_target));
    EXPECT_TRUE(built.ok) << built.value;
    EXPECT_EQ(await_reports("loaded", shell::kFileBrowserWindow, 1),
              std::vector<json::Value>{address});
    ASSERT_EQ(windows_at(address).size(), 1u);

    // No target, null or missing: the open page is only brought forward.
    EXPECT_TRUE(call("create_file_browser_window", R"({"payload":null})").ok);
    EXPECT_TRUE(call("create_file_browser_window", "{}").ok);
    EXPECT_TRUE(call("create_file_browser_window", R"({"payload":"second"})").ok);
    EXPECT_TRUE(call("create_file_browser_window", json::write_compact(with_target)).ok);

    // The first event the page hears is the first target sent to it, and texts arrive as sent.
    EXPECT_EQ(await_reports("target", shell::kFileBrowserWindow, 2),
              (std::vector<json::Value>{"second", target}));
    EXPECT_EQ(windows_at(address).size(), 1u) << "the open page's address changed";
    EXPECT_EQ(await_reports("loaded", shell::kFileBrowserWindow, 1).size(), 1u)
        << "the page was loaded again";
  });
}

}  // namespace
}  // namespace velmora::commands
