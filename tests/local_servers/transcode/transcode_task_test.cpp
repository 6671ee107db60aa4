// start_transcode_task on a runtime of the test's own, against the recording stand-in of ffmpeg
// (fake_ffmpeg.py), with the adapter list injected.
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"
#include "local_files/local_files_commands.h"
#include "local_servers/transcode/transcode_task.h"
#include "support/await_state.h"

namespace velmora::transcode {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Progress {
  std::string id;
  int progress;
  std::string status;
  std::string error;  // only with "error"
};

class TranscodeTask : public ::testing::Test {
protected:
  TranscodeTask() : work_(io_.get_executor()) {
    ::setenv("FAKE_FFMPEG_LOG", (folder_.path() / "runs.jsonl").c_str(), 1);
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }

  ~TranscodeTask() override {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) {
      t.join();
    }
    pool_.join();
    ::unsetenv("FAKE_FFMPEG_BROKEN");
  }

  TranscodeDepsPtr deps(std::string adapters) {
    auto d = std::make_shared<TranscodeDeps>();
    d->state = &state_;
    d->blocking = &pool_;
    d->emit = [this](const std::string& name, const json::Value& payload) {
      ASSERT_EQ(name, "transcode_progress");
      const std::string text = json::write_compact(payload);
      ASSERT_EQ(text.find("{\"id\":"), 0u);
      auto read = json::parse(text);
      ASSERT_TRUE(read.has_value()) << text;
      const json::Value& p = *read;
      std::lock_guard lock(mutex_);
      events_.push_back({p["id"].get<std::string>(), p["progress"].get<int>(),
                         p["status"].get<std::string>(),
                         p.contains("error") ? p["error"].get<std::string>() : ""});
      changed_.notify_all();
    };
    d->adapter_names = [adapters] {
      return adapters;
    };
    d->ffmpeg = [] {
      return std::expected<std::string, std::string>(VELMORA_FAKE_FFMPEG);
    };
    d->cleanup_pause = 300ms;
    return d;
  }

  std::expected<void, std::string>
  start(TranscodeDepsPtr d, const std::string& id, const records::TranscodeOptions& options) {
    auto done = boost::asio::co_spawn(io_, start_transcode_task(std::move(d), id, options),
                                      boost::asio::use_future);
    return done.get();
  }

  // Events until the `count`-th final one.
  std::vector<Progress> wait_final(std::size_t count) {
    std::unique_lock lock(mutex_);
    auto finals = [this] {
      std::size_t n = 0;
      for (const auto& e : events_) {
        n += e.status != "processing" ? 1 : 0;
      }
      return n;
    };
    EXPECT_TRUE(changed_.wait_for(lock, 30s, [&] { return finals() >= count; }));
    return events_;
  }

  void wait_processing() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 30s, [&] { return !events_.empty(); }));
  }

  // The argument lists of the transcodes the stand-in ran (not the probes and checks).
  std::vector<std::vector<std::string>> transcode_runs() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(folder_.path() / "runs.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto args = json::parse(line);
      if (args && args->size() > 2 && (*args)[0] == "-y") {
        out.push_back(args->get<std::vector<std::string>>());
      }
    }
    return out;
  }

  records::TranscodeOptions options(const fs::path& input, std::string format = "mp4") {
    return {input.string(), (folder_.path() / "out").string(), std::move(format), "1080p", "medium",
            false};
  }

  velmora::testing::TempFolder folder_;
  app::TranscodeState state_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool pool_{2};
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Progress> events_;
};

TEST_F(TranscodeTask, AdapterListPicksTheEncoderAndItsRates) {
  const fs::path input = folder_.write("in/clip.mov", "x");
  fs::create_directories(folder_.path() / "out");

  struct Case {
    const char* adapters;
    const char* broken;
    std::vector<std::string> expected;  // from "-c:v" on, and after "-r", "30"
  } cases[] = {
      {"Intel Corporation UHD 630\nNVIDIA Corporation TU106 [GeForce RTX 2070]\n",
       "",
       {"h264_nvenc", "-b:v", "4000k", "-maxrate", "5000k", "-bufsize", "5000k"}},
      {"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21\n",
       "",
       {"h264_amf", "-b:v", "4000k", "-maxrate", "5000k", "-bufsize", "5000k"}},
      {"ATI Technologies Inc RADEON X1300\n",
       "",
       {"h264_amf", "-b:v", "4000k", "-maxrate", "5000k", "-bufsize", "5000k"}},
      {"", "", {"libx264", "-crf", "23", "-preset", "medium"}},
      // This ffmpeg cannot open the encoder the table picks: libx264 with its own rates.
      {"Intel Corporation Iris Xe Graphics\n",
       "h264_qsv",
       {"libx264", "-crf", "23", "-preset", "medium"}},
  };

  velmora::testing::CapturedLog log;
  std::size_t n = 0;
  for (const auto& c : cases) {
    ::setenv("FAKE_FFMPEG_BROKEN", c.broken, 1);
    const auto chosen_before = log.count_containing("Using video encoder: " + c.expected[0]);
    ASSERT_TRUE(start(deps(c.adapters), "task" + std::to_string(n), options(input)).has_value());
    wait_final(++n);
    auto runs = transcode_runs();
    ASSERT_EQ(runs.size(), n);
    const auto& args = runs.back();
    EXPECT_EQ(args[6], c.expected[0]) << c.adapters;
    auto rate = std::find(args.begin(), args.end(), "30") + 1;
    EXPECT_EQ(std::vector<std::string>(rate, rate + static_cast<long>(c.expected.size()) - 1),
              std::vector<std::string>(c.expected.begin() + 1, c.expected.end()))
        << c.adapters;
    EXPECT_EQ(log.count_containing("Using video encoder: " + c.expected[0]), chosen_before + 1)
        << c.adapters;
  }
  EXPECT_EQ(log.count_containing("Video encoder h264_qsv cannot be opened by this ffmpeg, using "
                                 "libx264"),
            1u);
}

// The stand-in prints a position of N/A, 2.5 s and 12 s of a 10 s input: one event for each
// real position, 99 at most, then 100 with "completed". Log lines go to the debug log, progress
// lines do not.
TEST_F(TranscodeTask, ProgressPiecesThenCompleted) {
  const fs::path input = folder_.write("in/clip.mov", "x");
  fs::create_directories(folder_.path() / "out");
  velmora::testing::CapturedLog log;
  ASSERT_TRUE(start(deps(""), "p", options(input)).has_value());
  auto events = wait_final(1);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].progress, 25);
  EXPECT_EQ(events[0].status, "processing");
  EXPECT_EQ(events[1].progress, 99);
  EXPECT_EQ(events[1].status, "processing");
  EXPECT_EQ(events[2].progress, 100);
  EXPECT_EQ(events[2].status, "completed");
  EXPECT_EQ(log.count_containing("[FFmpeg] [libx264 @ 0x1] final ratefactor: 23.0"), 1u);
  EXPECT_EQ(log.count_containing("[FFmpeg] Stream mapping:"), 1u);
  EXPECT_EQ(log.count_containing("[FFmpeg] frame="), 0u);
  EXPECT_TRUE(fs::exists(folder_.path() / "out" / "clip_transcoded.mp4"));
}

// A start under the id of a running task replaces its entry: the older task ends as cancelled
// and cleans its output up before the newer ffmpeg starts, so the newer result survives.
TEST_F(TranscodeTask, RestartUnderARunningIdWaitsForTheOlderCleanUp) {
  const fs::path held = folder_.write("hold/clip.mov", "x");
  const fs::path quick = folder_.write("quick/clip.mov", "x");
  fs::create_directories(folder_.path() / "out");
  velmora::testing::CapturedLog log;
  ASSERT_TRUE(start(deps(""), "same", options(held)).has_value());
  wait_processing();
  // The stand-in writes its output after its progress: the older task has one to clean up once
  // it is there (the newer start cancels it at once).
  const fs::path output = folder_.path() / "out" / "clip_transcoded.mp4";
  ASSERT_TRUE(velmora::testing::await_state([&] { return fs::exists(output); }));
  ASSERT_TRUE(start(deps(""), "same", options(quick)).has_value());
  auto events = wait_final(2);
  ASSERT_GE(events.size(), 2u);
  std::vector<std::string> finals;
  for (const auto& e : events) {
    if (e.status != "processing") {
      finals.push_back(e.status);
    }
  }
  EXPECT_EQ(finals, (std::vector<std::string>{"cancelled", "completed"}));
  EXPECT_TRUE(fs::exists(folder_.path() / "out" / "clip_transcoded.mp4"));
  EXPECT_EQ(log.count_containing("Deleted incomplete transcode file: "), 1u);
  // The newer entry holds the sender: a cancel now reaches nobody who runs, and changes nothing.
  local_files::cancel_transcode_task(state_, "same");
  auto tasks = state_.tasks.lock();
  ASSERT_TRUE(tasks.has_value());
  EXPECT_EQ((**tasks).size(), 1u);
  EXPECT_FALSE((**tasks)["same"].cancel.has_value());
}

// A cancel while the start still probes the input's duration stops the task before its ffmpeg
// runs: the page shows it paused, so it must not go on to its end.
TEST_F(TranscodeTask, ACancelDuringTheDurationProbeStopsTheTaskBeforeItsFfmpeg) {
  const fs::path input = folder_.write("slowprobe/clip.mov", "x");
  fs::create_directories(folder_.path() / "out");
  const fs::path runs = folder_.path() / "runs.jsonl";
  ASSERT_EQ(::mkfifo((runs.string() + ".go").c_str(), 0600), 0);
  velmora::testing::CapturedLog log;
  auto started = boost::asio::co_spawn(io_, start_transcode_task(deps(""), "c", options(input)),
                                       boost::asio::use_future);
  const auto probing = [&] {
    std::ifstream in(runs);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("slowprobe") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!probing() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(probing());
  local_files::cancel_transcode_task(state_, "c");
  std::ofstream(runs.string() + ".go").put('\n');
  ASSERT_TRUE(started.get().has_value());
  auto events = wait_final(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, "cancelled");
  EXPECT_EQ(events[0].progress, 0);
  EXPECT_TRUE(transcode_runs().empty());
  EXPECT_EQ(log.count_containing("Cancelling transcode task c"), 1u);
}

TEST_F(TranscodeTask, MissingInputAndMissingProgram) {
  auto missing = start(deps(""), "m", options(folder_.path() / "nothing.mov"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "输入文件不存在");
  EXPECT_TRUE(state_.tasks.lock().value()->empty());

  const fs::path input = folder_.write("in/clip.mov", "x");
  auto d = std::make_shared<TranscodeDeps>(*deps(""));
  d->ffmpeg = [] {
    return std::expected<std::string, std::string>((std::string("/nonexistent/ffmpeg")));
  };
  velmora::testing::CapturedLog log;
  ASSERT_TRUE(start(d, "n", options(input)).has_value());
  auto events = wait_final(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, "error");
  EXPECT_EQ(events[0].progress, 0);
  EXPECT_EQ(log.count_containing("Failed to spawn ffmpeg: /nonexistent/ffmpeg: No such file"), 1u);
  EXPECT_EQ(events[0].error.find("Failed to spawn ffmpeg: /nonexistent/ffmpeg: No such file"), 0u);
}

// Debian's own ffmpeg on a text file: the error event says why, as ffmpeg put it, without the
// path; a second start fails the same way.
TEST_F(TranscodeTask, NotAVideoFailsWithFfmpegsReason) {
  const fs::path input = folder_.write("in/notes.mov", "these are notes, not a video\n");
  fs::create_directories(folder_.path() / "out");
  auto d = std::make_shared<TranscodeDeps>(*deps(""));
  d->ffmpeg = [] {
    return std::expected<std::string, std::string>(std::string("ffmpeg"));
  };
  for (std::size_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(start(d, "text" + std::to_string(n), options(input)).has_value());
    auto events = wait_final(n);
    ASSERT_EQ(events.size(), n);
    EXPECT_EQ(events.back().status, "error");
    EXPECT_NE(events.back().error.find("Invalid data found when processing input"),
              std::string::npos)
        << events.back().error;
    EXPECT_EQ(events.back().error.find(input.string()), std::string::npos) << events.back().error;
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "out" / "notes_transcoded.mp4"));
}

}  // namespace
}  // namespace velmora::transcode
