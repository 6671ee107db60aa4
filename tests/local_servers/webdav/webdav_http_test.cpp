// The WebDAV server through curl on loopback: the cross-origin layer, the Host check, PROPFIND
// depths, path confinement, the methods' answers, files on disk, streamed bodies and the stop.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/process.h"
#include "fakes/file_text.h"
#include "local_servers/webdav/cross_origin.h"
#include "local_servers/webdav/http_server.h"
#include "local_servers/webdav/path_confinement.h"
#include "local_servers/webdav/webdav_handler.h"
#include "support/await_state.h"
#include "test_server.h"

namespace velmora::webdav {
namespace {

using velmora::testing::read_file;
using velmora::testing::write_file;

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestServer;
using testing::TestServerOptions;

constexpr std::string_view kUiOrigin = "velmora://app";
constexpr std::string_view kHarnessOrigin = "http://127.0.0.1:5173";

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names, the final answer's
  std::string body;
  std::string trace;  // curl's -v lines
};

std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// curl with `args` (the URL among them); the last header block is the final answer's.
Answer curl(const TempDir& scratch, std::vector<std::string> args) {
  const fs::path head = scratch.path() / "head";
  const fs::path body = scratch.path() / "body";
  std::vector<std::string> argv = {"curl",        "-sS", "-v",          "--path-as-is", "-D",
                                   head.string(), "-o",  body.string(), "--max-time",   "30"};
  argv.insert(argv.end(), args.begin(), args.end());
  base::ProcessSpec launch;
  launch.argv = argv;
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  auto finished = base::run(launch, std::chrono::seconds(60));
  Answer answer;
  if (!finished) {
    ADD_FAILURE() << finished.error();
    return answer;
  }
  answer.trace = finished->err;
  std::istringstream lines(read_file(head));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.starts_with("HTTP/")) {
      answer.status = std::stoi(line.substr(line.find(' ') + 1));
      answer.headers.clear();
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      answer.headers[lower(line.substr(0, colon))] = value;
    }
  }
  answer.body = read_file(body);
  std::error_code ignored;
  fs::remove(head, ignored);
  fs::remove(body, ignored);
  return answer;
}

std::optional<std::string> header(const Answer& answer, const std::string& name) {
  const auto found = answer.headers.find(name);
  if (found == answer.headers.end()) {
    return std::nullopt;
  }
  return found->second;
}

class WebdavServerTest : public ::testing::Test {
protected:
  void SetUp() override { start({}); }

  void start(TestServerOptions options) {
    server_.reset();
    options.root = root_.path();
    options.cross_origin.allowed_origins = {std::string(kUiOrigin), std::string(kHarnessOrigin)};
    options.cross_origin.advertised_hosts = {"VelmoraCast_Media.local."};
    options.cross_origin.host_name = "study-pc";
    auto started = TestServer::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  Answer request(std::vector<std::string> args, const std::string& path) {
    args.push_back(server_->url(path));
    return curl(scratch_, std::move(args));
  }

  fs::path local(const std::string& name) const { return root_.path() / name; }

  TempDir root_;
  TempDir scratch_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(WebdavServerTest, CrossOriginLayerAnswersOptionsAndEchoesOnlyOwnOrigins) {
  write_file(local("a.txt"), "abc");

  struct Case {
    std::string method;
    std::optional<std::string> origin;
    int status;
    std::optional<std::string> echoed;
  };

  const std::vector<Case> cases = {
      {"OPTIONS", std::nullopt, 200, std::nullopt},
      {"OPTIONS", std::string(kUiOrigin), 200, std::string(kUiOrigin)},
      {"OPTIONS", "http://evil.example", 200, std::nullopt},
      {"OPTIONS", "null", 200, std::nullopt},
      {"GET", std::nullopt, 200, std::nullopt},
      {"GET", std::string(kUiOrigin), 200, std::string(kUiOrigin)},
      {"GET", std::string(kHarnessOrigin), 200, std::string(kHarnessOrigin)},
      {"GET", "http://evil.example", 403, std::nullopt},
      {"GET", "null", 403, std::nullopt},
      {"PUT", "http://127.0.0.1:9", 403, std::nullopt},
      {"PROPFIND", "http://evil.example", 403, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " origin=" + c.origin.value_or("(none)"));
    std::vector<std::string> args = {"-X", c.method};
    if (c.origin) {
      args.insert(args.end(), {"-H", "Origin: " + *c.origin});
    }
    if (c.method == "PUT") {
      args.insert(args.end(), {"--data-binary", "x"});
    }
    const Answer answer = request(args, "/a.txt");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(header(answer, "access-control-allow-origin"), c.echoed);
    if (c.method == "OPTIONS") {
      EXPECT_EQ(header(answer, "access-control-allow-methods"), std::string(kAllowedMethods));
      EXPECT_EQ(header(answer, "access-control-allow-headers"), std::string(kAllowedHeaders));
      EXPECT_EQ(header(answer, "dav"), "1");  // compliance class 1, from the layer itself
      EXPECT_FALSE(header(answer, "allow"));  // never reached the WebDAV handler
      EXPECT_TRUE(answer.body.empty());
    }
  }
  EXPECT_EQ(read_file(local("a.txt")), "abc");  // the refused PUT wrote nothing
}

// The harness learns its page origin only once it listens, after servers may have started.
TEST_F(WebdavServerTest, PageOriginsAddedLaterAreEchoedByRunningServers) {
  write_file(local("a.txt"), "abc");
  const std::string late = "http://127.0.0.1:47011";
  const auto get = [&] {
    return request({"-H", "Origin: " + late}, "/a.txt");
  };
  EXPECT_EQ(get().status, 403);
  add_page_origin(late);
  add_page_origin("null");  // never one of ours
  const Answer answer = get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(header(answer, "access-control-allow-origin"), late);
  EXPECT_EQ(request({"-H", "Origin: null"}, "/a.txt").status, 403);
}

TEST_F(WebdavServerTest, HostMustNameThisComputer) {
  write_file(local("a.txt"), "abc");
  const std::vector<std::pair<std::string, int>> cases = {
      {"127.0.0.1", 200},
      {"127.0.0.1:8296", 200},
      {"192.168.1.20:8296", 200},
      {"[::1]:8296", 200},
      {"localhost:8296", 200},
      {"LOCALHOST", 200},
      {"study-pc", 200},
      {"Study-PC.local:8296", 200},
      {"velmoracast_media.local", 200},
      {"VelmoraCast_Media.local.:8296", 200},
      {"evil.example", 421},
      {"study-pc.evil.example", 421},
      {"localhost.evil.example:8296", 421},
      {"127.0.0.1.nip.io", 421},
      {"[not-an-address]", 400},  // not a Host at all: refused by the server itself
  };
  for (const auto& [host, status] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(request({"-H", "Host: " + host}, "/a.txt").status, status);
  }
  // OPTIONS stays the layer's own answer, whatever the Host.
  EXPECT_EQ(request({"-X", "OPTIONS", "-H", "Host: evil.example"}, "/a.txt").status, 200);
}

TEST_F(WebdavServerTest, PropfindNeedsAFiniteDepth) {
  write_file(local("a.txt"), "abc");
  fs::create_directory(local("sub"));
  write_file(local("sub/deep.txt"), "d");

  struct Case {
    std::vector<std::string> headers;
    int status;
    std::vector<std::string> hrefs;  // listed, in any order
  };

  const std::vector<Case> cases = {
      {{}, 403, {}},
      {{"Depth: infinity"}, 403, {}},
      {{"Depth: 0"}, 207, {"<D:href>/</D:href>"}},
      {{"Depth: 1"},
       207,
       {"<D:href>/</D:href>", "<D:href>/a.txt</D:href>", "<D:href>/sub/</D:href>"}},
      {{"Depth: 2"}, 400, {}},
      {{"Depth: infinity", "X-Litmus: props: 1"}, 207, {"<D:href>/sub/deep.txt</D:href>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "no Depth" : c.headers.front());
    std::vector<std::string> args = {"-X", "PROPFIND"};
    for (const std::string& h : c.headers) {
      args.insert(args.end(), {"-H", h});
    }
    const Answer answer = request(args, "/");
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(header(answer, "content-type"), "application/xml; charset=utf-8");
      EXPECT_EQ(answer.body, "<D:propfind-finite-depth/>");
    }
    for (const std::string& href : c.hrefs) {
      EXPECT_NE(answer.body.find(href), std::string::npos) << href << "\n" << answer.body;
    }
    if (c.headers == std::vector<std::string>{"Depth: 1"}) {
      EXPECT_EQ(answer.body.find("deep.txt"), std::string::npos);
    }
  }
}

TEST_F(WebdavServerTest, PathsLeavingTheRootAreRefused) {
  fs::create_directory(local("sub"));
  write_file(local("sub/a.txt"), "abc");
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/../etc/passwd", {}},
      {"/sub/../sub/a.txt", {}},
      {"/%2e%2e/etc/passwd", {}},
      {"/sub/%2E%2E/%2e%2e/etc/passwd", {}},
      {"/./sub/a.txt", {}},
      {"/sub/%2e/a.txt", {}},
      {"/sub%5c..%5c..%5cetc/passwd", {}},
      {"/sub/a.txt%00.png", {}},
      {"/sub/a.txt", {"-X", "COPY", "-H", "Destination: /../webdav-escaped"}},
      {"/sub/a.txt", {"-X", "MOVE", "-H", "Destination: /sub/%2e%2e/%2e%2e/webdav-escaped"}},
      {"/sub/a.txt", {"-X", "PUT", "--data-binary", "x", "-H", "X-Unused: 1"}},
  };
  for (const auto& [path, extra] : cases) {
    SCOPED_TRACE(path + (extra.empty() ? "" : " " + extra[1]));
    const Answer answer = request(extra, path);
    if (extra.size() > 1 && extra[1] == "PUT") {
      EXPECT_EQ(answer.status, 204);  // the control row: a confined path goes through
      continue;
    }
    EXPECT_EQ(answer.status, 403);
  }
  EXPECT_FALSE(fs::exists(root_.path().parent_path() / "webdav-escaped"));
  EXPECT_EQ(read_file(local("sub/a.txt")), "x");
}

TEST_F(WebdavServerTest, DestinationMustNameThisServer) {
  write_file(local("a.txt"), "abc");
  const std::string own = "127.0.0.1:" + std::to_string(server_->port());
  const std::vector<std::pair<std::string, int>> cases = {
      {"http://other.example/b.txt", 502},        {"http://127.0.0.1:1/b.txt", 502},
      {"http://" + own + "/b.txt", 201},          {"/c.txt", 201},
      {"http://" + own + "/sub/none/d.txt", 409},
  };
  for (const auto& [destination, status] : cases) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(request({"-X", "COPY", "-H", "Destination: " + destination}, "/a.txt").status,
              status);
  }
  EXPECT_TRUE(fs::exists(local("b.txt")));
  EXPECT_TRUE(fs::exists(local("c.txt")));
}

TEST_F(WebdavServerTest, MethodsAnswerAsDocumented) {
  write_file(local("a.txt"), "abc");
  fs::create_directory(local("dir"));

  struct Case {
    std::vector<std::string> args;
    std::string path;
    int status;
  };

  const std::vector<Case> cases = {
      {{"-X", "LOCK"}, "/a.txt", 405},
      {{"-X", "UNLOCK", "-H", "Lock-Token: <opaquelocktoken:x>"}, "/a.txt", 405},
      {{"-X", "POST", "--data-binary", "x"}, "/a.txt", 405},
      {{"-X", "PATCH", "--data-binary", "x"}, "/a.txt", 405},
      {{}, "/dir/", 405},
      {{}, "/missing.txt", 404},
      {{"-X", "MKCOL"}, "/dir", 405},
      {{"-X", "MKCOL"}, "/a.txt", 405},
      {{"-X", "MKCOL"}, "/none/new", 409},
      {{"-X", "MKCOL", "--data-binary", "<x/>"}, "/new", 415},
      {{"-X", "PUT", "--data-binary", "x"}, "/none/b.txt", 409},
      {{"-X", "PUT", "--data-binary", "x"}, "/dir", 405},
      {{"-X", "DELETE"}, "/missing.txt", 404},
      {{"-X", "PROPFIND", "-H", "Depth: 0", "--data-binary", "<not xml"}, "/", 400},
      {{"-X", "PROPFIND", "-H", "Depth: 0", "--data-binary",
        "<D:propfind xmlns:D=\"DAV:\"><E:prop/></D:propfind>"},
       "/",
       400},
      // A name that is no namespaced name (an empty prefix, a second colon) is malformed.
      {{"-X", "PROPFIND", "-H", "Depth: 0", "--data-binary",
        "<D:propfind xmlns:D=\"DAV:\"><D:prop><:bar:foo xmlns:bar=\"\"/></D:prop></D:propfind>"},
       "/",
       400},
      {{"-X", "PROPFIND", "-H", "Depth: 0"}, "/missing", 404},
      {{"-X", "COPY"}, "/a.txt", 400},
      {{"-X", "COPY", "-H", "Destination: /a.txt"}, "/a.txt", 403},
      {{"-X", "COPY", "-H", "Destination: /dir/a.txt", "-H", "Overwrite: F"}, "/a.txt", 201},
      {{"-X", "COPY", "-H", "Destination: /dir/a.txt", "-H", "Overwrite: F"}, "/a.txt", 412},
      {{"-X", "COPY", "-H", "Destination: /dir/a.txt"}, "/a.txt", 204},
      {{"-X", "MOVE", "-H", "Destination: /dir/inner"}, "/dir", 403},
      {{"-X", "MOVE", "-H", "Destination: /moved", "-H", "Depth: 0"}, "/dir", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.args.empty() ? std::string("GET") : c.args[1]) + " " + c.path);
    const Answer answer = request(c.args, c.path);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 405) {
      EXPECT_TRUE(header(answer, "allow"));
    }
  }
}

TEST_F(WebdavServerTest, GetServesTagsTypesAndOneRange) {
  write_file(local("movie.MP4"), "0123456789");
  const Answer whole = request({}, "/movie.MP4");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(header(whole, "content-type"), "video/mp4");
  EXPECT_EQ(header(whole, "accept-ranges"), "bytes");
  ASSERT_TRUE(header(whole, "etag"));
  EXPECT_TRUE(header(whole, "last-modified").value_or("").ends_with(" GMT"));

  const Answer head = request({"-I"}, "/movie.MP4");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "content-length"), "10");
  EXPECT_EQ(header(head, "etag"), header(whole, "etag"));

  struct Case {
    std::string range;
    int status;
    std::string body;
    std::optional<std::string> content_range;
  };

  const std::vector<Case> cases = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-2", 206, "89", "bytes 8-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", std::nullopt},
      {"items=0-1", 200, "0123456789", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const Answer answer = request({"-H", "Range: " + c.range}, "/movie.MP4");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(header(answer, "content-range"), c.content_range);
  }
  write_file(local("notes.unknownext"), "n");
  EXPECT_EQ(header(request({}, "/notes.unknownext"), "content-type"), "application/octet-stream");
}

TEST_F(WebdavServerTest, LargeFilesArriveWholeThroughAFullSocket) {
  std::string big(12 * 1024 * 1024 + 3, '\0');
  std::uint32_t seed = 7;
  for (char& c : big) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  write_file(local("big.bin"), big);
  // A slow reader fills the socket, so the sender waits for room again and again.
  const Answer slow = request({"--limit-rate", "8M"}, "/big.bin");
  EXPECT_EQ(slow.status, 200);
  EXPECT_TRUE(slow.body == big) << "got " << slow.body.size() << " bytes";
  const std::uint64_t first = 5 * 1024 * 1024 + 11;
  const Answer part = request(
      {"-H", "Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + 999999)},
      "/big.bin");
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == big.substr(first, 1000000)) << "got " << part.body.size() << " bytes";
}

TEST_F(WebdavServerTest, NewFilesAndFoldersAreTheOwnersAlone) {
  ::umask(0);  // the server's own modes, whatever the umask would allow
  EXPECT_EQ(request({"-X", "PUT", "--data-binary", "x"}, "/new.txt").status, 201);
  EXPECT_EQ(request({"-X", "MKCOL"}, "/folder").status, 201);
  EXPECT_EQ(request({"-X", "COPY", "-H", "Destination: /copy.txt"}, "/new.txt").status, 201);
  EXPECT_EQ(request({"-X", "COPY", "-H", "Destination: /copied"}, "/folder").status, 201);
  ::umask(022);
  for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"new.txt", 0600}, {"folder", 0700}, {"copy.txt", 0600}, {"copied", 0700}}) {
    struct stat info {};

    ASSERT_EQ(::stat(local(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, mode) << name;
  }
}

TEST_F(WebdavServerTest, DeleteMoveAndCopyActOnTheLinkItself) {
  TempDir outside;
  write_file(outside.path() / "target.txt", "outside");
  fs::create_directory(outside.path() / "tree");
  write_file(outside.path() / "tree" / "kept.txt", "kept");
  fs::create_symlink(outside.path() / "target.txt", local("file-link"));
  fs::create_directory_symlink(outside.path() / "tree", local("dir-link"));
  fs::create_directory(local("holder"));
  fs::create_directory_symlink(outside.path() / "tree", local("holder/inner-link"));

  EXPECT_EQ(request({"-X", "COPY", "-H", "Destination: /copied-link"}, "/file-link").status, 201);
  EXPECT_TRUE(fs::is_symlink(local("copied-link")));
  EXPECT_EQ(request({"-X", "COPY", "-H", "Destination: /holder-copy"}, "/holder").status, 201);
  EXPECT_TRUE(fs::is_symlink(local("holder-copy/inner-link")));
  EXPECT_EQ(request({"-X", "MOVE", "-H", "Destination: /moved-link"}, "/dir-link").status, 201);
  EXPECT_TRUE(fs::is_symlink(local("moved-link")));
  EXPECT_EQ(request({"-X", "DELETE"}, "/moved-link").status, 204);
  EXPECT_EQ(request({"-X", "DELETE"}, "/holder").status, 204);
  EXPECT_EQ(request({"-X", "DELETE"}, "/file-link").status, 204);
  // Overwriting a link replaces the link, not what it points to.
  fs::create_symlink(outside.path() / "target.txt", local("over-link"));
  write_file(local("plain.txt"), "plain");
  EXPECT_EQ(request({"-X", "COPY", "-H", "Destination: /over-link"}, "/plain.txt").status, 204);
  EXPECT_FALSE(fs::is_symlink(local("over-link")));

  EXPECT_FALSE(fs::exists(local("file-link")));
  EXPECT_FALSE(fs::exists(local("holder")));
  EXPECT_EQ(read_file(outside.path() / "target.txt"), "outside");
  EXPECT_EQ(read_file(outside.path() / "tree" / "kept.txt"), "kept");
}

TEST_F(WebdavServerTest, DeadPropertiesLiveInExtendedAttributes) {
  write_file(local("a.txt"), "abc");
  ASSERT_EQ(::mkfifo(local("fifo").c_str(), 0600), 0);
  const std::string update =
      "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"http://example.com/z\">"
      "<D:set><D:prop><Z:colour>blue <Z:b>deep</Z:b></Z:colour></D:prop></D:set>"
      "</D:propertyupdate>";
  const Answer set = request({"-X", "PROPPATCH", "--data-binary", update}, "/a.txt");
  EXPECT_EQ(set.status, 207);
  EXPECT_NE(set.body.find("HTTP/1.1 200 OK"), std::string::npos) << set.body;
  EXPECT_GT(
      ::getxattr(local("a.txt").c_str(), "user.webdav.{http://example.com/z}colour", nullptr, 0),
      0);
  const Answer got =
      request({"-X", "PROPFIND", "-H", "Depth: 0", "--data-binary",
               "<propfind xmlns=\"DAV:\"><prop><colour xmlns=\"http://example.com/z\"/><getetag/>"
               "<missing xmlns=\"\"/></prop></propfind>"},
              "/a.txt");
  EXPECT_EQ(got.status, 207);
  EXPECT_NE(got.body.find("blue <Z:b>deep</Z:b></Z:colour>"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find("HTTP/1.1 404 Not Found"), std::string::npos);
  // A FIFO cannot carry them here: the property is refused, nothing else changes.
  const Answer refused = request({"-X", "PROPPATCH", "--data-binary", update}, "/fifo");
  EXPECT_EQ(refused.status, 207);
  EXPECT_NE(refused.body.find("HTTP/1.1 403 Forbidden"), std::string::npos) << refused.body;
  // A protected live property fails the whole update; the other change is not kept.
  const std::string mixed =
      "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><D:displayname>x</D:displayname>"
      "<D:getetag>x</D:getetag></D:prop></D:set></D:propertyupdate>";
  const Answer partly = request({"-X", "PROPPATCH", "--data-binary", mixed}, "/a.txt");
  EXPECT_NE(partly.body.find("HTTP/1.1 424 Failed Dependency"), std::string::npos) << partly.body;
  EXPECT_LT(::getxattr(local("a.txt").c_str(), "user.webdav.{DAV:}displayname", nullptr, 0), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "fifo"}));  // no side files
}

TEST_F(WebdavServerTest, HrefsArePercentEncodedUtf8) {
  fs::create_directory(local("Fotos 2026"));
  write_file(local("Fotos 2026/été #1 %?.jpg"), "x");
  const Answer listing = request({"-X", "PROPFIND", "-H", "Depth: 1"}, "/Fotos%202026/");
  EXPECT_EQ(listing.status, 207);
  EXPECT_NE(listing.body.find("<D:href>/Fotos%202026/%C3%A9t%C3%A9%20%231%20%25%3F.jpg</D:href>"),
            std::string::npos)
      << listing.body;
  EXPECT_EQ(request({}, "/Fotos%202026/%C3%A9t%C3%A9%20%231%20%25%3F.jpg").body, "x");
}

TEST_F(WebdavServerTest, PutBodiesStreamWhateverTheirFraming) {
  std::string big(3 * 1024 * 1024 + 17, 'x');  // past Beast's 1 MiB default limit
  for (std::size_t i = 0; i < big.size(); i += 4096) {
    big[i] = static_cast<char>('a' + (i / 4096) % 26);
  }
  write_file(scratch_.path() / "big.bin", big);
  const std::string source = (scratch_.path() / "big.bin").string();
  EXPECT_EQ(request({"-T", source}, "/plain.bin").status, 201);
  EXPECT_EQ(request({"-T", source, "-H", "Transfer-Encoding: chunked"}, "/chunked.bin").status,
            201);
  EXPECT_EQ(request({"-T", source, "-H", "Expect:"}, "/no-expect.bin").status, 201);
  for (const char* name : {"plain.bin", "chunked.bin", "no-expect.bin"}) {
    EXPECT_EQ(read_file(local(name)), big) << name;
  }
}

TEST_F(WebdavServerTest, ContinueIsSentOnlyAfterTheCredentialCheck) {
  start({.user = "anna", .password = "s3cret"});
  write_file(scratch_.path() / "body.bin", std::string(200 * 1024, 'b'));
  const std::string source = (scratch_.path() / "body.bin").string();
  const Answer refused =
      request({"-T", source, "-H", "Expect: 100-continue", "--expect100-timeout", "10"}, "/a.bin");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(header(refused, "www-authenticate"), "Basic realm=\"VelmoraCast\"");
  EXPECT_EQ(refused.trace.find("HTTP/1.1 100 Continue"), std::string::npos);
  EXPECT_FALSE(fs::exists(local("a.bin")));
  const Answer accepted = request({"-T", source, "-u", "anna:s3cret", "-H", "Expect: 100-continue",
                                   "--expect100-timeout", "10"},
                                  "/a.bin");
  EXPECT_EQ(accepted.status, 201);
  EXPECT_NE(accepted.trace.find("HTTP/1.1 100 Continue"), std::string::npos);
  EXPECT_EQ(fs::file_size(local("a.bin")), 200u * 1024);
  // OPTIONS needs no credentials.
  EXPECT_EQ(request({"-X", "OPTIONS"}, "/a.bin").status, 200);
}

TEST_F(WebdavServerTest, StopLetsTheRunningUploadFinishAndAcceptsNoMore) {
  const std::string body(256 * 1024, 's');
  write_file(scratch_.path() / "slow.bin", body);
  base::ProcessSpec launch;
  // About four seconds of upload, so the stop arrives while it runs.
  launch.argv = {"curl",
                 "-sS",
                 "-o",
                 "/dev/null",
                 "-w",
                 "%{http_code}",
                 "--limit-rate",
                 "64K",
                 "-T",
                 (scratch_.path() / "slow.bin").string(),
                 server_->url("/slow.bin")};
  launch.stdout_mode = base::Stdio::capture;
  auto upload = base::Process::spawn(launch);
  ASSERT_TRUE(upload) << upload.error();
  // The stop goes out once part of the body is on disk: the upload is under way.
  ASSERT_TRUE(velmora::testing::await_state([&] {
    std::error_code ec;
    return fs::file_size(local("slow.bin"), ec) > 0 && !ec;
  }));
  const std::uint16_t port = server_->port();
  std::expected<void, std::string> served;
  std::thread stopping([&] { served = server_->stop(); });
  auto finished = upload->wait_for(std::chrono::seconds(30));
  stopping.join();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->out, "201");
  EXPECT_TRUE(served) << served.error();
  EXPECT_EQ(read_file(local("slow.bin")), body);
  const Answer after = curl(scratch_, {"http://127.0.0.1:" + std::to_string(port) + "/slow.bin"});
  EXPECT_EQ(after.status, 0);  // connection refused
}

// A raw connection: what is sent, then everything the server says until it closes.
std::string talk(std::uint16_t port, const std::string& sent) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A bound on the test itself, far above the deadlines under test.
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
  std::string heard;
  char piece[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
    if (got <= 0) {
      EXPECT_EQ(got, 0) << "the server did not close the connection";
      break;
    }
    heard.append(piece, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return heard;
}

TEST_F(WebdavServerTest, StalledPeersAreCutOffAtTheReadDeadlines) {
  ServeOptions serve;
  serve.head_deadline = std::chrono::milliseconds(300);
  serve.body_deadline = std::chrono::milliseconds(300);
  start({.serve = serve});

  struct Case {
    std::string name;
    std::string sent;
  };

  const std::vector<Case> cases = {
      {"silent", ""},
      {"half a head", "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {
          "half a body",
          "PUT /stalled.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n0123456789",
      },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The deadline closes the socket: no answer, just the end of the connection.
    EXPECT_EQ(talk(server_->port(), c.sent), "");
  }
}

TEST_F(WebdavServerTest, OneConnectionCarriesRequestsAroundBodies) {
  write_file(local("a.txt"), "abc");
  // Pipelined on one connection: a body of known length, a chunked one, then reads; the bytes
  // of each body must end exactly where the next request starts.
  const std::string pipelined =
      "PUT /one.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nfirst"
      "PUT /two.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nsec\r\n3\r\nond\r\n0\r\n\r\n"
      "GET /one.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /two.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string heard = talk(server_->port(), pipelined);
  EXPECT_EQ(read_file(local("one.txt")), "first");
  EXPECT_EQ(read_file(local("two.txt")), "second");
  const std::size_t first = heard.find("HTTP/1.1 201");
  const std::size_t second = heard.find("HTTP/1.1 201", first + 1);
  EXPECT_NE(second, std::string::npos) << heard;
  EXPECT_NE(heard.find("\r\n\r\nfirst"), std::string::npos) << heard;
  EXPECT_TRUE(heard.ends_with("\r\n\r\nsecond")) << heard;
  // A body the handler refused unread closes the connection after the answer; the next
  // connection is served as usual.
  const std::string refused =
      talk(server_->port(),
           "PUT /none/x.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nbody"
           "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 409")) << refused;
  EXPECT_EQ(refused.find("HTTP/1.1 200"), std::string::npos) << refused;
  EXPECT_EQ(request({}, "/a.txt").body, "abc");
}

TEST(PathConfinement, SegmentsAndNul) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/", true},          {"/a/b.txt", true},
      {"/a..b/c.", true},   {"/.hidden", true},
      {"/..", false},       {"/a/../b", false},
      {"/a/./b", false},    {"/a/..", false},
      {"/a\\..\\b", false}, {std::string("/a\0b", 4), false},
  };
  for (const auto& [path, confined] : cases) {
    EXPECT_EQ(is_confined_path(path), confined) << path;
  }
  EXPECT_EQ(percent_decode("/a%20b%2Fc%zz%4"), "/a b/c%zz%4");
  EXPECT_EQ(percent_encode_path("/é #%?"), "/%C3%A9%20%23%25%3F");
}

}  // namespace
}  // namespace velmora::webdav
