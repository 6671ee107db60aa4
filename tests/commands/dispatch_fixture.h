// A dispatcher over a headless shell whose loop runs on its own "main" thread and a real
// runtime: calls go in from the test thread as a transport's would. Each test fills the
// registry it needs.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime.h"
#include "commands/dispatcher.h"
#include "platform/shell/app_config.h"
#include "platform/shell/headless_shell.h"
#include "records/json/value.h"

namespace velmora::commands::testing {

struct Reply {
  bool ok = false;
  json::Value value;
  std::thread::id thread;
};

class DispatchFixture : public ::testing::Test {
protected:
  void SetUp() override {
    shell::AppConfig config;
    config.identifier = "tv.velmora.commands.test";
    shell_ = shell::create_headless_shell(config, {});
    std::promise<std::thread::id> started;
    auto started_future = started.get_future();
    main_ = std::thread([this] { shell_->run(); });
    shell_->post_to_main([&started] { started.set_value(std::this_thread::get_id()); });
    main_id_ = started_future.get();

    auto runtime = app::Runtime::create({.workers = 2, .blocking_threads = 1});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);
  }

  void TearDown() override {
    if (runtime_) {
      runtime_->stop();
    }
    shell_->post_to_main([this] { shell_->exit(0); });
    main_.join();
    dispatcher_.reset();
  }

  // The dispatcher every later call goes through.
  void use(CommandRegistry registry) {
    DispatcherOptions options;
    options.io = &runtime_->io();
    options.post_to_main = [this](std::function<void()> fn) {
      shell_->post_to_main(std::move(fn));
    };
    options.main_thread = main_id_;
    dispatcher_ = make_dispatcher(std::move(registry), std::move(options));
  }

  // Sends one call as a transport would and waits for its answer.
  Reply call(const std::string& cmd, json::CommandPayload payload = json::Value::object()) {
    if (!dispatcher_) {
      use(CommandRegistry{});
    }
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    ipc::Responder responder([answers, promise](bool ok, json::Value value) {
      if (answers->fetch_add(1) == 0) {
        promise->set_value(Reply{ok, std::move(value), std::this_thread::get_id()});
      }
    });
    dispatcher_->call_handler()(ipc::Call{cmd, std::move(payload), "main"}, std::move(responder));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " was never answered";
      return {};
    }
    Reply reply = future.get();
    answers_seen_.push_back(answers);
    return reply;
  }

  Reply call_text(const std::string& cmd, std::string_view args_json) {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    return call(cmd, args.value_or(json::Value::object()));
  }

  // Runs on the main thread and waits: the shell's model is read where it is written.
  template <class F>
  auto on_main(F fn) {
    using R = decltype(fn());
    std::promise<R> done;
    auto future = done.get_future();
    shell_->post_to_main([&] { done.set_value(fn()); });
    return future.get();
  }

  shell::HeadlessShellPtr shell_;
  std::thread main_;
  std::thread::id main_id_;
  std::unique_ptr<app::Runtime> runtime_;
  DispatcherPtr dispatcher_;
  std::vector<std::shared_ptr<std::atomic<int>>> answers_seen_;
};

}  // namespace velmora::commands::testing
