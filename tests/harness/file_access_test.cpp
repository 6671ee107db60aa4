// File access from the page through the harness's stdio bridge, with a private HOME and TMPDIR
// beside a folder outside every root: NUL in paths, links out of a root (also swapped in while
// the page works), FIFOs, /dev/zero and huge files, and answers that stay valid UTF-8 JSON for
// any file text or name.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/utf8.h"
#include "records/json/value.h"
#include "tests/harness/harness_process.h"

namespace velmora::harness {
namespace {

namespace fs = std::filesystem;
using testing::HarnessProcess;

constexpr std::string_view kNulText = "invalid path: a path must not hold a NUL byte";

std::string with_nul(const std::string& before, const std::string& after) {
  return before + std::string(1, '\0') + after;
}

class FileAccess : public ::testing::Test {
protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velmora-file-access-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = fs::canonical(templ);
    home_ = dir_ / "home";
    outside_ = dir_ / "outside";
    fs::create_directories(home_);
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(outside_ / "dir");
    std::ofstream(outside_ / "secret") << "outside";
    std::ofstream(outside_ / "dir" / "kept") << "kept";
    if (const char* tmp = std::getenv("TMPDIR")) {
      saved_tmpdir_ = tmp;
    }
    // The temporary folder is a root of the fs scope too: the harness gets its own.
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", home_.string()},
        (dir_ / "stderr.txt").string());
    ASSERT_TRUE(harness_->started());
  }

  void TearDown() override {
    harness_.reset();
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The answer to one call; every line read on the way must be valid UTF-8 JSON.
  json::Value call(const std::string& cmd,
                   json::Value args,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const int id = ++last_id_;
    harness_->write_line(
        json::write_compact(json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = harness_->read_line(timeout);
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd << " within " << timeout.count() << " ms";
        return nullptr;
      }
      EXPECT_TRUE(base::is_valid_utf8(*line)) << cmd << ": answer is not UTF-8";
      auto value = json::parse(*line);
      if (!value) {
        ADD_FAILURE() << cmd << ": answer is not JSON: " << value.error();
        return nullptr;
      }
      if (value->contains("id") && (*value)["id"] == id) {
        return *value;
      }
    }
  }

  static std::string error_of(const json::Value& answer) {
    if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_string()) {
      return "(no failure: " + answer.dump() + ")";
    }
    return answer["error"].get<std::string>();
  }

  std::string home(const std::string& rest) const { return (home_ / rest).string(); }

  // The folder "d" in the home holding `file` ("inside"), and beside it "swap", a link to the
  // outside folder, for a Swapper of the two.
  void make_swappable(const std::string& file) {
    fs::create_directories(home_ / "d");
    std::ofstream(home_ / "d" / file) << "inside";
    fs::create_directory_symlink(outside_, home_ / "swap");
  }

  fs::path dir_;
  fs::path home_;
  fs::path outside_;
  std::optional<std::string> saved_tmpdir_;
  std::unique_ptr<HarnessProcess> harness_;
  int last_id_ = 0;
};

TEST_F(FileAccess, FsPathsHoldingNulAreRefusedAndTouchNothing) {
  // Checked as a whole, "<home>/../outside/x\0/../../home/y" is inside the home folder; the
  // system calls see only "<home>/../outside/x".
  auto sneaky = [&](const std::string& name) {
    return with_nul(home("../outside/" + name), "/../../home/y");
  };
  const std::pair<std::string, json::Value> cases[] = {
      {"plugin:fs|read_text_file", {{"path", sneaky("secret")}}},
      {"plugin:fs|read_dir", {{"path", sneaky("dir")}}},
      {"plugin:fs|remove", {{"path", sneaky("dir")}, {"recursive", true}}},
      {"plugin:fs|mkdir", {{"path", sneaky("made")}, {"recursive", true}}},
      {"plugin:fs|write_text_file", {{"path", sneaky("written")}, {"contents", "x"}}},
      {"plugin:fs|copy_file", {{"fromPath", sneaky("secret")}, {"toPath", home("copy")}}},
  };
  for (const auto& [cmd, args] : cases) {
    EXPECT_EQ(error_of(call(cmd, args)), kNulText) << cmd;
  }
  EXPECT_TRUE(fs::exists(outside_ / "dir" / "kept"));
  EXPECT_FALSE(fs::exists(outside_ / "made"));
  EXPECT_FALSE(fs::exists(outside_ / "written"));
  EXPECT_FALSE(fs::exists(home_ / "copy"));
  EXPECT_FALSE(fs::exists(home_ / "y"));
}

TEST_F(FileAccess, LinksCannotCarryACallOutOfTheRoots) {
  fs::create_directory_symlink(outside_, home_ / "out");
  fs::create_symlink(outside_ / "created", home_ / "dangling");
  std::ofstream(home_ / "mine") << "mine";
  const std::pair<std::string, json::Value> cases[] = {
      {"plugin:fs|read_text_file", {{"path", home("out/secret")}}},
      {"plugin:fs|read_file", {{"path", home("out/secret")}}},
      {"plugin:fs|read_dir", {{"path", home("out")}}},
      {"plugin:fs|write_text_file", {{"path", home("out/written")}, {"contents", "x"}}},
      {"plugin:fs|remove", {{"path", home("out/dir")}, {"recursive", true}}},
      {"plugin:fs|mkdir", {{"path", home("out/made")}, {"recursive", true}}},
      // ".." below a folder that does not exist yet: a recursive mkdir makes it, then the
      // walk comes back to the link.
      {"plugin:fs|mkdir", {{"path", home("new/../out/made")}, {"recursive", true}}},
      // Copying onto a dangling link would create the file it names.
      {"plugin:fs|copy_file", {{"fromPath", home("mine")}, {"toPath", home("dangling")}}},
      {"plugin:fs|rename", {{"oldPath", home("out/secret")}, {"newPath", home("taken")}}},
  };
  for (const auto& [cmd, args] : cases) {
    auto error = error_of(call(cmd, args));
    EXPECT_TRUE(error.starts_with("forbidden path: "))
        << cmd << " " << args.dump() << ": " << error;
  }
  EXPECT_TRUE(fs::exists(outside_ / "dir" / "kept"));
  EXPECT_TRUE(fs::exists(outside_ / "secret"));
  for (const char* name : {"written", "made", "created"}) {
    EXPECT_FALSE(fs::exists(outside_ / name)) << name;
  }
  // A link that stays inside the roots still works.
  fs::create_directory_symlink(home_ / "inner", home_ / "to_inner");
  fs::create_directories(home_ / "inner");
  EXPECT_EQ(
      call("plugin:fs|write_text_file", {{"path", home("to_inner/a")}, {"contents", "in"}})["ok"],
      true);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", home("inner/a")}})["result"], "in");
}

// Swaps a folder and a link (two names beside each other) again and again until it goes.
class Swapper {
public:
  Swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) {
          ++swaps_;
        }
      }
    });
  }

  ~Swapper() {
    stop_ = true;
    thread_.join();
  }

  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  long swaps() const { return swaps_.load(); }

private:
  std::string a_;
  std::string b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

// A folder inside the home swapped, again and again, with a link to the outside folder while the
// page works below it: a check made on one lookup and an open made on another would reach the
// outside whenever the swap falls between them.
TEST_F(FileAccess, AFolderSwappedForALinkOutNeverLeadsAReadOutside) {
  make_swappable("secret");
  constexpr int kReads = 2000;
  int inside = 0;
  int refused = 0;
  int outside = 0;
  long swaps = 0;
  {
    Swapper swapper(home("d"), home("swap"));
    for (int i = 0; i < kReads; ++i) {
      const bool text = i % 2 == 0;
      auto answer = call(text ? "plugin:fs|read_text_file" : "plugin:fs|read_file",
                         {{"path", home("d/secret")}});
      const json::Value in =
          text ? json::Value("inside") : json::Value({105, 110, 115, 105, 100, 101});
      const json::Value out =
          text ? json::Value("outside") : json::Value({111, 117, 116, 115, 105, 100, 101});
      if (answer["ok"] == true && answer["result"] == in) {
        ++inside;
      } else if (answer["ok"] == true && answer["result"] == out) {
        ++outside;
      } else {
        ++refused;
      }
    }
    swaps = swapper.swaps();
  }
  EXPECT_EQ(outside, 0) << "of " << kReads << " reads; " << inside << " inside, " << refused
                        << " refused, " << swaps << " swaps";
  // Both states were met: the reads ran while the folder moved.
  EXPECT_GT(inside, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(FileAccess, AFolderSwappedForALinkOutNeverTakesAListingOrAWriteOutside) {
  make_swappable("mine");
  constexpr int kCalls = 500;
  int listed_outside = 0;
  int listed_inside = 0;
  {
    Swapper swapper(home("d"), home("swap"));
    for (int i = 0; i < kCalls; ++i) {
      auto listing = call("plugin:fs|read_dir", {{"path", home("d")}});
      if (listing["ok"] == true) {
        for (const auto& entry : listing["result"]) {
          listed_outside += entry["name"] == "secret" ? 1 : 0;
          listed_inside += entry["name"] == "mine" ? 1 : 0;
        }
      }
      call("plugin:fs|write_text_file", {{"path", home("d/written")}, {"contents", "x"}});
      call("plugin:fs|mkdir", {{"path", home("d/made/deeper")}, {"recursive", true}});
    }
  }
  EXPECT_EQ(listed_outside, 0);
  EXPECT_GT(listed_inside, 0);
  for (const char* name : {"written", "made"}) {
    EXPECT_FALSE(fs::exists(outside_ / name)) << name;
  }
  // The writes that ran landed inside, in whichever name the folder had then.
  EXPECT_TRUE(fs::exists(home_ / "d" / "written") || fs::exists(home_ / "swap" / "written"));
}

TEST_F(FileAccess, FifoReadIsAnsweredAtOnceAndLaterCallsStillAre) {
  ASSERT_EQ(::mkfifo(home("pipe").c_str(), 0600), 0);
  // Nobody ever writes to the pipe: a read that opened it would never be answered, so the
  // usual answer limit tells it apart from a slow start on a busy machine.
  auto answer = call("plugin:fs|read_text_file", {{"path", home("pipe")}});
  EXPECT_EQ(error_of(answer), "not a regular file: " + home("pipe"));
  auto bytes = call("plugin:fs|read_file", {{"path", home("pipe")}});
  EXPECT_EQ(error_of(bytes), "not a regular file: " + home("pipe"));
  EXPECT_EQ(call("plugin:app|version", json::Value::object())["result"], "1.5.663");
}

TEST_F(FileAccess, DevicesAndHugeFilesFailWithTheirTexts) {
  fs::create_symlink("/dev/zero", home_ / "zero");
  { std::ofstream(home_ / "huge"); }
  fs::resize_file(home_ / "huge", 52'428'800 + 1);  // sparse: nothing written to the disk
  // The link leads out of the roots; a device inside one fails as the FIFO does.
  EXPECT_EQ(error_of(call("plugin:fs|read_text_file", {{"path", home("zero")}})),
            "forbidden path: " + home("zero"));
  EXPECT_EQ(error_of(call("plugin:fs|read_file", {{"path", home("huge")}})),
            "file too large to read: " + home("huge") + " (more than 52428800 bytes)");
  EXPECT_EQ(error_of(call("plugin:fs|read_text_file", {{"path", home("huge")}})),
            "file too large to read: " + home("huge") + " (more than 52428800 bytes)");
  EXPECT_EQ(error_of(call("plugin:fs|read_text_file", {{"path", home("missing")}})),
            "No such file or directory");
  EXPECT_EQ(error_of(call("plugin:fs|read_text_file", {{"path", home("")}})), "Is a directory");
}

TEST_F(FileAccess, FileCommandsUseTheNameExactlyAsGiven) {
  std::ofstream(home_ / "a.txt") << "a";
  EXPECT_EQ(error_of(call("delete_local_file", {{"path", with_nul(home("a.txt"), ".bak")}})),
            "文件不存在");
  EXPECT_TRUE(fs::exists(home_ / "a.txt"));
  EXPECT_EQ(error_of(call("read_local_file_bytes",
                          {{"path", with_nul((outside_ / "secret").string(), ".txt")}})),
            "文件不存在");
  // The names without NUL still work.
  EXPECT_EQ(call("read_local_file_bytes", {{"path", home("a.txt")}})["result"], json::Value({97}));
  EXPECT_EQ(call("delete_local_file", {{"path", home("a.txt")}})["ok"], true);
  EXPECT_FALSE(fs::exists(home_ / "a.txt"));
}

TEST_F(FileAccess, TextsAndNamesThatAreNotUtf8AnswerValidJson) {
  std::ofstream(home_ / "latin1.txt", std::ios::binary) << "caf\xe9 \xff\xfe end";
  fs::create_directories(home_ / "names");
  std::ofstream(home_ / "names" / "n\xfe.txt");
  auto text = call("plugin:fs|read_text_file", {{"path", home("latin1.txt")}});
  EXPECT_EQ(text["result"], "caf\uFFFD \uFFFD\uFFFD end");
  auto listing = call("plugin:fs|read_dir", {{"path", home("names")}});
  ASSERT_TRUE(listing["result"].is_array()) << listing.dump();
  ASSERT_EQ(listing["result"].size(), 1u);
  EXPECT_EQ(listing["result"][0]["name"], "n\uFFFD.txt");
  // The bytes themselves stay reachable as numbers.
  auto bytes = call("plugin:fs|read_file", {{"path", home("latin1.txt")}});
  ASSERT_TRUE(bytes["result"].is_array());
  EXPECT_EQ(bytes["result"][3], 0xe9);
}

}  // namespace
}  // namespace velmora::harness
