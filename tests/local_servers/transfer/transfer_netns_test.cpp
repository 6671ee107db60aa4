// The inbox as a peer sees it: "pc" (10.77.0.1, host name "Study PC" in a UTS namespace, the
// harness) and "tv" (10.77.0.2, avahi-browse, curl and a UDP searcher), each namespace with its
// own system bus and avahi-daemon, so the fixed port 8297 and the records belong to this test.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "base/process.h"
#include "fakes/temp_folder.h"
#include "harness_calls.h"
#include "local_servers/webdav/litmus_summary.h"
#include "records/records/local_server.h"
#include "support/await_state.h"
#include "support/footprint.h"
#include "support/mdns_daemons.h"
#include "support/netns.h"

namespace velmora::transfer {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using harness::testing::HarnessProcess;
using testing::HarnessCalls;
using velmora::testing::MdnsDaemons;
using velmora::testing::Netns;
using velmora::testing::program;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <class Check>
bool await(Check done) {
  return velmora::testing::await_state(done, velmora::testing::kStateLimit, 50ms);
}

// Sets the UTS namespace's host name (the hostname tool refuses blanks), then runs the rest.
const std::vector<std::string> kStudyPc = {
    "unshare", "-u", "python3", "-c",
    "import os, socket, sys; socket.sethostname('Study PC'); os.execvp(sys.argv[1], sys.argv[1:])"};

class TransferNetns : public ::testing::Test {
protected:
  void SetUp() override {
    auto pc = Netns::create(velmora::testing::unique_netns_name("tfpc"));
    if (!pc && pc.error().not_permitted) {
      GTEST_SKIP() << pc.error().text;
    }
    ASSERT_TRUE(pc) << pc.error().text;
    pc_.emplace(std::move(*pc));
    auto tv = Netns::create(velmora::testing::unique_netns_name("tftv"));
    ASSERT_TRUE(tv) << tv.error().text;
    tv_.emplace(std::move(*tv));
    for (const Netns* netns : {&*pc_, &*tv_}) {
      ASSERT_TRUE(velmora::testing::run_ip({"-n", netns->name(), "link", "set", "lo", "up"}));
    }
    ASSERT_TRUE(velmora::testing::add_veth_pair({&*pc_, "lan0", "10.77.0.1/24"},
                                                {&*tv_, "tv0", "10.77.0.2/24"}));
    ASSERT_TRUE(velmora::testing::run_ip(
        {"-n", pc_->name(), "route", "add", "default", "via", "10.77.0.2"}));
    pc_daemons_.emplace(*pc_, "lan0", "pcdaemon");
    ASSERT_FALSE(pc_daemons_->failure()) << *pc_daemons_->failure();
    tv_daemons_.emplace(*tv_, "tv0", "tvdaemon");
    ASSERT_FALSE(tv_daemons_->failure()) << *tv_daemons_->failure();

    std::vector<std::string> launcher = {
        "ip",        "netns", "exec",
        pc_->name(), "env",   "DBUS_SYSTEM_BUS_ADDRESS=" + pc_daemons_->bus_address()};
    launcher.insert(launcher.end(), kStudyPc.begin(), kStudyPc.end());
    process_.emplace(std::vector<std::string>{"--stdio", "--data-dir", data_.path().string()},
                     (data_.path() / "stderr.txt").string(), launcher);
    ASSERT_TRUE(process_->started());
    calls_.emplace(*process_);
  }

  fs::path root() const {
    return data_.path() / "tv.zuno.velmora.cast.pc" / "file-transfer-webdav";
  }

  fs::path records_file() const {
    return data_.path() / "tv.zuno.velmora.cast.pc" / "file-transfer" / "incoming_records.json";
  }

  // Everything the harness logged to its log folder.
  std::string log_text() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(data_.path() / "tv.zuno.velmora.cast.pc" / "logs", ec)) {
      text += read_text(entry.path());
    }
    return text;
  }

  // The "=" lines of avahi-browse in the tv namespace for the WebDAV services.
  std::vector<std::string> browse() const {
    auto found =
        base::run(tv_->inside(program({"avahi-browse", "-rptk", "_webdav._tcp"},
                                      {{"DBUS_SYSTEM_BUS_ADDRESS", tv_daemons_->bus_address()}},
                                      base::Stdio::capture)),
                  30s);
    std::vector<std::string> lines;
    if (!found) {
      ADD_FAILURE() << found.error();
      return lines;
    }
    std::istringstream in(found->out);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("=;") &&
          line.find(";IPv4;VelmoraCast_FileTransfer_") != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // One discovery request from the tv side; the reply or none.
  std::optional<std::string> search(std::uint16_t port, const std::string& datagram) const {
    std::optional<std::string> reply;
    auto done = tv_->run_inside([&] {
      asio::io_context io;
      asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
      socket.send_to(asio::buffer(datagram),
                     asio::ip::udp::endpoint(asio::ip::make_address("10.77.0.1"), port));
      pollfd ready{socket.native_handle(), POLLIN, 0};
      if (::poll(&ready, 1, 2000) != 1) {
        return;
      }
      char buffer[2048];
      ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
      if (n >= 0) {
        reply = std::string(buffer, static_cast<std::size_t>(n));
      }
    });
    EXPECT_TRUE(done) << done.error();
    return reply;
  }

  // curl from the tv side; its "-w" output (the status code) and standard output.
  base::Finished curl(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = base::run(tv_->inside(program(argv, {}, base::Stdio::capture)), 60s);
    EXPECT_TRUE(ran) << ran.error();
    return ran ? *ran : base::Finished{};
  }

  std::string url(std::uint16_t port, const std::string& path) const {
    return "http://10.77.0.1:" + std::to_string(port) + path;
  }

  std::uint16_t start() {
    auto info = calls_->ok("ensure_transfer_server_started");
    EXPECT_TRUE(info.is_object()) << json::write_compact(info);
    return info.is_object() ? info["port"].get<std::uint16_t>() : 0;
  }

  velmora::testing::TempFolder data_;
  std::optional<Netns> pc_;
  std::optional<Netns> tv_;
  std::optional<MdnsDaemons> pc_daemons_;
  std::optional<MdnsDaemons> tv_daemons_;
  std::optional<HarnessProcess> process_;
  std::optional<HarnessCalls> calls_;
};

TEST_F(TransferNetns, StartsOnceIsAdvertisedAnsweredAndGoneAfterStop) {
  EXPECT_TRUE(calls_->ok("check_transfer_server_status").is_null());
  auto info = calls_->ok("ensure_transfer_server_started");
  ASSERT_TRUE(info.is_object()) << json::write_compact(info);
  const std::uint16_t port = info["port"].get<std::uint16_t>();
  EXPECT_EQ(info, json::Value({{"path", root().string()},
                               {"port", port},
                               {"ip", "10.77.0.1"},
                               {"serviceRole", "file_transfer"}}));
  EXPECT_TRUE(fs::is_directory(root() / "VelmoraCast_Files"));
  EXPECT_TRUE(fs::is_directory(root() / "VelmoraCast_Messages"));
  EXPECT_EQ(calls_->ok("ensure_transfer_server_started"), info);
  EXPECT_EQ(calls_->ok("check_transfer_server_status"), info);
  EXPECT_TRUE(await([&] {
    return log_text().find(
               "[TransferWebDAV][Lifecycle] reuse running server port=" + std::to_string(port) +
               " ip=10.77.0.1 path=" + root().string()) != std::string::npos;
  }));

  std::vector<std::string> records;
  ASSERT_TRUE(await([&] { return !(records = browse()).empty(); }));
  const std::string p = std::to_string(port);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rfind("=;tv0;IPv4;VelmoraCast_FileTransfer_Study_PC;_webdav._tcp;local;"
                             "VelmoraCast_FileTransfer_Study_PC.local;10.77.0.1;" +
                                 p + ";",
                             0),
            0u)
      << records[0];
  for (const std::string& txt :
       {"\"webdav_port=" + p + "\"", std::string("\"device_type=pc\""),
        std::string("\"service_role=file_transfer\""), std::string("\"platform=windows\"")}) {
    EXPECT_NE(records[0].find(txt), std::string::npos) << txt << " in " << records[0];
  }

  auto reply = search(8297, R"({"type":1,"role":"any"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply,
            R"({"data":{"device_type":"pc","id":"pc-file-transfer-)" + p +
                R"(","name":"Study PC","platform":"windows","service_role":"file_transfer",)"
                R"("webdav_port":)" +
                p + R"(},"type":1})");
  EXPECT_FALSE(search(8297, R"({"type":2})"));

  // A PROPFIND of "/ov_files" lists the transfer root.
  auto listed = base::run(tv_->inside(program({"curl", "-sS", "-X", "PROPFIND", "-H", "Depth: 1",
                                               url(port, "/ov_files")},
                                              {}, base::Stdio::capture)),
                          30s);
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->out.find("VelmoraCast_Files"), std::string::npos) << listed->out;
  EXPECT_NE(listed->out.find("VelmoraCast_Messages"), std::string::npos) << listed->out;

  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(calls_->ok("stop_transfer_server").is_null());
    EXPECT_TRUE(calls_->ok("check_transfer_server_status").is_null());
  }
  EXPECT_TRUE(await([&] { return browse().empty(); }));
  EXPECT_FALSE(search(8297, R"({"type":1})"));
  EXPECT_NE(curl({url(port, "/")}).out, "207");

  // Another program on UDP 8297: the start fails and nothing runs or is published.
  std::optional<asio::ip::udp::socket> holder;
  asio::io_context io;
  ASSERT_TRUE(pc_->run_inside(
      [&] { holder.emplace(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 8297)); }));
  EXPECT_EQ(
      calls_->error("ensure_transfer_server_started"),
      "Failed to bind transfer UDP discovery port 8297: Address already in use (os error 98)");
  EXPECT_TRUE(calls_->ok("check_transfer_server_status").is_null());
  EXPECT_TRUE(browse().empty());
  holder.reset();

  // Free again: a new start binds anew.
  const std::uint16_t again = start();
  EXPECT_NE(again, 0);
  EXPECT_TRUE(search(8297, R"({"type": 1})"));
  // Switching receiving off stops it.
  EXPECT_TRUE(calls_->ok("set_transfer_receive_enabled", {{"enabled", false}}).is_null());
  EXPECT_TRUE(calls_->ok("check_transfer_server_status").is_null());
  EXPECT_EQ(calls_->error("ensure_transfer_server_started"),
            "已关闭接收文件传输，请在设置中重新开启");
}

TEST_F(TransferNetns, InboxUploadsAreRecordedOnceAndAnnounced) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  velmora::testing::TempFolder files;
  const fs::path five = files.write("five", "12345");

  struct Upload {
    std::string path;
    std::vector<std::string> extra;  // curl arguments before the URL
    std::string status;
    std::optional<std::string> recorded_as;  // remotePath of the new record
    std::string target_directory = "/VelmoraCast_Files";
  };

  const std::vector<std::string> headers = {
      "-H", "x-qzc-sender-ip: 10.77.0.2",     "-H", "x-qzc-device-id: aa:bb:cc:dd:ee:ff",
      "-H", "x-qzc-device-name: Living Room", "-H", "x-qzc-device-type: pc"};
  const Upload uploads[] = {
      {"/VelmoraCast_Files/photo.jpg", headers, "201", "/VelmoraCast_Files/photo.jpg"},
      {"/VelmoraCast_Files/photo.jpg", headers, "201", "/VelmoraCast_Files/photo (1).jpg"},
      {"/ov_files/VelmoraCast_Files/ov.jpg", {}, "201", "/VelmoraCast_Files/ov.jpg"},
      {"/VelmoraCast_Files/a%20b.txt", {}, "201", "/VelmoraCast_Files/a b.txt"},
      {"/VelmoraCast_Files/a%20b.txt?x=1", {}, "201", "/VelmoraCast_Files/a b (1).txt"},
      {"/VelmoraCast_Files/name.txt",
       {"-H", "x-qzc-device-name: 客厅"},
       "201",
       "/VelmoraCast_Files/name.txt"},
      {"/.qz_text_messages/note.txt", {}, "409", std::nullopt},
      {"/Other/a.txt", {}, "409", std::nullopt},
      {"/a.txt", {}, "201", std::nullopt},
      {"/a.txt", {}, "204", std::nullopt},
      {"/VelmoraCast_Messages/m.txt",
       {},
       "201",
       "/VelmoraCast_Messages/m.txt",
       "/VelmoraCast_Messages"},
      {"/VelmoraCast_Files/../a.txt", {"--path-as-is"}, "403", std::nullopt},
  };
  std::size_t expected_records = 0;
  for (const auto& upload : uploads) {
    std::vector<std::string> args = {"-T", five.string()};
    args.insert(args.end(), upload.extra.begin(), upload.extra.end());
    args.push_back(url(port, upload.path));
    EXPECT_EQ(curl(args).out, upload.status) << upload.path;
    auto records = calls_->ok("load_incoming_file_transfer_records");
    if (!upload.recorded_as) {
      EXPECT_EQ(records.size(), expected_records) << upload.path;
      continue;
    }
    // Events come in order, so one that an unrecorded upload sent would show up here too.
    auto events = calls_->await_events("file-transfer-incoming-received", 1);
    ++expected_records;
    ASSERT_EQ(records.size(), expected_records) << upload.path;
    const json::Value& record = records.back();
    ASSERT_EQ(events.size(), 1u) << upload.path;
    EXPECT_EQ(events[0], record);
    EXPECT_EQ(record["remotePath"], *upload.recorded_as);
    EXPECT_EQ(record["fileSize"], 5);
    EXPECT_EQ(record["targetDirectory"], upload.target_directory);
    EXPECT_EQ(record["targetServiceRole"], "file_transfer");
    EXPECT_TRUE(record["username"].is_null());
    const fs::path local = root() / upload.recorded_as->substr(1);
    EXPECT_EQ(record["localFilePath"], local.string());
    EXPECT_EQ(record["fileName"], local.filename().string());
    EXPECT_EQ(read_text(local), "12345") << local;
    const bool with_headers = upload.extra == headers;
    EXPECT_EQ(record["fromIp"], with_headers ? json::Value("10.77.0.2") : json::Value());
    EXPECT_EQ(record["fromDeviceName"], with_headers ? json::Value("Living Room") : json::Value());
  }

  // An upload cut short by the client is answered outside 2xx, or not at all: no record.
  auto cut = base::run(
      tv_->inside(program({"bash", "-c",
                           "exec 3<>/dev/tcp/10.77.0.1/" + std::to_string(port) +
                               " && printf 'PUT /VelmoraCast_Files/cut.txt HTTP/1.1\\r\\nHost: "
                               "10.77.0.1\\r\\nContent-Length: 100\\r\\n\\r\\n12345' >&3"},
                          {}, base::Stdio::capture)),
      30s);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(await([&] {
    return log_text().find("[TransferWebDAV][PUT] path=/VelmoraCast_Files/cut.txt") !=
           std::string::npos;
  })) << log_text();
  EXPECT_EQ(calls_->ok("load_incoming_file_transfer_records").size(), expected_records);

  // Other folders are served unrecorded; deleting a received file leaves its record.
  EXPECT_EQ(curl({"-X", "MKCOL", url(port, "/Other")}).out, "201");
  EXPECT_EQ(curl({"-T", five.string(), url(port, "/Other/a.txt")}).out, "201");
  EXPECT_EQ(curl({"-X", "DELETE", url(port, "/VelmoraCast_Files/ov.jpg")}).out, "204");
  EXPECT_EQ(calls_->ok("load_incoming_file_transfer_records").size(), expected_records);
  // After a MKCOL the alias folder's uploads are messages.
  EXPECT_EQ(curl({"-X", "MKCOL", url(port, "/.qz_text_messages")}).out, "201");
  EXPECT_EQ(curl({"-T", five.string(), url(port, "/.qz_text_messages/note.txt")}).out, "201");
  auto records = calls_->ok("load_incoming_file_transfer_records");
  ASSERT_EQ(records.size(), expected_records + 1);
  EXPECT_EQ(records.back()["targetDirectory"], "/VelmoraCast_Messages");
  EXPECT_EQ(records.back()["remotePath"], "/.qz_text_messages/note.txt");
  EXPECT_EQ(calls_->await_events("file-transfer-incoming-received", 1).size(), 1u);
}

TEST_F(TransferNetns, FiftyConcurrentUploadsKeepEveryFileAndEveryRecordOnce) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  velmora::testing::TempFolder files;
  std::vector<std::string> args = {"--parallel", "--parallel-max", "50", "-sS"};
  std::set<std::string> sent;
  for (int i = 0; i < 50; ++i) {
    const std::string content = "upload " + std::to_string(i);
    sent.insert(content);
    args.push_back("-T");
    args.push_back(files.write("f" + std::to_string(i), content).string());
    args.push_back(url(port, i < 10 ? "/VelmoraCast_Files/same.txt"
                                    : "/VelmoraCast_Files/own" + std::to_string(i) + ".txt"));
  }
  std::atomic<bool> done{false};
  std::atomic<int> invalid{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string text = read_text(records_file());
      if (!text.empty()) {
        ++reads;
        if (!records::read_incoming_records(text)) {
          ++invalid;
        }
      }
    }
  });
  std::vector<std::string> argv = {"curl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = base::run(tv_->inside(program(argv, {}, base::Stdio::capture)), 120s);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status.shell_code(), 0) << ran->err;
  ASSERT_TRUE(
      await([&] { return calls_->ok("load_incoming_file_transfer_records").size() >= 50; }));
  done = true;
  reader.join();
  EXPECT_EQ(invalid.load(), 0);
  EXPECT_GT(reads.load(), 0);

  std::set<std::string> stored;
  for (const auto& entry : fs::directory_iterator(root() / "VelmoraCast_Files")) {
    stored.insert(read_text(entry.path()));
  }
  EXPECT_EQ(stored, sent);
  auto records = calls_->ok("load_incoming_file_transfer_records");
  ASSERT_EQ(records.size(), 50u);
  std::set<std::string> ids;
  std::set<std::string> paths;
  for (const auto& record : records) {
    ids.insert(record["id"].get<std::string>());
    paths.insert(record["remotePath"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(paths.size(), 50u);
  EXPECT_TRUE(paths.contains("/VelmoraCast_Files/same (9).txt"));
  EXPECT_EQ(calls_->await_events("file-transfer-incoming-received", 50).size(), 50u);
}

// Without a reachable mDNS daemon the start fails after binding both ports, and releases them.
TEST(TransferWithoutDaemon, AFailedRegistrationLeavesNothingRunning) {
  auto netns = Netns::create(velmora::testing::unique_netns_name("tfnd"));
  if (!netns && netns.error().not_permitted) {
    GTEST_SKIP() << netns.error().text;
  }
  ASSERT_TRUE(netns) << netns.error().text;
  ASSERT_TRUE(velmora::testing::run_ip({"-n", netns->name(), "link", "set", "lo", "up"}));
  velmora::testing::TempFolder data;
  HarnessProcess process({"--stdio", "--data-dir", data.path().string()},
                         (data.path() / "stderr.txt").string(),
                         {"ip", "netns", "exec", netns->name(), "env",
                          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/velmora-no-bus"});
  ASSERT_TRUE(process.started());
  HarnessCalls calls(process);
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(calls.error("ensure_transfer_server_started").empty());
    EXPECT_TRUE(calls.ok("check_transfer_server_status").is_null());
    // The discovery port was given back: it binds again at once.
    // The socket goes before its io_context does.
    asio::io_context io;
    std::optional<asio::ip::udp::socket> again;
    ASSERT_TRUE(netns->run_inside([&] {
      boost::system::error_code ec;
      again.emplace(io);
      again->open(asio::ip::udp::v4(), ec);
      again->bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), 8297), ec);
      EXPECT_FALSE(ec) << ec.message();
    }));
  }
  // The folders a failed start made stay.
  EXPECT_TRUE(fs::is_directory(data.path() / "tv.zuno.velmora.cast.pc" / "file-transfer-webdav" /
                               "VelmoraCast_Messages"));
}

TEST_F(TransferNetns, LitmusFromThePeerFailsOnlyWhereTheDesignSays) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  velmora::testing::TempFolder scratch;
  // OPTIONS names compliance class 1 only, so litmus leaves its locking tests out: all pass.
  const std::set<std::string> design = {};
  for (const std::string& path : std::vector<std::string>{"/", "/Other/"}) {
    if (path != "/") {
      EXPECT_EQ(curl({"-X", "MKCOL", url(port, path)}).out, "201");
    }
    auto ran = base::run(tv_->inside(program({"sh", "-c", "cd \"$1\" && exec litmus -k \"$2\"",
                                              "sh", scratch.path().string(), url(port, path)},
                                             {}, base::Stdio::capture)),
                         std::chrono::minutes(3));
    ASSERT_TRUE(ran) << ran.error();
    const webdav::testing::LitmusSummary result = webdav::testing::parse_litmus(ran->out);
    std::string failed;
    for (const auto& name : result.failed) {
      failed += " " + name;
    }
    std::cout << "litmus on the inbox at " << path << ": " << result.passed << " of " << result.run
              << failed << "\n";
    EXPECT_GT(result.run, 0) << ran->out;
    EXPECT_EQ(result.failed, design) << ran->out;
  }
  // litmus works outside the inbox folders: nothing it uploaded is recorded.
  EXPECT_EQ(calls_->ok("load_incoming_file_transfer_records").size(), 0u);
}

TEST_F(TransferNetns, AHundredStartsAndStopsLeaveNoDescriptorsOrThreadsBehind) {
  using velmora::testing::footprint;
  using velmora::testing::settled_footprint;
  const auto idle = footprint(process_->pid());
  // One cycle first: what the first start makes once for the process (pools, loggers) stays.
  ASSERT_NE(start(), 0);
  calls_->ok("stop_transfer_server");
  const auto before = settled_footprint(process_->pid(), idle);
  constexpr int kCycles = 100;
  for (int i = 0; i < kCycles; ++i) {
    ASSERT_NE(start(), 0) << i;
    calls_->ok("stop_transfer_server");
  }
  // The stop returns once both tasks have ended.
  const auto after = settled_footprint(process_->pid(), before);
  EXPECT_EQ(after.descriptors, before.descriptors);
  // A pool may let an idle worker go meanwhile (13 -> 12 seen): fewer is no leak, more is.
  EXPECT_LE(after.threads, before.threads);
  std::cout << "file-transfer server, " << kCycles << " start/stop cycles: descriptors "
            << before.descriptors << " -> " << after.descriptors << ", threads " << before.threads
            << " -> " << after.threads << ", resident " << before.rss_kib << " -> " << after.rss_kib
            << " KiB\n";
}

// 1,100 idle connections from the tv side to the media library, more than a process's usual
// 1,024 descriptors: the library keeps to its cap, and it, the inbox beside it and valid clients
// are all answered meanwhile.
TEST_F(TransferNetns, AThousandIdleConnectionsLeaveEveryServerAnswering) {
  // The flood's sockets are this test's own: let it hold them.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GE(files.rlim_cur, 1200u);

  const fs::path library = data_.path() / "library";
  fs::create_directories(library);
  std::ofstream(library / "a.txt") << "alpha";
  ASSERT_EQ(calls_->call("start_media_server", {{"path", library.string()},
                                                {"port", 18296},
                                                {"username", nullptr},
                                                {"password", nullptr}})["ok"],
            true);
  const std::uint16_t inbox = start();
  ASSERT_NE(inbox, 0);
  const auto before = velmora::testing::footprint(process_->pid());

  constexpr int kFlood = 1100;
  std::vector<int> flood;
  auto connected = tv_->run_inside([&] {
    for (int i = 0; i < kFlood; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(18296);
      ::inet_pton(AF_INET, "10.77.0.1", &address.sin_addr);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
      }
      flood.push_back(fd);
    }
  });
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_EQ(flood.size(), static_cast<std::size_t>(kFlood));
  // The library closes the oldest idle ones as new ones come: the open ones settle at its cap.
  auto still_open = [&] {
    std::size_t open = 0;
    for (const int fd : flood) {
      char piece[512];
      ssize_t got = 0;
      while ((got = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT)) > 0) {
      }
      open += got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
    }
    return open;
  };
  constexpr std::size_t kCap = 128;
  std::size_t open = still_open();
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (open > kCap && std::chrono::steady_clock::now() < limit) {
    std::vector<pollfd> waits;
    for (const int fd : flood) {
      waits.push_back({fd, POLLIN | POLLRDHUP, 0});
    }
    ::poll(waits.data(), waits.size(), 200);
    open = still_open();
  }
  const auto during = velmora::testing::footprint(process_->pid());

  int library_answered = 0;
  int inbox_answered = 0;
  constexpr int kValid = 5;
  for (int i = 0; i < kValid; ++i) {
    library_answered +=
        curl({"-X", "PROPFIND", "-H", "Depth: 1", url(18296, "/")}).out == "207" ? 1 : 0;
    inbox_answered += curl({"-X", "PUT", "--data-binary", "x",
                            url(inbox, "/VelmoraCast_Files/n" + std::to_string(i) + ".txt")})
                                  .out == "201"
                          ? 1
                          : 0;
  }
  for (const int fd : flood) {
    ::close(fd);
  }
  EXPECT_LE(open, kCap);
  // The library's cap, the closes it may have under way and the few the answers use.
  EXPECT_LE(during.descriptors, before.descriptors + kCap + 16 + 8);
  EXPECT_EQ(library_answered, kValid);
  EXPECT_EQ(inbox_answered, kValid);
  std::cout << "1,100 idle connections to the library: " << open << " left open, harness "
            << "descriptors " << before.descriptors << " -> " << during.descriptors
            << "; library answered " << library_answered << " of " << kValid << ", inbox "
            << inbox_answered << " of " << kValid << "\n";
  EXPECT_EQ(calls_->call("stop_media_server")["ok"], true);
}

}  // namespace
}  // namespace velmora::transfer
