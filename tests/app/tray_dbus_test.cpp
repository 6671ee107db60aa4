// The tray menu as a desktop panel sees it: the real program registers its item with a fake
// StatusNotifierWatcher on a private session bus, and the menu is read back over dbusmenu.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/build_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A session bus of our own, so the test never touches the user's panel or instance names.
class PrivateBus {
public:
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
    }
  }

  bool start() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (out == nullptr) {
      return false;
    }
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) {
      address_ = line;
      while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) {
        address_.pop_back();
      }
    }
    if (std::fgets(line, sizeof line, out) != nullptr) {
      pid_ = std::atoi(line);
    }
    ::pclose(out);
    return !address_.empty() && pid_ > 0;
  }

  const std::string& address() const { return address_; }

private:
  std::string address_;
  pid_t pid_ = -1;
};

// Answers the item's registration and remembers who registered what.
struct FakeWatcher {
  std::string item_sender;
  std::string item_path;

  static void on_call(GDBusConnection*,
                      const gchar* sender,
                      const gchar*,
                      const gchar*,
                      const gchar* method,
                      GVariant* params,
                      GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<FakeWatcher*>(self_ptr);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* item = nullptr;
      g_variant_get(params, "(&s)", &item);
      self->item_sender = sender;
      // The argument is either an object path on the caller or a bus name.
      self->item_path = (item != nullptr && item[0] == '/') ? item : "/StatusNotifierItem";
      if (item != nullptr && item[0] != '/') {
        self->item_sender = item;
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*,
                          const gchar*,
                          const gchar*,
                          const gchar*,
                          const gchar* name,
                          GError**,
                          gpointer self_ptr) {
    auto* self = static_cast<FakeWatcher*>(self_ptr);
    if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
      GVariantBuilder items;
      g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
      if (!self->item_sender.empty()) {
        g_variant_builder_add(&items, "s", (self->item_sender + self->item_path).c_str());
      }
      return g_variant_builder_end(&items);
    }
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
      return g_variant_new_boolean(TRUE);
    }
    return g_variant_new_int32(0);
  }
};

// One menu row as the panel would draw it.
struct Row {
  std::string label;  // empty for a separator
  bool separator = false;
  bool check = false;
  bool enabled = true;

  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& row) {
  if (row.separator) {
    return os << "----";
  }
  return os << '"' << row.label << '"' << (row.check ? " [check]" : "")
            << (row.enabled ? "" : " (disabled)");
}

Row row_from(GVariant* props) {
  Row row;
  const gchar* text = nullptr;
  if (g_variant_lookup(props, "type", "&s", &text) && g_strcmp0(text, "separator") == 0) {
    row.separator = true;
    return row;
  }
  if (g_variant_lookup(props, "label", "&s", &text)) {
    row.label = text;
  }
  if (g_variant_lookup(props, "toggle-type", "&s", &text)) {
    row.check = g_strcmp0(text, "checkmark") == 0;
  }
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) {
    row.enabled = enabled != FALSE;
  }
  return row;
}

class TrayOverDbus : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs DISPLAY (an X server such as Xvfb)";
    }
    ASSERT_TRUE(bus_.start()) << "cannot start a private dbus-daemon";
    home_ = fs::temp_directory_path() / ("velmora-tray-dbus-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all);

    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(connection_, nullptr) << (error != nullptr ? error->message : "");
    own_watcher_name();
  }

  void TearDown() override {
    stop_program();
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (!home_.empty()) {
      std::error_code ignored;
      fs::remove_all(home_, ignored);
    }
  }

  void own_watcher_name() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
    ASSERT_NE(node, nullptr);
    static const GDBusInterfaceVTable vtable = {
        FakeWatcher::on_call, FakeWatcher::on_get, nullptr, {}};
    guint id =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node->interfaces[0], &vtable, &watcher_, nullptr, &error);
    g_dbus_node_info_unref(node);
    ASSERT_GT(id, 0u) << (error != nullptr ? error->message : "");
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
    ASSERT_TRUE(reply) << (error != nullptr ? error->message : "");
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    ASSERT_EQ(result, 1u) << "not the primary owner of the watcher name";
  }

  void start_program(const std::vector<std::string>& args) {
    std::string program = (velmora::testing::build_dir() / "src/app/velmoracast_desktop").string();
    std::vector<gchar*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    gchar** env = g_get_environ();
    const std::string home = home_.string();
    env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), TRUE);
    env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home + "/.config").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_DATA_HOME", (home + "/.local/share").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CACHE_HOME", (home + "/.cache").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_RUNTIME_DIR", (home + "/runtime").c_str(), TRUE);
    env = g_environ_setenv(env, "NO_AT_BRIDGE", "1", TRUE);

    log_path_ = home_ / "program.log";
    int log_fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    GError* error = nullptr;
    gboolean ok = g_spawn_async_with_fds(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD,
                                         nullptr, nullptr, &pid_, -1, log_fd, log_fd, &error);
    g_strfreev(env);
    ::close(log_fd);
    ASSERT_TRUE(ok) << (error != nullptr ? error->message : "");
  }

  void stop_program() {
    if (pid_ <= 0) {
      return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      g_usleep(50'000);
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  std::string program_log() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs the default context until the item has registered or the deadline passes.
  bool wait_for_registration(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    guint timer = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (watcher_.item_sender.empty() && !timed_out &&
           std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    if (!timed_out) {
      g_source_remove(timer);
    }
    return !watcher_.item_sender.empty();
  }

  std::optional<std::string> menu_path() {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_, watcher_.item_sender.c_str(), watcher_.item_path.c_str(),
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
    if (!reply) {
      ADD_FAILURE() << "Menu property: " << error->message;
      g_error_free(error);
      return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    VariantPtr owned(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      ADD_FAILURE() << "Menu is not an object path: " << g_variant_get_type_string(value);
      return std::nullopt;
    }
    return std::string(g_variant_get_string(value, nullptr));
  }

  std::vector<Row> top_level_rows(const std::string& path) {
    GError* error = nullptr;
    const gchar* no_names[] = {nullptr};
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_, watcher_.item_sender.c_str(), path.c_str(), "com.canonical.dbusmenu",
        "GetLayout", g_variant_new("(ii^as)", 0, -1, no_names), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
    if (!reply) {
      ADD_FAILURE() << "GetLayout: " << error->message;
      g_error_free(error);
      return {};
    }
    std::vector<Row> rows;
    VariantPtr root(g_variant_get_child_value(reply.get(), 1));
    VariantPtr children(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      VariantPtr boxed(g_variant_get_child_value(children.get(), i));
      VariantPtr child(g_variant_get_variant(boxed.get()));
      VariantPtr props(g_variant_get_child_value(child.get(), 1));
      gboolean visible = TRUE;
      if (g_variant_lookup(props.get(), "visible", "b", &visible) && !visible) {
        continue;
      }
      rows.push_back(row_from(props.get()));
    }
    return rows;
  }

  PrivateBus bus_;
  fs::path home_;
  fs::path log_path_;
  GDBusConnection* connection_ = nullptr;
  FakeWatcher watcher_;
  GPid pid_ = -1;
};

Row plain(const char* label, bool enabled = true) {
  return {label, false, false, enabled};
}

Row check(const char* label) {
  return {label, false, true, true};
}

Row separator() {
  return {"", true, false, true};
}

TEST_F(TrayOverDbus, PanelReadsTheFifteenEntriesInOrder) {
  // Hidden main window: the tray is then the only surface, and no page has to load.
  start_program({"--autostart"});
  ASSERT_TRUE(wait_for_registration(60s)) << "the tray never registered\n" << program_log();
  auto path = menu_path();
  ASSERT_TRUE(path.has_value()) << program_log();

  const std::vector<Row> expected = {
      plain("显示主窗口"),
      separator(),
      plain("镜像投屏"),
      plain("📱 手机投屏到电脑 · "),
      separator(),
      check("启动媒体服务"),
      plain("媒体库设置"),
      plain("打开媒体目录"),
      check("开机自启"),
      plain("设置"),
      plain("服务地址:", false),
      plain("(未运行)", false),
      separator(),
      plain("Velmora官网"),
      plain("退出Velmora投屏"),
  };
  auto rows = top_level_rows(*path);
  // The receiver's entry follows its own start, which runs beside the tray's: only the prefix
  // is fixed.
  constexpr std::string_view kReceiverPrefix = "📱 手机投屏到电脑 · ";
  ASSERT_GT(rows.size(), 3U);
  EXPECT_TRUE(rows[3].label.starts_with(kReceiverPrefix)) << rows[3].label;
  rows[3].label.resize(std::min(rows[3].label.size(), kReceiverPrefix.size()));
  EXPECT_EQ(rows, expected) << program_log();
}

}  // namespace
