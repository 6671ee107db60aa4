// The restart rule and the discovery restart over recording steps: what is stopped and started,
// in which order, and which failure becomes the answer.
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "cast/settings/cast_settings.h"
#include "fakes/captured_log.h"
#include "fakes/stub_cast_backend.h"

namespace velmora::cast {
namespace {

struct Script {
  SettingsOutcome stop = {};
  SettingsOutcome start = {};
  SettingsOutcome phone_start = {};
  bool phone_running = false;
  bool engine = true;
};

class Recorder {
public:
  explicit Recorder(Script script) : script_(std::move(script)) {
    if (script_.engine) {
      *state_.backend.lock_or_abort() = std::make_shared<velmora::testing::StubCastBackend>();
    }
  }

  CastSettingsDeps deps() {
    CastSettingsDeps deps;
    deps.state = &state_;
    deps.start_cast = step("start cast", script_.start);
    deps.stop_cast = step("stop cast", script_.stop);
    deps.start_phone_receiver = step("start phone", script_.phone_start);
    deps.phone_receiver_running = [this] {
      return script_.phone_running;
    };
    deps.restart_phone_receiver = [this] {
      return note("restart phone");
    };
    deps.reregister_service = [this] {
      return note("reregister");
    };
    return deps;
  }

  template <class Task>
  SettingsOutcome run(Task task) {
    auto done = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    io_.run();
    io_.restart();
    return done.get();
  }

  app::CastState& state() { return state_; }

  const std::vector<std::string>& journal() const { return journal_; }

private:
  SettingsStep step(std::string name, SettingsOutcome outcome) {
    return [this, name, outcome]() {
      return answer(name, outcome);
    };
  }

  boost::asio::awaitable<SettingsOutcome> answer(std::string name, SettingsOutcome outcome) {
    journal_.push_back(std::move(name));
    co_return outcome;
  }

  boost::asio::awaitable<void> note(std::string name) {
    journal_.push_back(std::move(name));
    co_return;
  }

  Script script_;
  app::CastState state_;
  boost::asio::io_context io_;
  std::vector<std::string> journal_;
};

using Journal = std::vector<std::string>;

// A script, the steps it leads to and the failure answered.
struct StepRow {
  const char* name;
  Script script;
  Journal journal;
  std::optional<std::string> error;
};

TEST(CastSettings, NormalisedQuality) {
  struct Row {
    const char* resolution;
    std::uint32_t fps;
    const char* quality;
    std::uint32_t rate;
  };

  for (const Row& row :
       {Row{"720p", 60, "720p", 60}, Row{"1080p", 30, "1080p", 30}, Row{"4k", 59, "4k", 30},
        Row{"4K", 120, "4K", 60}, Row{"8k", 45, "1080p", 30}, Row{"", 0, "1080p", 30},
        Row{"720P", 61, "1080p", 60}, Row{" 4k", 30, "1080p", 30}}) {
    EXPECT_EQ(normalise_mirror_quality(row.resolution), row.quality) << row.resolution;
    EXPECT_EQ(normalise_mirror_fps(row.fps), row.rate) << row.fps;
  }
}

// A changed setting restarts a running engine; a failed stop is the answer and nothing starts.
TEST(CastSettings, RestartRule) {

  const std::vector<StepRow> rows = {
      {"running", {}, {"stop cast", "start cast"}, std::nullopt},
      {"stopped", {.engine = false}, {}, std::nullopt},
      {"stop fails",
       {.stop = std::unexpected(std::string("cast 引擎停止任务失败: broke"))},
       {"stop cast"},
       "cast 引擎停止任务失败: broke"},
      {"start fails",
       {.start = std::unexpected(std::string("cast 接收端启动失败: Ambrelink result -5"))},
       {"stop cast", "start cast"},
       "cast 接收端启动失败: Ambrelink result -5"},
  };
  for (const StepRow& row : rows) {
    for (const bool adapter : {true, false}) {
      Recorder rec(row.script);
      auto deps = rec.deps();
      SettingsOutcome outcome = adapter
                                    ? rec.run(set_cast_network_adapter(deps, std::string("eth")))
                                    : rec.run(set_cast_mirror_quality(deps, "4K", 60));
      EXPECT_EQ(rec.journal(), row.journal) << row.name;
      EXPECT_EQ(outcome.has_value(), !row.error) << row.name;
      if (row.error && !outcome) {
        EXPECT_EQ(outcome.error(), *row.error) << row.name;
      }
      // The setting stays stored whatever the restart did.
      EXPECT_EQ(*rec.state().adapter_id.lock_or_abort(),
                adapter ? std::optional<std::string>("eth") : std::nullopt);
      EXPECT_EQ(*rec.state().quality.lock_or_abort(), adapter ? "1080p" : "4K");
    }
  }
}

TEST(CastSettings, EnabledStartsOrStopsWhateverRuns) {
  Recorder rec({});
  auto deps = rec.deps();
  EXPECT_TRUE(rec.run(set_cast_receiver_enabled(deps, false)));
  EXPECT_FALSE(rec.state().enabled.load());
  EXPECT_TRUE(rec.run(set_cast_receiver_enabled(deps, true)));
  EXPECT_TRUE(rec.state().enabled.load());
  EXPECT_EQ(rec.journal(), (Journal{"stop cast", "start cast"}));
}

TEST(CastSettings, DiscoveryRestartRunsItsStepsInOrder) {

  const std::vector<StepRow> rows = {
      {"phone running",
       {.phone_running = true},
       {"restart phone", "reregister", "stop cast", "start cast"},
       std::nullopt},
      {"phone stopped", {}, {"start phone", "reregister", "stop cast", "start cast"}, std::nullopt},
      {"cold start fails, the cast still restarts",
       {.phone_start = std::unexpected(std::string("启动失败（无 Wi-Fi）"))},
       {"start phone", "reregister", "stop cast", "start cast"},
       std::nullopt},
      {"no engine stays stopped", {.engine = false}, {"start phone", "reregister"}, std::nullopt},
      {"cast stop fails",
       {.stop = std::unexpected(std::string("cast 引擎停止任务失败: broke"))},
       {"start phone", "reregister", "stop cast"},
       "cast 引擎停止任务失败: broke"},
  };
  for (const StepRow& row : rows) {
    velmora::testing::CapturedLog log;
    Recorder rec(row.script);
    SettingsOutcome outcome = rec.run(restart_discovery_service(rec.deps()));
    EXPECT_EQ(rec.journal(), row.journal) << row.name;
    EXPECT_EQ(outcome ? std::optional<std::string>() : outcome.error(), row.error) << row.name;
    const bool cold_failure = !row.script.phone_start.has_value();
    EXPECT_EQ(log.count_containing(
                  "warning|[Pontiro Receiver] restart (cold start) failed: 启动失败（无 Wi-Fi）"),
              cold_failure ? 1u : 0u)
        << row.name;
  }
}

}  // namespace
}  // namespace velmora::cast
