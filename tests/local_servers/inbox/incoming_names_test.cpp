// The free-name rule on a real folder, its claims under concurrent uploads, the re-targeting's
// exact byte set and the inbox kinds.
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "local_servers/inbox/incoming_names.h"

namespace velmora::inbox {
namespace {

namespace fs = std::filesystem;

struct FreeNameCase {
  std::vector<std::string> existing;  // relative paths made before the rule runs; "/" ends a folder
  std::string asked;
  std::string answer;
};

TEST(FreeIncomingName, AnswersTheFirstFreeNameBesideATakenOne) {
  const FreeNameCase cases[] = {
      {{}, "/VelmoraCast_Files/a.txt", "/VelmoraCast_Files/a.txt"},
      {{"VelmoraCast_Files/a.txt"}, "/VelmoraCast_Files/a.txt", "/VelmoraCast_Files/a (1).txt"},
      {{"VelmoraCast_Files/a.txt", "VelmoraCast_Files/a (1).txt"},
       "/VelmoraCast_Files/a.txt",
       "/VelmoraCast_Files/a (2).txt"},
      {{"VelmoraCast_Files/report"}, "/VelmoraCast_Files/report", "/VelmoraCast_Files/report (1)"},
      {{"VelmoraCast_Files/archive.tar.gz"},
       "/VelmoraCast_Files/archive.tar.gz",
       "/VelmoraCast_Files/archive.tar (1).gz"},
      {{"VelmoraCast_Files/.profile"},
       "/VelmoraCast_Files/.profile",
       "/VelmoraCast_Files/.profile (1)"},
      {{"VelmoraCast_Files/notes."}, "/VelmoraCast_Files/notes.", "/VelmoraCast_Files/notes (1)"},
      {{"VelmoraCast_Files/sub/a.txt"},
       "/VelmoraCast_Files/sub/a.txt",
       "/VelmoraCast_Files/sub/a (1).txt"},
      // A folder of that name is taken as much as a file.
      {{"VelmoraCast_Messages/m.txt/"},
       "/VelmoraCast_Messages/m.txt",
       "/VelmoraCast_Messages/m (1).txt"},
      {{".qz_file_transfer_inbox/a.txt"},
       "//.qz_file_transfer_inbox/a.txt",
       "/.qz_file_transfer_inbox/a (1).txt"},
      {{".qz_text_messages/a"}, "/.qz_text_messages/a", "/.qz_text_messages/a (1)"},
      // Elsewhere, and the folder names alone, an upload replaces what is there.
      {{"a.txt"}, "/a.txt", "/a.txt"},
      {{"Other/a.txt"}, "/Other/a.txt", "/Other/a.txt"},
      {{"VelmoraCast_Files/"}, "/VelmoraCast_Files", "/VelmoraCast_Files"},
      {{"velmoracast_files/a.txt"}, "/velmoracast_files/a.txt", "/velmoracast_files/a.txt"},
      // The parent's "\" is written "/" in the answer.
      {{"VelmoraCast_Files/x\\y.txt"},
       "/VelmoraCast_Files/x\\y.txt",
       "/VelmoraCast_Files/x/y (1).txt"},
  };
  for (const auto& c : cases) {
    velmora::testing::TempFolder root;
    for (const auto& made : c.existing) {
      if (made.ends_with('/')) {
        fs::create_directories(root.path() / made);
      } else {
        root.write(made, "x");
      }
    }
    EXPECT_EQ(free_incoming_name(root.path(), c.asked), c.answer) << c.asked;
  }
}

TEST(FreeIncomingName, ADanglingLinkIsTakenAndAllNamesTakenKeepsThePath) {
  velmora::testing::TempFolder root;
  fs::create_directories(root.path() / "VelmoraCast_Files");
  fs::create_symlink("nowhere", root.path() / "VelmoraCast_Files" / "l.txt");
  EXPECT_EQ(free_incoming_name(root.path(), "/VelmoraCast_Files/l.txt"),
            "/VelmoraCast_Files/l (1).txt");

  root.write("VelmoraCast_Files/f", "x");
  for (int n = 1; n <= 9999; ++n) {
    root.write("VelmoraCast_Files/f (" + std::to_string(n) + ")", "");
  }
  EXPECT_EQ(free_incoming_name(root.path(), "/VelmoraCast_Files/f"), "/VelmoraCast_Files/f");
}

TEST(IncomingNameClaim, ConcurrentUploadsOfOneNameNeverShareAFile) {
  velmora::testing::TempFolder root;
  root.write("VelmoraCast_Files/a.txt", "old");
  constexpr int kUploads = 16;
  std::vector<IncomingNameClaim> claims(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i) {
    threads.emplace_back(
        [&, i] { claims[i] = claim_free_incoming_name(root.path(), "/VelmoraCast_Files/a.txt"); });
  }
  for (auto& t : threads) {
    t.join();
  }
  std::set<std::string> paths;
  for (const auto& claim : claims) {
    paths.insert(claim.path());
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kUploads));
  EXPECT_FALSE(paths.contains("/VelmoraCast_Files/a.txt"));
  EXPECT_TRUE(paths.contains("/VelmoraCast_Files/a (16).txt"));

  // A free name is held too, and given back when its upload ends.
  auto first = claim_free_incoming_name(root.path(), "/VelmoraCast_Files/b.txt");
  EXPECT_EQ(first.path(), "/VelmoraCast_Files/b.txt");
  EXPECT_EQ(free_incoming_name(root.path(), "/VelmoraCast_Files/b.txt"),
            "/VelmoraCast_Files/b (1).txt");
  first = IncomingNameClaim();
  claims.clear();
  EXPECT_EQ(free_incoming_name(root.path(), "/VelmoraCast_Files/b.txt"),
            "/VelmoraCast_Files/b.txt");
  EXPECT_EQ(free_incoming_name(root.path(), "/VelmoraCast_Files/a.txt"),
            "/VelmoraCast_Files/a (1).txt");

  // Outside the inbox folders nothing is held.
  auto other = claim_free_incoming_name(root.path(), "/Other/c.txt");
  EXPECT_EQ(free_incoming_name(root.path(), "/Other/c.txt"), "/Other/c.txt");
}

TEST(RetargetRequestPath, EncodesExactlyItsByteSetAndKeepsTheQuery) {
  const std::set<int> encoded = [] {
    std::set<int> bytes;
    for (int b = 0; b <= 0x20; ++b) {
      bytes.insert(b);
    }
    for (int b :
         {0x22, 0x23, 0x25, 0x3C, 0x3E, 0x3F, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D}) {
      bytes.insert(b);
    }
    for (int b = 0x7F; b <= 0xFF; ++b) {
      bytes.insert(b);
    }
    return bytes;
  }();
  for (int b = 0; b <= 0xFF; ++b) {
    if (b == '/') {
      continue;
    }
    const std::string piece(1, static_cast<char>(b));
    auto target = retarget_request_path("/old", "/" + piece);
    ASSERT_TRUE(target) << b << ": " << target.error();
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", b);
    EXPECT_EQ(*target, encoded.contains(b) ? "/" + std::string(hex) : "/" + piece) << b;
  }

  struct Case {
    std::string target;
    std::string new_path;
    std::string result;
  };

  const Case cases[] = {
      {"/VelmoraCast_Files/a%20b.txt", "/VelmoraCast_Files/a b (1).txt",
       "/VelmoraCast_Files/a%20b%20(1).txt"},
      {"/VelmoraCast_Files/a.txt?x=1&y=%7B", "/VelmoraCast_Files/a (1).txt",
       "/VelmoraCast_Files/a%20(1).txt?x=1&y=%7B"},
      {"/a?", "/b", "/b?"},
      {"/a", "", "/"},
      {"/a", "rel/é", "/rel/%C3%A9"},
      {"http://10.0.0.2:8297/a.txt?q", "/a (1).txt", "http://10.0.0.2:8297/a%20(1).txt?q"},
  };
  for (const auto& c : cases) {
    auto target = retarget_request_path(c.target, c.new_path);
    ASSERT_TRUE(target) << c.target << ": " << target.error();
    EXPECT_EQ(*target, c.result) << c.target;
  }

  auto broken = retarget_request_path("/a?x y", "/b");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("query"), std::string::npos) << broken.error();
}

TEST(ClassifyIncomingUpload, NamesTheInboxExactly) {
  struct Case {
    std::string relative;
    InboxKind with_aliases;
    InboxKind without;
  };

  const Case cases[] = {
      {"VelmoraCast_Files", InboxKind::files, InboxKind::files},
      {"VelmoraCast_Files/a.txt", InboxKind::files, InboxKind::files},
      {"VelmoraCast_Messages/m.txt", InboxKind::messages, InboxKind::messages},
      {".qz_file_transfer_inbox/a", InboxKind::files, InboxKind::none},
      {".qz_text_messages", InboxKind::messages, InboxKind::none},
      {"VelmoraCast_Filesx/a", InboxKind::none, InboxKind::none},
      {"velmoracast_files/a", InboxKind::none, InboxKind::none},
      {"Other/VelmoraCast_Files/a", InboxKind::none, InboxKind::none},
      {"", InboxKind::none, InboxKind::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_incoming_upload(c.relative, true), c.with_aliases) << c.relative;
    EXPECT_EQ(classify_incoming_upload(c.relative, false), c.without) << c.relative;
  }
}

}  // namespace
}  // namespace velmora::inbox
