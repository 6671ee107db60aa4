#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "cast/service.h"
#include "fakes/captured_log.h"
#include "fakes/stub_cast_backend.h"

namespace velmora::cast {
namespace {

using records::CastReceiverPhase;
using records::NetworkAdapterInfo;

NetworkAdapterInfo
adapter(std::string id, std::string type, std::string ip, std::string status = "connected") {
  NetworkAdapterInfo info;
  info.id = id;
  info.name = "name-" + id;
  info.type = std::move(type);
  info.ip = std::move(ip);
  info.status = std::move(status);
  return info;
}

struct EngineScript {
  CastOutcome start;
  CastOutcome stop;
  bool start_throws = false;
  // Called inside the start, on the pool: lets a test hold the start open.
  std::function<void()> during_start;
};

class FakeEngine final : public velmora::testing::StubCastBackend {
public:
  FakeEngine(EngineScript script, std::thread::id* destroyed_on)
      : script_(std::move(script)), destroyed_on_(destroyed_on) {
    records::CastReceiverStatus status;
    status.supported = true;
    status.phase = CastReceiverPhase::running;  // enabled stays false: the start sets it
    set_status(status);
  }

  ~FakeEngine() override { *destroyed_on_ = std::this_thread::get_id(); }

  CastOutcome start_cast_instances() override {
    if (script_.during_start) {
      script_.during_start();
    }
    if (script_.start_throws) {
      throw std::runtime_error("pool job broke");
    }
    return script_.start;
  }

  CastOutcome stop_cast_instances(std::uint32_t) override { return script_.stop; }

private:
  EngineScript script_;
  std::thread::id* destroyed_on_;
};

// The service on a one-thread runtime and a two-thread pool, with every outside part recorded.
class CastServiceTest : public ::testing::Test {
protected:
  CastServiceTest() : work_(io_.get_executor()), runner_([this] { io_.run(); }) {
    deps_.state = &state_;
    deps_.blocking = &pool_;
    deps_.list_adapters = [this]() -> std::expected<std::vector<NetworkAdapterInfo>, std::string> {
      std::unique_lock lock(mutex_);
      if (scripted_) {
        // The watch test hands out one listing per check; a check after its end gets none.
        cv_.wait(lock, [this] { return ending_ || !listings_.empty(); });
        if (listings_.empty()) {
          return std::unexpected(std::string("the test is over"));
        }
        auto next = listings_.front();
        listings_.pop_front();
        ++listed_;
        cv_.notify_all();
        return next;
      }
      ++listed_;
      return adapters_;
    };
    deps_.app_data_dir = [] {
      return std::filesystem::path("/data");
    };
    deps_.configure_gstreamer = [this] {
      ++configured_;
    };
    deps_.make_backend =
        [this](const CastEngineConfig& request) -> std::expected<CastBackendPtr, std::string> {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto engine = std::make_shared<FakeEngine>(script_, &destroyed_on_);
      last_engine_ = engine;
      return engine;
    };
    deps_.start_front =
        [this](const StableDlnaConfig& config) -> std::expected<StableDlnaFrontPtr, std::string> {
      std::lock_guard lock(mutex_);
      fronts_.push_back(config);
      if (front_error_) {
        return std::unexpected(*front_error_);
      }
      return std::make_shared<StableDlnaFront>(config);
    };
    deps_.identity_id = [](const std::filesystem::path& folder) {
      return folder.string() == "/data/ambrelink" ? "uuid-1" : "wrong folder";
    };
    deps_.emit_status = [this](const records::CastReceiverStatus& status) {
      std::lock_guard lock(mutex_);
      emitted_.push_back(status);
    };
    deps_.spawn_event_loop = [this] {
      ++loop_spawns_;
    };
    deps_.spawn_bind_ip_watch = [this] {
      ++watch_spawns_;
    };
  }

  ~CastServiceTest() override {
    {
      // The watch's next check may already wait on the pool for a listing.
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    cv_.notify_all();
    work_.reset();
    io_.stop();
    runner_.join();
    pool_.join();
  }

  CastServiceOutcome start() {
    return boost::asio::co_spawn(io_, start_cast_receiver(deps_), boost::asio::use_future).get();
  }

  CastServiceOutcome stop() {
    return boost::asio::co_spawn(io_, stop_cast_receiver(deps_), boost::asio::use_future).get();
  }

  std::vector<records::CastReceiverStatus> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool pool_{2};
  std::thread runner_;
  app::CastState state_;
  CastServiceDeps deps_;
  velmora::testing::CapturedLog log_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<NetworkAdapterInfo> adapters_{adapter("eth", "ethernet", "192.168.1.23")};
  bool scripted_ = false;
  bool ending_ = false;
  std::deque<std::expected<std::vector<NetworkAdapterInfo>, std::string>> listings_;
  int listed_ = 0;
  EngineScript script_;
  std::vector<CastEngineConfig> requests_;
  std::weak_ptr<FakeEngine> last_engine_;
  std::thread::id destroyed_on_;
  std::vector<StableDlnaConfig> fronts_;
  std::optional<std::string> front_error_;
  std::vector<records::CastReceiverStatus> emitted_;
  std::atomic<int> configured_{0};
  std::atomic<int> loop_spawns_{0};
  std::atomic<int> watch_spawns_{0};
};

TEST_F(CastServiceTest, StartRunsTheEngineAndTheFrontThenStopPublishesIdle) {
  *state_.quality.lock_or_abort() = "720p";
  *state_.fps.lock_or_abort() = 60;
  ASSERT_TRUE(start());
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].device_name, "Velmora投屏_23(pc)");
  EXPECT_EQ(requests_[0].bind_ip, "192.168.1.23");
  EXPECT_EQ(requests_[0].identity_folder, std::filesystem::path("/data/ambrelink"));
  EXPECT_EQ(requests_[0].quality, "720p");
  EXPECT_EQ(requests_[0].frame_rate, 60u);
  ASSERT_EQ(fronts_.size(), 1u);
  EXPECT_EQ(fronts_[0].device_uuid, "uuid-1");
  EXPECT_EQ(fronts_[0].friendly_name, "Velmora投屏_23(pc)");
  EXPECT_EQ(fronts_[0].http_port, 49183);
  EXPECT_EQ(fronts_[0].sdk_port, 49190);
  EXPECT_EQ(*state_.bind_ip.lock_or_abort(), "192.168.1.23");
  StableDlnaFrontPtr front = *state_.stable_dlna.lock_or_abort();
  ASSERT_TRUE(front);
  ASSERT_EQ(emitted().size(), 1u);
  EXPECT_EQ(emitted()[0].phase, CastReceiverPhase::running);
  EXPECT_TRUE(emitted()[0].enabled);
  EXPECT_EQ(configured_, 1);
  EXPECT_EQ(loop_spawns_, 1);
  EXPECT_EQ(watch_spawns_, 1);

  // A start while the engine runs changes nothing and looks at no adapter.
  const int listed = listed_;
  ASSERT_TRUE(start());
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_EQ(listed_, listed);
  EXPECT_EQ(emitted().size(), 1u);

  auto engine = last_engine_.lock();
  ASSERT_TRUE(engine);
  engine.reset();
  ASSERT_TRUE(stop());
  EXPECT_TRUE(front->stop_requested.load());
  EXPECT_FALSE(*state_.stable_dlna.lock_or_abort());
  EXPECT_FALSE(*state_.backend.lock_or_abort());
  EXPECT_TRUE(last_engine_.expired());
  EXPECT_NE(destroyed_on_, runner_.get_id());  // released on the pool
  ASSERT_EQ(emitted().size(), 2u);
  EXPECT_EQ(emitted()[1].phase, CastReceiverPhase::idle);
  EXPECT_TRUE(emitted()[1].bind_ip.empty());
  EXPECT_FALSE(emitted()[1].error);
  // The address stays for the watch.
  EXPECT_EQ(*state_.bind_ip.lock_or_abort(), "192.168.1.23");

  // A second stop has nothing to stop and says nothing.
  ASSERT_TRUE(stop());
  EXPECT_EQ(emitted().size(), 2u);
}

TEST_F(CastServiceTest, AdapterRule) {
  struct Case {
    const char* name;
    std::vector<NetworkAdapterInfo> adapters;
    std::optional<std::string> chosen;
    std::expected<std::string, std::string> expected;
    bool warns;
  };

  const std::string none = "未检测到可用的网络连接，AirPlay/DLNA 接收未启动";
  const Case cases[] = {
      {"Wi-Fi first",
       {adapter("eth", "ethernet", "10.0.0.5"), adapter("wl", "wifi", "192.168.8.7")},
       std::nullopt,
       "192.168.8.7",
       false},
      {"first usable without Wi-Fi",
       {adapter("a", "ethernet", "10.0.0.5", "disconnected"), adapter("b", "virtual", "172.16.0.2"),
        adapter("c", "ethernet", "10.0.0.9")},
       std::nullopt,
       "172.16.0.2",
       false},
      {"chosen adapter",
       {adapter("wl", "wifi", "192.168.8.7"), adapter("eth", "ethernet", "10.0.0.5")},
       "eth",
       "10.0.0.5",
       false},
      {"chosen adapter gone",
       {adapter("wl", "wifi", "192.168.8.7"), adapter("eth", "ethernet", "10.0.0.5")},
       "usb0",
       "192.168.8.7",
       true},
      {"chosen adapter on loopback only",
       {adapter("lo", "ethernet", "127.0.0.1"), adapter("wl", "wifi", "192.168.8.7")},
       "lo",
       "192.168.8.7",
       true},
      {"no adapter", {}, std::nullopt, std::unexpected(none), false},
      {"only unusable ones",
       {adapter("lo", "ethernet", "127.0.0.1"), adapter("x", "wifi", ""),
        adapter("d", "wifi", "192.168.8.7", "disconnected")},
       std::nullopt,
       std::unexpected(none),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapters_ = c.adapters;
    *state_.adapter_id.lock_or_abort() = c.chosen;
    const std::string warning =
        "[Cast] 指定的网卡不可用（id=" + c.chosen.value_or("") + "），回退自动选择";
    const std::size_t warnings = log_.count_containing(warning);
    auto got =
        boost::asio::co_spawn(io_, select_cast_bind_adapter(deps_), boost::asio::use_future).get();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(log_.count_containing(warning), warnings + (c.warns ? 1u : 0u));
  }
}

TEST_F(CastServiceTest, StartsThatEndEarly) {
  // Disabled: the skip line, and nothing else happens.
  state_.enabled = false;
  ASSERT_TRUE(start());
  EXPECT_EQ(log_.count_containing("[Cast] 用户已关闭 AirPlay/DLNA 接收，跳过启动"), 1u);
  EXPECT_EQ(listed_, 0);
  EXPECT_EQ(loop_spawns_ + watch_spawns_, 0);
  state_.enabled = true;

  // No adapter: the failure text, no status, but both tasks are asked for.
  adapters_.clear();
  auto none = start();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "未检测到可用的网络连接，AirPlay/DLNA 接收未启动");
  EXPECT_TRUE(emitted().empty());
  EXPECT_EQ(loop_spawns_, 1);
  EXPECT_EQ(watch_spawns_, 1);
  EXPECT_FALSE(state_.starting.load());

  // The adapter list itself failed.
  deps_.list_adapters = [] {
    return std::expected<std::vector<NetworkAdapterInfo>, std::string>(
        std::unexpected(std::string("netlink closed")));
  };
  auto unlisted = start();
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), "读取网络适配器失败: netlink closed");

  deps_.list_adapters = [] {
    return std::expected<std::vector<NetworkAdapterInfo>, std::string>(
        std::vector{adapter("eth", "ethernet", "192.168.1.23")});
  };
  deps_.app_data_dir = []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("HOME unset"));
  };
  auto no_folder = start();
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "读取应用数据目录失败: HOME unset");
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(emitted().empty());
}

TEST_F(CastServiceTest, EngineStartFailures) {
  // The library refused (a capability failure): the failed status, and the engine is let go on
  // the pool before the answer.
  script_.start = std::unexpected(std::string("Ambrelink result -9"));
  auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cast 接收端启动失败: Ambrelink result -9");
  EXPECT_TRUE(last_engine_.expired());
  EXPECT_NE(destroyed_on_, runner_.get_id());
  EXPECT_FALSE(*state_.backend.lock_or_abort());
  EXPECT_FALSE(*state_.stable_dlna.lock_or_abort());
  EXPECT_FALSE(*state_.bind_ip.lock_or_abort());
  ASSERT_EQ(emitted().size(), 1u);
  const records::CastReceiverStatus failed = emitted()[0];
  EXPECT_EQ(failed.phase, CastReceiverPhase::failed);
  EXPECT_EQ(failed.bind_ip, "192.168.1.23");
  EXPECT_TRUE(failed.device_name.empty());
  EXPECT_EQ(failed.error, "Ambrelink result -9");
  EXPECT_FALSE(failed.playback.active);

  // The pool job itself broke: its own text, no status.
  script_ = {};
  script_.start_throws = true;
  auto broke = start();
  ASSERT_FALSE(broke);
  EXPECT_EQ(broke.error(), "cast 引擎启动任务失败: pool job broke");
  EXPECT_EQ(emitted().size(), 1u);
  EXPECT_TRUE(last_engine_.expired());

  // The front failed (49183 taken): a warning, and the receiver runs without it.
  script_ = {};
  front_error_ = "稳定层 HTTP 线程启动失败: Address already in use";
  ASSERT_TRUE(start());
  EXPECT_TRUE(*state_.backend.lock_or_abort());
  EXPECT_FALSE(*state_.stable_dlna.lock_or_abort());
  EXPECT_EQ(log_.count_containing(
                "[Cast] DLNA 稳定层启动失败: 稳定层 HTTP 线程启动失败: Address already in use"),
            1u);
  EXPECT_EQ(emitted().back().phase, CastReceiverPhase::running);
}

TEST_F(CastServiceTest, UnconfirmedStopStillPublishesIdle) {
  script_.stop = std::unexpected(std::string("DLNA 实例释放超时"));
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
  EXPECT_EQ(log_.count_containing("[Cast] cast 引擎停止未确认清理: DLNA 实例释放超时"), 1u);
  EXPECT_EQ(log_.count_containing("清理已确认"), 0u);
  ASSERT_EQ(emitted().size(), 2u);
  EXPECT_EQ(emitted()[1].phase, CastReceiverPhase::idle);
  EXPECT_FALSE(*state_.backend.lock_or_abort());
}

TEST_F(CastServiceTest, TwoStartsAtOnceMakeOneEngine) {
  std::promise<void> inside;
  std::promise<void> release;
  auto released = release.get_future().share();
  script_.during_start = [&inside, released] {
    inside.set_value();
    released.wait();
  };
  auto first = boost::asio::co_spawn(io_, start_cast_receiver(deps_), boost::asio::use_future);
  inside.get_future().wait();
  // The second returns at once while the first is inside the engine's start.
  ASSERT_TRUE(start());
  EXPECT_EQ(requests_.size(), 1u);
  release.set_value();
  ASSERT_TRUE(first.get());
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_EQ(emitted().size(), 1u);
}

TEST_F(CastServiceTest, WatchRestartsOnceAfterTwoDifferingChecks) {
  deps_.watch_period = std::chrono::milliseconds(1);
  ASSERT_TRUE(start());  // bound to 192.168.1.23
  scripted_ = true;
  const auto old_net = std::vector{adapter("eth", "ethernet", "192.168.1.23")};
  const auto new_net = std::vector{adapter("eth", "ethernet", "192.168.1.40")};
  boost::asio::co_spawn(io_, watch_cast_bind_ip(deps_), boost::asio::detached);
  auto feed = [this](std::vector<NetworkAdapterInfo> listing) {
    std::unique_lock lock(mutex_);
    listings_.push_back(std::move(listing));
    cv_.notify_all();
    cv_.wait(lock, [this] { return listings_.empty(); });
  };
  const int base = listed_;
  // A difference, then the old address again: the count starts over.
  feed(new_net);
  feed(old_net);
  feed(new_net);
  EXPECT_EQ(requests_.size(), 1u);
  // The second difference in a row: one stop and one start (which lists once more).
  feed(new_net);
  feed(new_net);
  // The next check compares against the new address and waits for its listing.
  feed(new_net);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(listed_ - base, 6);
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].bind_ip, "192.168.1.40");
  EXPECT_EQ(*state_.bind_ip.lock_or_abort(), "192.168.1.40");
  EXPECT_EQ(emitted_.size(), 3u);  // running, idle, running
  EXPECT_EQ(log_.count_containing(
                "[Cast] 绑定 IP 已从 192.168.1.23 变为 192.168.1.40，重启 cast 接收服务"),
            1u);
}

}  // namespace
}  // namespace velmora::cast
