// Routing of harness messages. Harness-only commands ("__harness_*") never reach the
// application: they read and drive the headless shell for tests.
#include "tests/harness/harness_hub.h"

#include <algorithm>

#include "ipc/ipc.h"

namespace velmora::harness {

Hub::Hub(shell::HeadlessShell& shell) : shell_(shell) {
  shell_.set_event_observer(
      [this](const std::string& label, const std::string& name, const json::Value& payload) {
        broadcast(label, name, payload);
      });
}

Hub::~Hub() {
  shell_.set_event_observer(nullptr);
}

void Hub::attach(const ClientPtr& client) {
  std::lock_guard lock(mutex_);
  clients_.push_back(client);
}

void Hub::detach(const Client* client) {
  std::lock_guard lock(mutex_);
  std::erase_if(clients_, [client](const std::weak_ptr<Client>& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == client;
  });
}

void Hub::broadcast(const std::string& label, const std::string& name, const json::Value& payload) {
  std::string text = event_text(name, payload);
  std::vector<ClientPtr> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : clients_) {
      if (auto client = weak.lock()) {
        targets.push_back(std::move(client));
      }
    }
  }
  for (const auto& client : targets) {
    // emit_to a window reaches the clients of that window; emit_to_all (empty label) everyone.
    if (label.empty() || client->window() == label) {
      client->send(text);
    }
  }
}

void Hub::refuse(const ClientPtr& client, json::Value id, std::string text) {
  // Through the main thread too, so answers keep the order of the calls.
  shell_.post_to_main(
      [weak = std::weak_ptr<Client>(client), id = std::move(id), text = std::move(text)] {
        if (auto c = weak.lock()) {
          c->send(answer_text(id, false, text));
        }
      });
}

void Hub::receive(const ClientPtr& client, std::string_view text) {
  std::weak_ptr<Client> weak = client;
  auto message = decode_call_message(text);
  if (!message) {
    refuse(client, std::move(message.error().id), std::move(message.error().text));
    return;
  }
  json::Value id = std::move(message->id);
  std::string cmd = std::move(message->cmd);
  json::Value args = std::move(message->args);
  std::string window = message->window.value_or(client->window());
  // Calls run on the main thread, as the WebKit bridge delivers them in the application; a
  // poll's ahead of other work, as the application answers it.
  const bool polled = shell::is_polled_command(cmd);
  auto run = [this, weak, id, cmd = std::move(cmd), args = std::move(args),
              window = std::move(window)]() mutable {
    auto caller = weak.lock();
    if (!caller) {
      return;
    }
    if (cmd.starts_with("__harness_") && run_harness_command(cmd, args, id, caller)) {
      return;
    }
    ipc::Responder responder([weak, id](bool ok, json::Value value) {
      if (auto c = weak.lock()) {
        c->send(answer_text(id, ok, value));
      }
    });
    if (cmd.starts_with("plugin:")) {
      shell_.call_plugin(window, cmd, std::move(args), std::move(responder));
    } else {
      ipc::dispatch(ipc::Call{cmd, std::move(args), window}, std::move(responder));
    }
  };
  if (polled) {
    shell_.post_to_main_first(std::move(run));
  } else {
    shell_.post_to_main(std::move(run));
  }
}

bool Hub::run_harness_command(const std::string& cmd,
                              const json::Value& args,
                              const json::Value& id,
                              const ClientPtr& client) {
  auto ok = [&](json::Value value) {
    client->send(answer_text(id, true, value));
  };
  auto fail = [&](const std::string& text) {
    client->send(answer_text(id, false, text));
  };
  auto text_arg = [&](const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_string()
               ? args[key].get<std::string>()
               : std::string();
  };
  if (cmd == "__harness_shell_log") {
    ok(shell_.recorded_calls());
  } else if (cmd == "__harness_shell_clear") {
    shell_.clear_recorded_calls();
    ok(nullptr);
  } else if (cmd == "__harness_shell_state") {
    ok({{"windows", shell_.window_states()}, {"tray_menu", shell_.tray_menu()}});
  } else if (cmd == "__harness_menu_click") {
    shell_.simulate_menu_click(text_arg("id"));
    ok(nullptr);
  } else if (cmd == "__harness_tray_event") {
    shell::TrayEvent event;
    std::string kind = text_arg("kind");
    std::string button = text_arg("button");
    event.kind = kind == "double_click" ? shell::TrayEventKind::double_click
                 : kind == "enter"      ? shell::TrayEventKind::enter
                 : kind == "move"       ? shell::TrayEventKind::move
                 : kind == "leave"      ? shell::TrayEventKind::leave
                                        : shell::TrayEventKind::click;
    event.button = button == "right"    ? shell::MouseButton::right
                   : button == "middle" ? shell::MouseButton::middle
                                        : shell::MouseButton::left;
    event.state = text_arg("state") == "down" ? shell::ButtonState::down : shell::ButtonState::up;
    shell_.simulate_tray_event(event);
    ok(nullptr);
  } else if (cmd == "__harness_close_window") {
    auto action = shell_.simulate_close_request(text_arg("label"));
    ok(action == shell::CloseAction::prevent ? "prevent" : "proceed");
  } else if (cmd == "__harness_second_instance") {
    std::vector<std::string> argv;
    if (args.is_object() && args.contains("args") && args["args"].is_array()) {
      for (const auto& a : args["args"]) {
        if (a.is_string()) {
          argv.push_back(a.get<std::string>());
        }
      }
    }
    shell_.simulate_second_instance(argv, text_arg("cwd"));
    ok(nullptr);
  } else if (cmd == "__harness_dialog_answer") {
    if (!args.is_object() || !args.contains("paths") || args["paths"].is_null()) {
      shell_.push_file_dialog_answer(std::nullopt);
    } else if (args["paths"].is_array()) {
      std::vector<std::string> paths;
      for (const auto& p : args["paths"]) {
        if (p.is_string()) {
          paths.push_back(p.get<std::string>());
        }
      }
      shell_.push_file_dialog_answer(std::move(paths));
    } else {
      fail("paths must be a list of texts or null");
      return true;
    }
    ok(nullptr);
  } else if (cmd == "__harness_message_answer") {
    shell_.push_message_answer(args.is_object() && args.value("confirmed", false));
    ok(nullptr);
  } else if (cmd == "__harness_emit") {
    ipc::emit_value(text_arg("event"),
                    args.is_object() && args.contains("payload") ? args["payload"] : json::Value());
    ok(nullptr);
  } else if (cmd == "__harness_exit") {
    ok(nullptr);
    int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                   ? args["code"].get<int>()
                   : 0;
    shell_.exit(code);
  } else {
    return false;
  }
  return true;
}

}  // namespace velmora::harness
