// The WebDAV handler and links in the served folder: every method against links that leave the
// root, links that stay inside it, and a folder swapped for a link while requests run.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "raw_http.h"
#include "test_server.h"

namespace velmora::webdav {
namespace {

namespace fs = std::filesystem;
using testing::exchange;
using testing::request_text;
using testing::TempDir;
using testing::TestServer;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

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

}  // namespace
}  // namespace velmora::webdav
