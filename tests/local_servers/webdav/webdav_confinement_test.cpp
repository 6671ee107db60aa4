// The WebDAV handler and links in the served folder: every method against links that leave the
// root, links that stay inside it, and a folder swapped for a link while requests run; and
// uploads that fail (the peer gone mid-body, the disk full) leaving the old file as it was.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/process.h"
#include "fakes/file_text.h"
#include "raw_http.h"
#include "test_server.h"

namespace velmora::webdav {
namespace {

using velmora::testing::read_file;
using velmora::testing::write_file;

namespace fs = std::filesystem;
using testing::exchange;
using testing::request_text;
using testing::TempDir;
using testing::TestServer;

constexpr std::string_view kTemporaryPrefix = ".velmoracast-upload-";

// Every name below `dir` with its content ("/" for a folder) and its attribute names.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    std::string text = entry.is_directory() ? "/" : read_file(entry.path());
    char attributes[1024] = {};
    const ssize_t size = ::llistxattr(entry.path().c_str(), attributes, sizeof attributes);
    if (size > 0) {
      text += " xattrs:" + std::string(attributes, static_cast<std::size_t>(size));
    }
    seen[name] = text;
  }
  return seen;
}

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(kTemporaryPrefix)) {
      found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

const std::string kPropfindAll =
    "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>";
const std::string kSetColour =
    "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:set><D:prop>"
    "<Z:colour>blue</Z:colour></D:prop></D:set></D:propertyupdate>";

class LinkedFolder : public ::testing::Test {
protected:
  void SetUp() override {
    write_file(outside_.path() / "secret.txt", "secret");
    fs::create_directory(outside_.path() / "tree");
    write_file(outside_.path() / "tree" / "kept.txt", "kept");
    fs::create_directory(root_.path() / "sub");
    write_file(root_.path() / "sub" / "a.txt", "alpha");
    write_file(root_.path() / "sub" / "b.txt", "beta");
    fs::create_directory_symlink("sub", root_.path() / "rel-in");
    fs::create_directory_symlink(root_.path() / "sub", root_.path() / "abs-in");
    fs::create_directory_symlink(outside_.path() / "tree", root_.path() / "out-dir");
    fs::create_symlink(outside_.path() / "secret.txt", root_.path() / "out-file");
    fs::create_directory_symlink(fs::path("..") / outside_.path().filename() / "tree",
                                 root_.path() / "up-out");
    auto started = TestServer::start({.root = root_.path()});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  testing::RawAnswer send(const std::string& method,
                          const std::string& path,
                          const std::string& headers = {},
                          const std::optional<std::string>& body = std::nullopt) {
    return exchange(server_->port(), request_text(method, path, headers, body));
  }

  TempDir outside_;
  TempDir root_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(LinkedFolder, EveryMethodStaysBeneathTheRoot) {
  const auto outside_before = snapshot(outside_.path());

  struct Case {
    std::string method;
    std::string path;
    std::string headers;
    std::optional<std::string> body;
    int status;
  };

  const std::string depth0 = "Depth: 0\r\n";
  const std::string depth1 = "Depth: 1\r\n";
  const std::vector<Case> cases = {
      {"GET", "/out-file", "", std::nullopt, 404},
      {"GET", "/out-dir/kept.txt", "", std::nullopt, 404},
      {"GET", "/up-out/kept.txt", "", std::nullopt, 404},
      {"GET", "/rel-in/a.txt", "", std::nullopt, 200},
      {"GET", "/abs-in/a.txt", "", std::nullopt, 200},
      {"HEAD", "/out-file", "", std::nullopt, 404},
      {"HEAD", "/abs-in/b.txt", "", std::nullopt, 200},
      {"PROPFIND", "/out-dir", depth0, std::nullopt, 404},
      {"PROPFIND", "/out-dir/", depth1, std::nullopt, 404},
      {"PROPFIND", "/out-file", depth0, kPropfindAll, 404},
      {"PROPFIND", "/rel-in/", depth1, std::nullopt, 207},
      {"PROPFIND", "/abs-in/a.txt", depth0, std::nullopt, 207},
      {"PUT", "/out-dir/new.txt", "", "x", 404},
      {"PUT", "/out-file", "", "x", 404},
      {"PUT", "/up-out/new.txt", "", "x", 404},
      {"PUT", "/rel-in/new.txt", "", "new", 201},
      {"MKCOL", "/out-dir/made", "", std::nullopt, 404},
      {"MKCOL", "/abs-in/made", "", std::nullopt, 201},
      {"PROPPATCH", "/out-file", "", kSetColour, 404},
      {"PROPPATCH", "/out-dir/kept.txt", "", kSetColour, 404},
      {"PROPPATCH", "/rel-in/a.txt", "", kSetColour, 207},
      {"COPY", "/out-dir/kept.txt", "Destination: /in.txt\r\n", std::nullopt, 404},
      {"COPY", "/sub/a.txt", "Destination: /out-dir/x.txt\r\n", std::nullopt, 404},
      {"COPY", "/sub/a.txt", "Destination: /up-out/x.txt\r\n", std::nullopt, 404},
      {"COPY", "/rel-in/a.txt", "Destination: /copied.txt\r\n", std::nullopt, 201},
      // A link is copied as the link: nothing of what it points to is read.
      {"COPY", "/out-file", "Destination: /linked-copy\r\n", std::nullopt, 201},
      {"GET", "/linked-copy", "", std::nullopt, 404},
      {"MOVE", "/out-dir/kept.txt", "Destination: /moved.txt\r\n", std::nullopt, 404},
      {"MOVE", "/sub/b.txt", "Destination: /out-dir/b.txt\r\n", std::nullopt, 404},
      {"MOVE", "/rel-in/b.txt", "Destination: /moved-b.txt\r\n", std::nullopt, 201},
      {"DELETE", "/out-dir/kept.txt", "", std::nullopt, 404},
      {"DELETE", "/up-out/kept.txt", "", std::nullopt, 404},
      {"DELETE", "/abs-in/new.txt", "", std::nullopt, 204},
      {"LOCK", "/out-file", "", std::nullopt, 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.headers);
    const auto answer = send(c.method, c.path, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.text;
    EXPECT_EQ(answer.text.find("secret"), std::string::npos);
    EXPECT_EQ(answer.text.find("kept"), std::string::npos);
  }
  EXPECT_EQ(outside_before, snapshot(outside_.path()));

  // What the links inside did, in the folder they lead to.
  EXPECT_EQ(read_file(root_.path() / "copied.txt"), "alpha");
  EXPECT_EQ(read_file(root_.path() / "moved-b.txt"), "beta");
  EXPECT_TRUE(fs::is_directory(root_.path() / "sub" / "made"));
  EXPECT_FALSE(fs::exists(root_.path() / "sub" / "new.txt"));
  EXPECT_GT(
      ::getxattr((root_.path() / "sub" / "a.txt").c_str(), "user.webdav.{urn:z}colour", nullptr, 0),
      0);

  // Listings show the links that stay inside, with what they lead to, and none that leave.
  const auto listing = send("PROPFIND", "/", depth1);
  EXPECT_EQ(listing.status, 207);
  for (const char* shown : {"<D:href>/rel-in/</D:href>", "<D:href>/abs-in/</D:href>"}) {
    EXPECT_NE(listing.body.find(shown), std::string::npos) << shown << "\n" << listing.body;
  }
  for (const char* hidden : {"out-dir", "out-file", "up-out", "linked-copy"}) {
    EXPECT_EQ(listing.body.find(hidden), std::string::npos) << hidden << "\n" << listing.body;
  }
  const auto whole = send("PROPFIND", "/", "Depth: infinity\r\nX-Litmus: links\r\n");
  EXPECT_EQ(whole.status, 207);
  EXPECT_NE(whole.body.find("/sub/a.txt"), std::string::npos) << whole.body;
  EXPECT_EQ(whole.body.find("kept"), std::string::npos) << whole.body;
}

// A folder of the root and a link to outside trade places again and again while requests go
// through it: no request may ever read, list or write outside.
TEST_F(LinkedFolder, AFolderSwappedForALinkMeanwhileLeadsNowhereOutside) {
  fs::create_directory(root_.path() / "swap");
  write_file(root_.path() / "swap" / "file.txt", "inside");
  fs::create_directory(outside_.path() / "other");
  write_file(outside_.path() / "other" / "file.txt", "outside");
  write_file(outside_.path() / "other" / "only-outside.txt", "x");
  fs::create_directory_symlink(outside_.path() / "other", root_.path() / "spare");
  const auto outside_before = snapshot(outside_.path());

  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::string a = (root_.path() / "swap").string();
    const std::string b = (root_.path() / "spare").string();
    while (!done) {
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  int inside_reads = 0;
  int outside_reads = 0;
  int outside_listings = 0;
  constexpr int kRounds = 400;
  for (int i = 0; i < kRounds; ++i) {
    const auto got = send("GET", "/swap/file.txt");
    inside_reads += got.body == "inside" ? 1 : 0;
    outside_reads += got.body == "outside" ? 1 : 0;
    const auto listed = send("PROPFIND", "/swap/", "Depth: 1\r\n");
    outside_listings += listed.body.find("only-outside") != std::string::npos ? 1 : 0;
    send("PUT", "/swap/put-" + std::to_string(i) + ".txt", "", "p");
  }
  done = true;
  swapper.join();
  EXPECT_GT(swaps.load(), kRounds);  // the swapping really ran beside the requests
  EXPECT_GT(inside_reads, 0);
  EXPECT_EQ(outside_reads, 0);
  EXPECT_EQ(outside_listings, 0);
  EXPECT_EQ(outside_before, snapshot(outside_.path()));
}

// Waits for file events in one folder (no sleeping: inotify says when a name comes or goes).
class FolderEvents {
public:
  explicit FolderEvents(const fs::path& dir) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM);
  }

  ~FolderEvents() { ::close(fd_); }

  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // The name of the next event of `mask` whose name starts with `prefix`; "" after 20 s.
  std::string await(std::uint32_t mask, std::string_view prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      for (std::size_t i = 0; i < seen_.size(); ++i) {
        if ((seen_[i].first & mask) != 0 && seen_[i].second.starts_with(prefix)) {
          std::string name = seen_[i].second;
          seen_.erase(seen_.begin() + static_cast<std::ptrdiff_t>(i));
          return name;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return {};
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        seen_.emplace_back(event->mask, event->len > 0 ? std::string(event->name) : "");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

private:
  int fd_;
  std::vector<std::pair<std::uint32_t, std::string>> seen_;
};

TEST(AtomicUpload, APeerThatDropsMidBodyLeavesTheOldFileAndNoTemporary) {
  TempDir root;
  write_file(root.path() / "keep.txt", "twelve bytes");
  auto server = TestServer::start({.root = root.path()});
  ASSERT_TRUE(server) << server.error();

  for (const std::string name : {"keep.txt", "fresh.bin"}) {
    SCOPED_TRACE(name);
    FolderEvents events(root.path());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((*server)->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string head =
        "PUT /" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 300000\r\n\r\n";
    const std::string part(100000, 'p');
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(part.size()));
    const std::string temporary = events.await(IN_CREATE, kTemporaryPrefix);
    ASSERT_FALSE(temporary.empty()) << "the body does not go to a temporary";
    ::close(fd);  // gone with 200,000 bytes still to come
    EXPECT_EQ(events.await(IN_DELETE, temporary), temporary);
  }
  EXPECT_EQ(read_file(root.path() / "keep.txt"), "twelve bytes");
  EXPECT_FALSE(fs::exists(root.path() / "fresh.bin"));
  EXPECT_TRUE(temporaries(root.path()).empty());
}

// The server as its own program in a mount namespace of its own, serving a tmpfs of 256 KiB.
TEST(AtomicUpload, AFullDiskAnswers507AndKeepsTheOldFile) {
  TempDir scratch;
  const fs::path mounted = scratch.path() / "small";
  fs::create_directory(mounted);
  const fs::path serve = fs::read_symlink("/proc/self/exe").parent_path() / "webdav_serve";
  base::ProcessSpec launch;
  launch.argv = {"unshare",
                 "--mount",
                 "--propagation",
                 "private",
                 "sh",
                 "-c",
                 "mount -t tmpfs -o size=256k velmora-full \"$1\" && printf 'twelve bytes' > "
                 "\"$1/keep.txt\" && exec \"$2\" --root \"$1\"",
                 "sh",
                 mounted.string(),
                 serve.string()};
  launch.stdout_mode = base::Stdio::capture;
  auto process = base::Process::spawn(launch);
  ASSERT_TRUE(process) << process.error();
  // "LISTENING <port>" once it serves.
  const int out = process->release_stdout();
  std::string line;
  while (!line.ends_with('\n')) {
    pollfd p{out, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) {
      break;
    }
    char c = 0;
    if (::read(out, &c, 1) != 1) {
      break;
    }
    line.push_back(c);
  }
  ::close(out);
  ASSERT_TRUE(line.starts_with("LISTENING ")) << "the server did not start: " << line;
  const std::string url = "http://127.0.0.1:" + line.substr(10, line.size() - 11);
  // Its files as that namespace sees them.
  const fs::path seen =
      fs::path("/proc") / std::to_string(process->pid()) / "root" / mounted.relative_path();

  write_file(scratch.path() / "big.bin", std::string(1024 * 1024, 'b'));
  auto put = [&](const std::string& path, const fs::path& body) {
    base::ProcessSpec curl;
    curl.argv = {"curl",         "-sS", "-o",          "/dev/null", "-w",
                 "%{http_code}", "-T",  body.string(), url + path};
    curl.stdout_mode = base::Stdio::capture;
    auto finished = base::run(curl, std::chrono::seconds(60));
    return finished ? finished->out : finished.error();
  };
  EXPECT_EQ(put("/keep.txt", scratch.path() / "big.bin"), "507");
  EXPECT_EQ(put("/new.bin", scratch.path() / "big.bin"), "507");
  EXPECT_EQ(read_file(seen / "keep.txt"), "twelve bytes");
  EXPECT_FALSE(fs::exists(seen / "new.bin"));
  EXPECT_TRUE(temporaries(seen).empty());
  // The space of the failed uploads is free again.
  write_file(scratch.path() / "small.txt", "fits");
  EXPECT_EQ(put("/keep.txt", scratch.path() / "small.txt"), "204");
  EXPECT_EQ(read_file(seen / "keep.txt"), "fits");
  process->stop(std::chrono::seconds(5));
}

}  // namespace
}  // namespace velmora::webdav
